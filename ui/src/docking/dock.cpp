/*
 * Keeps a dock workspace, made of a layout tree, floating windows and remembered places of hidden
 * panels, within the rules of its document view, the canvas panel. A change first validates the
 * workspace, then edits a copy, validates that too and only then moves it over the original, so a
 * failure returns its reason as text and leaves the workspace as it was. Closing a panel records
 * its location in the hidden list, and reopening reads it back, with a default side of the canvas
 * as the fallback. The default workspaces are built from the same parts, the mix one by closing
 * panels of the edit one.
 */
#include "ui/docking/dock.hpp"

#include "docking/layout.hpp"

#include <algorithm>

// Explicit instantiations have to stand outside any unrelated namespace, hence their place before
// the namespace opens.
template struct docking::BasicNode<docking::Panel>;
template struct docking::BasicLayout<docking::Panel>;
template std::vector<docking::Panel> docking::panels(const docking::Layout&);

namespace docking {

// The return after the switch catches values outside the enum, which are named like the canvas.
std::string_view panel_name(Panel p) noexcept {
  switch (p) {
    case Panel::canvas: return "canvas";
    case Panel::tracks: return "tracks";
    case Panel::clips: return "clips";
    case Panel::midi: return "midi";
    case Panel::memory: return "memory";
    case Panel::history: return "history";
  }
  return "canvas";
}

// The canvas has all four permissions off, which keeps it in place; other panels use the defaults
// of PanelPolicy.
PanelPolicy panel_policy(Panel p) noexcept {
  if (p == Panel::canvas) return PanelPolicy{false, false, false, false};
  return PanelPolicy{};
}

// Used by set_panel_open when a panel has no remembered place or can't be put back there.
Zone default_side(Panel p) noexcept {
  switch (p) {
    case Panel::tracks: return Zone::Left;
    case Panel::clips: return Zone::Right;
    case Panel::midi: return Zone::Bottom;
    case Panel::memory: return Zone::Bottom;
    case Panel::history: return Zone::Right;
    case Panel::canvas: return Zone::Right;
  }
  return Zone::Right;
}

namespace {

std::string dock_text(DockError e) { return e.message(); }

bool floating_holds(const Layout& l, Panel p) {
  return std::any_of(l.floating.begin(), l.floating.end(), [&](const Floating& f) {
    return std::find(f.panels.begin(), f.panels.end(), p) != f.panels.end();
  });
}

// The document view's rules inside the tree: alone in its tab group, and in
// no stack.
std::optional<std::string_view> document_view_rule(const Node& root) {
  std::optional<std::string_view> broken;
  std::vector<const Node*> work{&root};
  std::size_t visited = 0;
  // Walks the tree with its own stack instead of recursion, and stops at the first broken rule or
  // after kMaxTreeNodes nodes.
  while (!work.empty() && visited++ < kMaxTreeNodes && !broken) {
    const Node* n = work.back();
    work.pop_back();
    if (const auto* s = n->as_split()) {
      // The second child is pushed first so that the first one is popped and checked first; empty
      // children are skipped.
      if (s->second) work.push_back(s->second.get());
      if (s->first) work.push_back(s->first.get());
    } else if (const auto* t = n->as_tabs()) {
      bool has = std::find(t->panels.begin(), t->panels.end(), Panel::canvas) != t->panels.end();
      if (has && t->panels.size() > 1) broken = texts::kDocumentViewShares;
    } else {
      const auto& es = n->as_stack()->entries;
      if (std::any_of(es.begin(), es.end(), [](const StackEntry& e) { return e.panel == Panel::canvas; }))
        broken = texts::kDocumentViewCollapsed;
    }
  }
  return broken;
}

}  // namespace

// Returns the first broken rule as text, or nothing for a valid workspace. The layout's own check
// runs first, so the later ones work on a tree that has passed it.
std::optional<std::string> validate_workspace(const Workspace& ws) {
  const Layout& layout = ws.layout;
  if (auto e = layout.validate()) return dock_text(*e);
  if (!layout.contains(Panel::canvas) || ws.hidden.size() > kMaxHidden) return std::string(texts::kNeedsDocumentView);
  if (floating_holds(layout, Panel::canvas)) return std::string(texts::kDocumentViewFloats);
  if (layout.root)
    if (auto rule = document_view_rule(*layout.root)) return std::string(*rule);
  bool met[kPanelCount] = {};
  for (const auto& [panel, loc] : ws.hidden) {
    // A hidden panel may be listed once and must not be in the layout as well. The range test has
    // to come before met[index], which it keeps within the array.
    auto index = static_cast<std::size_t>(panel);
    if (panel == Panel::canvas || index >= kPanelCount || met[index] || layout.contains(panel))
      return std::string(texts::kHiddenIdentity);
    met[index] = true;
    // A place remembered relative to the canvas must be a split on one of its sides: a tab or
    // stack placement there would break the rule that the canvas stands alone.
    if (loc.anchor == Panel::canvas) {
      const auto* side = std::get_if<SplitPlacement>(&loc.placement);
      if (!side || side->zone == Zone::Center) return std::string(texts::kHiddenOverDocument);
    }
    // Each remembered place is tried on a fresh copy of the layout. A missing destination is
    // accepted, since the anchor panel may itself have been closed since.
    Layout trial = layout;
    if (auto e = trial.restore(panel, loc); e && *e != DockError::MissingDestination) return dock_text(*e);
  }
  return std::nullopt;
}

std::optional<std::string> validate_mix_workspace(const Workspace& ws) {
  if (auto e = validate_workspace(ws)) return e;
  if (ws.layout.contains(Panel::clips) || ws.layout.contains(Panel::midi)) return std::string(texts::kMixPanels);
  return std::nullopt;
}

// Built from the inside out: canvas with clips at 230 on its right, then tracks at 168 on the
// left, then midi at 346 below. The floating rectangles are x, y, width and height, so memory ends
// at 160 + 480 = 640 and history starts clear of it at 680.
Workspace default_workspace() {
  Workspace ws;
  Node canvas_and_clips = Node::split(SplitAxis::Horizontal, SizeKind::FixedSecond, Node::tabs({Panel::canvas}),
                                      Node::tabs({Panel::clips}), 230.0f);
  Node upper = Node::split(SplitAxis::Horizontal, SizeKind::FixedFirst, Node::tabs({Panel::tracks}),
                           std::move(canvas_and_clips), 168.0f);
  ws.layout.root =
      Node::split(SplitAxis::Vertical, SizeKind::FixedSecond, std::move(upper), Node::tabs({Panel::midi}), 346.0f);
  ws.layout.floating.push_back(Floating{{Panel::memory}, 0, {160.0f, 120.0f, 480.0f, 280.0f}});
  ws.layout.floating.push_back(Floating{{Panel::history}, 0, {680.0f, 120.0f, 260.0f, 300.0f}});
  return ws;
}

// Going through apply_action leaves both panels in the hidden list with their edit places, where
// set_panel_open can find them.
Workspace default_mix_workspace() {
  Workspace ws = default_workspace();
  if (ws.layout.contains(Panel::clips)) (void)apply_action(ws, Action::Close{Panel::clips});
  if (ws.layout.contains(Panel::midi)) (void)apply_action(ws, Action::Close{Panel::midi});
  return ws;
}

std::optional<std::string> apply_action(Workspace& ws, const Action& action) {
  if (auto e = validate_workspace(ws)) return e;
  Workspace next{ws.layout, ws.hidden};
  auto drop_hidden = [&](Panel p) { std::erase_if(next.hidden, [&](const auto& entry) { return entry.first == p; }); };
  if (const auto* open = std::get_if<Action::Open>(&action.v)) {
    drop_hidden(open->panel);
  } else if (const auto* open_at = std::get_if<Action::OpenAt>(&action.v)) {
    drop_hidden(open_at->panel);
  } else if (const auto* close = std::get_if<Action::Close>(&action.v)) {
    // The location has to be read before the action runs, because afterwards the panel is no
    // longer in the layout. An older entry is dropped first, as a panel listed twice would fail
    // validation.
    auto located = ws.layout.locate(close->panel);
    if (const auto* e = std::get_if<DockError>(&located)) return dock_text(*e);
    drop_hidden(close->panel);
    next.hidden.emplace_back(close->panel, std::move(std::get<Location>(located)));
  }
  if (auto e = next.layout.apply(action)) return dock_text(*e);
  if (auto e = validate_workspace(next)) return e;
  ws = std::move(next);
  return std::nullopt;
}

// Does nothing when the panel is already in the wanted state. Reopening edits the layout directly
// instead of using Action::Open, so that the remembered location can be tried first.
std::optional<std::string> set_panel_open(Workspace& ws, Panel panel, bool open) {
  if (ws.layout.contains(panel) == open) return std::nullopt;
  if (!open) return apply_action(ws, Action::Close{panel});
  if (auto e = validate_workspace(ws)) return e;
  Workspace next{ws.layout, ws.hidden};
  std::optional<Location> loc;
  for (const auto& [p, l] : next.hidden)
    if (p == panel) {
      loc = l;
      break;
    }
  std::erase_if(next.hidden, [&](const auto& entry) { return entry.first == panel; });
  bool restored = false;
  if (loc) {
    // The anchor may have left its floating window in the meantime. The location then drops it and
    // becomes a plain tab placement, so the panel isn't sent to a group that no longer floats.
    if (loc->floating && loc->anchor) {
      bool held = std::any_of(next.layout.floating.begin(), next.layout.floating.end(), [&](const Floating& f) {
        return std::find(f.panels.begin(), f.panels.end(), *loc->anchor) != f.panels.end();
      });
      if (!held) {
        loc->anchor.reset();
        loc->placement = TabPlacement{};
      }
    }
    restored = !next.layout.restore(panel, *loc).has_value();
  }
  // The canvas serves as anchor because the validation above has established that it is in the
  // layout.
  if (!restored) {
    Action fallback = Action::OpenAt{panel, Panel::canvas, SplitPlacement{default_side(panel)}};
    if (auto e = next.layout.apply(fallback)) return dock_text(*e);
  }
  if (auto e = validate_workspace(next)) return e;
  ws = std::move(next);
  return std::nullopt;
}

}  // namespace docking
