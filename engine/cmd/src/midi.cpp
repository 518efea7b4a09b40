// The note-level MIDI commands and their table.

#include "cmd/midi.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "cmd/clip_basic.hpp"
#include "cmd/event_common.hpp"
#include "cmd/placement.hpp"
#include "cmd/track_row.hpp"
#include "common/arith.hpp"
#include "common/log.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "midi/notes.hpp"

namespace dravelin::cmd {

namespace midi_notes {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using engine::params::member;
using event::byte_in;
using event::midi_sequence;

constexpr std::string_view kNotes = "midi.notes";
constexpr std::string_view kNewClip = "midi.new_clip";
constexpr std::string_view kNoteAdd = "midi.note_add";
constexpr std::string_view kNoteEdit = "midi.note_edit";
constexpr std::string_view kNoteDelete = "midi.note_delete";
constexpr std::string_view kNotesMove = "midi.notes_move";

constexpr std::string_view kNotMidi = "not a MIDI clip";
constexpr std::string_view kNoSuchClip = "no such clip";
constexpr std::string_view kIndexRequired = "`index` required";
constexpr std::string_view kIndexOutOfRange = "index out of range";
constexpr std::string_view kNotMidiTrack = "not a MIDI or instrument track";
// Takes the word "index" or "indices", the listed positions and the note count, giving for example
// "indices 7, 9 name no note (the clip holds 5 notes): left as they are".
constexpr std::string_view kNoNotesThere = "{} {} name no note (the clip holds {} notes): left as they are";
constexpr std::string_view kMidiLogTarget = "dravelin_engine::cmd";
constexpr std::string_view kSelectMidiTrack = "select a MIDI or instrument track";

// The MIDI content of the clip, checked on the current session before the
// editing commands take write access.
std::expected<const model::Sequence*, CommandError> editable_sequence(const Engine& engine, std::string_view command,
                                                                      std::uint64_t id) {
  // Callers that change notes fetch the sequence again through `sequence_for_writing`. The pointer
  // returned here serves the checks and reads before that.
  const model::Clip* clip = engine.session().find_clip(id);
  if (clip == nullptr) return std::unexpected(CommandError::bad_params_str(command, kNoSuchClip));
  const model::Sequence* seq = midi_sequence(clip);
  if (seq == nullptr) return std::unexpected(CommandError::bad_params_str(command, kNotMidi));
  return seq;
}

// The clip's sequence for writing (the clip was found by `editable_sequence`).
model::Sequence& sequence_for_writing(Engine& engine, std::uint64_t id) {
  // Nothing is checked here: the clip pointer is used as it comes, and `std::get` throws when the
  // clip is not MIDI. Call this only after `editable_sequence` has succeeded for the same id.
  model::Clip* clip = clip::find_clip_mut(engine.session_mut(), id);
  return std::get<model::content::Midi>(clip->content).sequence;
}

// Marks of the note positions listed (positions past the list are ignored).
std::vector<bool> listed_positions(const std::vector<std::uint64_t>& indices, std::size_t count) {
  // One flag per note makes duplicates harmless and the later test cheap. Indices 1, 1 and 9 on a
  // list of 4 notes mark position 1 alone.
  std::vector<bool> marks(count, false);
  for (const std::uint64_t i : indices)
    if (i < count) marks[i] = true;
  return marks;
}

std::vector<std::uint64_t> indices_of(const json& params) {
  // Without `indices` the list is empty, so deleting or moving then affects no note rather than
  // all of them.
  const json* v = member(params, "indices");
  return v == nullptr ? std::vector<std::uint64_t>{} : engine::params::distinct_ids(*v);
}

// Notes that compare equal cannot be told apart, so the position of the first one is returned.
std::optional<std::size_t> find_note_index(const std::vector<model::Note>& notes, const model::Note& note) {
  const auto it = std::ranges::find(notes, note);
  if (it == notes.end()) return std::nullopt;
  return std::size_t(it - notes.begin());
}

// Tells which of the listed positions name no note of the clip.
void warn_missing_notes(const std::vector<std::uint64_t>& indices, std::size_t count) {
  std::string listed;
  std::size_t missing = 0;
  for (const std::uint64_t i : indices) {
    if (i < count) continue;
    // The count also chooses the separator: `missing++` yields 0 for the first entry only, so 7
    // and 9 become "7, 9".
    listed += (missing++ == 0 ? "" : ", ") + std::to_string(i);
  }
  if (missing == 0) return;
  log::log(log::Level::Warn, kMidiLogTarget, fmt::runtime(kNoNotesThere), missing == 1 ? "index" : "indices", listed,
           count);
}

// Keeps the notes whose position is not listed; returns how many went.
std::size_t remove_notes_at(std::vector<model::Note>& notes, const std::vector<std::uint64_t>& indices) {
  // Positions refer to the list as it was on entry, which is why the notes are filtered in one
  // pass. Removing 0 and 1 from a, b, c leaves c, whereas erasing one after the other would take a
  // and then c.
  const std::vector<bool> gone = listed_positions(indices, notes.size());
  std::vector<model::Note> kept;
  kept.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (!gone[i]) kept.push_back(notes[i]);
  // Must be worked out before the move below replaces the list.
  const std::size_t removed = notes.size() - kept.size();
  notes = std::move(kept);
  return removed;
}

bool is_midi_track(const model::Track& t) {
  return t.kind == model::TrackKind::Midi || t.kind == model::TrackKind::Instrument;
}

}  // namespace

// Reads JSON integers only: 3.0 and "3" give nothing, just like a missing key.
std::optional<std::int64_t> exact_integer(const json& params, std::string_view key) {
  const json* v = member(params, key);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // The JSON library counts unsigned numbers as integers too. They are handled apart because a
  // value above the signed range, such as 2^63, would otherwise turn negative.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > std::uint64_t(kI64Max)) return std::nullopt;
    return std::int64_t(u);
  }
  return v->get<std::int64_t>();
}

// The keys differ from those the editing commands read: `start` and `length` here are
// `start_ticks` and `length_ticks` there.
json note_json(const model::Note& note) {
  return json{{"channel", note.channel}, {"length", note.length},
              {"pitch", note.pitch},     {"release_velocity", note.release_velocity},
              {"start", note.start},     {"velocity", note.velocity}};
}

CommandResult notes(Engine& engine, const json& params) {
  const auto id = engine::params::clip_id(kNotes, params);
  if (!id) return std::unexpected(id.error());
  const model::Sequence* seq = midi_sequence(engine.session().find_clip(*id));
  if (seq == nullptr) return std::unexpected(CommandError::bad_params_str(kNotes, kNotMidi));
  json list = json::array();
  // A note's position in this list is the index the edit, delete and move commands take. Those
  // commands can reorder or shorten the list, so indices should be read again after each change.
  for (const model::Note& n : seq->notes) list.push_back(note_json(n));
  return json{{"notes", std::move(list)}};
}

// Returns the reason the command cannot run, or nothing when it can. It makes the track and
// placement tests of `new_clip` with empty parameters, so it judges what a call that names no
// track would act on.
std::optional<std::string> new_clip_available(const Engine& engine) {
  if (auto reason = engine::check::has_tracks(engine)) return reason;
  const auto tracks = engine::params::tracks_or_selection(engine, kNewClip, json::object());
  const model::Session& current = engine.session();
  const model::Track* track = tracks ? current.track_by_id(tracks->front()) : nullptr;
  if (track == nullptr || !is_midi_track(*track)) return std::string(kSelectMidiTrack);
  return edit::placement_refusal(current, track->id);
}

CommandResult new_clip(Engine& engine, const json& params) {
  const auto tracks = engine::params::tracks_or_selection(engine, kNewClip, params);
  if (!tracks) return std::unexpected(tracks.error());
  const model::Session& current = engine.session();
  const model::Track* track = current.track_by_id(tracks->front());
  if (track == nullptr || !is_midi_track(*track))
    return std::unexpected(CommandError::bad_params_str(kNewClip, kNotMidiTrack));
  const auto range = engine::params::range(engine, kNewClip, params);
  if (!range) return std::unexpected(range.error());
  std::int64_t start = range->start;
  std::int64_t end = range->end;
  if (end <= start) {
    // The bar that holds the range's start.
    const model::GridValue bar{model::GridValue::Note{model::NoteValue::Bar, false, false}};
    // The end is stepped from the bar's start, not from the requested position, so an empty or
    // reversed range becomes one whole bar. With bars of 96000 samples, a start of 100000 gives
    // 96000 to 192000. Taking the smaller and larger value keeps the start first.
    const std::int64_t s1 = bar.floor(start, current.sample_rate, current.tempo, current.frame_rate);
    const std::int64_t s2 = bar.next(s1, current.sample_rate, current.tempo, current.frame_rate);
    start = std::min(s1, s2);
    end = std::max(s1, s2);
  }
  // A track that cannot take the clip is refused before anything changes.
  if (auto refusal = edit::placement_refusal(current, track->id))
    return std::unexpected(CommandError::bad_params(kNewClip, std::move(*refusal)));
  // The id and name are copied before write access is taken, so nothing below depends on `track`,
  // which points into the session as it was read.
  const std::uint64_t track_id = track->id;
  std::string name = track->name;

  model::Session& s = engine.session_mut();
  const auto id = s.take_id();
  if (!id) return std::unexpected(CommandError::failed(id.error()));
  // The length is a saturating difference, so a range spanning almost all 64-bit positions cannot
  // overflow it.
  model::Clip clip =
      engine::clip::new_clip(*id, std::move(name), start, sat_sub(end, start), model::content::Midi{model::Sequence{}});
  // Placement reports its own failure, and the reason is passed on even though the refusal check
  // above found none.
  if (auto placed = edit::place_clip(s, track_id, std::move(clip)); !placed)
    return std::unexpected(CommandError::bad_params(kNewClip, placed.error()));
  return json{{"clip", *id}, {"end", end}, {"start", start}};
}

CommandResult note_add(Engine& engine, const json& params) {
  const auto id = engine::params::clip_id(kNoteAdd, params);
  if (!id) return std::unexpected(id.error());
  model::Note note;
  // Missing fields take defaults and values outside their range are limited instead of refused:
  // pitch 200 becomes 127 and length 0 becomes 1. Velocity starts at 1 because a MIDI note-on with
  // velocity 0 means note off.
  note.pitch = byte_in(whole_number(params, "pitch", 60), 0, 127);
  note.start = std::max<std::int64_t>(whole_number(params, "start_ticks", 0), 0);
  note.length = std::max<std::int64_t>(whole_number(params, "length_ticks", 480), 1);
  note.velocity = byte_in(whole_number(params, "velocity", 100), 1, 127);
  note.channel = byte_in(whole_number(params, "channel", 0), 0, 15);
  // No parameter sets this. `note_edit` does not touch it either, so an edited note keeps the
  // value it has.
  note.release_velocity = 64;
  if (auto found = editable_sequence(engine, kNoteAdd, *id); !found) return std::unexpected(found.error());
  model::Sequence& seq = sequence_for_writing(engine, *id);
  seq.notes.push_back(note);
  midi::sort_sequence(seq);
  // Sorting may move the new note, so its index is searched for afterwards. If the clip already
  // held an equal note, the index is that of the first of them.
  return json{{"index", find_note_index(seq.notes, note).value_or(0)}, {"notes", seq.notes.size()}};
}

CommandResult note_edit(Engine& engine, const json& params) {
  const auto id = engine::params::clip_id(kNoteEdit, params);
  if (!id) return std::unexpected(id.error());
  const auto index = exact_integer(params, "index");
  // A negative index gets the same refusal as a missing one, which also makes the unsigned
  // conversion below valid.
  if (!index || *index < 0) return std::unexpected(CommandError::bad_params_str(kNoteEdit, kIndexRequired));
  const auto found = editable_sequence(engine, kNoteEdit, *id);
  if (!found) return std::unexpected(found.error());
  if (std::uint64_t(*index) >= (*found)->notes.size())
    return std::unexpected(CommandError::bad_params_str(kNoteEdit, kIndexOutOfRange));

  // Starts from a copy of the stored note, so fields not given, and the channel and release
  // velocity, keep their values.
  model::Note note = (*found)->notes[std::size_t(*index)];
  // A field that is not an exact integer counts as not given: `pitch: 60.5` leaves the pitch alone
  // without a refusal.
  if (const auto v = exact_integer(params, "pitch")) note.pitch = byte_in(*v, 0, 127);
  if (const auto v = exact_integer(params, "start_ticks")) note.start = std::max<std::int64_t>(*v, 0);
  if (const auto v = exact_integer(params, "length_ticks")) note.length = std::max<std::int64_t>(*v, 1);
  if (const auto v = exact_integer(params, "velocity")) note.velocity = byte_in(*v, 1, 127);
  model::Sequence& seq = sequence_for_writing(engine, *id);
  // The note goes back to its old position first, which the range check covers because the list
  // has not changed since. Only then may the sort move it.
  seq.notes[std::size_t(*index)] = note;
  midi::sort_sequence(seq);
  const auto now = find_note_index(seq.notes, note);
  // The index is the position after the sort, or null if no note equals the edited one.
  return json{{"index", now ? json(*now) : json(nullptr)}, {"note", note_json(note)}};
}

CommandResult note_delete(Engine& engine, const json& params) {
  const auto id = engine::params::clip_id(kNoteDelete, params);
  if (!id) return std::unexpected(id.error());
  const std::vector<std::uint64_t> indices = indices_of(params);
  if (auto found = editable_sequence(engine, kNoteDelete, *id); !found) return std::unexpected(found.error());
  model::Sequence& seq = sequence_for_writing(engine, *id);
  // Warns before the removal, while the count is still the one the indices refer to. Deleting 0
  // and 9 from 3 notes warns about 9 and replies with one deleted. The remaining notes keep their
  // order, so no sort is needed.
  warn_missing_notes(indices, seq.notes.size());
  return json{{"deleted", remove_notes_at(seq.notes, indices)}};
}

CommandResult notes_move(Engine& engine, const json& params) {
  const auto id = engine::params::clip_id(kNotesMove, params);
  if (!id) return std::unexpected(id.error());
  const std::vector<std::uint64_t> indices = indices_of(params);
  const std::int64_t ticks = whole_number(params, "ticks", 0);
  const std::int64_t semitones = whole_number(params, "semitones", 0);
  if (auto found = editable_sequence(engine, kNotesMove, *id); !found) return std::unexpected(found.error());
  model::Sequence& seq = sequence_for_writing(engine, *id);
  warn_missing_notes(indices, seq.notes.size());
  // The flags are set before the loop and the sort waits until after it, so each position keeps
  // meaning the note the caller listed.
  const std::vector<bool> listed = listed_positions(indices, seq.notes.size());
  // The count is of the notes that moved: one already at the edge it is
  // pushed against, or a move by nothing, stays where it is.
  std::size_t moved = 0;
  for (std::size_t i = 0; i < seq.notes.size(); ++i) {
    if (!listed[i]) continue;
    model::Note& n = seq.notes[i];
    const model::Note before = n;
    // The saturating sum keeps a huge `ticks` from overflowing before the limit applies. A note at
    // 100 moved by -240 lands on 0.
    n.start = std::max<std::int64_t>(sat_add(n.start, ticks), 0);
    // Each note is limited on its own, so a chord pushed against the edge loses its intervals:
    // pitches 120 and 125 raised by 5 become 125 and 127.
    n.pitch = byte_in(sat_add(std::int64_t(n.pitch), semitones), 0, 127);
    if (n.start != before.start || n.pitch != before.pitch) ++moved;
  }
  midi::sort_sequence(seq);
  return json{{"moved", moved}};
}

}  // namespace midi_notes

// Builds the table rows that bind the note commands to their labels, parameter summaries and
// checks. Listing notes changes nothing and is the one row marked as not journaled. Creating a
// clip is the one row with its own availability check, since the others name their clip in the
// parameters and refuse from there.
std::vector<engine::CommandSpec> midi_specs() {
  const std::vector<std::string_view> kNone = {};
  const CheckFn always = &engine::check::always;
  std::vector<engine::CommandSpec> rows;
  rows.reserve(6);
  rows.push_back(make_row(std::nullopt, "midi.notes", "List MIDI Notes", kNone, "{clip}", always, &midi_notes::notes,
                          kNotJournaled));
  rows.push_back(make_row(std::nullopt, "midi.new_clip", "New MIDI Clip", {"Clip"},
                          "{track, start?, end?|length?} (default: the edit selection, or 1 bar)",
                          &midi_notes::new_clip_available, &midi_notes::new_clip));
  rows.push_back(make_row(std::nullopt, "midi.note_add", "Add Note", kNone,
                          "{clip, pitch, start_ticks, length_ticks?: 480, velocity?: 100, channel?: 0}", always,
                          &midi_notes::note_add));
  rows.push_back(make_row(std::nullopt, "midi.note_edit", "Edit Note", kNone,
                          "{clip, index, pitch?, start_ticks?, length_ticks?, velocity?}", always,
                          &midi_notes::note_edit));
  rows.push_back(make_row(std::nullopt, "midi.note_delete", "Delete Notes", kNone, "{clip, indices: [n]}", always,
                          &midi_notes::note_delete));
  rows.push_back(make_row(std::nullopt, "midi.notes_move", "Move Notes", kNone,
                          "{clip, indices: [n], ticks?: 0, semitones?: 0}", always, &midi_notes::notes_move));
  return rows;
}

}  // namespace dravelin::cmd
