// Chord extraction over the MIDI notes of a range, bar by bar.

#include "cmd/event_chords.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <expected>
#include <string_view>
#include <utility>

#include "cmd/event_common.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::event {

namespace {

using engine::CommandError;
using engine::CommandResult;
using nlohmann::json;

constexpr std::string_view kExtractChords = "event.extract_chords";

constexpr std::array<std::string_view, 12> kRootNames = {"C",  "C#", "D",  "Eb", "E",  "F",
                                                         "F#", "G",  "Ab", "A",  "Bb", "B"};

struct Quality {
  std::string_view suffix;
  std::array<int, 4> intervals;
  int count;
};
constexpr std::array<Quality, 12> kQualities = {{
    {"", {0, 4, 7, 0}, 3},
    {"m", {0, 3, 7, 0}, 3},
    {"dim", {0, 3, 6, 0}, 3},
    {"aug", {0, 4, 8, 0}, 3},
    {"sus2", {0, 2, 7, 0}, 3},
    {"sus4", {0, 5, 7, 0}, 3},
    {"7", {0, 4, 7, 10}, 4},
    {"maj7", {0, 4, 7, 11}, 4},
    {"m7", {0, 3, 7, 10}, 4},
    {"m7b5", {0, 3, 6, 10}, 4},
    {"6", {0, 4, 7, 9}, 4},
    {"m6", {0, 3, 7, 9}, 4},
}};

bool is_note_track(const model::Track& t) {
  return t.kind == model::TrackKind::Midi || t.kind == model::TrackKind::Instrument;
}

// Conversions between samples and ticks of one tempo map, with the begin
// sample of every tempo segment summed once. The sums and the final step
// are those of the map's own walk, so the results are the same; a segment is
// found by binary search instead of a walk over every earlier event. A map
// whose events are out of order is left to its own walk.
class TempoTable {
 public:
  TempoTable(const model::TempoMap& map, std::uint32_t rate) : map_(map), rate_(rate) {
    static const model::TempoEvent kDefault{};
    const std::span<const model::TempoEvent> list =
        map.tempos.empty() ? std::span<const model::TempoEvent>(&kDefault, 1) : std::span(map.tempos);
    segments_.reserve(list.size());
    // The first event's tempo holds from tick 0 and sample 0, whatever its own tick.
    segments_.push_back({0, 0.0, samples_per_tick(list[0].bpm)});
    for (std::size_t i = 1; i < list.size(); ++i) {
      const Segment& prev = segments_.back();
      const double begin = prev.begin + double(i128(list[i].tick) - prev.tick) * prev.samples_per_tick;
      if (i128(list[i].tick) <= prev.tick || !(begin >= prev.begin)) ordered_ = false;
      segments_.push_back({list[i].tick, begin, samples_per_tick(list[i].bpm)});
    }
  }

  std::int64_t to_ticks(std::int64_t position) const {
    if (!ordered_) return map_.sample_to_tick(position, rate_);
    const double p = double(position);
    // The last segment whose begin is not after the position.
    const auto it =
        std::partition_point(segments_.begin() + 1, segments_.end(), [p](const Segment& s) { return p >= s.begin; });
    const Segment& s = *(it - 1);
    return round_i64((p - s.begin) / s.samples_per_tick + double(s.tick));
  }

  std::int64_t to_samples(std::int64_t tick) const {
    if (!ordered_) return map_.tick_to_sample(tick, rate_);
    // The last segment that begins before the tick.
    const auto it = std::partition_point(segments_.begin() + 1, segments_.end(),
                                         [tick](const Segment& s) { return s.tick < i128(tick); });
    const Segment& s = *(it - 1);
    return round_i64(s.samples_per_tick * double(i128(tick) - s.tick) + s.begin);
  }

 private:
  struct Segment {
    i128 tick;
    double begin;
    double samples_per_tick;
  };

  double samples_per_tick(double bpm) const { return (double(rate_) * 60.0) / (double(model::kTicksPerQuarter) * bpm); }

  const model::TempoMap& map_;
  std::uint32_t rate_;
  std::vector<Segment> segments_;
  bool ordered_ = true;
};

// A note as it sounds on the timeline, in absolute ticks.
struct Sounding {
  std::int64_t start;
  std::int64_t end;
  std::uint8_t pitch;
};

std::vector<Sounding> sounding_notes(const model::Session& session, std::span<const std::uint64_t> tracks,
                                     const TempoTable& tempo) {
  std::vector<Sounding> out;
  for (const std::uint64_t id : tracks) {
    const model::Track* track = session.track_by_id(id);
    if (track == nullptr || !is_note_track(*track)) continue;
    const model::Playlist* playlist = track->active();
    if (playlist == nullptr) continue;
    for (const model::Clip& clip : playlist->clips) {
      const auto* midi = std::get_if<model::content::Midi>(&clip.content);
      if (midi == nullptr) continue;
      const std::int64_t clip_tick = tempo.to_ticks(clip.start);
      const std::int64_t clip_end_tick = tempo.to_ticks(sat_add(clip.start, clip.length));
      for (const model::Note& n : midi->sequence.notes) {
        const std::int64_t start = sat_add(n.start, clip_tick);
        const std::int64_t end = std::min(sat_add(sat_add(n.start, n.length), clip_tick), clip_end_tick);
        if (start < end) out.push_back({start, end, n.pitch});
      }
    }
  }
  std::ranges::stable_sort(out, {}, &Sounding::start);
  return out;
}

// Adds the markers as `Session::add_marker` does one at a time (ids and
// numbers in order; the list sorted by start, stably, so each new marker
// follows those with the same start), each on the chord ruler, with a single
// sort for all of them instead of one per marker.
std::expected<void, std::string> add_chord_markers(model::Session& s, const std::vector<ChordMarker>& markers) {
  std::uint32_t number = model::next_location_number(s.markers);
  s.markers.reserve(s.markers.size() + markers.size());
  for (const ChordMarker& m : markers) {
    auto id = s.take_id();
    if (!id) return std::unexpected(id.error());
    model::MemoryLocation location;
    location.id = *id;
    location.number = number;
    location.name = m.name;
    location.kind = model::MarkerKind::Marker;
    location.start = m.at;
    location.end = m.at;
    location.ruler = kChordRuler;
    s.markers.push_back(std::move(location));
    number = sat_add_u32(number, 1);
  }
  std::ranges::stable_sort(s.markers, {}, &model::MemoryLocation::start);
  return {};
}

}  // namespace

std::optional<std::string> chord_name(const std::array<std::int64_t, 12>& weights, int bass_pitch_class) {
  int sounding = 0;
  std::int64_t total = 0;
  std::int64_t top = 0;
  std::array<double, 24> w{};  // the weights twice over, so root + interval needs no modulo
  for (std::size_t pc = 0; pc < 12; ++pc) {
    if (weights[pc] > 0) ++sounding;
    total = sat_add(total, weights[pc]);
    top = std::max(top, weights[pc]);
    w[pc] = w[pc + 12] = double(weights[pc]);
  }
  if (sounding < 3) return std::nullopt;
  const double total_f = double(total);
  const double top_f = double(top);
  std::size_t best_root = 0;
  std::size_t best_quality = 0;
  double best = 0.0;
  bool first = true;
  for (std::size_t root = 0; root < 12; ++root) {
    const double bass_bonus = int(root) == bass_pitch_class ? 0.1 * top_f : 0.0;
    for (std::size_t q = 0; q < kQualities.size(); ++q) {
      const Quality& quality = kQualities[q];
      double in = 0.0;
      int missing = 0;
      for (int i = 0; i < quality.count; ++i) {
        const double v = w[root + std::size_t(quality.intervals[std::size_t(i)])];
        in += v;
        missing += v == 0.0 ? 1 : 0;
      }
      const double score =
          in - (total_f - in) - 0.6 * double(missing) * top_f - 0.01 * double(quality.count) * top_f + bass_bonus;
      if (first || score > best) {
        first = false;
        best = score;
        best_root = root;
        best_quality = q;
      }
    }
  }
  std::string name(kRootNames[best_root]);
  name += kQualities[best_quality].suffix;
  if (bass_pitch_class >= 0 && bass_pitch_class < 12 && std::size_t(bass_pitch_class) != best_root) {
    name += '/';
    name += kRootNames[std::size_t(bass_pitch_class)];
  }
  return name;
}

ChordScan scan_chords(const model::Session& session, std::span<const std::uint64_t> tracks, std::int64_t start_tick,
                      std::int64_t end_tick) {
  ChordScan scan;
  if (start_tick >= end_tick) return scan;
  const model::TempoMap& map = session.tempo;
  const TempoTable tempo(map, session.sample_rate);
  const std::vector<Sounding> notes = sounding_notes(session, tracks, tempo);

  std::vector<Sounding> active;
  std::size_t next = 0;
  std::size_t windows = 0;
  std::uint64_t visits = 0;
  std::int64_t bar = map.tick_to_bbt(start_tick).bar;
  while (true) {
    const std::int64_t bar_start = map.bar_to_tick(bar);
    const std::int64_t bar_end = map.bar_to_tick(sat_add(bar, 1));
    const std::int64_t window_start = std::max(bar_start, start_tick);
    if (window_start >= end_tick) break;
    const std::int64_t window_end = std::min(end_tick, bar_end);

    for (; next < notes.size() && notes[next].start < window_end; ++next) active.push_back(notes[next]);
    std::erase_if(active, [window_start](const Sounding& n) { return n.end <= window_start; });

    if (active.empty()) {
      if (next == notes.size()) break;
      bar = std::max(sat_add(bar, 1), map.tick_to_bbt(notes[next].start).bar);
      if (scan.chords.size() >= kMaxChords) break;
      continue;
    }

    std::array<std::int64_t, 12> weights{};
    int bass = 128;
    for (const Sounding& n : active) {
      const std::int64_t overlap = sat_sub(std::min(n.end, window_end), std::max(n.start, window_start));
      if (overlap <= 0) continue;
      weights[n.pitch % 12] = sat_add(weights[n.pitch % 12], overlap);
      bass = std::min<int>(bass, n.pitch);
    }
    if (auto name = chord_name(weights, bass % 12)) {
      const std::int64_t at = tempo.to_samples(window_start);
      // Equal consecutive names give one marker, also across bars without a chord.
      if (scan.markers.empty() || scan.markers.back().name != *name) scan.markers.push_back({at, *name});
      scan.chords.push_back({at, bar, std::move(*name)});
    }
    bar = sat_add(bar, 1);
    ++windows;
    visits += active.size();
    if (scan.chords.size() >= kMaxChords || windows >= kMaxChordWindows || visits >= kMaxChordNoteVisits) break;
  }
  return scan;
}

CommandResult extract_chords(engine::Engine& engine, const json& params) {
  const auto range = tick_range(engine, kExtractChords, params);
  if (!range) return std::unexpected(range.error());
  const auto given = engine::params::tracks(engine, kExtractChords, params);
  if (!given) return std::unexpected(given.error());
  const model::Session& current = engine.session();
  std::vector<std::uint64_t> tracks;
  for (const std::uint64_t id : *given)
    if (const model::Track* t = current.track_by_id(id); t != nullptr && is_note_track(*t)) tracks.push_back(id);
  if (tracks.empty())
    for (const auto& t : current.tracks)
      if (is_note_track(*t)) tracks.push_back(t->id);

  const ChordScan scan = scan_chords(current, tracks, range->start_tick, range->end_tick);
  // A scan that names nothing leaves the session (and the undo history) alone.
  if (!scan.markers.empty()) {
    if (auto added = add_chord_markers(engine.session_mut(), scan.markers); !added)
      return std::unexpected(CommandError::failed(added.error()));
  }
  json chords = json::array();
  for (const NamedChord& c : scan.chords) chords.push_back(json{{"at", c.at}, {"bar", c.bar}, {"chord", c.chord}});
  return json{{"chords", std::move(chords)}, {"markers", scan.markers.size()}};
}

}  // namespace dravelin::event
