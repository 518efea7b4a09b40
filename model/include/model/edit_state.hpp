#pragma once
// How the user is editing and viewing a session: tool and edit mode,
// selections, playhead, grid and nudge, counters, zoom, rulers, the Options
// switches, and two open stores (named switches and named numbers) where
// other modules keep settings without new fields.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/clip.hpp"
#include "model/tempo.hpp"
#include "model/time.hpp"
#include "model/track.hpp"

namespace dravelin::model {

enum class EditMode : std::uint8_t { Shuffle, Slip, Spot, Grid, GridRelative };
enum class Tool : std::uint8_t { Zoom, Trim, Selector, Grabber, Scrubber, Pencil, Smart };
enum class BitDepthSetting : std::uint8_t { Int16, Int24, Float32 };

// Whole text, ASCII case ignored; nothing for any other text.
std::optional<EditMode> parse_edit_mode(std::string_view text) noexcept;
std::optional<Tool> parse_tool(std::string_view text) noexcept;

struct ZoomState {
  double samples_per_px = 1024.0;
  std::int64_t scroll = 0;
  float waveform_zoom = 1.0f;
  std::array<double, 5> presets = {64.0, 256.0, 1024.0, 4096.0, 16384.0};
  bool operator==(const ZoomState&) const = default;
};

struct ZoomToggle {
  double samples_per_px = 1024.0;
  std::int64_t scroll = 0;
  std::vector<std::pair<std::uint64_t, TrackHeight>> heights;
  bool operator==(const ZoomToggle&) const = default;
};

// Flags switched on in a new edit state.
inline constexpr std::array<std::string_view, 5> kDefaultEditFlags = {
    "view.clip.name", "view.clip.gain_line", "waveform.peak", "view.clip.overlap_shadows", "view.marker.ruler_lines"};
// The key of the feet+frames counter origin in `values`.
inline constexpr std::string_view kFeetFramesStartKey = "feet_frames.start";
// Keys of `values` beginning with this hold parts of the selection (the
// marker-lane band); like the selection itself they are view state.
inline constexpr std::string_view kSelectionValuePrefix = "selection.";

struct EditState {
  Tool tool = Tool::Smart;
  EditMode edit_mode = EditMode::Slip;
  Range selection{};
  std::vector<std::uint64_t> selected_tracks;
  std::vector<std::uint64_t> selected_clips;
  std::vector<std::uint64_t> selected_sources;
  std::int64_t playhead = 0;
  GridValue grid{grid::Note{NoteValue::Sixteenth, false, false}};
  GridValue nudge{grid::Seconds{1.0}};
  bool grid_lines = true;
  TimeFormat main_counter = TimeFormat::MinSecs;
  std::optional<TimeFormat> sub_counter = TimeFormat::Samples;
  ZoomState zoom{};
  std::optional<ZoomToggle> zoom_toggle;
  std::vector<std::string> rulers = {"bars_beats", "min_secs", "tempo", "meter", "markers"};
  bool link_timeline_edit = true;
  bool link_track_edit = false;
  bool insertion_follows_playback = false;
  bool loop_playback = false;
  bool pre_post_roll = false;
  std::int64_t pre_roll = 96000;
  std::int64_t post_roll = 96000;
  bool tab_to_transient = false;
  bool automation_follows_edit = true;
  bool markers_follow_edit = false;
  bool layered_editing = false;
  bool mirrored_midi = false;
  bool click = false;
  bool countoff = false;
  std::uint32_t countoff_bars = 2;
  bool midi_merge = false;
  std::string record_mode = "normal";
  bool loop_record = false;
  bool quickpunch = false;
  std::string scrolling = "page";
  std::string solo_mode = "sip";
  bool pre_fader_metering = false;
  bool delay_compensation = true;
  std::string keyboard_focus = "commands";
  Range timeline_selection{};
  std::set<std::string, std::less<>> flags{kDefaultEditFlags.begin(), kDefaultEditFlags.end()};
  std::map<std::string, double, std::less<>> values;

  // True when `flags` holds exactly this name.
  bool flag(std::string_view name) const;
  // The value of the first "name=value" entry of `flags` in sorted order.
  std::optional<std::string_view> text_setting(std::string_view name) const;

  bool operator==(const EditState&) const = default;
};

}  // namespace dravelin::model
