/*
 * Turns model data into plain lists that the mixer's widgets can draw or sort: channel and route
 * names, speaker markers, curve points and plug-in sort keys. Speaker markers are made in two
 * steps, first positions for the whole layout and then the display point of each speaker within
 * it. Markers for fixed formats are kept in a static cache, which is the one state held here.
 */
#include "ui/mix_window/display_lists.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>

#include "mix/pan.hpp"
#include "model/mixer.hpp"
#include "ui/menus/bodies.hpp"
#include "ui/search/search.hpp"

namespace dravelin::ui::mix_window {

namespace {

constexpr float kCurveLimitDb = 18.0f;
constexpr float kCurveReach = 0.45f;

// Relies on the enum's order: Ltf and all values after it count as height speakers.
bool is_height_speaker(model::Speaker s) noexcept { return s >= model::Speaker::Ltf; }

}  // namespace

// The range is half open. The guard matters because the sizes are unsigned: end - first would wrap
// to a huge reservation if end came first.
std::vector<std::string> channel_labels(model::ChannelFormat format, std::size_t first, std::size_t end) {
  std::vector<std::string> labels;
  if (end > first) labels.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) labels.push_back(format.channel_label(i));
  return labels;
}

std::vector<std::string> route_names(std::span<const model::Bus> busses) {
  std::vector<std::string> names;
  names.reserve(busses.size());
  for (const model::Bus& b : busses) names.push_back(b.name);
  return names;
}

std::vector<dsp::pan::Speaker> speaker_positions(std::span<const model::Speaker> speakers) {
  std::vector<dsp::pan::Speaker> out;
  out.reserve(speakers.size());
  for (model::Speaker s : speakers)
    out.push_back({mix::speaker_azimuth(s), mix::speaker_elevation(s), s == model::Speaker::LFE});
  return out;
}

// The LFE gets no marker, so after it a marker's index no longer equals the channel's index.
std::vector<SpeakerMarker> speaker_markers(std::span<const model::Speaker> speakers, dsp::pan::Layout layout) {
  std::vector<SpeakerMarker> markers;
  for (model::Speaker s : speakers) {
    if (s == model::Speaker::LFE) continue;
    const auto [x, y] = dsp::pan::surround_display(layout, mix::speaker_azimuth(s));
    markers.push_back({std::string(model::speaker_name(s)), x, y, is_height_speaker(s)});
  }
  return markers;
}

std::vector<SpeakerMarker> speaker_layout(model::ChannelFormat format) {
  const auto speakers = format.speaker_order();
  const auto layout = speaker_positions(speakers);
  return speaker_markers(speakers, layout);
}

// The returned reference stays valid, since the array is static and a filled slot is not assigned
// again.
const std::vector<SpeakerMarker>& cached_speaker_layout(model::ChannelFormat format) {
  // Markers depend on the layout only; the strips ask for them every frame
  // on the main thread, so the fixed layouts are placed once.
  static std::array<std::optional<std::vector<SpeakerMarker>>, model::ChannelFormat::kKindCount> fixed;
  static const std::vector<SpeakerMarker> none;
  // Ambisonics has no cached markers and gets the shared empty list, before its kind is used as an
  // index.
  if (format.kind == model::ChannelFormat::Kind::Ambisonics) return none;
  std::optional<std::vector<SpeakerMarker>>& slot = fixed[static_cast<std::size_t>(format.kind)];
  if (!slot) slot = speaker_layout(format);
  return *slot;
}

bool has_height_speakers(std::span<const SpeakerMarker> markers) noexcept {
  return std::any_of(markers.begin(), markers.end(), [](const SpeakerMarker& m) { return m.height; });
}

// The values may be a slice of a longer curve: first is the slice's place in it and count the full
// number of points. With count 101, first 50 puts the slice's first value at half the width. Fewer
// than two points would divide by zero or less, so they give an empty list.
std::vector<uitk::Vec2> curve_points(std::span<const float> db, uitk::Rect rect, std::size_t first, std::size_t count) {
  std::vector<uitk::Vec2> points;
  if (count < 2) return points;
  points.reserve(db.size());
  const float middle = (rect.min.y + rect.max.y) / 2.0f;
  const float denominator = float(count - 1);
  for (std::size_t i = 0; i < db.size(); ++i) {
    const float x = rect.min.x + rect.width() * float(first + i) / denominator;
    // NaN is drawn as 0 dB, because clamp would let it through. In a rect 100 high, +18 dB lies 45
    // points above the middle.
    const float d = std::isnan(db[i]) ? 0.0f : std::clamp(db[i], -kCurveLimitDb, kCurveLimitDb);
    points.push_back({x, middle - d / kCurveLimitDb * rect.height() * kCurveReach});
  }
  return points;
}

// Keys compare by vendor, then name, both lowercased, then index. The index breaks ties and leads
// back to the entry, offset by first.
std::vector<PluginSortKey> plugin_sort_keys(std::span<const menus::PluginEntry> entries, std::size_t first) {
  std::vector<PluginSortKey> keys;
  keys.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k)
    keys.emplace_back(search::lowercase(entries[k].vendor), search::lowercase(entries[k].name), first + k);
  return keys;
}

}  // namespace dravelin::ui::mix_window
