#pragma once
// The application's dock model: the six panels of a main window, the
// workspace of one window (its layout and its closed panels with the places
// they came from), the document view's rules, the default workspaces and
// the transactional dock actions.

#include "docking/model.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravelin::model::json {
class Sink;
}

namespace docking {

enum class Panel : std::uint8_t { canvas, tracks, clips, midi, memory, history };
inline constexpr std::size_t kPanelCount = 6;

// The JSON name of a panel ("canvas", "tracks", ...).
std::string_view panel_name(Panel p) noexcept;
// What a panel allows: the document view (canvas) nothing, the others all.
PanelPolicy panel_policy(Panel p) noexcept;
// The side of the document view on which a panel opens when it has no place
// to go back to.
Zone default_side(Panel p) noexcept;

using Node = BasicNode<Panel>;
using Split = BasicSplit<Panel>;
using Tabs = BasicTabs<Panel>;
using Stack = BasicStack<Panel>;
using StackEntry = BasicStackEntry<Panel>;
using Floating = BasicFloating<Panel>;
using Location = BasicLocation<Panel>;
using TabPlacement = BasicTabPlacement<Panel>;
using Placement = BasicPlacement<Panel>;
using Layout = BasicLayout<Panel>;

// One dock operation.
struct Action : BasicAction<Panel> {
  using BasicAction::BasicAction;
  Action() = default;
  Action(const BasicAction<Panel>& a) : BasicAction(a) {}  // NOLINT

  // Reads {"Variant": {members}}; the error is the reader's text.
  [[nodiscard]] static std::expected<Action, std::string> deserialize(const nlohmann::json& value);
  // {"Variant": {every member}}, non-finite numbers as null.
  [[nodiscard]] std::expected<nlohmann::json, std::string> to_value() const;
};

// The dock state of one main window.
struct Workspace {
  Layout layout;
  std::vector<std::pair<Panel, Location>> hidden;  // at most one pair per panel
  bool operator==(const Workspace&) const = default;

  // Reads the JSON form; every part the value leaves out comes from
  // `default_workspace()`. Checks form only: callers validate the result.
  [[nodiscard]] static std::expected<Workspace, std::string> deserialize(const nlohmann::json& value);
  // Writes the JSON form at the sink's position (keys in field order).
  void serialize(dravelin::model::json::Sink& sink) const;
  // The JSON value (keys sorted, floats widened, non-finite as null).
  nlohmann::json to_value() const;
};

// Nothing when the workspace keeps the rules, else the text of the first
// rule broken.
std::optional<std::string> validate_workspace(const Workspace& ws);
// The same, and the Mix window holds neither the clips nor the MIDI panel.
std::optional<std::string> validate_mix_workspace(const Workspace& ws);

Workspace default_workspace();
Workspace default_mix_workspace();

// Applies one action to a copy, checks the result and only then replaces
// the workspace; nothing on success, else the text of the failure.
std::optional<std::string> apply_action(Workspace& ws, const Action& action);
// Opens a panel (back where it was closed, else on its default side of the
// document view) or closes it.
std::optional<std::string> set_panel_open(Workspace& ws, Panel panel, bool open);

// Reads a split's path (a list of booleans, from the root) and a split size
// from their JSON forms; the error is the reader's text.
[[nodiscard]] std::expected<std::vector<bool>, std::string> read_split_path(const nlohmann::json& value);
[[nodiscard]] std::expected<SplitSize, std::string> read_split_size(const nlohmann::json& value);

// The layout rules' texts.
namespace texts {
inline constexpr std::string_view kNeedsDocumentView =
    "The panel layout must contain its document view and bounded hidden panels";
inline constexpr std::string_view kDocumentViewFloats = "The document view cannot float";
inline constexpr std::string_view kDocumentViewShares = "The document view cannot share a tab group";
inline constexpr std::string_view kDocumentViewCollapsed = "The document view cannot be collapsed";
inline constexpr std::string_view kHiddenIdentity = "A hidden panel has an invalid or duplicate identity";
inline constexpr std::string_view kHiddenOverDocument = "A hidden panel cannot restore over the document view";
inline constexpr std::string_view kMixPanels = "Clips and MIDI panels belong to the Edit window";
}  // namespace texts

// The hidden list holds at most this many entries.
inline constexpr std::size_t kMaxHidden = 6;

}  // namespace docking

// One instantiation of the model's operations, in the ui library.
extern template struct docking::BasicNode<docking::Panel>;
extern template struct docking::BasicLayout<docking::Panel>;
