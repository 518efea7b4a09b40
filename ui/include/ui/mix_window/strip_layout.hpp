#pragma once
// The frame of a channel strip, apart from drawing: its size, which optional
// sections the Mix view options show and how tall each is, the strip
// palette, whether the track feeds a surround destination, and where the
// surround panner's puck starts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/channel_format.hpp"
#include "model/mixer.hpp"
#include "uitk/color.hpp"

namespace dravelin::model {
struct Session;
struct Track;
}  // namespace dravelin::model

namespace dravelin::ui::mix_window {

inline constexpr float kStripWidth = 98.0f;
inline constexpr float kNarrowStripWidth = 64.0f;
inline constexpr float kMinStripHeight = 560.0f;
inline constexpr float kSectionGap = 4.0f;

float strip_width(bool narrow) noexcept;
// The larger of the height left in the strip row and 560.
float strip_height(float available) noexcept;

enum class StripSection : std::uint8_t {
  // clang-format off
  Preamp, Instrument, Object, InsertsAE, InsertsFJ, SendsAE, SendsFJ, EqCurve, Comments, Io,
  // clang-format on
};
struct StripSectionInfo {
  StripSection section;
  std::string_view key;    // the Mix view key that shows it
  std::string_view title;  // empty for the sections without a title
  float height;
};
// The ten optional sections, top to bottom.
std::span<const StripSectionInfo> strip_sections() noexcept;
// The sections `mix_views` shows, in order: each whose key is listed, or all
// of them when the list holds "all" (keys compared exactly).
std::vector<StripSectionInfo> shown_sections(std::span<const std::string> mix_views);
// The colour bar needs "color" itself; "all" does not select it.
bool shows_color_bar(std::span<const std::string> mix_views) noexcept;

struct StripPalette {
  uitk::Color32 background, background_selected, panel, border, field, edge, shadow, strong_text, weak_text, name_plate,
      name_plate_selected, name_text, right_edge;
};
StripPalette strip_palette(bool light) noexcept;
// The top colour of the background gradient: every channel x 0.94 + 15.3.
uitk::Color32 strip_top_color(uitk::Color32 background) noexcept;

// The format of the surround destination the track feeds: the main output
// when the first session output is neither Mono, Stereo nor Ambisonics, or
// such a bus; only for a Mono or Stereo track that is not the Master or a VCA.
std::optional<model::ChannelFormat> surround_destination(const model::Session& session, const model::Track& track);

// Where the panner shows the track: its stored surround position, else the
// single pan value (for one pan channel; 0 when not finite) at the front.
model::SurroundPan panner_position(const model::Track& track) noexcept;

}  // namespace dravelin::ui::mix_window
