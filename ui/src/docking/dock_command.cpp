// The dock command, the panel flags both ways and the dock area's reset.

#include "ui/docking/dock_command.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <variant>

#include "ui/docking/dock_area_state.hpp"
#include "ui/lib/app.hpp"

namespace docking {

namespace {

using nlohmann::json;
using dravelin::ui::App;
using dravelin::ui::MainWindow;
using dravelin::ui::UiState;

// The panels that follow a window flag, in the order the flags apply.
struct DockFlagRow {
  Panel panel;
  // A pointer to member lets one table serve both directions: apply_panel_flags reads the flag
  // through it and read_panel_flags writes it.
  bool UiState::*flag;
  bool in_mix;  // the Mix window holds the panel too
};
// Panel::canvas has no row, so neither direction of the flag sync touches it. Clips and midi are
// skipped for the Mix window because their last column is false.
constexpr std::array kDockFlagRows{
    DockFlagRow{Panel::tracks, &UiState::show_tracks_list, true},
    DockFlagRow{Panel::memory, &UiState::show_memory_locations, true},
    DockFlagRow{Panel::history, &UiState::show_undo_history, true},
    DockFlagRow{Panel::clips, &UiState::show_clip_list, false},
    DockFlagRow{Panel::midi, &UiState::show_midi_editor, false},
};

// The text is copied into the result, and the unexpected value converts to whichever std::expected
// the caller returns.
std::unexpected<std::string> dock_refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Returns the live workspace, not a copy, so assigning through the result changes the UI state.
Workspace& window_workspace(UiState& state, bool is_edit) { return is_edit ? state.docking : state.mix_docking; }

// An absent key gives nullptr, while a key holding JSON null gives a valid pointer to a null
// value. move_placement and stack_height depend on that difference. The pointer refers into
// `params` and must not outlive it.
const json* dock_param(const json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

bool names_edit_only_panel(const json* value) {
  if (!value || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return text == "clips" || text == "midi";
}

bool holds_edit_only_panel(const Workspace& ws) {
  return ws.layout.contains(Panel::clips) || ws.layout.contains(Panel::midi);
}

// A required panel parameter: `missing` when absent or not a string.
std::expected<Panel, std::string> required_panel(const json& params, std::string_view key, std::string_view missing) {
  const json* value = dock_param(params, key);
  if (!value || !value->is_string()) return dock_refuse(missing);
  return parse_panel(value->get_ref<const std::string&>());
}

// With zone center or no zone, `before` picks the kind: absent gives a center split, null gives a
// default TabPlacement, and "midi" gives a tab placement that names midi. Any other zone gives a
// split on that side.
std::expected<Placement, std::string> move_placement(const json& params) {
  Zone zone = Zone::Center;
  if (const json* given = dock_param(params, "zone"); given && given->is_string()) {
    // These names are lower case, unlike the capitalised kZoneNames used in the serialized form of
    // a placement.
    static constexpr std::array<std::pair<std::string_view, Zone>, 5> kZones{{{"center", Zone::Center},
                                                                              {"left", Zone::Left},
                                                                              {"right", Zone::Right},
                                                                              {"top", Zone::Top},
                                                                              {"bottom", Zone::Bottom}}};
    const std::string& text = given->get_ref<const std::string&>();
    const auto it = std::ranges::find(kZones, std::string_view(text), &std::pair<std::string_view, Zone>::first);
    if (it == kZones.end()) return dock_refuse(texts::kBadZone);
    zone = it->second;
  }
  const json* before = dock_param(params, "before");
  if (zone != Zone::Center) {
    // A null `before` is still a present key, so {"zone": "left", "before": null} is refused as
    // well.
    if (before) return dock_refuse(texts::kBeforeOnCenter);
    return SplitPlacement{zone};
  }
  if (!before) return SplitPlacement{Zone::Center};
  if (before->is_null()) return TabPlacement{};
  if (!before->is_string()) return dock_refuse(texts::kBadBefore);
  auto panel = parse_panel(before->get_ref<const std::string&>());
  if (!panel) return std::unexpected(std::move(panel.error()));
  return TabPlacement{*panel};
}

// A wrong shape (not an array, or not four elements) and a bad element give different errors. Each
// number is checked as a double before it is narrowed to float.
std::expected<WindowRect, std::string> window_rect(const json& params) {
  const json* given = dock_param(params, "rect");
  if (!given || !given->is_array() || given->size() != 4) return dock_refuse(texts::kBadRect);
  WindowRect rect{};
  for (std::size_t i = 0; i < 4; ++i) {
    const json& v = (*given)[i];
    if (!v.is_number()) return dock_refuse(texts::kRectBounds);
    const double d = v.get<double>();
    // NaN compares false with everything, so the magnitude test alone would let it through.
    // Exactly 1,000,000 in either direction is accepted.
    if (!std::isfinite(d) || std::fabs(d) > 1'000'000.0) return dock_refuse(texts::kRectBounds);
    rect[i] = float(d);
  }
  return rect;
}

// The two layers mean different things: an error for a missing or bad height, and a successful
// empty optional for an explicit null.
std::expected<std::optional<float>, std::string> stack_height(const json& params) {
  const json* given = dock_param(params, "height");
  if (!given) return dock_refuse(texts::kHeightRequired);
  if (given->is_null()) return std::optional<float>{};
  if (!given->is_number()) return dock_refuse(texts::kHeightBounds);
  const double d = given->get<double>();
  if (!std::isfinite(d) || d < 0.0 || d > 1'000'000.0) return dock_refuse(texts::kHeightBounds);
  return std::optional<float>{float(d)};
}

// What a `ui.dock` call asks for: an action, or opening a panel.
struct OpenPanel {
  Panel panel;
};
using DockChange = std::variant<Action, OpenPanel>;

// A present "action" key wins: it is read in the serialized Action form and the flat keys,
// "operation" included, are not looked at.
std::expected<DockChange, std::string> build_change(const json& params) {
  if (const json* action = dock_param(params, "action")) {
    auto read = Action::deserialize(*action);
    if (!read) return std::unexpected(std::move(read.error()));
    return DockChange{std::move(*read)};
  }
  const json* operation = dock_param(params, "operation");
  if (!operation || !operation->is_string()) return dock_refuse(texts::kOperationRequired);
  const std::string& op = operation->get_ref<const std::string&>();

  // A split is addressed by its path and not by a panel, so this operation is handled before the
  // panel parameter becomes mandatory.
  if (op == "resizeSplit") {
    const json* path = dock_param(params, "path");
    if (!path) return dock_refuse(texts::kPathRequired);
    auto steps = read_split_path(*path);
    if (!steps) return std::unexpected(std::move(steps.error()));
    const json* size = dock_param(params, "size");
    if (!size) return dock_refuse(texts::kSizeRequired);
    auto read = read_split_size(*size);
    if (!read) return std::unexpected(std::move(read.error()));
    return DockChange{Action{Action::ResizeSplit{std::move(*steps), *read}}};
  }

  // The panel is read before the operation name is matched, so an unknown operation without a
  // valid panel reports the panel error first.
  auto panel = required_panel(params, "panel", texts::kPanelRequired);
  if (!panel) return std::unexpected(std::move(panel.error()));
  const Panel p = *panel;
  // Action::Open also carries an anchor, which this form of the call does not supply, so opening
  // gets its own type and goes through set_panel_open in apply_change.
  if (op == "open") return DockChange{OpenPanel{p}};
  if (op == "close") return DockChange{Action{Action::Close{p}}};
  if (op == "activate") return DockChange{Action{Action::Activate{p}}};
  if (op == "move") {
    auto target = required_panel(params, "target", texts::kTargetRequired);
    if (!target) return std::unexpected(std::move(target.error()));
    auto placement = move_placement(params);
    if (!placement) return std::unexpected(std::move(placement.error()));
    return DockChange{Action{Action::Move{p, *target, std::move(*placement)}}};
  }
  if (op == "float" || op == "moveFloating") {
    auto rect = window_rect(params);
    if (!rect) return std::unexpected(std::move(rect.error()));
    if (op == "float") return DockChange{Action{Action::Float{p, *rect}}};
    return DockChange{Action{Action::MoveFloating{p, *rect}}};
  }
  if (op == "setStackOpen") {
    const json* open = dock_param(params, "open");
    if (!open || !open->is_boolean()) return dock_refuse(texts::kOpenBoolean);
    return DockChange{Action{Action::SetStackOpen{p, open->get<bool>()}}};
  }
  if (op == "resizeStack") {
    auto height = stack_height(params);
    if (!height) return std::unexpected(std::move(height.error()));
    return DockChange{Action{Action::ResizeStack{p, *height}}};
  }
  return dock_refuse(texts::kBadOperation);
}

// Returns nullopt on success and the error text on failure. On failure the caller drops `ws`,
// which is its working copy.
std::optional<std::string> apply_change(Workspace& ws, const DockChange& change) {
  if (const auto* open = std::get_if<OpenPanel>(&change)) return set_panel_open(ws, open->panel, true);
  return apply_action(ws, std::get<Action>(change));
}

}  // namespace

// The index is cast straight to Panel, so the enumerators must run from 0 to kPanelCount - 1
// without gaps. The comparison is case-sensitive.
std::expected<Panel, std::string> parse_panel(std::string_view text) {
  for (std::size_t i = 0; i < kPanelCount; ++i) {
    const Panel p = Panel(i);
    if (panel_name(p) == text) return p;
  }
  // fmt::runtime turns off the compile-time format check, so the placeholders in kUnknownPanel
  // must fit a single string argument.
  return std::unexpected(fmt::format(fmt::runtime(texts::kUnknownPanel), text));
}

// Stops at the first row that fails, leaving earlier rows already applied to `ws`.
// apply_dock_command therefore passes a copy.
std::optional<std::string> apply_panel_flags(Workspace& ws, const UiState& state, bool is_edit) {
  for (const DockFlagRow& row : kDockFlagRows) {
    if (!is_edit && !row.in_mix) continue;
    if (auto failed = set_panel_open(ws, row.panel, state.*row.flag)) return failed;
  }
  return std::nullopt;
}

// For the Mix window the skipped rows keep their flags, so show_clip_list and show_midi_editor
// stay as the other window left them.
void read_panel_flags(const Workspace& ws, UiState& state, bool is_edit) {
  for (const DockFlagRow& row : kDockFlagRows) {
    if (!is_edit && !row.in_mix) continue;
    state.*row.flag = ws.layout.contains(row.panel);
  }
}

void note_workspace_change(App& app, const Workspace& before, const Workspace& after, bool is_edit) {
  if (before == after || !app.dock_context) return;
  discard_interaction_state(*app.dock_context, is_edit);
}

// All work happens on a copy. The flags and the stored workspace are written only after the last
// check, so a refused command leaves app.ui as it was.
std::expected<json, std::string> apply_dock_command(App& app, bool reset, const json& params, bool is_edit) {
  // Only the top-level panel and target are examined here. Names inside "action" get past this
  // point, and the Mix result is checked by validate_mix_workspace after the change.
  if (!is_edit &&
      (names_edit_only_panel(dock_param(params, "panel")) || names_edit_only_panel(dock_param(params, "target"))))
    return dock_refuse(texts::kMixPanels);

  Workspace copy = window_workspace(app.ui, is_edit);
  if (reset) {
    // A reset restores the default arrangement but still applies the window flags, so which
    // flagged panels are shown follows the flags and not the default.
    copy = is_edit ? default_workspace() : default_mix_workspace();
    if (auto failed = apply_panel_flags(copy, app.ui, is_edit)) return std::unexpected(std::move(*failed));
  } else {
    if (!is_edit) {
      if (auto bad = validate_workspace(copy)) return std::unexpected(std::move(*bad));
      if (holds_edit_only_panel(copy)) return dock_refuse(texts::kMixPanels);
    }
    // The flags go in before the change so that the change acts on a layout that agrees with them.
    // Applied afterwards, they could undo it, for example by reopening a panel just closed.
    if (auto failed = apply_panel_flags(copy, app.ui, is_edit)) return std::unexpected(std::move(*failed));
    if (auto bad = validate_workspace(copy)) return std::unexpected(std::move(*bad));
    auto change = build_change(params);
    if (!change) return std::unexpected(std::move(change.error()));
    if (auto failed = apply_change(copy, *change)) return std::unexpected(std::move(*failed));
    if (!is_edit) {
      if (auto bad = validate_mix_workspace(copy)) return std::unexpected(std::move(*bad));
    }
  }
  read_panel_flags(copy, app.ui, is_edit);
  // The answer must be built before the next line, which moves `copy` away.
  json answer{{"docking", copy.to_value()}};
  window_workspace(app.ui, is_edit) = std::move(copy);
  return answer;
}

std::expected<json, std::string> run_dock_command(App& app, bool reset, const json& params) {
  const bool is_edit = app.ui.window != MainWindow::Mix;
  // This has to be a copy: a reference would see the new workspace after the command and the
  // comparison would always find them equal.
  const Workspace before = window_workspace(app.ui, is_edit);
  auto answer = apply_dock_command(app, reset, params, is_edit);
  if (answer) note_workspace_change(app, before, window_workspace(app.ui, is_edit), is_edit);
  return answer;
}

}  // namespace docking
