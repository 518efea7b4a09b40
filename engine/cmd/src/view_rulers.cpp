/*
 * Builds the commands that show and hide rulers, all of them working on one list of names in the
 * session's edit state. A name in the list means the ruler is shown, and its position gives the
 * order. Commands for single rulers and for the marker group go through `place_ruler`, which keeps
 * the rank order, while the All and Minimal commands replace the list outright. The row builder at
 * the end ties these handlers to ids and menu labels.
 */
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/track_row.hpp"
#include "cmd/view.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"

namespace dravelin::view {

namespace {

using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

// Also the tail of `kAllRulers`; a marker ruler added here belongs there too.
constexpr std::array<std::string_view, 5> kMarkerRulers = {"markers", "markers2", "markers3", "markers4", "markers5"};

// Every ruler, in rank order.
constexpr std::array<std::string_view, 15> kAllRulers = {
    "bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples",  "tempo",   "meter",
    "key",        "chords",   "markers",  "markers2",  "markers3",    "markers4", "markers5"};

bool shown(const std::vector<std::string>& rulers, std::string_view name) {
  return std::ranges::find(rulers, name) != rulers.end();
}

// Expects `name` to be one of `kAllRulers`, since showing places it by rank.
void place_ruler(std::vector<std::string>& rulers, std::string_view name, bool visible) {
  if (visible) {
    engine::show_ruler_by_rank(rulers, name);
  } else {
    engine::hide_ruler(rulers, name);
  }
}

json rulers_json(const std::vector<std::string>& rulers) { return json{{"rulers", rulers}}; }

// Shows, hides or (without `visible`) toggles one ruler kept in rank order.
engine::CommandSpec::Run set_ruler_visible(std::string_view name) {
  return [name](Engine& engine, const json& params) -> CommandResult {
    // The default is the opposite of the present state, so it has to be read before the list is
    // changed. With `timecode2` shown and no `visible` given, the result is false and the ruler is
    // hidden.
    const bool visible = engine::params::bool_or(params, "visible", !shown(engine.session().edit.rulers, name));
    place_ruler(engine.session_mut().edit.rulers, name, visible);
    return json{{"ruler", name}, {"visible", visible}};
  };
}

CommandResult ruler_all_markers(Engine& engine, const json& params) {
  const auto& now = engine.session().edit.rulers;
  // Only a complete set counts as shown. With `markers` and `markers2` on, the first run without
  // `visible` adds the other three, and the next run hides all five.
  const bool all = std::ranges::all_of(kMarkerRulers, [&](std::string_view n) { return shown(now, n); });
  const bool visible = engine::params::bool_or(params, "visible", !all);
  auto& rulers = engine.session_mut().edit.rulers;
  for (std::string_view name : kMarkerRulers) place_ruler(rulers, name, visible);
  return rulers_json(rulers);
}

CommandResult ruler_all(Engine& engine, const json&) {
  auto& rulers = engine.session_mut().edit.rulers;
  // Replaces the list without ranking, so the order written in `kAllRulers` is the order shown.
  rulers.assign(kAllRulers.begin(), kAllRulers.end());
  return rulers_json(rulers);
}

CommandResult ruler_minimal(Engine& engine, const json&) {
  model::EditState& edit = engine.session_mut().edit;
  // Drops everything else, `markers2` to `markers5` included; the main counter's ruler comes
  // first.
  edit.rulers = {std::string(model::text_id(edit.main_counter)), "markers"};
  return rulers_json(edit.rulers);
}

}  // namespace

}  // namespace dravelin::view

namespace dravelin::cmd {

std::vector<engine::CommandSpec> view_ruler_more_rows() {
  const CheckFn always = &engine::check::always;
  const std::vector<std::string_view> kRulers = {"View", "Rulers"};
  std::vector<engine::CommandSpec> rows;
  // Five single rulers plus three group commands.
  rows.reserve(8);
  const auto one = [&](std::string_view id, std::string_view label, std::string_view name) {
    rows.push_back(make_row(std::nullopt, id, label, kRulers, "{visible?: bool}", always, view::set_ruler_visible(name),
                            kNotUndoable));
  };
  one("view.ruler_timecode2", "Timecode 2", "timecode2");
  one("view.ruler_markers2", "Markers 2", "markers2");
  one("view.ruler_markers3", "Markers 3", "markers3");
  one("view.ruler_markers4", "Markers 4", "markers4");
  one("view.ruler_markers5", "Markers 5", "markers5");
  rows.push_back(make_row(std::nullopt, "view.ruler_all_markers", "All Marker Rulers", kRulers,
                          "{visible?: bool} — shows (or hides) all five marker rulers", always,
                          &view::ruler_all_markers, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "view.ruler_all", "All", kRulers, "{} — shows every ruler", always,
                          &view::ruler_all, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "view.ruler_minimal", "Minimal", kRulers,
                          "{} — only the main time ruler and markers", always, &view::ruler_minimal, kNotUndoable));
  return rows;
}

}  // namespace dravelin::cmd
