#pragma once
// Small lists the strips draw from: channel labels of a format, copies of
// bus names, speaker positions and the surround panner's speaker markers,
// the points of an EQ response thumbnail, and the sort keys of the
// vendor-grouped plug-in lists.

#include <cstddef>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/pan.hpp"
#include "model/channel_format.hpp"
#include "uitk/geometry.hpp"

namespace dravelin::model {
struct Bus;
}
namespace dravelin::ui::menus {
struct PluginEntry;
}

namespace dravelin::ui::mix_window {

// The labels of channels first..end-1 of a format ("L", "R", "C", "LFE", ...).
std::vector<std::string> channel_labels(model::ChannelFormat format, std::size_t first, std::size_t end);

// Copies of the busses' names, in order.
std::vector<std::string> route_names(std::span<const model::Bus> busses);

// The position of each speaker, in order: its azimuth (negative to the
// left), elevation 45 degrees for the height speakers (Ltf and after), and
// the LFE flag.
std::vector<dsp::pan::Speaker> speaker_positions(std::span<const model::Speaker> speakers);

// One speaker as the surround panner shows it: x right, y front, both on the
// border of the square -1..1, where the panner places a sound coming from it.
struct SpeakerMarker {
  std::string name;
  float x = 0.0f;
  float y = 0.0f;
  bool height = false;
  bool operator==(const SpeakerMarker&) const = default;
};
// One marker per speaker but the LFE, in order, placed in `layout`.
std::vector<SpeakerMarker> speaker_markers(std::span<const model::Speaker> speakers, dsp::pan::Layout layout);
// The markers of a format's own speakers (none for Ambisonics).
std::vector<SpeakerMarker> speaker_layout(model::ChannelFormat format);
// The same, placed once per fixed layout (main thread only).
const std::vector<SpeakerMarker>& cached_speaker_layout(model::ChannelFormat format);
// Whether any speaker of the list is a height speaker.
bool has_height_speakers(std::span<const SpeakerMarker> markers) noexcept;

// The points of a response thumbnail: value i at x = left + width * (first +
// i) / (count - 1), 0 dB on the middle line and +-18 dB (the limit) 45 % of
// the height above or below it. No points for a count under 2.
std::vector<uitk::Vec2> curve_points(std::span<const float> db, uitk::Rect rect, std::size_t first, std::size_t count);

// (vendor in lower case, name in lower case, first + k) for the k-th entry,
// Unicode lower-casing.
using PluginSortKey = std::tuple<std::string, std::string, std::size_t>;
std::vector<PluginSortKey> plugin_sort_keys(std::span<const menus::PluginEntry> entries, std::size_t first);

}  // namespace dravelin::ui::mix_window
