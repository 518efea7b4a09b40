/*
 * Gives the dock tests one-letter panels and short builders, so that a whole layout fits in one
 * expression and can be compared with ==.
 */
#pragma once
// Small builders for dock trees in the tests, with single letters as panels.

#include "docking/layout.hpp"

#include <initializer_list>
#include <string>

namespace dock_fixtures {

using P = char;
using Node = docking::BasicNode<P>;
using Layout = docking::BasicLayout<P>;
using Location = docking::BasicLocation<P>;
using Floating = docking::BasicFloating<P>;
using Entry = docking::BasicStackEntry<P>;
using Action = docking::BasicAction<P>;
using Tab = docking::BasicTabPlacement<P>;
using docking::DockError;
using docking::SizeKind;
using docking::SplitAxis;
using docking::SplitPlacement;
using docking::SplitSize;
using docking::Zone;

// Each character is one panel, and "" gives an empty group. The active index is passed on as
// given, so tests can build groups that fail validation.
inline Node tabs(const std::string& panels, std::size_t active = 0) {
  return Node::tabs(std::vector<P>(panels.begin(), panels.end()), active);
}
inline Node stack(std::initializer_list<Entry> entries) { return Node::stack(entries); }
inline Node hsplit(Node a, Node b, float ratio = 0.5f) {
  return Node::split(SplitAxis::Horizontal, SizeKind::Ratio, std::move(a), std::move(b), ratio);
}
inline Node vsplit(Node a, Node b, float ratio = 0.5f) {
  return Node::split(SplitAxis::Vertical, SizeKind::Ratio, std::move(a), std::move(b), ratio);
}
// The shared default rect lets rows that don't care about position compare equal.
inline Floating floating(const std::string& panels, std::size_t active = 0,
                         docking::WindowRect rect = {10, 20, 300, 200}) {
  return Floating{std::vector<P>(panels.begin(), panels.end()), active, rect};
}
// Nothing is validated here, so broken layouts can be built too.
inline Layout layout(std::optional<Node> root, std::vector<Floating> groups = {}) {
  Layout l;
  l.root = std::move(root);
  l.floating = std::move(groups);
  return l;
}
// Docked panels come first, then floating ones; active tabs and sizes don't show.
inline std::string all_panels(const Layout& l) {
  auto v = docking::panels(l);
  return std::string(v.begin(), v.end());
}

}  // namespace dock_fixtures
