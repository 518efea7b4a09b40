/*
 * Edits the notes of a clip through per-call passes that share no state between calls. Tick sums
 * go through saturating helpers, and floating-point results are checked to be finite before they
 * become integers. Lengths written here are at least 1 tick and velocities stay in 1..127. The
 * random operations build a generator from the seed on each call, so equal notes in equal order
 * with an equal seed give equal results. Quantize, duration and velocity changes leave the
 * vector's order alone, so a caller that needs the canonical order after moving starts must call
 * sort_sequence.
 */
#include "midi/notes.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "common/arith.hpp"
#include "note_order.hpp"

namespace dravelin::midi {
namespace {

// xorshift64*: one draw per processed note, the state living for one call.
class Rng {
 public:
  // A zero state would stay zero through every shift and xor and make every draw 0, so seed 0 is
  // replaced.
  explicit Rng(std::uint64_t seed) noexcept : x_(seed == 0 ? kDefaultSeed : seed) {}
  // A number in [0, 1).
  double next() noexcept {
    x_ ^= x_ >> 12;
    x_ ^= x_ << 25;
    x_ ^= x_ >> 27;
    // Dropping 11 bits leaves 53, which a double holds exactly, so the scaled result is at most 1
    // - 2^-53 and cannot round up to 1.
    const std::uint64_t out = (x_ * 0x2545F4914F6CDD1DULL) >> 11;
    return double(out) * 0x1.0p-53;
  }

 private:
  std::uint64_t x_;
};

// Clamping alone would let NaN through and turn positive infinity into 1.
float unit_option(float v) noexcept { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// MIDI reads a note-on of velocity 0 as a note-off, hence the lower bound of 1.
std::uint8_t clamp_velocity(std::int64_t v) noexcept { return std::uint8_t(std::clamp<std::int64_t>(v, 1, 127)); }

// round(x) saturated, or nothing when x is not finite.
bool round_finite(double x, std::int64_t& out) noexcept {
  // On failure the output keeps its old value; callers that ignore the result set a fallback in it
  // beforehand.
  if (!std::isfinite(x)) return false;
  out = round_i64(x);
  return true;
}

bool ctrl_tick_less(const CtrlEvent& a, const CtrlEvent& b) noexcept { return a.tick < b.tick; }

// What makes two controller events of one tick the same control: channel,
// kind and, for Cc and PolyPressure, the number.
std::uint32_t control_key(const CtrlEvent& e) noexcept {
  // Kinds other than the two below keep number 0, so channel and kind alone tell them apart.
  std::uint32_t number = 0;
  if (const auto* cc = std::get_if<model::ctrl::Cc>(&e.kind)) number = cc->controller;
  if (const auto* pp = std::get_if<model::ctrl::PolyPressure>(&e.kind)) number = pp->key;
  return (std::uint32_t(e.channel) << 16) | (std::uint32_t(e.kind.index()) << 8) | number;
}

}  // namespace

void sort_sequence(Sequence& sequence) {
  std::stable_sort(sequence.notes.begin(), sequence.notes.end(), detail::note_less);
  // Events of one tick compare equal and keep their relative order, so a later value for a control
  // still follows the earlier one.
  std::stable_sort(sequence.ctrls.begin(), sequence.ctrls.end(), ctrl_tick_less);
}

std::int64_t snap_to_grid(std::int64_t position, std::int64_t grid, double swing) {
  if (grid <= 0) return position;
  const double raw_offset = double(grid) * swing / 3.0;
  const std::int64_t offset = std::isfinite(raw_offset) ? round_i64(raw_offset) : 0;
  const i128 k = floor_div(sat_add(position, grid / 2), grid);

  std::int64_t best = 0;
  i128 best_dist = -1;
  for (i128 line = k - 1; line <= k + 1; ++line) {
    std::int64_t candidate = sat_i64(line * grid);
    // The low bit is also set for odd negative lines, so the swing pattern continues unchanged
    // before tick 0.
    if (line & 1) candidate = sat_add(candidate, offset);
    i128 dist = i128(candidate) - i128(position);
    if (dist < 0) dist = -dist;
    // Lines are tried in ascending order, so the strict comparison is what leaves a tie with the
    // earlier one.
    if (best_dist < 0 || dist < best_dist) {
      best = candidate;
      best_dist = dist;
    }
  }
  return best;
}

void quantize(std::vector<Note>& notes, const QuantizeOptions& options, std::uint64_t seed) {
  const std::int64_t grid = options.grid;
  if (grid <= 0) return;
  const double strength = unit_option(options.strength);
  const double swing = unit_option(options.swing);
  const double catch_range = unit_option(options.catch_range);
  const double exclude_within = unit_option(options.exclude_within);
  const double randomize = unit_option(options.randomize);
  const double half = double(grid) * 0.5;
  Rng rng(seed);

  for (Note& n : notes) {
    const std::int64_t target = snap_to_grid(n.start, grid, swing);
    const std::int64_t d = sat_sub(target, n.start);
    const double dist = std::fabs(double(d));
    // Both limits are measured in half grids: with grid 240, an exclusion of 0.25 keeps notes less
    // than 30 ticks away where they are, while one exactly 30 away may move.
    if (exclude_within * half > dist) continue;
    // A full catch range skips the test because swing can put a note more than half a grid from
    // its line: with grid 240 and swing 1, position 160 is 160 ticks from both 0 and 320.
    if (catch_range < 1.0 && dist > catch_range * half) continue;

    std::int64_t new_start = n.start;
    std::int64_t step = 0;
    if (round_finite(double(d) * strength, step)) new_start = sat_add(n.start, step);
    if (randomize > 0.0) {
      // The factor lies in [-1, 1), so grid 240 and randomize 0.5 shift by up to 60 ticks. Skipped
      // notes take no draw, so changing the limits above also changes the jitter of later notes.
      const double jitter = (2.0 * rng.next() - 1.0) * randomize * half;
      if (round_finite(jitter, step)) new_start = sat_add(new_start, step);
    }

    // The end has to be taken before the start is overwritten, since both end modes below measure
    // from it.
    const std::int64_t old_end = sat_add(n.start, n.length);
    n.start = new_start;
    std::int64_t length = n.length;
    // Ends use the same strength but no catch, exclusion or jitter of their own, and keep_length
    // is ignored. With grid 240 and strength 1, a note at 10 of length 100 has both start and end
    // snap to 0, and the final bound makes it 1 tick long.
    if (options.quantize_ends) {
      const std::int64_t end_target = snap_to_grid(old_end, grid, swing);
      std::int64_t end = old_end;
      if (round_finite(double(sat_sub(end_target, old_end)) * strength, step)) end = sat_add(old_end, step);
      length = sat_sub(end, new_start);
    } else if (!options.keep_length) {
      length = sat_sub(old_end, new_start);
    }
    n.length = std::max<std::int64_t>(length, 1);
  }
}

void change_duration(std::vector<Note>& notes, const DurationChange& change) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, duration::Set>) {
          for (Note& n : notes) n.length = std::max<std::int64_t>(c.ticks, 1);
        } else if constexpr (std::is_same_v<C, duration::Add>) {
          for (Note& n : notes) n.length = std::max<std::int64_t>(sat_add(n.length, c.ticks), 1);
        } else if constexpr (std::is_same_v<C, duration::Scale>) {
          // A factor that is not finite leaves the notes unchanged; a negative one shortens them
          // to 1 tick.
          if (!std::isfinite(c.factor)) return;
          for (Note& n : notes) {
            std::int64_t len = 1;
            round_finite(double(n.length) * double(c.factor), len);
            n.length = std::max<std::int64_t>(len, 1);
          }
        } else if constexpr (std::is_same_v<C, duration::Legato>) {
          // Distinct starts let the notes of a chord reach past each other: with starts 0, 0 and
          // 480 and gap 10, both notes at 0 get length 470. Notes at the latest start keep their
          // length.
          std::vector<std::int64_t> starts;
          starts.reserve(notes.size());
          for (const Note& n : notes) starts.push_back(n.start);
          std::sort(starts.begin(), starts.end());
          starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
          for (Note& n : notes) {
            const auto next = std::upper_bound(starts.begin(), starts.end(), n.start);
            if (next == starts.end()) continue;
            n.length = std::max<std::int64_t>(sat_sub(sat_sub(*next, c.gap), n.start), 1);
          }
        } else {  // TrimOverlaps
          // Indices are sorted in place of the notes, so the caller's order survives.
          std::vector<std::size_t> order(notes.size());
          for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
          std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const Note& x = notes[a];
            const Note& y = notes[b];
            return std::tie(x.channel, x.pitch, x.start) < std::tie(y.channel, y.pitch, y.start);
          });
          // Starts ascend within a channel and pitch, so a note ending by the next start also
          // clears the later ones, and comparing neighbours is enough.
          for (std::size_t i = 1; i < order.size(); ++i) {
            Note& first = notes[order[i - 1]];
            const Note& second = notes[order[i]];
            if (first.channel != second.channel || first.pitch != second.pitch) continue;
            if (second.start < sat_add(first.start, first.length)) {
              first.length = std::max<std::int64_t>(sat_sub(second.start, first.start), 1);
            }
          }
        }
      },
      change);
}

void change_velocity(std::vector<Note>& notes, const VelocityChange& change, std::uint64_t seed) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, velocity::Set>) {
          for (Note& n : notes) n.velocity = clamp_velocity(c.velocity);
        } else if constexpr (std::is_same_v<C, velocity::Add>) {
          // Widening first keeps even an extreme delta from overflowing before the clamp.
          for (Note& n : notes) n.velocity = clamp_velocity(std::int64_t(n.velocity) + c.delta);
        } else if constexpr (std::is_same_v<C, velocity::Scale>) {
          if (!std::isfinite(c.factor)) return;
          for (Note& n : notes) {
            std::int64_t v = 1;
            round_finite(double(n.velocity) * double(c.factor), v);
            n.velocity = clamp_velocity(v);
          }
        } else if constexpr (std::is_same_v<C, velocity::Clamp>) {
          // The bounds may come in either order, while std::clamp needs the lower one first.
          const auto lo = std::min(c.a, c.b);
          const auto hi = std::max(c.a, c.b);
          for (Note& n : notes) n.velocity = clamp_velocity(std::clamp(n.velocity, lo, hi));
        } else if constexpr (std::is_same_v<C, velocity::Ramp>) {
          // Without notes the iterators below would point at the end and could not be
          // dereferenced.
          if (notes.empty()) return;
          const auto [lo, hi] = std::minmax_element(notes.begin(), notes.end(),
                                                    [](const Note& a, const Note& b) { return a.start < b.start; });
          const std::int64_t first = lo->start;
          const std::int64_t last = hi->start;
          const double span = double(sat_sub(last, first));
          for (Note& n : notes) {
            // When all notes share one start, t stays 0 and avoids dividing by zero, so each gets
            // `from`. Otherwise, a ramp from 40 to 100 over starts 0 to 960 gives 70 at 480.
            const double t = first < last ? double(sat_sub(n.start, first)) / span : 0.0;
            std::int64_t v = 1;
            round_finite(double(c.from) + t * (double(c.to) - double(c.from)), v);
            n.velocity = clamp_velocity(v);
          }
        } else {  // Randomize
          Rng rng(seed);
          for (Note& n : notes) {
            std::int64_t step = 0;
            // Draws follow vector order, so reordering the notes changes which step each one gets.
            round_finite((2.0 * rng.next() - 1.0) * double(c.amount), step);
            n.velocity = clamp_velocity(sat_add(n.velocity, step));
          }
        }
      },
      change);
}

std::size_t remove_duplicate_notes(Sequence& sequence) {
  const std::size_t before = sequence.notes.size() + sequence.ctrls.size();

  auto& notes = sequence.notes;
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    if (a.channel != b.channel) return a.channel < b.channel;
    // The longest of a group comes first and is the one the loop below keeps, with its own
    // velocity; equal lengths keep the earlier note.
    return a.length > b.length;
  });
  std::vector<Note> kept_notes;
  kept_notes.reserve(notes.size());
  for (const Note& n : notes) {
    if (!kept_notes.empty()) {
      const Note& last = kept_notes.back();
      if (last.start == n.start && last.pitch == n.pitch && last.channel == n.channel) continue;
    }
    kept_notes.push_back(n);
  }
  notes = std::move(kept_notes);

  // Of several events for one control at one tick, the last value stays at
  // the first one's place.
  auto& ctrls = sequence.ctrls;
  std::stable_sort(ctrls.begin(), ctrls.end(), ctrl_tick_less);
  std::vector<CtrlEvent> kept;
  kept.reserve(ctrls.size());
  constexpr std::size_t kSmallGroup = 16;
  for (std::size_t i = 0; i < ctrls.size();) {
    std::size_t j = i;
    while (j < ctrls.size() && ctrls[j].tick == ctrls[i].tick) ++j;
    const std::size_t group_start = kept.size();
    // Small groups are searched backwards in the kept list, no further than this tick's first
    // entry; larger ones use a map, so many events on one tick do not cost quadratic time.
    if (j - i <= kSmallGroup) {
      for (std::size_t e = i; e < j; ++e) {
        const std::uint32_t key = control_key(ctrls[e]);
        std::size_t k = kept.size();
        while (k > group_start && control_key(kept[k - 1]) != key) --k;
        if (k > group_start) {
          kept[k - 1] = ctrls[e];
        } else {
          kept.push_back(ctrls[e]);
        }
      }
    } else {
      std::unordered_map<std::uint32_t, std::size_t> slot;
      slot.reserve(j - i);
      for (std::size_t e = i; e < j; ++e) {
        // An existing entry is left alone, so the slot stays that of the first event: values 10,
        // 5, 30 for controls A, B, A end as A = 30, B = 5.
        const auto [it, fresh] = slot.try_emplace(control_key(ctrls[e]), kept.size());
        if (fresh) {
          kept.push_back(ctrls[e]);
        } else {
          kept[it->second] = ctrls[e];
        }
      }
    }
    i = j;
  }
  ctrls = std::move(kept);

  sort_sequence(sequence);
  return before - sequence.notes.size() - sequence.ctrls.size();
}

// When low exceeds high, every note goes to the second list.
std::pair<std::vector<Note>, std::vector<Note>> split_by_pitch(const std::vector<Note>& notes, std::uint8_t low,
                                                               std::uint8_t high) {
  std::pair<std::vector<Note>, std::vector<Note>> out;
  for (const Note& n : notes) {
    (low <= n.pitch && n.pitch <= high ? out.first : out.second).push_back(n);
  }
  return out;
}

}  // namespace dravelin::midi
