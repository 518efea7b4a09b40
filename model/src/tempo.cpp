/*
 * Converts between sample positions, ticks and bar/beat/tick through a list of tempo changes and a
 * list of meter changes, and lays an editing grid over the result. Sample conversions walk the
 * tempo list and bar conversions walk the meter list, each adding up whole segments until the one
 * that holds the target. Both walks expect ascending ticks: the setters keep that order, and
 * sanitize() restores it for lists filled in from elsewhere. Note grids use both walks, since
 * their lines restart at each bar, while grids in seconds, frames or samples are plain multiples
 * counted from sample 0. Tick arithmetic is done in 128 bits and mostly saturates on the way back
 * to 64.
 */
#include "model/tempo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "common/arith.hpp"

namespace dravelin::model {

namespace {

// Read in place of an empty tempo list, and inserted by sanitize() when no valid tempo is left.
// Static storage matters, because tempo_list() hands out a span over it.
constexpr TempoEvent kDefaultTempo{};
constexpr MeterEvent kDefaultMeter{};

// Samples per tick at a tempo: (R * 60) / (960 * bpm).
double samples_per_tick(double bpm, std::uint32_t sample_rate) noexcept {
  // At 120 bpm and 48000 Hz this is 2880000 / 115200 = 25 samples per tick.
  return (double(sample_rate) * 60.0) / (double(kTicksPerQuarter) * bpm);
}

// The span has at least one element, so callers may read list[0] unchecked. It points into the
// map's own vector when that is not empty, so changing the list invalidates it.
std::span<const TempoEvent> tempo_list(const TempoMap& m) noexcept {
  return m.tempos.empty() ? std::span<const TempoEvent>(&kDefaultTempo, 1) : std::span(m.tempos);
}
std::span<const MeterEvent> meter_list(const TempoMap& m) noexcept {
  return m.meters.empty() ? std::span<const MeterEvent>(&kDefaultMeter, 1) : std::span(m.meters);
}

// Subtracting in 128 bits keeps ticks at opposite ends of the 64-bit range from overflowing before
// the conversion to double.
double tick_span(std::int64_t to, i128 from) noexcept { return double(i128(to) - from); }

// Replace the event at the same tick, or insert in tick order.
template <class Event>
void put_event(std::vector<Event>& list, const Event& ev) {
  for (Event& e : list) {
    if (e.tick == ev.tick) {
      e = ev;
      return;
    }
  }
  // The binary search needs a list already sorted by tick; the loop above does not.
  auto at =
      std::upper_bound(list.begin(), list.end(), ev.tick, [](std::int64_t t, const Event& e) { return t < e.tick; });
  list.insert(at, ev);
}

// Stable sort by tick, keep the first event of each tick.
template <class Event>
void sort_unique(std::vector<Event>& list) {
  // Stability decides which duplicate survives: events with equal ticks stay in stored order, and
  // std::unique keeps the first of each run.
  std::stable_sort(list.begin(), list.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
  list.erase(std::unique(list.begin(), list.end(), [](const Event& a, const Event& b) { return a.tick == b.tick; }),
             list.end());
}

// Make the list start at tick 0: a default event when it is empty, a copy of
// the first event at tick 0 when it starts later.
template <class Event>
void anchor_at_zero(std::vector<Event>& list, const Event& fallback) {
  // Only the front is examined, so the list must be sorted and free of negative ticks by now. A
  // tempo list that starts at tick 1920 with 90 bpm gains a second 90 bpm event at tick 0, which
  // agrees with the conversions, as they apply the first tempo from tick 0 anyway.
  if (list.empty()) {
    list.push_back(fallback);
  } else if (list.front().tick > 0) {
    Event first = list.front();
    first.tick = 0;
    list.insert(list.begin(), first);
  }
}

}  // namespace

bool is_valid_tempo(double bpm) noexcept { return std::isfinite(bpm) && bpm >= kMinTempo && bpm <= kMaxTempo; }

bool is_valid_meter(std::uint32_t numerator, std::uint32_t denominator) noexcept {
  // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 6 & 5 is 4. Zero
  // would pass that test too, hence the separate check.
  const bool pow2 = denominator != 0 && (denominator & (denominator - 1)) == 0;
  return numerator >= 1 && numerator <= kMaxMeterNumerator && pow2 && denominator <= kMaxMeterDenominator;
}

// Both clamps serve unvalidated events: a denominator of 0 does not divide by zero, and a huge one
// gives 1 tick instead of 0. Beat and bar lengths are thus at least 1 and can be divided by. With
// 960 ticks to the quarter, 7/8 has beats of 480 and bars of 3360 ticks.
std::int64_t MeterEvent::beat_ticks() const noexcept {
  return std::max<std::int64_t>(kTicksPerWhole / std::max<std::int64_t>(denominator, 1), 1);
}
std::int64_t MeterEvent::bar_ticks() const noexcept { return beat_ticks() * std::max<std::int64_t>(numerator, 1); }

std::expected<TempoMap, TimeError> TempoMap::create(double bpm, std::uint32_t numerator, std::uint32_t denominator) {
  if (!is_valid_tempo(bpm)) return std::unexpected(TimeError::invalid_tempo(bpm));
  TempoMap map;
  // Relies on a default-constructed map already holding a tempo event.
  map.tempos.front().bpm = bpm;
  if (auto r = map.set_meter(0, numerator, denominator); !r) return std::unexpected(r.error());
  return map;
}

std::expected<void, TimeError> TempoMap::set_tempo(std::int64_t tick, double bpm) {
  if (!is_valid_tempo(bpm)) return std::unexpected(TimeError::invalid_tempo(bpm));
  // A negative tick lands on tick 0 and replaces the tempo there.
  put_event(tempos, TempoEvent{std::max<std::int64_t>(tick, 0), bpm});
  return {};
}

std::expected<void, TimeError> TempoMap::set_meter(std::int64_t tick, std::uint32_t numerator,
                                                   std::uint32_t denominator) {
  if (!is_valid_meter(numerator, denominator)) return std::unexpected(TimeError::invalid_meter(numerator, denominator));
  // A meter change can only begin a bar, so the tick moves back to the start of its bar: in 4/4
  // with bars of 3840 ticks, 5000 becomes 3840.
  const std::int64_t at = tick <= 0 ? 0 : bar_to_tick(tick_to_bbt(tick).bar);

  // Later meter changes keep their bar numbers, taken from the map as it was.
  struct Later {
    std::int64_t bar;
    MeterEvent event;
  };
  // Bar numbers must be read before anything is erased or inserted, since each depends on the
  // meters ahead of it.
  std::vector<Later> later;
  for (const MeterEvent& m : meters)
    if (m.tick > at) later.push_back({tick_to_bbt(m.tick).bar, m});
  std::erase_if(meters, [at](const MeterEvent& m) { return m.tick > at; });

  put_event(meters, MeterEvent{at, numerator, denominator});
  std::stable_sort(later.begin(), later.end(),
                   [](const Later& a, const Later& b) { return a.event.tick < b.event.tick; });
  // Ascending order matters: each bar_to_tick() call must already see the earlier changes at their
  // new ticks. If a change sits at bar 5 of a 4/4 map (tick 15360) and tick 0 becomes 3/4, it
  // moves to 4 * 2880 = 11520.
  for (Later& l : later) {
    l.event.tick = bar_to_tick(l.bar);
    put_event(meters, l.event);
  }
  return {};
}

std::expected<void, TimeError> TempoMap::scale_tempos(double factor) {
  // The scaled values are collected and checked first, so one tempo out of range fails the call
  // with the map unchanged.
  std::vector<double> scaled;
  scaled.reserve(tempos.size());
  for (const TempoEvent& t : tempos) {
    const double v = t.bpm * factor;
    if (!is_valid_tempo(v)) return std::unexpected(TimeError::invalid_tempo(v));
    scaled.push_back(v);
  }
  for (std::size_t i = 0; i < tempos.size(); ++i) tempos[i].bpm = scaled[i];
  return {};
}

void TempoMap::sanitize() {
  // Invalid events go first, so that none can displace a valid one at the same tick or be copied
  // to tick 0. Sorting must come before anchoring, which looks only at the front.
  std::erase_if(tempos, [](const TempoEvent& t) { return t.tick < 0 || !is_valid_tempo(t.bpm); });
  sort_unique(tempos);
  anchor_at_zero(tempos, kDefaultTempo);

  std::erase_if(meters, [](const MeterEvent& m) { return m.tick < 0 || !is_valid_meter(m.numerator, m.denominator); });
  sort_unique(meters);
  anchor_at_zero(meters, kDefaultMeter);
}

double TempoMap::sample_to_tick_f64(std::int64_t position, std::uint32_t sample_rate) const noexcept {
  const auto list = tempo_list(*this);
  const double p = double(position);
  // The first event starts at tick 0 and sample 0 whatever its stored tick.
  i128 start_tick = 0;
  double start_sample = 0.0;
  double bpm = list[0].bpm;
  for (std::size_t i = 1; i < list.size(); ++i) {
    // The sample at which the next tempo takes over. With 120 bpm, then 60 bpm from tick 960, at
    // 48000 Hz, that is 960 * 25 = 24000; sample 48000 then lies 24000 / 50 = 480 ticks further,
    // at tick 1440.
    const double next_start = start_sample + tick_span(list[i].tick, start_tick) * samples_per_tick(bpm, sample_rate);
    // A position exactly on a change belongs to the new tempo. Positions before sample 0
    // extrapolate backwards at the first tempo.
    if (!(p >= next_start)) break;
    start_sample = next_start;
    start_tick = list[i].tick;
    bpm = list[i].bpm;
  }
  return (p - start_sample) / samples_per_tick(bpm, sample_rate) + double(start_tick);
}

std::int64_t TempoMap::sample_to_tick(std::int64_t position, std::uint32_t sample_rate) const noexcept {
  return round_i64(sample_to_tick_f64(position, sample_rate));
}

double TempoMap::tick_to_sample_f64(std::int64_t tick, std::uint32_t sample_rate) const noexcept {
  const auto list = tempo_list(*this);
  i128 start_tick = 0;
  double start_sample = 0.0;
  double bpm = list[0].bpm;
  for (std::size_t i = 1; i < list.size(); ++i) {
    // An event exactly at the tick may be left out, because its own segment would add a span of
    // zero.
    if (!(list[i].tick < tick)) break;
    start_sample += tick_span(list[i].tick, start_tick) * samples_per_tick(bpm, sample_rate);
    start_tick = list[i].tick;
    bpm = list[i].bpm;
  }
  return samples_per_tick(bpm, sample_rate) * tick_span(tick, start_tick) + start_sample;
}

std::int64_t TempoMap::tick_to_sample(std::int64_t tick, std::uint32_t sample_rate) const noexcept {
  return round_i64(tick_to_sample_f64(tick, sample_rate));
}

MeterEvent TempoMap::meter_at(std::int64_t tick) const noexcept {
  const auto list = meter_list(*this);
  const MeterEvent* found = nullptr;
  // No early exit: the last match wins, which is the latest change when the list is sorted. A tick
  // before the first event gets the first meter.
  for (const MeterEvent& m : list)
    if (m.tick <= tick) found = &m;
  return found ? *found : list[0];
}

BarBeatTick TempoMap::tick_to_bbt(std::int64_t tick) const noexcept {
  const auto list = meter_list(*this);
  if (tick < 0) {
    const MeterEvent m = meter_at(0);
    const i128 len = m.bar_ticks();
    const i128 beat = m.beat_ticks();
    // Bars before bar 1 are numbered 0, -1 and so on. The tick is shifted up by h whole bars to
    // become an offset inside its bar: in 4/4, tick -1 gives h = 1 and a = 3839, so bar 0, beat 4,
    // tick 959.
    const i128 h = ceil_div(-i128(tick), len);
    const i128 a = i128(tick) + h * len;
    return {sat_i64(1 - h), sat_i64(a / beat + 1), sat_i64(a % beat)};
  }
  // A meter change inside a bar ends that bar early; the partial bar counts
  // as a whole one.
  std::int64_t bar = 1;
  i128 start = 0;
  std::size_t i = 0;
  while (i + 1 < list.size() && list[i + 1].tick <= tick) {
    // Rounding up counts the cut-off bar: after 4/4 from tick 0, a change at tick 5000 spans
    // ceil(5000 / 3840) = 2 bars and so starts bar 3.
    bar = sat_add(bar, sat_i64(ceil_div(i128(list[i + 1].tick) - start, list[i].bar_ticks())));
    start = list[i + 1].tick;
    ++i;
  }
  const i128 len = list[i].bar_ticks();
  const i128 beat = list[i].beat_ticks();
  const i128 r = i128(tick) - start;
  const i128 in_bar = floor_mod(r, len);
  return {sat_add(bar, sat_i64(floor_div(r, len))), sat_i64(in_bar / beat + 1), sat_i64(in_bar % beat)};
}

std::int64_t TempoMap::bar_to_tick(std::int64_t bar) const noexcept {
  const auto list = meter_list(*this);
  if (bar < 1) {
    // The product is negative here, so only the lower limit needs a check.
    const i128 v = i128(meter_at(0).bar_ticks()) * (i128(bar) - 1);
    return v < i128(kI64Min) ? kI64Min : static_cast<std::int64_t>(v);
  }
  i128 first_bar = 1;  // bar number at the current meter's start
  i128 start = 0;
  std::size_t i = 0;
  while (i + 1 < list.size()) {
    // The bar number at which the next meter starts. It must round up exactly as tick_to_bbt()
    // does, or set_meter() and the note grid would get wrong bar starts back. For a change at tick
    // 5000 in 4/4, bar 2 gives 3840 and bar 3 gives 5000.
    const i128 o = first_bar + ceil_div(i128(list[i + 1].tick) - start, list[i].bar_ticks());
    if (i128(bar) < o) break;
    first_bar = o;
    start = list[i + 1].tick;
    ++i;
  }
  return sat_i64(start + i128(list[i].bar_ticks()) * (i128(bar) - first_bar));
}

std::int64_t TempoMap::bbt_to_sample(const BarBeatTick& bbt, std::uint32_t sample_rate) const noexcept {
  const std::int64_t t = bar_to_tick(bbt.bar);
  // Beats below 1 count as the first beat. Beats past the end of the bar run on into later bars,
  // still at the beat length of the starting bar.
  const i128 beats = std::max<i128>(i128(bbt.beat) - 1, 0);
  const i128 tick = i128(t) + i128(meter_at(t).beat_ticks()) * beats + i128(bbt.tick);
  return tick_to_sample(sat_i64(tick), sample_rate);
}

// ---- Note values and grid ----

namespace {

struct NoteRow {
  std::int64_t ticks;  // 0 for Bar: the bar length of the meter in force
  std::string_view label;
};
// Indexed by the numeric value of NoteValue, so the rows must keep the enum's order, coarsest
// first. GridValue::step() relies on the same order.
constexpr std::array<NoteRow, 7> kNoteRows = {{
    {0, "1 bar"},
    {1920, "1/2 note"},
    {960, "1/4 note"},
    {480, "1/8 note"},
    {240, "1/16 note"},
    {120, "1/32 note"},
    {60, "1/64 note"},
}};

// Both scales must ascend: step() searches forwards for the next larger entry and backwards for
// the next smaller one.
constexpr std::array<double, 5> kSecondsScale = {0.001, 0.01, 0.1, 1.0, 10.0};
constexpr std::array<std::int64_t, 6> kSamplesScale = {1, 10, 100, 1000, 10000, 100000};

}  // namespace

std::string_view label(NoteValue v) noexcept { return kNoteRows[static_cast<std::size_t>(v)].label; }

std::int64_t note_ticks(NoteValue v, std::int64_t bar_ticks) noexcept {
  return v == NoteValue::Bar ? bar_ticks : kNoteRows[static_cast<std::size_t>(v)].ticks;
}

std::int64_t grid::Note::ticks(std::int64_t bar_ticks) const noexcept {
  const std::int64_t d = note_ticks(value, bar_ticks);
  // Dotting adds half and a triplet takes two thirds of the result, so an eighth of 480 becomes
  // 720 dotted, 320 as a triplet and 480 with both. Divisions round down, and the minimum of 1
  // keeps the length usable as a divisor in floor().
  i128 e = d;
  if (dotted) e += floor_div(d, 2);
  if (triplet) e = floor_div(2 * e, 3);
  return std::max<std::int64_t>(sat_i64(e), 1);
}

std::int64_t GridValue::step_at(std::int64_t position, std::uint32_t sample_rate, const TempoMap& map,
                                FrameRate rate) const noexcept {
  struct Visitor {
    std::int64_t p;
    std::uint32_t sr;
    const TempoMap& map;
    FrameRate rate;
    std::int64_t operator()(const Note& n) const {
      const std::int64_t t = map.sample_to_tick(p, sr);
      const std::int64_t e = n.ticks(map.meter_at(t).bar_ticks());
      // Taking the difference of two converted ticks, not ticks times a rate, accounts for tempo
      // changes inside the step.
      return sat_sub(map.tick_to_sample(sat_add(t, e), sr), map.tick_to_sample(t, sr));
    }
    std::int64_t operator()(const Seconds& s) const {
      // std::clamp would let a NaN through.
      if (std::isnan(s.value)) return 1;
      return round_i64(double(sr) * std::clamp(s.value, 0.00001, 3600.0));
    }
    std::int64_t operator()(const Frames& f) const {
      const std::int64_t k = std::clamp<std::int64_t>(f.value, 1, 1000000);
      // Rounding comes after multiplying by the frame count. At 30000/1001 frames per second and
      // 48000 Hz a frame is 1601.6 samples, so 10 frames make 16016, not ten times a rounded
      // frame.
      return round_i64(double(k) * (double(sr) * double(denominator(rate)) / double(numerator(rate))));
    }
    std::int64_t operator()(const Samples& s) const { return s.value; }
  };
  // The lower bound of 1 covers zero or negative sample counts and steps that round to nothing;
  // floor() divides by this value.
  return std::max<std::int64_t>(std::visit(Visitor{position, sample_rate, map, rate}, kind), 1);
}

std::int64_t GridValue::floor(std::int64_t position, std::uint32_t sample_rate, const TempoMap& map,
                              FrameRate rate) const noexcept {
  const Note* note = std::get_if<Note>(&kind);
  if (!note) {
    const std::int64_t g = step_at(position, sample_rate, map, rate);
    // Division rounds towards negative infinity, so with a step of 100, position -1 belongs to the
    // line at -100.
    return sat_i64(floor_div(position, g) * g);
  }
  // The floored tick, corrected by one where rounding to samples puts it on
  // the wrong side of the position.
  std::int64_t t = floor_i64(map.sample_to_tick_f64(position, sample_rate));
  if (map.tick_to_sample(t, sample_rate) > position)
    t = sat_sub(t, 1);
  else if (map.tick_to_sample(sat_add(t, 1), sample_rate) <= position)
    t = sat_add(t, 1);
  // Note lines restart at every bar line.
  const std::int64_t bar_start = map.bar_to_tick(map.tick_to_bbt(t).bar);
  const std::int64_t e = note->ticks(map.meter_at(bar_start).bar_ticks());
  // Counting from the bar start leaves a short last step when the note does not divide the bar:
  // half notes in 7/8 fall at ticks 0, 1920 and then 3360, the next bar line.
  const i128 line = i128(bar_start) + i128(e) * floor_div(i128(t) - bar_start, e);
  return map.tick_to_sample(sat_i64(line), sample_rate);
}

std::int64_t GridValue::snap(std::int64_t position, std::uint32_t sample_rate, const TempoMap& map,
                             FrameRate rate) const noexcept {
  const std::int64_t m = floor(position, sample_rate, map, rate);
  const std::int64_t r = sat_add(m, step_at(m, sample_rate, map, rate));
  // Flooring the stepped position pulls it back to a bar line it has jumped over. If that does not
  // get past the first line, the plain step serves as the upper candidate.
  std::int64_t t = floor(r, sample_rate, map, rate);
  if (t <= m) t = r;
  // A tie goes to the earlier line: between 0 and 100, position 50 snaps to 0.
  return i128(t) - position < i128(position) - m ? t : m;
}

std::int64_t GridValue::next(std::int64_t position, std::uint32_t sample_rate, const TempoMap& map,
                             FrameRate rate) const noexcept {
  // Steps from the position itself, then floors: with a step of 100, position 130 goes to 230 and
  // then to 200. The unfloored value is the fallback when flooring would not move forward.
  const std::int64_t e = sat_add(position, step_at(position, sample_rate, map, rate));
  const std::int64_t f = floor(e, sample_rate, map, rate);
  return f > position ? f : e;
}

std::vector<std::int64_t> GridValue::lines(std::int64_t start, std::int64_t end, std::uint32_t sample_rate,
                                           const TempoMap& map, FrameRate rate, std::size_t max_count) const {
  std::vector<std::int64_t> out;
  // Starts at or before the range, so a line exactly on `start` is found; earlier ones are skipped
  // in the loop. The range excludes `end`.
  std::int64_t o = floor(start, sample_rate, map, rate);
  while (o < end && out.size() < max_count) {
    if (o >= start) out.push_back(o);
    const std::int64_t r = sat_add(o, step_at(o, sample_rate, map, rate));
    std::int64_t t = floor(r, sample_rate, map, rate);
    if (t <= o) t = r;
    // Saturated addition can no longer advance at the top of the 64-bit range, and the loop would
    // not end.
    if (t <= o) break;
    o = t;
  }
  return out;
}

GridValue GridValue::step(GridDirection direction) const noexcept {
  const bool finer = direction == GridDirection::Finer;
  struct Visitor {
    bool finer;
    GridValue operator()(Note n) const {
      const int v = static_cast<int>(n.value);
      const int last = static_cast<int>(NoteValue::SixtyFourth);
      // Stops at either end of the note table; the dotted and triplet flags carry over.
      n.value = static_cast<NoteValue>(finer ? std::min(v + 1, last) : std::max(v - 1, 0));
      return GridValue{n};
    }
    GridValue operator()(Seconds s) const {
      // A value between entries moves to the neighbouring entry: 0.5 becomes 0.1 when finer and
      // 1.0 when coarser. Beyond the last entry, or for NaN, no comparison succeeds and the value
      // stays.
      if (finer) {
        for (auto it = kSecondsScale.rbegin(); it != kSecondsScale.rend(); ++it)
          if (*it < s.value) return GridValue{Seconds{*it}};
      } else {
        for (double c : kSecondsScale)
          if (c > s.value) return GridValue{Seconds{c}};
      }
      return GridValue{s};
    }
    GridValue operator()(Frames f) const {
      const std::int64_t k = f.value;
      if (finer) {
        // The steps are 1, 10 and 100 frames: 25 becomes 10 when finer and 100 when coarser.
        if (k > 100) return GridValue{Frames{100}};
        if (k > 10) return GridValue{Frames{10}};
        if (k >= 2) return GridValue{Frames{1}};
      } else {
        if (k < 1) return GridValue{Frames{1}};
        if (k < 10) return GridValue{Frames{10}};
        if (k < 100) return GridValue{Frames{100}};
      }
      return GridValue{f};
    }
    GridValue operator()(Samples s) const {
      const std::int64_t k = s.value;
      if (finer) {
        // Stops short of the entry 1, which the check after the loop handles. A value of 480
        // becomes 100 when finer and 1000 when coarser.
        for (auto it = kSamplesScale.rbegin(); it != kSamplesScale.rend() && *it >= 10; ++it)
          if (*it < k) return GridValue{Samples{*it}};
        if (k >= 2) return GridValue{Samples{1}};
      } else {
        for (std::int64_t c : kSamplesScale)
          if (c > k) return GridValue{Samples{c}};
      }
      return GridValue{s};
    }
  };
  return std::visit(Visitor{finer}, kind);
}

std::string GridValue::label() const {
  struct Visitor {
    std::string operator()(const Note& n) const {
      // The qualification is needed, because a plain `label` would find the member function being
      // defined here.
      std::string s(model::label(n.value));
      if (n.dotted) s += " dotted";
      if (n.triplet) s += " triplet";
      return s;
    }
    std::string operator()(const Seconds& s) const {
      if (std::isnan(s.value)) return "NaN sec";
      return fmt::format("{:.3f} sec", s.value);
    }
    std::string operator()(const Frames& f) const {
      return fmt::format("{} frame{}", f.value, f.value == 1 ? "" : "s");
    }
    std::string operator()(const Samples& s) const { return fmt::format("{} samples", s.value); }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace dravelin::model
