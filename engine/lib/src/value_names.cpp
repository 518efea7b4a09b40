#include "engine/value_names.hpp"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

namespace dravelin::engine {

namespace {

constexpr std::array<std::string_view, 7> kToolNames = {"Zoom",     "Trim",   "Selector", "Grabber",
                                                        "Scrubber", "Pencil", "Smart"};
constexpr std::array<std::string_view, 5> kEditModeNames = {"Shuffle", "Slip", "Spot", "Grid", "GridRelative"};
constexpr std::array<std::string_view, 3> kBitDepthNames = {"Int16", "Int24", "Float32"};
constexpr std::array<std::string_view, 5> kTimeFormatNames = {"BarsBeats", "MinSecs", "Timecode", "FeetFrames",
                                                              "Samples"};
constexpr std::array<std::string_view, 7> kNoteValueNames = {"Bar",       "Half",         "Quarter",    "Eighth",
                                                             "Sixteenth", "ThirtySecond", "SixtyFourth"};
constexpr std::array<std::string_view, 9> kTrackHeightNames = {"Custom", "Micro",   "Mini",    "Small", "Medium",
                                                               "Large",  "Jumbo", "Extreme", "Fit"};

template <std::size_t N, class E>
nlohmann::json name_of(const std::array<std::string_view, N>& names, E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? nlohmann::json(std::string(names[i])) : nlohmann::json(nullptr);
}

nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

nlohmann::json range_json(const model::Range& r) { return nlohmann::json{{"start", r.start}, {"end", r.end}}; }

}  // namespace

nlohmann::json tool_name(model::Tool tool) { return name_of(kToolNames, tool); }
nlohmann::json edit_mode_name(model::EditMode mode) { return name_of(kEditModeNames, mode); }
nlohmann::json bit_depth_name(model::BitDepthSetting depth) { return name_of(kBitDepthNames, depth); }
nlohmann::json marker_kind_name(model::MarkerKind kind) { return std::string(model::name(kind)); }
nlohmann::json time_format_name(model::TimeFormat format) { return name_of(kTimeFormatNames, format); }
nlohmann::json note_value_name(model::NoteValue value) { return name_of(kNoteValueNames, value); }

nlohmann::json grid_value_json(const model::GridValue& grid) {
  return std::visit(
      [](const auto& g) -> nlohmann::json {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, model::grid::Note>) {
          return {{"Note", {{"value", note_value_name(g.value)}, {"dotted", g.dotted}, {"triplet", g.triplet}}}};
        } else if constexpr (std::is_same_v<T, model::grid::Seconds>) {
          return {{"Seconds", finite_or_null(g.value)}};
        } else if constexpr (std::is_same_v<T, model::grid::Frames>) {
          return {{"Frames", g.value}};
        } else {
          return {{"Samples", g.value}};
        }
      },
      grid.kind);
}

nlohmann::json track_height_json(const model::TrackHeight& height) {
  using Kind = model::TrackHeight::Kind;
  nlohmann::json name = name_of(kTrackHeightNames, height.kind);
  if (height.kind == Kind::Custom || height.kind == Kind::Fit) {
    nlohmann::json out = nlohmann::json::object();
    out[name.get<std::string>()] = height.px;
    return out;
  }
  return name;
}

nlohmann::json zoom_state_json(const model::ZoomState& zoom) {
  nlohmann::json presets = nlohmann::json::array();
  for (double p : zoom.presets) presets.push_back(finite_or_null(p));
  return {{"samples_per_px", finite_or_null(zoom.samples_per_px)},
          {"scroll", zoom.scroll},
          {"waveform_zoom", finite_or_null(double(zoom.waveform_zoom))},
          {"presets", std::move(presets)}};
}

nlohmann::json zoom_toggle_json(const model::ZoomToggle& toggle) {
  nlohmann::json heights = nlohmann::json::array();
  for (const auto& [track, height] : toggle.heights)
    heights.push_back(nlohmann::json::array({track, track_height_json(height)}));
  return {{"samples_per_px", finite_or_null(toggle.samples_per_px)},
          {"scroll", toggle.scroll},
          {"heights", std::move(heights)}};
}

nlohmann::json edit_state_json(const model::EditState& e) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [name, v] : e.values) values[name] = finite_or_null(v);
  nlohmann::json flags = nlohmann::json::array();
  for (const std::string& f : e.flags) flags.push_back(f);
  nlohmann::json j = nlohmann::json::object();
  j["tool"] = tool_name(e.tool);
  j["edit_mode"] = edit_mode_name(e.edit_mode);
  j["selection"] = range_json(e.selection);
  j["selected_tracks"] = e.selected_tracks;
  j["selected_clips"] = e.selected_clips;
  j["selected_sources"] = e.selected_sources;
  j["playhead"] = e.playhead;
  j["grid"] = grid_value_json(e.grid);
  j["nudge"] = grid_value_json(e.nudge);
  j["grid_lines"] = e.grid_lines;
  j["main_counter"] = time_format_name(e.main_counter);
  j["sub_counter"] = e.sub_counter ? time_format_name(*e.sub_counter) : nlohmann::json(nullptr);
  j["zoom"] = zoom_state_json(e.zoom);
  j["zoom_toggle"] = e.zoom_toggle ? zoom_toggle_json(*e.zoom_toggle) : nlohmann::json(nullptr);
  j["rulers"] = e.rulers;
  j["link_timeline_edit"] = e.link_timeline_edit;
  j["link_track_edit"] = e.link_track_edit;
  j["insertion_follows_playback"] = e.insertion_follows_playback;
  j["loop_playback"] = e.loop_playback;
  j["pre_post_roll"] = e.pre_post_roll;
  j["pre_roll"] = e.pre_roll;
  j["post_roll"] = e.post_roll;
  j["tab_to_transient"] = e.tab_to_transient;
  j["automation_follows_edit"] = e.automation_follows_edit;
  j["markers_follow_edit"] = e.markers_follow_edit;
  j["layered_editing"] = e.layered_editing;
  j["mirrored_midi"] = e.mirrored_midi;
  j["click"] = e.click;
  j["countoff"] = e.countoff;
  j["countoff_bars"] = e.countoff_bars;
  j["midi_merge"] = e.midi_merge;
  j["record_mode"] = e.record_mode;
  j["loop_record"] = e.loop_record;
  j["quickpunch"] = e.quickpunch;
  j["scrolling"] = e.scrolling;
  j["solo_mode"] = e.solo_mode;
  j["pre_fader_metering"] = e.pre_fader_metering;
  j["delay_compensation"] = e.delay_compensation;
  j["keyboard_focus"] = e.keyboard_focus;
  j["timeline_selection"] = range_json(e.timeline_selection);
  j["flags"] = std::move(flags);
  j["values"] = std::move(values);
  return j;
}

}  // namespace dravelin::engine
