/*
 * Changes how the session is shown: zoom, scroll, rulers, counters, grid and nudge. The zoom and
 * scroll handlers write a ZoomState through view_mut, while rulers, counters, grid and nudge
 * belong to the edit state and are written through session_mut. Small helpers read numbers from
 * the parameters, supply fallbacks and hold results within limits. Grid and nudge share one
 * parser, which accepts ladder steps, note text, time text or an object. view_specs ties the
 * handlers to command rows, and view_row marks the zoom and scroll ones as view commands.
 */
#include "cmd/view.hpp"
#include "command_texts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/track_row.hpp"
#include "cmd/view_zoom.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "engine/value_names.hpp"

namespace dravelin::view {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using model::GridValue;
using nlohmann::json;

// ---- Zoom and scroll --------------------------------------------------

// The pixel of the insertion point counts as the hold pixel only this far
// into the view (a screen width).
constexpr double kHoldScreenPx = 4000.0;
// Used when the caller does not say how wide the timeline is. The minimum below keeps the later
// divisions away from zero.
constexpr double kDefaultWidthPx = 1200.0;
constexpr double kMinWidthPx = 100.0;
// zoom_fit shows at least this much time, so an empty or very short session still gets a usable
// span.
constexpr double kFitSeconds = 30.0;
// Leaves 5 percent of free room after the end.
constexpr double kFitMargin = 1.05;
constexpr std::int64_t kMaxScroll = std::int64_t{1} << 40;
constexpr float kMinWaveformZoom = 0.25f;
constexpr float kMaxWaveformZoom = 64.0f;
constexpr double kDefaultWaveformFactor = 2.0;

// A JSON number under the key, as a float.
std::optional<double> number(const json& params, std::string_view key) {
  const json* v = engine::params::member(params, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  // Not tested for being finite; finite_or adds that test for the callers that need it.
  return v->get<double>();
}

// A missing, non-numeric or non-finite value gives the fallback, so the result is finite whenever
// the fallback is.
double finite_or(const json& params, std::string_view key, double fallback) {
  const auto v = number(params, key);
  return v && std::isfinite(*v) ? *v : fallback;
}

// Each place here that sets samples_per_px goes through this function, so the zoom stays within
// the shared limits.
double held(double samples_per_px) { return std::clamp(samples_per_px, kMinSamplesPerPx, kMaxSamplesPerPx); }

// A width of 0 or less becomes 100, so the callers can divide by it.
double width_px(const json& params) { return std::max(finite_or(params, "width_px", kDefaultWidthPx), kMinWidthPx); }

std::int64_t held_scroll(std::int64_t scroll) { return std::clamp<std::int64_t>(scroll, 0, kMaxScroll); }

json zoom_result(const model::ZoomState& zoom) {
  return json{{"samples_per_px", zoom.samples_per_px}, {"scroll", zoom.scroll}};
}

// Zooms by the factor (below 1 zooms in), keeping the sample under the hold
// pixel in place: the given pixel, else the insertion point's pixel while it
// lies on screen; without one the scroll stays.
json zoom_by_factor(Engine& engine, double factor, std::optional<double> hold_px) {
  const std::int64_t insertion = engine.session().edit.selection.start;
  model::ZoomState& zoom = engine.view_mut().edit.zoom;
  const double spp = zoom.samples_per_px;
  const double scroll = double(zoom.scroll);
  // The scroll formula below has to use this limited value: at a zoom limit it equals spp, and the
  // view then stays where it is instead of drifting.
  const double next = held(factor * spp);
  std::optional<double> hold = hold_px;
  if (!hold) {
    // With scroll 1000 and 100 samples per pixel, an insertion point at 11000 lies at pixel 100. A
    // point left of the view gives a negative pixel and is not held.
    const double px = (double(insertion) - scroll) / spp;
    if (px >= 0.0 && px < kHoldScreenPx) hold = px;
  }
  if (hold) {
    // The sample under the hold pixel is scroll + spp * hold, and it must be the same with the new
    // zoom. With scroll 1000, hold 50 and a change from 100 to 50 samples per pixel, that sample
    // is 6000; the new scroll is 1000 + 50 * 50 = 3500, and 3500 + 50 * 50 is 6000 again.
    const double moved = std::round(scroll + (spp - next) * *hold);
    // The limits are tested on the double, because converting NaN or an out-of-range value to an
    // integer is undefined.
    if (std::isnan(moved) || moved < 0.0) {
      zoom.scroll = 0;
    } else {
      zoom.scroll = moved > double(kMaxScroll) ? kMaxScroll : std::int64_t(moved);
    }
  }
  zoom.samples_per_px = next;
  return zoom_result(zoom);
}

// Halving the samples per pixel doubles the width of each sample on screen, as long as the limit
// is not reached.
CommandResult zoom_in(Engine& engine, const json&) { return zoom_by_factor(engine, 0.5, std::nullopt); }

CommandResult zoom_out(Engine& engine, const json&) { return zoom_by_factor(engine, 2.0, std::nullopt); }

CommandResult zoom_by(Engine& engine, const json& params) {
  const auto factor = number(params, "factor");
  // The negated comparison refuses NaN along with zero and negative factors.
  if (!factor || !(*factor > 0.0))
    return std::unexpected(CommandError::bad_params_str("view.zoom_by", "factor must be a positive number"));
  // The caller's factor is a magnification, while zoom_by_factor scales samples per pixel, hence
  // the inverse: factor 4 at 400 samples per pixel asks for 100.
  return zoom_by_factor(engine, 1.0 / *factor, number(params, "x"));
}

CommandResult zoom_set(Engine& engine, const json& params) {
  // The scroll is not adjusted, so the left edge of the view stays in place and the rest of the
  // timeline stretches or shrinks from there.
  const double spp = held(finite_or(params, "samples_per_px", 1024.0));
  engine.view_mut().edit.zoom.samples_per_px = spp;
  return json{{"samples_per_px", spp}};
}

// 1..5 from an integer as it is or a float rounded; 1 for anything else.
std::size_t preset_number(const json& params) {
  const json* v = engine::params::member(params, "preset");
  std::int64_t n = 1;
  if (v == nullptr || !v->is_number()) {
    n = 1;
  } else if (v->is_number_unsigned()) {
    // Compared before the conversion: an unsigned value beyond the signed range would turn
    // negative and end up as preset 1 instead of 5.
    n = v->get<std::uint64_t>() > 5 ? 5 : std::int64_t(v->get<std::uint64_t>());
  } else if (v->is_number_integer()) {
    n = v->get<std::int64_t>();
  } else {
    const double d = v->get<double>();
    // A float such as 2.6 selects preset 3; a non-finite one falls back to 1.
    n = std::isfinite(d) ? round_i64(d) : 1;
  }
  // 0 and negatives give 1 and 9 gives 5, so zoom_preset can subtract 1 and use the result as an
  // index without another test.
  return std::size_t(std::clamp<std::int64_t>(n, 1, 5));
}

CommandResult zoom_preset(Engine& engine, const json& params) {
  const std::size_t index = preset_number(params) - 1;
  const bool store = engine::params::bool_or(params, "store", false);
  model::ZoomState& zoom = engine.view_mut().edit.zoom;
  // Storing copies the current zoom into the slot and leaves the view alone; recalling does the
  // reverse, within the limits. The reply carries the current zoom in both cases.
  if (store) {
    zoom.presets[index] = zoom.samples_per_px;
  } else {
    zoom.samples_per_px = held(zoom.presets[index]);
  }
  return json{{"samples_per_px", zoom.samples_per_px}};
}

CommandResult zoom_to_selection(Engine& engine, const json& params) {
  const double width = width_px(params);
  const auto [start, end] = engine.session().edit.selection;
  // An empty selection has no length to fit, so the view is left as it is and the command still
  // succeeds.
  if (end > start) {
    model::ZoomState& zoom = engine.view_mut().edit.zoom;
    // A selection of 48000 samples over 1200 pixels asks for 40 samples per pixel; its start then
    // goes to the left edge.
    zoom.samples_per_px = held(double(sat_sub(end, start)) / width);
    zoom.scroll = start;
  }
  return json::object();
}

CommandResult zoom_fit(Engine& engine, const json& params) {
  const double width = width_px(params);
  const model::Session& session = engine.session();
  // At 48000 samples per second the least span is 1440000 samples. The margin makes it 1512000,
  // which over 1200 pixels asks for 1260 samples per pixel.
  const std::int64_t least = round_i64(double(session.sample_rate) * kFitSeconds);
  const double span = double(std::max(session.end(), least)) * kFitMargin;
  model::ZoomState& zoom = engine.view_mut().edit.zoom;
  zoom.samples_per_px = held(span / width);
  zoom.scroll = 0;
  return json::object();
}

CommandResult scroll(Engine& engine, const json& params) {
  auto to = engine::params::position(engine, "view.scroll", params, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  const double by_px = finite_or(params, "by_px", 0.0);
  model::ZoomState& zoom = engine.view_mut().edit.zoom;
  // `to` wins over `by_px`. Pixels are scaled by the current zoom: -100 pixels at 256 samples per
  // pixel are -25600 samples, which from scroll 10000 leads to -15600 and is then held at 0.
  const std::int64_t next = *to ? **to : sat_add(zoom.scroll, round_i64(by_px * zoom.samples_per_px));
  zoom.scroll = held_scroll(next);
  return json{{"scroll", zoom.scroll}};
}

// To a 32-bit float; magnitudes beyond its range become infinite.
float to_f32(double v) {
  // Converting a double outside the float range is undefined, so both sides are caught first. NaN
  // fails both comparisons and stays NaN.
  if (v > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
  if (v < -double(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
  return float(v);
}

CommandResult waveform_zoom(Engine& engine, const json& params) {
  const auto value = number(params, "value");
  model::ZoomState& zoom = engine.view_mut().edit.zoom;
  // `value` sets the zoom outright; without it the current zoom is multiplied by `factor`, which
  // is 2 when omitted.
  const float next =
      value ? to_f32(*value) : zoom.waveform_zoom * to_f32(finite_or(params, "factor", kDefaultWaveformFactor));
  // A non-finite result resets the zoom to 1 instead of going to a limit: a value of 1e39 becomes
  // infinite and gives 1, while 100 gives 64.
  zoom.waveform_zoom = std::isfinite(next) ? std::clamp(next, kMinWaveformZoom, kMaxWaveformZoom) : 1.0f;
  return json{{"waveform_zoom", zoom.waveform_zoom}};
}

// ---- Rulers -------------------------------------------------------------

constexpr std::array<std::string_view, 10> kBasicRulers = {
    "bars_beats", "min_secs", "timecode", "feet_frames", "samples", "tempo", "meter", "markers", "key", "chords"};

CommandResult ruler(Engine& engine, const json& params) {
  const auto name = engine::params::string(params, "ruler");
  // Only listed names pass, so this command cannot put an unknown ruler into the session.
  if (!name || std::ranges::find(kBasicRulers, *name) == kBasicRulers.end())
    return std::unexpected(CommandError::bad_params_str("view.ruler", "unknown ruler"));
  const std::string shown(*name);
  const auto& now = engine.session().edit.rulers;
  // Without `visible` the ruler toggles: the default is true just when the ruler is not shown now.
  const bool visible = engine::params::bool_or(params, "visible", std::ranges::find(now, shown) == now.end());
  auto& rulers = engine.session_mut().edit.rulers;
  if (visible) {
    engine::show_ruler_by_sort_key(rulers, shown);
  } else {
    engine::hide_ruler(rulers, shown);
  }
  return json{{"ruler", shown}, {"visible", visible}};
}

// ---- Counters, grid and nudge ---------------------------------------------

CommandResult main_counter(Engine& engine, const json& params) {
  const auto text = engine::params::string(params, "format");
  const auto format = text ? model::parse_time_format(*text) : std::nullopt;
  // A missing text and an unknown format end in the same error, before the session is opened for
  // writing.
  if (!format) return std::unexpected(CommandError::bad_params_str("view.main_counter", "unknown format"));
  engine.session_mut().edit.main_counter = *format;
  return json{{"format", engine::time_format_name(*format)}};
}

CommandResult sub_counter(Engine& engine, const json& params) {
  const auto text = engine::params::string(params, "format");
  // Unlike the main counter, this one may be empty: a missing or unknown format switches the sub
  // counter off, and the reply then holds null.
  const auto format = text ? model::parse_time_format(*text) : std::nullopt;
  engine.session_mut().edit.sub_counter = format;
  return json{{"format", format ? engine::time_format_name(*format) : json(nullptr)}};
}

// Bounds the work done for a huge `step`.
constexpr std::size_t kMaxGridSteps = 16;

// An explicit list does not depend on the locale, as std::isspace does, and takes negative char
// values without trouble.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the argument, whose text must stay alive as long as the result is
// used.
std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The text without the whole words "note", "notes", "dotted" and "triplet",
// the remaining words joined by single spaces: "1/4 note dotted" reads "1/4".
std::string without_note_words(std::string_view t) {
  static constexpr std::string_view kWords[] = {"note", "notes", "dotted", "triplet"};
  std::string out;
  while (!t.empty()) {
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    std::size_t n = 0;
    while (n < t.size() && !is_space(t[n])) ++n;
    const std::string_view word = t.substr(0, n);
    t.remove_prefix(n);
    // The word is empty when only trailing spaces were left. Only whole words are dropped, so
    // "1/4note" passes through unchanged.
    if (word.empty() || std::ranges::find(kWords, word) != std::end(kWords)) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// A whole number of frames or samples in the display texts "2 frames",
// "1 frame", "100 samples".
std::optional<std::int64_t> count_text(std::string_view t, std::string_view unit) {
  if (!t.ends_with(unit)) return std::nullopt;
  // Trimming is needed because from_chars does not skip leading spaces, and the space before the
  // unit would count as leftover text.
  std::string_view number = trim_spaces(t.substr(0, t.size() - unit.size()));
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number must use up the whole text: "1/2 frames" stops at the slash and is refused. Values
  // too large for 64 bits are reported through ec.
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// The display texts of the time grids, as `GridValue::label` writes them,
// held within the ranges of the object forms.
std::optional<GridValue> parse_time_grid_text(std::string_view t) {
  // "0.500 sec" leaves "0.500" after the unit and the space are cut off, which reads as 0.5.
  if (t.ends_with("sec")) {
    std::string_view number = trim_spaces(t.substr(0, t.size() - 3));
    double seconds = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(seconds))
      return std::nullopt;
    // "0 sec" is readable and becomes 0.00001, so the grid spacing stays above zero.
    return GridValue{model::grid::Seconds{std::clamp(seconds, 0.00001, 3600.0)}};
  }
  // Singular and plural are tried separately, since count_text wants the exact ending. A count of
  // 0 or below becomes 1.
  for (const std::string_view unit : {"frames", "frame"})
    if (const auto frames = count_text(t, unit))
      return GridValue{model::grid::Frames{std::clamp<std::int64_t>(*frames, 1, 100000)}};
  for (const std::string_view unit : {"samples", "sample"})
    if (const auto samples = count_text(t, unit))
      return GridValue{model::grid::Samples{std::clamp<std::int64_t>(*samples, 1, 4294967295)}};
  return std::nullopt;
}

// "1/16", "1 bar", "1/8t", "1/4.", the display texts ("1/4 note dotted",
// "0.500 sec", "2 frames") and the like. The words "note", "dotted" and
// "triplet" are set aside first; the note part then ends at the first
// character that is neither a digit, a space, "/" nor a letter other than
// "t", so "1/8t" keeps "1/8".
std::optional<GridValue> parse_note_text(std::string_view raw) {
  std::string text(trim_spaces(raw));
  // Lowering ASCII letters is enough, because the words and names compared below are lower-case
  // ASCII.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // Time texts come first, and one that cannot be read goes on to the note forms: "1/4 sec" fails
  // here at the slash and is then missing from the name table too, so it is refused.
  if (auto time = parse_time_grid_text(text)) return time;
  const std::string_view t = text;
  const bool has_dotted = t.find("dotted") != std::string_view::npos;
  bool triplet = false;
  bool dotted = false;
  // This branch also takes "1/8 triplet", which ends in the same letter. Such a text cannot end in
  // a dot, so only the word can make it dotted.
  if (t.ends_with('t')) {
    triplet = true;
    dotted = has_dotted;
  } else {
    // Needed for texts where the word is not last, such as "1/8 triplet note".
    triplet = t.find("triplet") != std::string_view::npos;
    dotted = t.ends_with('.') || has_dotted;
  }
  // Must follow the tests above, since it removes the very words they look for.
  const std::string bare = without_note_words(t);
  const std::string_view b = bare;
  std::size_t kept = 0;
  for (; kept < b.size(); ++kept) {
    const char c = b[kept];
    // Letters are kept for the sake of "1 bar"; t is left out so that the suffix of "1/8t" ends
    // the note part.
    const bool letter = c >= 'a' && c <= 'z' && c != 't';
    if (!((c >= '0' && c <= '9') || c == ' ' || c == '/' || letter)) break;
  }
  // For "1/4." the loop stops at the dot with 3 characters kept, leaving "1/4"; the dot itself has
  // already set the dotted flag.
  std::string_view note = b.substr(0, kept);
  while (!note.empty() && note.front() == ' ') note.remove_prefix(1);
  while (!note.empty() && note.back() == ' ') note.remove_suffix(1);

  using model::NoteValue;
  struct Name {
    std::string_view text;
    NoteValue value;
  };
  static constexpr std::array<Name, 10> kNames = {{{"1", NoteValue::Bar},
                                                   {"bar", NoteValue::Bar},
                                                   {"1 bar", NoteValue::Bar},
                                                   {"1/1", NoteValue::Bar},
                                                   {"1/2", NoteValue::Half},
                                                   {"1/4", NoteValue::Quarter},
                                                   {"1/8", NoteValue::Eighth},
                                                   {"1/16", NoteValue::Sixteenth},
                                                   {"1/32", NoteValue::ThirtySecond},
                                                   {"1/64", NoteValue::SixtyFourth}}};
  // The match is exact, so a value outside the table, such as "1/128", is refused and not rounded
  // to a neighbour.
  const auto it = std::ranges::find(kNames, note, &Name::text);
  if (it == kNames.end()) return std::nullopt;
  return GridValue{model::grid::Note{it->value, dotted, triplet}};
}

// A JSON integer as a signed value; unsigned values beyond the signed range
// do not count.
std::optional<std::int64_t> signed_integer(const json* v) {
  if (v == nullptr) return std::nullopt;
  // In nlohmann's library is_number_integer is also true for unsigned numbers, so this test has to
  // come before the general one.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > std::uint64_t(kI64Max)) return std::nullopt;
    return std::int64_t(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// A JSON integer clamped to [lo, hi] (unsigned values beyond the signed
// range count as above it).
std::optional<std::int64_t> clamped_integer(const json* v, std::int64_t lo, std::int64_t hi) {
  // Floats are refused even when whole, so 2.0 does not count as 2.
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Compared as unsigned before narrowing, so a huge value gives hi instead of wrapping to a
    // negative number. hi itself must not be negative, or its conversion would make the bound
    // enormous.
    return u > std::uint64_t(hi) ? hi : std::max(std::int64_t(u), lo);
  }
  return std::clamp(v->get<std::int64_t>(), lo, hi);
}

// The grid or nudge value the parameters ask for, starting from `current`:
// `step` rungs up or down its ladder, else `value` as text or as
// {seconds} / {frames} / {samples}.
std::optional<GridValue> parse_grid_param(const json& params, const GridValue& current) {
  // An integer `step` takes precedence over `value`. A step written as 1.0 is a float and is
  // passed over.
  if (const auto step = signed_integer(engine::params::member(params, "step"))) {
    // Zero counts as Finer, but the loop then does not run and the current value comes back
    // unchanged.
    const auto direction = *step > 0 ? model::GridDirection::Coarser : model::GridDirection::Finer;
    // Negating in unsigned arithmetic turns -3 into 3 and also works for the lowest signed value,
    // whose signed negation would overflow.
    const std::uint64_t magnitude = *step < 0 ? std::uint64_t(0) - std::uint64_t(*step) : std::uint64_t(*step);
    GridValue out = current;
    // Each turn goes one rung on from the previous result; a step of 1000 stops after 16 turns.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(magnitude, kMaxGridSteps); ++i) out = out.step(direction);
    return out;
  }
  const json* value = engine::params::member(params, "value");
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return parse_note_text(value->get_ref<const std::string&>());
  if (!value->is_object()) return std::nullopt;
  // The keys are tried in the order seconds, frames, samples, and the first usable one decides. A
  // `seconds` that is not a number is passed over, but a non-finite one refuses the whole request.
  if (const json* s = engine::params::member(*value, "seconds"); s != nullptr && s->is_number()) {
    const double seconds = s->get<double>();
    if (!std::isfinite(seconds)) return std::nullopt;
    return GridValue{model::grid::Seconds{std::clamp(seconds, 0.00001, 3600.0)}};
  }
  // Uses the same limits as the text form, so 0 frames becomes 1 and "0 frames" does too.
  if (const auto frames = clamped_integer(engine::params::member(*value, "frames"), 1, 100000))
    return GridValue{model::grid::Frames{*frames}};
  if (const auto samples = clamped_integer(engine::params::member(*value, "samples"), 1, 4294967295))
    return GridValue{model::grid::Samples{*samples}};
  return std::nullopt;
}

CommandResult grid(Engine& engine, const json& params) {
  // Parsed against the read-only session first, so a refused value changes nothing. A value or a
  // step is required: `lines` on its own ends in the error below.
  const auto value = parse_grid_param(params, engine.session().edit.grid);
  if (!value) return std::unexpected(CommandError::bad_params_str("view.grid", "unknown grid value"));
  model::EditState& edit = engine.session_mut().edit;
  edit.grid = *value;
  if (const json* lines = engine::params::member(params, "lines"); lines != nullptr && lines->is_boolean())
    edit.grid_lines = lines->get<bool>();
  // The reply holds the display text and not the structured value; parse_time_grid_text and
  // parse_note_text are meant to read such texts back.
  return json{{"grid", edit.grid.label()}};
}

CommandResult grid_lines(Engine& engine, const json& params) {
  // Without a boolean `value` the lines switch to the opposite of their present state.
  const bool next = engine::params::bool_or(params, "value", !engine.session().edit.grid_lines);
  engine.session_mut().edit.grid_lines = next;
  return json{{"value", next}};
}

CommandResult nudge(Engine& engine, const json& params) {
  // The parser is the grid's, but steps start from the current nudge value, so grid and nudge move
  // independently.
  const auto value = parse_grid_param(params, engine.session().edit.nudge);
  if (!value) return std::unexpected(CommandError::bad_params_str("view.nudge", "unknown nudge value"));
  model::EditState& edit = engine.session_mut().edit;
  edit.nudge = *value;
  return json{{"nudge", edit.nudge.label()}};
}

}  // namespace

}  // namespace dravelin::view

namespace dravelin::cmd {

namespace {

// Common form of the zoom and scroll rows: no menu path, and kNotJournaled as their flags.
engine::CommandSpec view_row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                             std::string_view summary, engine::CommandSpec::Run run) {
  engine::CommandSpec spec = make_row(shortcut, id, label, {}, summary, always, std::move(run), kNotJournaled);
  // make_row takes no argument for this mark, so it is set on the finished spec.
  spec.view = true;
  return spec;
}
}  // namespace

std::vector<engine::CommandSpec> view_specs() {
  const std::vector<std::string_view> kNone = {};
  std::vector<engine::CommandSpec> rows;
  // Equals the number of rows below and only avoids reallocations; a new row works without
  // changing it.
  rows.reserve(15);
  rows.push_back(view_row("Cmd+]", "view.zoom_in", "Zoom In", "{}", &view::zoom_in));
  rows.push_back(view_row("Cmd+[", "view.zoom_out", "Zoom Out", "{}", &view::zoom_out));
  rows.push_back(view_row(std::nullopt, "view.zoom_by", "Zoom By",
                          "{factor: >1 zooms in, x?: px into the timeline to hold (else the insertion point if on "
                          "screen)}",
                          &view::zoom_by));
  rows.push_back(view_row(std::nullopt, "view.zoom_set", "Set Zoom", "{samples_per_px}", &view::zoom_set));
  rows.push_back(
      view_row("Cmd+Ctrl+1-5", "view.zoom_preset", "Zoom Preset", "{preset: 1..5, store?: bool}", &view::zoom_preset));
  rows.push_back(
      view_row("Alt+F", "view.zoom_to_selection", "Zoom to Selection", "{width_px?: 1200}", &view::zoom_to_selection));
  rows.push_back(view_row("Alt+A", "view.zoom_fit", "Fill Window With Session", "{width_px?: 1200}", &view::zoom_fit));
  rows.push_back(view_row(std::nullopt, "view.scroll", "Scroll Timeline", "{to?: position, by_px?: n}", &view::scroll));
  rows.push_back(
      view_row("Cmd+Alt+[ / ]", "view.waveform_zoom", "Waveform Zoom", "{factor?: 2 | value}", &view::waveform_zoom));
  // From here on the handlers write through session_mut, so the rows use make_row directly, with
  // kNotUndoable and without the view mark.
  rows.push_back(make_row(std::nullopt, "view.ruler", "Rulers", {"View", "Rulers"},
                          "{ruler: bars_beats|min_secs|timecode|feet_frames|samples|tempo|meter|markers|key|chords, "
                          "visible?: bool}",
                          always, &view::ruler, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "view.main_counter", "Main Counter", {"View", "Main Counter"},
                          "{format: bars_beats|min_secs|timecode|feet_frames|samples}", always, &view::main_counter,
                          kNotUndoable));
  rows.push_back(make_row(std::nullopt, "view.sub_counter", "Sub Counter", kNone, "{format?: … | null}", always,
                          &view::sub_counter, kNotUndoable));
  // In parse_grid_param a positive step goes to coarser values and a negative one to finer values;
  // the nudge row below follows the same rule.
  rows.push_back(make_row("Shift+=/-", "view.grid", "Grid Value", kNone,
                          "{value: '1/16' | '1 bar' | '1/8t' | '1/4.' | {seconds} | {frames} | {samples}, or step: "
                          "±n values larger or smaller; lines?: bool}",
                          always, &view::grid, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "view.grid_lines", "Show Grid Lines", kNone, "{value?: bool}", always,
                          &view::grid_lines, kNotUndoable));
  rows.push_back(make_row("Alt+Shift+=/-", "view.nudge", "Nudge Value", kNone, "{value or step: like grid}", always,
                          &view::nudge, kNotUndoable));
  return rows;
}

}  // namespace dravelin::cmd
