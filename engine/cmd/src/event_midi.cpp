// The Event menu's MIDI operations over whole clips, one added note, and the
// all-notes-off request.

#include "cmd/event_midi.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/clip_basic.hpp"
#include "cmd/event_common.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::event {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using engine::params::member;

constexpr std::string_view kQuantize = "event.quantize";
constexpr std::string_view kTranspose = "event.transpose";
constexpr std::string_view kChangeVelocity = "event.change_velocity";
constexpr std::string_view kChangeDuration = "event.change_duration";
constexpr std::string_view kRemoveDuplicates = "event.remove_duplicate_notes";
constexpr std::string_view kMidiNote = "event.midi_note";

constexpr std::string_view kClipRequired = "`clip` required";
constexpr std::string_view kNotMidi = "not a MIDI clip";

constexpr std::int64_t kSixteenth = 240;
constexpr std::int64_t kMaxQuantizeGrid = 15360;

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> signed_integer(const json* v) {
  // Floats are refused even when whole: 4.0 gives nothing, and the callers then try their next key
  // or use a default.
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > std::uint64_t(kI64Max)) return std::nullopt;
    return std::int64_t(u);
  }
  return v->get<std::int64_t>();
}

// A JSON number as a 32-bit float.
std::optional<float> number_f32(const json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return float(v->get<double>());
}

// Runs `op` on every targeted MIDI clip, in list order, on copies of their
// sequences; writes back only the sequences that changed, taking write
// access only then. `op` returns what the clip adds to the result.
template <class Op>
CommandResult over_clips(Engine& engine, const json& params, std::string_view command, std::string_view key, Op op) {
  auto ids = engine::params::clip_ids(engine, command, params);
  if (!ids) return std::unexpected(ids.error());
  const model::Session& current = engine.session();
  // Maps a clip id to its stored sequence and the working copy. The pointer serves the comparison
  // that decides whether a clip is written back.
  std::map<std::uint64_t, std::pair<const model::Sequence*, model::Sequence>> work;
  std::uint64_t total = 0;
  for (const std::uint64_t id : *ids) {
    const model::Sequence* original = midi_sequence(current.find_clip(id));
    // Ids that resolve to no clip or to a clip without MIDI content are skipped without an error,
    // so a target list with no MIDI clip ends in a total of 0.
    if (original == nullptr) continue;
    // try_emplace keeps an existing entry, so an id listed twice has `op` run again on the copy
    // already edited, and its count is added again.
    auto it = work.try_emplace(id, original, *original).first;
    model::Sequence& seq = it->second.second;
    const std::uint64_t part = op(seq);
    // `op` may move notes, so the copy is put back in order before it is compared and stored.
    midi::sort_sequence(seq);
    total = sat_add_u64(total, part);
  }
  const bool changed =
      std::ranges::any_of(work, [](const auto& entry) { return *entry.second.first != entry.second.second; });
  if (changed) {
    model::Session& s = engine.session_mut();
    for (auto& [id, entry] : work) {
      if (*entry.first == entry.second) continue;
      model::Clip* clip = clip::find_clip_mut(s, id);
      // std::get cannot miss here if the lookup yields the same clip, because only clips that gave
      // a MIDI sequence entered the map.
      std::get<model::content::Midi>(clip->content).sequence = std::move(entry.second);
    }
  }
  return json{{key, total}};
}

}  // namespace

std::int64_t quantize_grid(const json& params) {
  const json* v = member(params, "grid");
  if (v == nullptr) return kSixteenth;
  // Names share the note-length table of the other MIDI commands.
  if (v->is_string()) return note_length_ticks(v, kSixteenth);
  // A numeric grid has its own upper limit here, unlike a named one, which goes through the
  // note-length table. 0 becomes 1, and a float falls through to the sixteenth.
  if (const auto ticks = signed_integer(v)) return std::clamp<std::int64_t>(*ticks, 1, kMaxQuantizeGrid);
  return kSixteenth;
}

midi::QuantizeOptions quantize_options(const json& params) {
  midi::QuantizeOptions o;
  o.grid = quantize_grid(params);
  const auto strength = number_f32(member(params, "strength"));
  // Strength and swing arrive as percentages and are stored as fractions: 50 gives 0.5 and 150 is
  // held at 1. Left out, they mean full strength and no swing.
  o.strength = strength ? std::clamp<float>(*strength / 100.0f, 0.0f, 1.0f) : 1.0f;
  const auto swing = number_f32(member(params, "swing"));
  o.swing = swing ? std::clamp<float>(*swing / 100.0f, 0.0f, 1.0f) : 0.0f;
  o.catch_range = 1.0f;
  o.exclude_within = 0.0f;
  o.randomize = 0.0f;
  o.quantize_ends = false;
  o.keep_length = true;
  return o;
}

midi::VelocityChange velocity_change(const json& params) {
  // The keys are tried in the order set, add, scale, and the first usable one decides. A negative
  // `set` is not clamped but passed over, so {set: -1, add: 5} gives an Add of 5.
  if (const auto set = signed_integer(member(params, "set")); set && *set >= 0)
    return midi::velocity::Set{std::uint8_t(std::min<std::int64_t>(*set, 127))};
  if (const auto add = signed_integer(member(params, "add")))
    return midi::velocity::Add{std::int32_t(std::clamp<std::int64_t>(*add, -127, 127))};
  // The scale is a plain factor, not a percentage as strength and swing are: 1.5 stays 1.5, and 50
  // is held at 10.
  if (const auto scale = number_f32(member(params, "scale")))
    return midi::velocity::Scale{std::clamp<float>(*scale, 0.0f, 10.0f)};
  // Reached when no other key is usable; without `min` and `max` the limits are the full 1..127.
  return midi::velocity::Clamp{byte_in(whole_number(params, "min", 1), 1, 127),
                               byte_in(whole_number(params, "max", 127), 1, 127)};
}

midi::DurationChange duration_change(const json& params) {
  // Unlike the velocity `set`, a value below 1 is still taken and raised to one tick, so -5 gives
  // 1 and `add` is not looked at.
  if (const auto set = signed_integer(member(params, "set")))
    return midi::duration::Set{std::max<std::int64_t>(*set, 1)};
  if (const auto add = signed_integer(member(params, "add"))) return midi::duration::Add{*add};
  if (const auto scale = number_f32(member(params, "scale")))
    return midi::duration::Scale{std::clamp<float>(*scale, 0.01f, 100.0f)};
  // The last resort, also used for empty parameters: a missing or negative `legato` gives 0.
  return midi::duration::Legato{std::max<std::int64_t>(whole_number(params, "legato", 0), 0)};
}

CommandResult quantize(Engine& engine, const json& params) {
  const midi::QuantizeOptions options = quantize_options(params);
  return over_clips(engine, params, kQuantize, "notes", [&](model::Sequence& seq) {
    midi::quantize(seq.notes, options, midi::kCommandSeed);
    // The result counts every note in the clips handled, whether or not quantizing moved it;
    // transpose, change_velocity and change_duration count the same way.
    return seq.notes.size();
  });
}

CommandResult transpose(Engine& engine, const json& params) {
  // 127 semitones are enough to take any pitch to either end of the range, so a larger request
  // would change nothing more. The limit also keeps the sum with the pitch from overflowing.
  const std::int64_t semitones = std::clamp<std::int64_t>(whole_number(params, "semitones", 0), -127, 127);
  return over_clips(engine, params, kTranspose, "notes", [&](model::Sequence& seq) {
    // Pitches stop at the ends instead of wrapping: 120 up 12 gives 127. Transposing back down
    // does not recover such a note, and different pitches can end up equal.
    for (model::Note& n : seq.notes) n.pitch = byte_in(std::int64_t(n.pitch) + semitones, 0, 127);
    return seq.notes.size();
  });
}

CommandResult change_velocity(Engine& engine, const json& params) {
  const midi::VelocityChange change = velocity_change(params);
  return over_clips(engine, params, kChangeVelocity, "notes", [&](model::Sequence& seq) {
    midi::change_velocity(seq.notes, change, midi::kCommandSeed);
    return seq.notes.size();
  });
}

CommandResult change_duration(Engine& engine, const json& params) {
  const midi::DurationChange change = duration_change(params);
  return over_clips(engine, params, kChangeDuration, "notes", [&](model::Sequence& seq) {
    midi::change_duration(seq.notes, change);
    return seq.notes.size();
  });
}

CommandResult remove_duplicate_notes(Engine& engine, const json& params) {
  // Here the total is what the operation reports for each clip, not the number of notes left.
  return over_clips(engine, params, kRemoveDuplicates, "removed",
                    [](model::Sequence& seq) { return midi::remove_duplicate_notes(seq); });
}

CommandResult all_notes_off(Engine& engine, const json&) {
  // This only posts a transport request; the session is not touched and the parameters are
  // ignored.
  engine.request_transport(engine::TransportRequest::of(engine::TransportKind::AllNotesOff));
  return json::object();
}

CommandResult midi_note(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kMidiNote, params);
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return std::unexpected(CommandError::bad_params_str(kMidiNote, kClipRequired));
  // Only the first targeted clip gets the note, even if several are given.
  const std::uint64_t id = ids->front();
  model::Note note;
  note.pitch = byte_in(whole_number(params, "pitch", 60), 0, 127);
  // The lower limit is 1 because MIDI reads a note-on with velocity 0 as a note-off.
  note.velocity = byte_in(whole_number(params, "velocity", 100), 1, 127);
  note.channel = byte_in(whole_number(params, "channel", 0), 0, 15);
  note.start = std::max<std::int64_t>(whole_number(params, "start_ticks", 0), 0);
  note.length = std::max<std::int64_t>(whole_number(params, "length_ticks", 960), 1);
  note.release_velocity = 64;
  // Refused on the current session, before write access.
  if (midi_sequence(engine.session().find_clip(id)) == nullptr)
    return std::unexpected(CommandError::bad_params_str(kMidiNote, kNotMidi));
  // The check above has shown that the id names a MIDI clip, which the std::get below relies on.
  model::Clip* clip = clip::find_clip_mut(engine.session_mut(), id);
  model::Sequence& seq = std::get<model::content::Midi>(clip->content).sequence;
  seq.notes.push_back(note);
  // The note was appended at the end whatever its start, so the sequence has to be sorted again.
  midi::sort_sequence(seq);
  return json{{"notes", seq.notes.size()}};
}

}  // namespace dravelin::event
