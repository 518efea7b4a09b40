#pragma once
// A track header without the toolkit: which controls it shows at which height
// for which kind of track and where, the name's indent and label, the faces
// of its toggle buttons, the colours of its labels and the level meter's
// fill and bars.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/color.hpp"

namespace dravelin::ui::edit_window {

// Header heights from which rows of controls show.
inline constexpr float kHeaderTogglesFrom = 37;
inline constexpr float kHeaderAutoLaneFrom = 40;
inline constexpr float kHeaderViewFrom = 58;
inline constexpr float kHeaderModesFrom = 76;
inline constexpr float kHeaderTimebaseFrom = 94;
// Indent of the name per enclosing folder, and the most levels counted.
inline constexpr float kHeaderIndentStep = 10;
inline constexpr int kHeaderIndentLevels = 6;

enum class HeaderToggle : std::uint8_t { Record, Input, Solo, Mute };
enum class HeaderWideButton : std::uint8_t { None, Elastic, Instrument };

// Every control's rectangle in absolute points; absent when not shown.
struct HeaderLayout {
  Box height_edge;
  Box body;
  Box options;
  Box name;
  Box playlists;
  Box meter;
  std::optional<Box> auto_lane;
  std::array<std::optional<Box>, 4> toggles;  // by HeaderToggle
  std::optional<Box> view, freeze, voice, auto_mode, timebase, wide;
  HeaderWideButton wide_kind = HeaderWideButton::None;
  bool options_toggles_folder = false;  // a folder's options dot opens and closes it
  bool operator==(const HeaderLayout&) const = default;
};

// The controls of a header of this kind in `header` (136 points wide, as
// tall as the row), the name indented by `indent` points.
HeaderLayout header_layout(model::TrackKind kind, const Box& header, float indent);

// 10 points per enclosing folder, counted for at most 6 levels.
float header_name_indent(const model::Session& session, const model::Track& track);
// The name, or "{position}  {name}" with "edit_view.track_number".
std::string header_label(const model::Session& session, const model::Track& track);
// The mute button shows implied when the track is not soloed and some track is.
bool header_mute_implied(const model::Session& session, const model::Track& track);
// The view the automation-lane toggle sets: "volume" from a clip view, else
// back to the kind's own view ("notes" for MIDI and Instrument tracks).
std::string_view auto_lane_toggle_view(const model::Track& track);

// The theme colours of the header, by theme.
struct HeaderPalette {
  uitk::Color32 text, muted, face_upper, face_lower, frozen_upper, frozen_lower, selected_name_bg, selected_name_text,
      record, input, solo, mute, auto_read, auto_touch, auto_latch, auto_write, meter_green, meter_yellow, meter_red;
};
const HeaderPalette& header_palette(bool light) noexcept;

// The face (upper, lower colour) and mark colour of a toggle button.
struct ToggleFace {
  uitk::Color32 upper, lower, mark;
  bool operator==(const ToggleFace&) const = default;
};
ToggleFace header_toggle_face(HeaderToggle button, bool on, bool implied, bool light) noexcept;

// The name's colour: the selected text colour, else the theme text mixed
// with the muted grey by 0.4.
uitk::Color32 header_name_color(bool selected, bool light) noexcept;
// The automation-mode button's label and colour.
std::pair<std::string_view, uitk::Color32> automation_mode_face(model::AutomationMode mode, bool light) noexcept;

// The meter's fill fraction of a linear level: 0 at or below -80 dB, 0.1 at
// -40, 0.3 at -20, 1 at 0 dB and above.
float meter_fill(float level) noexcept;
// The bars of a meter whose right edge is `x1`: (left, width) for one bar
// (mono) or two.
std::vector<std::pair<float, float>> meter_bars(std::size_t channels, float x1);

}  // namespace dravelin::ui::edit_window
