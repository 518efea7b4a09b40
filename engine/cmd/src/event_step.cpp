/*
 * Enters one step of notes at the cursor, the start of the selection, and by default moves the
 * cursor to the end of the step. The notes go into a MIDI clip that covers the cursor or ends at
 * it, which grows if needed; without such a clip a new one is placed. Positions are samples on the
 * timeline and ticks inside a clip, so the step is converted through the tempo map in both
 * directions. An existing clip is edited as a copy and written back only if it changed.
 */
#include "cmd/event_step.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/event_common.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "midi/notes.hpp"

namespace dravelin::event {

using engine::CommandError;
using nlohmann::json;

namespace {

// The pitches of the step: the integer elements of `pitches` (floats and
// other elements skipped), else `pitch`; each clamped to 0..127, and a pitch
// listed twice kept at its first appearance (one note per pitch).
std::vector<std::uint8_t> step_pitches(const json& params) {
  std::vector<std::uint8_t> out;
  std::array<bool, 128> taken{};
  const auto add_pitch = [&](std::int64_t p) {
    const auto pitch = std::uint8_t(std::clamp<std::int64_t>(p, 0, 127));
    // `exchange` returns the old mark, so a pitch is added only the first time. The test follows
    // the clamp: 127 and 200 make one note.
    if (!std::exchange(taken[pitch], true)) out.push_back(pitch);
  };
  if (params.is_object()) {
    if (const auto it = params.find("pitches"); it != params.end() && it->is_array()) {
      for (const json& v : *it) {
        // Unsigned values are tested first because is_number_integer is true for them as well. One
        // too large for a signed 64-bit integer is skipped, as the cast could turn it negative.
        if (v.is_number_unsigned()) {
          if (v.get<std::uint64_t>() <= std::uint64_t(kI64Max)) add_pitch(std::int64_t(v.get<std::uint64_t>()));
        } else if (v.is_number_integer()) {
          add_pitch(v.get<std::int64_t>());
        }
      }
      // An array decides even when it is empty or holds nothing usable; `pitch` is then not looked
      // at.
      return out;
    }
  }
  add_pitch(whole_number(params, "pitch", 60));
  return out;
}

bool holds_midi(const model::Clip& c) { return std::holds_alternative<model::content::Midi>(c.content); }

// `start` counts in ticks from the start of the clip. The clip must hold MIDI, or std::get throws.
void add_notes(model::Clip& clip, std::int64_t start, std::int64_t duration, std::uint8_t velocity,
               const std::vector<std::uint8_t>& pitches) {
  model::Sequence& seq = std::get<model::content::Midi>(clip.content).sequence;
  for (const std::uint8_t pitch : pitches) {
    model::Note n;
    n.start = start;
    n.length = duration;
    n.pitch = pitch;
    n.velocity = velocity;
    n.release_velocity = 64;
    n.channel = 0;
    seq.notes.push_back(n);
  }
  midi::sort_sequence(seq);
}

}  // namespace

engine::CommandResult step_input(engine::Engine& engine, const json& params) {
  const auto track = midi_target_track(engine, params, kStepInput);
  if (!track) return std::unexpected(track.error());

  const std::int64_t duration = note_length_ticks(params, "duration", 480);
  const auto velocity = std::uint8_t(std::clamp<std::int64_t>(whole_number(params, "velocity", 100), 1, 127));
  const bool rest = engine::params::bool_or(params, "rest", false);
  const bool advance = engine::params::bool_or(params, "advance", true);
  // A rest has no pitches but still takes its duration, so the clip can grow and the cursor
  // advance.
  const std::vector<std::uint8_t> pitches = rest ? std::vector<std::uint8_t>{} : step_pitches(params);

  const model::Session& s = engine.session();
  const model::Playlist* playlist = edit::active_playlist(s, *track);
  if (playlist == nullptr)
    return std::unexpected(CommandError::bad_params(kStepInput, *edit::placement_refusal(s, *track)));

  const std::int64_t cursor = std::max<std::int64_t>(s.edit.selection.start, 0);
  // The duration is added in ticks, so the length in samples follows the tempo map at the cursor.
  const std::int64_t step_tick = s.tempo.sample_to_tick(cursor, s.sample_rate);
  const std::int64_t step_end = s.tempo.tick_to_sample(sat_add(step_tick, duration), s.sample_rate);
  const model::Range moved{step_end, step_end};
  const bool moves = advance && s.edit.selection != moved;
  const auto result = [&](std::uint64_t clip) {
    return json{{"clip", clip}, {"next", step_end}, {"notes", pitches.size()}};
  };

  const auto& clips = playlist->clips;
  // The end counts as a hit so that successive steps extend one clip: with a clip over 0..24000
  // and the cursor at 24000, the next step goes into it. If another clip begins there, the first
  // in the list wins.
  const auto target = std::ranges::find_if(clips, [&](const model::Clip& c) {
    const std::int64_t end = edit::clip_end(c);
    return holds_midi(c) && ((c.start <= cursor && cursor < end) || end == cursor);
  });

  if (target == clips.end()) {
    model::Session& w = engine.session_mut();
    auto id = w.take_id();
    if (!id) return std::unexpected(CommandError::failed(id.error()));
    const model::Track& t = *w.track_by_id(*track);
    // The new clip begins at the cursor, so its notes start at tick 0. A rest places a clip
    // without notes.
    model::Clip clip = engine::clip::new_clip(*id, t.name, cursor, sat_sub(step_end, cursor), model::content::Midi{});
    add_notes(clip, 0, duration, velocity, pitches);
    if (auto placed = edit::place_clip(w, *track, std::move(clip)); !placed)
      return std::unexpected(CommandError::bad_params(kStepInput, placed.error()));
    if (advance) w.edit.selection = moved;
    return result(*id);
  }

  // The clip as the step leaves it, decided before anything is written.
  model::Clip updated = *target;
  // Notes are stored relative to their clip: a step at tick 1440 in a clip starting at tick 480 is
  // written at 960.
  const std::int64_t clip_tick = s.tempo.sample_to_tick(updated.start, s.sample_rate);
  add_notes(updated, sat_sub(step_tick, clip_tick), duration, velocity, pitches);
  const std::int64_t end = edit::clip_end(updated);
  if (end < step_end) {
    // Grows up to the step end or the next clip at or after the cursor,
    // whichever comes first; a clip already reaching that far keeps its end.
    std::int64_t limit = step_end;
    // With the cursor at 100, the step end at 600 and another clip at 400, the limit is 400.
    for (const model::Clip& c : clips)
      if (c.id != updated.id && c.start >= cursor) limit = std::min(limit, c.start);
    if (limit > end) updated.trim_end_to(limit);
  }

  // Read now, because `updated` may be moved from before the result is built.
  const std::uint64_t id = updated.id;
  const bool changes = updated != *target;
  // A step that alters neither clip nor selection returns without taking the session for writing.
  if (!changes && !moves) return result(id);

  // The iterator comes from the read-only session and cannot be written through, so the clip is
  // found again by its index.
  const auto index = std::size_t(target - clips.begin());
  model::Session& w = engine.session_mut();
  if (changes) w.track_by_id_mut(*track)->active()->clips[index] = std::move(updated);
  if (advance) w.edit.selection = moved;
  return result(id);
}

}  // namespace dravelin::event
