/*
 * Describes the ruler rows above the timeline and decides what they show. A fixed table maps ruler
 * names to their kind, label and height, and ruler_rows stacks the named ones downwards. The
 * remaining functions choose tempo labels, find the tempo at a tick, and match and colour markers;
 * they keep no state.
 */
#include "ui/edit_window/ruler_band.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace dravelin::ui::edit_window {

namespace {

constexpr float kTempoLabelGap = 46;
constexpr float kMarkerHitPoints = 8;

struct NamedRuler {
  std::string_view name;
  RulerInfo info;
};

// Built on the first call and shared afterwards.
const std::array<NamedRuler, 16>& ruler_table() {
  using model::TimeFormat;
  static const std::array<NamedRuler, 16> table = {{
      {"bars_beats", {RulerKind::Time, "Bars|Beats", kRulerRowHeight, TimeFormat::BarsBeats}},
      {"min_secs", {RulerKind::Time, "Min:Secs", kRulerRowHeight, TimeFormat::MinSecs}},
      {"timecode", {RulerKind::Time, "Timecode", kRulerRowHeight, TimeFormat::Timecode}},
      {"timecode2", {RulerKind::SecondTimecode, "Timecode 2", kRulerRowHeight, TimeFormat::Timecode}},
      {"feet_frames", {RulerKind::Time, "Feet+Frames", kRulerRowHeight, TimeFormat::FeetFrames}},
      {"samples", {RulerKind::Time, "Samples", kRulerRowHeight, TimeFormat::Samples}},
      {"tempo", {RulerKind::Tempo, "Tempo"}},
      {"meter", {RulerKind::Meter, "Meter"}},
      {"key", {RulerKind::Key, "Key"}},
      {"chords", {RulerKind::Markers, "Chords", kRulerRowHeight, std::nullopt, 2, true}},
      {"markers", {RulerKind::Markers, "Markers", kRulerRowHeight, std::nullopt, 1}},
      {"markers2", {RulerKind::Markers, "Markers 2", kRulerRowHeight, std::nullopt, 2}},
      {"markers3", {RulerKind::Markers, "Markers 3", kRulerRowHeight, std::nullopt, 3}},
      {"markers4", {RulerKind::Markers, "Markers 4", kRulerRowHeight, std::nullopt, 4}},
      {"markers5", {RulerKind::Markers, "Markers 5", kRulerRowHeight, std::nullopt, 5}},
      {"tempo_editor", {RulerKind::TempoEditor, "", kTempoEditorHeight}},
  }};
  return table;
}

}  // namespace

// An unknown name gives a default RulerInfo rather than an error, and ruler_rows still adds a row
// for it.
RulerInfo ruler_info(std::string_view name) {
  for (const NamedRuler& r : ruler_table())
    if (r.name == name) return r.info;
  return {};
}

// Rows follow the given order from 3 points below the band's top, each starting where the one
// before ends.
std::vector<RulerRow> ruler_rows(const std::vector<std::string>& rulers, float band_top) {
  std::vector<RulerRow> out;
  float y = band_top + 3;
  for (const std::string& name : rulers) {
    RulerRow row{name, ruler_info(name), y, 0};
    row.bottom = y + row.info.height;
    y = row.bottom;
    out.push_back(std::move(row));
  }
  return out;
}

bool shows_main_counter_mark(const RulerInfo& info, model::TimeFormat main_counter) noexcept {
  return info.kind == RulerKind::Time && info.format == main_counter;
}

// Rounds to two decimals and drops trailing zeros: 120.00 becomes "120" and 98.50 becomes "98.5".
// Zeros before the point survive because stripping stops there. A tiny negative tempo would print
// as "-0", which is turned into "0".
std::string tempo_label(double bpm) {
  const double rounded = std::round(bpm * 100) / 100;
  std::string text = fmt::format("{:.2f}", rounded);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text == "-0" ? "0" : text;
}

// Measures the gap from the last label shown, not from the last event, and expects positions in
// rising order. For 0, 40, 47 and 90, the labels at 0 and 47 are shown; 90 is less than 46 past
// 47.
std::vector<bool> tempo_labels_shown(const std::vector<float>& xs) {
  std::vector<bool> out(xs.size(), false);
  std::optional<float> last;
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (!last || xs[i] > *last + kTempoLabelGap) {
      out[i] = true;
      last = xs[i];
    }
  return out;
}

// The last event in the list at or before the tick wins, so events must be in tick order. Ticks
// before the first event take its tempo, and an empty map gives 120.
double tempo_at_tick(const model::TempoMap& map, std::int64_t tick) noexcept {
  if (map.tempos.empty()) return 120.0;
  double bpm = map.tempos.front().bpm;
  for (const model::TempoEvent& e : map.tempos)
    if (e.tick <= tick) bpm = e.bpm;
  return bpm;
}

// Markers with ruler number 0 are shown on ruler 1.
bool marker_on_ruler(const model::MemoryLocation& m, std::uint8_t r) noexcept {
  return m.ruler == r || (r == 1 && m.ruler == 0);
}

// Returns the first marker in list order within 8 points, not the nearest. `xs` must run parallel
// to `markers`; the search stops at the shorter of the two.
std::optional<std::size_t> marker_hit(const std::vector<model::MemoryLocation>& markers, const std::vector<float>& xs,
                                      std::uint8_t r, float px) {
  for (std::size_t i = 0; i < markers.size() && i < xs.size(); ++i)
    if (marker_on_ruler(markers[i], r) && std::fabs(xs[i] - px) < kMarkerHitPoints) return i;
  return std::nullopt;
}

uitk::Color32 marker_color(const model::MemoryLocation& m) noexcept {
  const model::Rgb c = m.color.value_or(model::Rgb{232, 200, 64});
  return {c.r, c.g, c.b, 255};
}

// Halves the channels along with the alpha, rounding halves up: 201 becomes 101.
uitk::Color32 half_strength(uitk::Color32 c) noexcept {
  const auto half = [](std::uint8_t v) { return std::uint8_t(std::floor(v * 0.5 + 0.5)); };
  return {half(c.r), half(c.g), half(c.b), 128};
}

}  // namespace dravelin::ui::edit_window
