/*
 * Builds a new clip from a list of captured notes, and keeps a sample offset for each MIDI track.
 * A recording is read into absolute ticks, rebased to the bar line at or before its first note,
 * quantized if the input-quantize flag is set, and then placed on the target track. The
 * unquantized notes are stored as the clip's original performance under its id. Parameters and the
 * placement are checked before write access is taken.
 */
#include "cmd/event_record.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fmt/format.h>
#include <utility>
#include <vector>

#include "cmd/event_common.hpp"
#include "cmd/event_rtp.hpp"
#include "cmd/event_step.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "midi/notes.hpp"

namespace dravelin::event {

using engine::CommandError;
using nlohmann::json;

std::string midi_offset_key(std::uint64_t track) { return fmt::format("midi.offset.{}", track); }

namespace {

constexpr std::string_view kNeedsStart = "each note needs `start` or `start_ticks`";

struct Captured {
  std::int64_t tick = 0;
  model::Note note;
};

// One captured note, its start tick still absolute.
std::expected<Captured, CommandError> read_captured(const engine::Engine& engine, const json& item) {
  if (!item.is_object()) return std::unexpected(CommandError::bad_params_str(kRetrospectiveRecord, kNeedsStart));
  Captured c;
  const auto ticks = item.find("start_ticks");
  // A float, or an unsigned value beyond the signed range, does not count as a usable tick, and
  // the note then has to carry `start`. Where both are usable, `start_ticks` wins.
  const bool usable_ticks = ticks != item.end() && ticks->is_number_integer() &&
                            (!ticks->is_number_unsigned() || ticks->get<std::uint64_t>() <= std::uint64_t(kI64Max));
  if (usable_ticks) {
    c.tick = std::max<std::int64_t>(
        ticks->is_number_unsigned() ? std::int64_t(ticks->get<std::uint64_t>()) : ticks->get<std::int64_t>(), 0);
  } else {
    // Refused here so that a note without any start gets this message, before `start` is read as a
    // position.
    if (!item.contains("start"))
      return std::unexpected(CommandError::bad_params_str(kRetrospectiveRecord, kNeedsStart));
    const auto start = engine::params::position(engine, kRetrospectiveRecord, item, "start");
    if (!start) return std::unexpected(start.error());
    const model::Session& s = engine.session();
    c.tick = s.tempo.sample_to_tick(std::max<std::int64_t>(**start, 0), s.sample_rate);
  }
  c.note.pitch = std::uint8_t(std::clamp<std::int64_t>(whole_number(item, "pitch", 60), 0, 127));
  c.note.velocity = std::uint8_t(std::clamp<std::int64_t>(whole_number(item, "velocity", 100), 1, 127));
  c.note.channel = std::uint8_t(std::clamp<std::int64_t>(whole_number(item, "channel", 0), 0, 15));
  // Length is limited at both ends, so a zero or negative one still gives a note of one tick.
  c.note.length = std::clamp<std::int64_t>(whole_number(item, "length_ticks", 240), 1, kMaxRecordedNoteTicks);
  c.note.release_velocity = 64;
  return c;
}

// The quantize a recording gets from the input-quantize settings.
midi::QuantizeOptions record_quantize(const model::EditState& edit) {
  midi::QuantizeOptions o;
  // The grid is stored as a double among the edit values; it is converted to whole ticks and kept
  // at 1 or more.
  o.grid = std::clamp<std::int64_t>(f64_to_i64(stored_value(edit, kInputQuantizeGrid, kDefaultInputGrid)), 1,
                                    kMaxRecordGridTicks);
  // Stored as a percentage: 75 becomes 0.75, and anything outside 0..100 is held at the nearer
  // end.
  o.strength = float(std::clamp(stored_value(edit, kInputQuantizeStrength, kDefaultInputStrength) / 100.0, 0.0, 1.0));
  o.swing = float(std::clamp(stored_value(edit, kInputQuantizeSwing, kDefaultInputSwing) / 100.0, 0.0, 1.0));
  o.catch_range = 1.0f;
  o.exclude_within = 0.0f;
  o.randomize = 0.0f;
  o.quantize_ends = false;
  o.keep_length = true;
  return o;
}

}  // namespace

engine::CommandResult retrospective_record(engine::Engine& engine, const json& params) {
  // Nothing to record is a normal result, not an error, and is settled before a target track is
  // required.
  const auto notes = params.is_object() ? params.find("notes") : params.end();
  if (!params.is_object() || notes == params.end() || !notes->is_array() || notes->empty())
    return json{{"recorded", 0}};
  const auto track = midi_target_track(engine, params, kRetrospectiveRecord);
  if (!track) return std::unexpected(track.error());

  std::vector<Captured> captured;
  captured.reserve(std::min(notes->size(), kMaxRecordedNotes));
  for (const json& item : *notes) {
    // Notes past the limit are dropped without being read, so a malformed one among them raises no
    // error.
    if (captured.size() == kMaxRecordedNotes) break;
    auto c = read_captured(engine, item);
    if (!c) return std::unexpected(std::move(c.error()));
    captured.push_back(std::move(*c));
  }

  const model::Session& s = engine.session();
  if (auto refusal = edit::placement_refusal(s, *track))
    return std::unexpected(CommandError::bad_params(kRetrospectiveRecord, std::move(*refusal)));

  // The extreme starting values give way to the first note. At least one is present, since an
  // empty list returned early and an unreadable note ended the call.
  std::int64_t first = kI64Max;
  std::int64_t end_tick = kI64Min;
  for (const Captured& c : captured) {
    first = std::min(first, c.tick);
    end_tick = std::max(end_tick, sat_add(c.tick, c.note.length));
  }
  // The clip starts on the bar line of the earliest note. With bars of 3840 ticks and a first note
  // at 5000, the clip starts at 3840 and the note at 1160 within it. The upper limit of `first`
  // keeps note starts from going negative.
  const std::int64_t clip_tick =
      std::clamp<std::int64_t>(s.tempo.bar_to_tick(s.tempo.tick_to_bbt(first).bar), 0, first);

  model::Sequence played;
  played.notes.reserve(captured.size());
  for (const Captured& c : captured) {
    model::Note n = c.note;
    n.start = sat_sub(c.tick, clip_tick);
    played.notes.push_back(n);
  }
  midi::sort_sequence(played);
  // Quantizing works on this second copy, so `played` keeps the timing as captured.
  model::Sequence recorded = played;
  const bool quantized = s.edit.flag(kInputQuantizeFlag);
  if (quantized) {
    midi::quantize(recorded.notes, record_quantize(s.edit), midi::kCommandSeed);
    midi::sort_sequence(recorded);
  }
  // The clip's extent comes from the captured ticks, so quantizing does not change where it starts
  // or ends. Each edge is converted separately and the length is their difference, which follows
  // tempo changes inside the clip.
  const std::int64_t clip_start = s.tempo.tick_to_sample(clip_tick, s.sample_rate);
  const std::int64_t clip_end = s.tempo.tick_to_sample(end_tick, s.sample_rate);

  model::Session& w = engine.session_mut();
  auto id = w.take_id();
  if (!id) return std::unexpected(CommandError::failed(id.error()));
  // The track is known to exist, because midi_target_track resolved it earlier in this call.
  std::string name = w.track_by_id(*track)->name;
  model::Clip clip = engine::clip::new_clip(*id, std::move(name), clip_start, sat_sub(clip_end, clip_start),
                                            model::content::Midi{std::move(recorded)});
  if (auto placed = edit::place_clip(w, *track, std::move(clip)); !placed)
    return std::unexpected(CommandError::bad_params(kRetrospectiveRecord, placed.error()));
  // Stored only after the clip has been placed, so a refused placement leaves no original behind.
  // restore_performance later finds it under this id.
  w.midi_originals.insert_or_assign(*id, std::move(played));
  return json{{"clip", *id}, {"quantized", quantized}, {"recorded", captured.size()}};
}

engine::CommandResult midi_track_offsets(engine::Engine& engine, const json& params) {
  const auto track = engine::params::track_id(engine, kMidiTrackOffsets, params, "track");
  if (!track) return std::unexpected(track.error());
  const auto offset = engine::params::position(engine, kMidiTrackOffsets, params, "offset");
  if (!offset) return std::unexpected(offset.error());

  model::Session& w = engine.session_mut();
  // An offset is written only if both `track` and `offset` are given; otherwise the call just
  // lists the current values.
  if (*track && *offset) {
    // The limit is ten seconds in either direction, 480000 samples at 48000 Hz.
    const std::int64_t limit = round_i64(double(w.sample_rate) * 10.0);
    w.edit.values.insert_or_assign(midi_offset_key(**track), double(std::clamp(**offset, -limit, limit)));
  }
  json rows = json::array();
  for (const auto& t : w.tracks) {
    if (t->kind != model::TrackKind::Midi && t->kind != model::TrackKind::Instrument) continue;
    // The stored value is read back after the write above, so the rows show a clamped offset as it
    // was kept. A track without one is listed with 0.
    rows.push_back(
        json{{"name", t->name}, {"offset", stored_value(w.edit, midi_offset_key(t->id), 0.0)}, {"track", t->id}});
  }
  return json{{"offsets", std::move(rows)}};
}

}  // namespace dravelin::event
