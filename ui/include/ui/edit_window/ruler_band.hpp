#pragma once
// The rulers band's rules that need no toolkit frame: the rulers by name
// (height, header label, time format, marker ruler number), the rows of the
// band, the tempo ruler's labels, the markers a marker ruler shows and hits,
// and the tempo in effect at a tick.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/color.hpp"

namespace dravelin::ui::edit_window {

enum class RulerKind : std::uint8_t { Unknown, Time, SecondTimecode, Tempo, Meter, Key, Markers, TempoEditor };

struct RulerInfo {
  RulerKind kind = RulerKind::Unknown;
  std::string_view label;  // empty for the tempo editor and unknown names
  float height = kRulerRowHeight;
  std::optional<model::TimeFormat> format;  // time rulers
  std::uint8_t marker_ruler = 0;            // marker rulers and chords: 1..5
  bool chords = false;
};
RulerInfo ruler_info(std::string_view name);

struct RulerRow {
  std::string name;
  RulerInfo info;
  float top = 0, bottom = 0;
};
// The band's rows from band.top + 3 down, one per ruler name.
std::vector<RulerRow> ruler_rows(const std::vector<std::string>& rulers, float band_top);

// Whether a time ruler carries the main counter's mark.
bool shows_main_counter_mark(const RulerInfo& info, model::TimeFormat main_counter) noexcept;

// A tempo label: rounded to two decimals in its shortest form ("120", "97.5").
std::string tempo_label(double bpm);
// Which of the tempo events at `xs` (list order) get a label: the first, and
// each more than 46 points right of the last labelled one.
std::vector<bool> tempo_labels_shown(const std::vector<float>& xs);
// The tempo in effect at a tick: the last event not after it, the first when
// it precedes all, 120 without events.
double tempo_at_tick(const model::TempoMap& map, std::int64_t tick) noexcept;

// Whether a marker belongs on marker ruler `r` (ruler 0 shows on ruler 1).
bool marker_on_ruler(const model::MemoryLocation& m, std::uint8_t r) noexcept;
// The first marker of ruler `r` whose x lies less than 8 points from `px`,
// given the x of every marker of the session in list order.
std::optional<std::size_t> marker_hit(const std::vector<model::MemoryLocation>& markers, const std::vector<float>& xs,
                                      std::uint8_t r, float px);
// A marker's colour, or the default yellow, and its range's half-strength form.
uitk::Color32 marker_color(const model::MemoryLocation& m) noexcept;
uitk::Color32 half_strength(uitk::Color32 c) noexcept;

}  // namespace dravelin::ui::edit_window
