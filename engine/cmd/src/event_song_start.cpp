/*
 * Moves the start of the song to a new sample position and carries the music along. The distance
 * from the stored start is applied in samples to the clips of tick-based tracks and, converted to
 * ticks, to the later tempo and meter events. The new map is complete before the session is taken
 * for writing, so a refused move leaves everything as it was. The new start is stored last and is
 * the base for the next move.
 */
#include "cmd/event_song_start.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "cmd/event_common.hpp"
#include "cmd/event_tempo_ops.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::event {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

namespace {

constexpr std::string_view kSongStartCommand = "event.move_song_start";

// Tracks whose clips are placed in ticks and move with the music.
bool moves_with_song_start(const model::Track& t) {
  using K = model::TrackKind;
  return t.ticks_timebase && (t.kind == K::Audio || t.kind == K::Midi || t.kind == K::Instrument || t.kind == K::Video);
}

// The map after the move: the opening tempo and meter, every later event
// moved by the distance (no earlier than tick 1).
std::expected<model::TempoMap, CommandError> moved_map(const model::TempoMap& old, std::int64_t ticks) {
  // The opening pair is read at tick 0 of the old map and is not shifted, so the new map has a
  // tempo and meter from its very beginning.
  const model::MeterEvent opening = old.meter_at(0);
  auto map = model::TempoMap::create(tempo_at(old, 0), opening.numerator, opening.denominator);
  if (!map) return std::unexpected(time_error_to_bad_params(kSongStartCommand, map.error()));
  for (const model::TempoEvent& e : old.tempos) {
    if (e.tick < 1) continue;
    // An event pulled back past the beginning stops at tick 1, which keeps tick 0 for the opening
    // tempo: 480 moved by -960 lands on 1.
    if (auto r = map->set_tempo(std::max<std::int64_t>(sat_add(e.tick, ticks), 1), e.bpm); !r)
      return std::unexpected(time_error_to_bad_params(kSongStartCommand, r.error()));
  }
  for (const model::MeterEvent& m : old.meters) {
    if (m.tick < 1) continue;
    if (auto r = map->set_meter(std::max<std::int64_t>(sat_add(m.tick, ticks), 1), m.numerator, m.denominator); !r)
      return std::unexpected(time_error_to_bad_params(kSongStartCommand, r.error()));
  }
  return std::move(*map);
}

}  // namespace

std::int64_t song_start(const model::EditState& edit) noexcept {
  const auto it = edit.values.find(kSongStartKey);
  // Before any move there is no entry, and the song starts at 0; a non-finite value counts as 0
  // too.
  if (it == edit.values.end() || !std::isfinite(it->second)) return 0;
  return std::max<std::int64_t>(f64_to_i64(it->second), 0);
}

CommandResult move_song_start(Engine& engine, const json& params) {
  const auto to = engine::params::position(engine, kSongStartCommand, params, "to");
  if (!to) return std::unexpected(to.error());
  if (!*to) return std::unexpected(CommandError::bad_params_str(kSongStartCommand, "`to` required"));
  const std::int64_t start = std::max<std::int64_t>(**to, 0);
  const model::Session& s = engine.session();
  const std::int64_t distance = sat_sub(start, song_start(s.edit));
  if (distance == 0) return json{{"moved", 0}, {"song_start", start}};

  // Ticks per sample at the opening tempo: at 120 bpm and 48000 Hz, a distance of 48000 samples is
  // two quarters, or 2 * kTicksPerQuarter ticks.
  const double per_sample = tempo_at(s.tempo, 0) * double(model::kTicksPerQuarter) / (double(s.sample_rate) * 60.0);
  const std::int64_t ticks = round_i64(double(distance) * per_sample);
  auto map = moved_map(s.tempo, ticks);
  if (!map) return std::unexpected(map.error());

  model::Session& w = engine.session_mut();
  w.tempo = std::move(*map);
  std::uint64_t moved = 0;
  for (auto& track : w.tracks) {
    const model::Playlist* p = track->active();
    if (!moves_with_song_start(*track) || p == nullptr) continue;
    moved += p->clips.size();
    if (p->clips.empty()) continue;
    // `p` gives read access only, so the playlist is fetched again through mut(), and only for
    // tracks that have clips to move.
    model::Playlist& list = *track.mut().active();
    for (model::Clip& c : list.clips) {
      const std::int64_t at = sat_add(c.start, distance);
      c.start = at < 1 ? 0 : at;
    }
    // Clips stopped at 0 can now share a start, so the list is put in order again.
    list.sort_clips();
  }
  w.edit.values[std::string(kSongStartKey)] = double(start);
  return json{{"moved", moved}, {"song_start", start}};
}

}  // namespace dravelin::event
