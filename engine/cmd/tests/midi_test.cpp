// The note-level MIDI commands: their table, their number readers, and each
// command run through the engine with what it leaves behind (result, notes,
// undo step, journal, generation) and its refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/midi.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/routines.hpp"

namespace dravelin::cmd {
namespace {
namespace midi_test {

using engine::Engine;
using nlohmann::json;
using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::layout;
using edit::testing::midi;
using edit::testing::notes_of;

model::Note nt(std::int64_t start, std::int64_t length, std::uint8_t pitch, std::uint8_t velocity = 100,
               std::uint8_t channel = 0) {
  model::Note x;
  x.start = start;
  x.length = length;
  x.pitch = pitch;
  x.velocity = velocity;
  x.channel = channel;
  x.release_velocity = 64;
  return x;
}

// Track "M" (MIDI) holds clip 10 with the notes and, on a second playlist
// that is not active, clip 30; track "A" (audio) holds clip 20; track "I"
// is an empty instrument track. 48 kHz, 120 bpm, 4/4: a bar is 96000
// samples.
struct Scene {
  model::Session session = base_session();
  std::uint64_t m = 0;
  std::uint64_t a = 0;
  std::uint64_t i = 0;
  explicit Scene(std::vector<model::Note> notes) {
    m = add_track(session, {midi(10, 0, 96000, std::move(notes))}, model::TrackKind::Midi, "M");
    session.track_by_id_mut(m)->playlists.push_back(model::Playlist{});
    session.track_by_id_mut(m)->playlists.back().clips = {midi(30, 0, 1000)};
    a = add_track(session, {audio(20, 0, 1000)}, model::TrackKind::Audio, "A");
    i = add_track(session, {}, model::TrackKind::Instrument, "I");
  }
};

const std::vector<model::Note>& clip_notes(const Engine& e, std::uint64_t clip) {
  return notes_of(*e.session().find_clip(clip));
}

// A command that must succeed: with a label it leaves one undo step under it
// (none when it left the session as it was) and a newer generation, without
// one (a query) nothing at all; journaled as the row says.
json run_note_cmd(Engine& e, std::string_view id, const json& params, std::optional<std::string> label) {
  const engine::SessionPtr before = e.session_ptr();
  const auto undo = engine::history::labels(e.undo_stack());
  const std::uint64_t generation = e.generation();
  const std::size_t journal = e.journal.size();
  auto r = e.execute(id, params);
  EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().display());
  if (label) {
    auto want = undo;
    if (!(e.session() == *before)) want.push_back(*label);
    EXPECT_EQ(engine::history::labels(e.undo_stack()), want) << id;
    EXPECT_GT(e.generation(), generation) << id;
    EXPECT_EQ(e.journal.size(), journal + 1) << id;
    if (e.journal.size() == journal + 1) {
      EXPECT_EQ(e.journal.back(), (engine::JournalEntry{std::string(id), params}));
    }
  } else {
    EXPECT_EQ(e.session_ptr(), before) << id;
    EXPECT_EQ(engine::history::labels(e.undo_stack()), undo) << id;
    EXPECT_EQ(e.generation(), generation) << id;
    EXPECT_EQ(e.journal.size(), journal) << id;
  }
  return r ? *r : json();
}

struct Refusal {
  std::string_view command;
  json params;
  std::string_view message;
};

// Each case on a fresh engine: it fails with the displayed text and leaves
// the session, undo, journal and generation as they were.
void expect_note_refusals(const model::Session& start, std::span<const Refusal> cases) {
  for (const Refusal& c : cases) {
    Engine e(start);
    const std::uint64_t generation = e.generation();
    auto r = e.execute(c.command, c.params);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message) << c.command << " " << c.params.dump();
    EXPECT_EQ(e.session(), start) << c.command << " " << c.params.dump();
    EXPECT_TRUE(e.undo_stack().empty()) << c.command;
    EXPECT_TRUE(e.journal.empty()) << c.command;
    EXPECT_EQ(e.generation(), generation) << c.command << " " << c.params.dump() << " took write access";
  }
}

const json kHugeUnsigned = json(std::numeric_limits<std::uint64_t>::max());

TEST(MidiTable, SixRowsInOrder) {
  struct Row {
    std::string_view id;
    std::string_view label;
    std::vector<std::string_view> menu;
    std::string_view params;
    bool writes;  // journaled and undoable
  };
  // clang-format off
  const Row rows[] = {
      {"midi.notes", "List MIDI Notes", {}, "{clip}", false},
      {"midi.new_clip", "New MIDI Clip", {"Clip"},
       "{track, start?, end?|length?} (default: the edit selection, or 1 bar)", true},
      {"midi.note_add", "Add Note", {}, "{clip, pitch, start_ticks, length_ticks?: 480, velocity?: 100, channel?: 0}",
       true},
      {"midi.note_edit", "Edit Note", {}, "{clip, index, pitch?, start_ticks?, length_ticks?, velocity?}", true},
      {"midi.note_delete", "Delete Notes", {}, "{clip, indices: [n]}", true},
      {"midi.notes_move", "Move Notes", {}, "{clip, indices: [n], ticks?: 0, semitones?: 0}", true},
  };
  // clang-format on
  const std::vector<engine::CommandSpec> specs = midi_specs();
  ASSERT_EQ(specs.size(), std::size(rows));
  Engine empty;  // no tracks
  Engine registered;
  const auto all = registered.commands();
  const auto at = [&](std::string_view id) {
    return std::ranges::find(all, id, &engine::CommandSpec::id) - all.begin();
  };
  for (std::size_t k = 0; k < specs.size(); ++k) {
    const Row& r = rows[k];
    const engine::CommandSpec& s = specs[k];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(s.id, r.id);
    EXPECT_EQ(s.label, r.label);
    EXPECT_EQ(s.menu, r.menu);
    EXPECT_EQ(s.shortcut, std::nullopt);
    EXPECT_EQ(s.params, r.params);
    EXPECT_EQ(s.journaled, r.writes);
    EXPECT_EQ(s.undoable, r.writes);
    EXPECT_FALSE(s.view);
    EXPECT_EQ(s.check(empty),
              r.id == "midi.new_clip" ? std::optional<std::string>("the session has no tracks") : std::nullopt);
    // Registered, in this order, one after the other.
    EXPECT_EQ(at(r.id), at("midi.notes") + std::ptrdiff_t(k));
  }
}

TEST(MidiReaders, WholeNumberRoundsFloats) {
  struct Case {
    json params;
    std::int64_t want;
  };
  const Case cases[] = {
      {{{"v", 7}}, 7},
      {{{"v", -7}}, -7},
      {{{"v", kHugeUnsigned}}, std::numeric_limits<std::int64_t>::max()},
      {{{"v", 60.5}}, 61},
      {{{"v", 60.4}}, 60},
      {{{"v", -2.5}}, -3},
      {{{"v", 1e300}}, std::numeric_limits<std::int64_t>::max()},
      {{{"v", -1e300}}, std::numeric_limits<std::int64_t>::min()},
      {{{"v", std::nan("")}}, 42},
      {{{"v", HUGE_VAL}}, 42},
      {{{"v", "64"}}, 42},
      {{{"v", nullptr}}, 42},
      {{{"v", true}}, 42},
      {json::object(), 42},
      {json::array({7}), 42},
  };
  for (const Case& c : cases) EXPECT_EQ(midi_notes::whole_number(c.params, "v", 42), c.want) << c.params.dump();
}

TEST(MidiReaders, ExactIntegerTakesIntegersOnly) {
  struct Case {
    json params;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {{{"v", 64}}, 64},
      {{{"v", -3}}, -3},
      {{{"v", std::numeric_limits<std::int64_t>::max()}}, std::numeric_limits<std::int64_t>::max()},
      {{{"v", 64.0}}, std::nullopt},
      {{{"v", kHugeUnsigned}}, std::nullopt},
      {{{"v", "1"}}, std::nullopt},
      {{{"v", nullptr}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(midi_notes::exact_integer(c.params, "v"), c.want) << c.params.dump();
}

TEST(MidiNotes, ListsTheNotesReadOnly) {
  Scene scene({nt(0, 480, 60), nt(480, 240, 64, 90, 2)});
  Engine e(scene.session);
  const json want = {
      {"notes",
       {{{"channel", 0}, {"length", 480}, {"pitch", 60}, {"release_velocity", 64}, {"start", 0}, {"velocity", 100}},
        {{"channel", 2}, {"length", 240}, {"pitch", 64}, {"release_velocity", 64}, {"start", 480}, {"velocity", 90}}}}};
  EXPECT_EQ(run_note_cmd(e, "midi.notes", {{"clip", 10}}, std::nullopt), want);
}

TEST(MidiNoteAdd, DefaultsClampsAndRounding) {
  struct Case {
    json params;
    model::Note want;
  };
  const Case cases[] = {
      {{{"clip", 10}}, nt(0, 480, 60)},
      {{{"clip", 10}, {"pitch", 200}, {"velocity", 0}, {"channel", 16}, {"length_ticks", 0}, {"start_ticks", -10}},
       nt(0, 1, 127, 1, 15)},
      {{{"clip", 10}, {"pitch", -5}, {"velocity", 300}, {"channel", -1}}, nt(0, 480, 0, 127, 0)},
      {{{"clip", 10}, {"pitch", 60.5}}, nt(0, 480, 61)},
      {{{"clip", 10}, {"pitch", 60.4}}, nt(0, 480, 60)},
      {{{"clip", 10}, {"pitch", 64.0}, {"start_ticks", 960.4}, {"length_ticks", 240.5}}, nt(960, 241, 64)},
      {{{"clip", 10}, {"pitch", "64"}, {"velocity", nullptr}}, nt(0, 480, 60)},
  };
  for (const Case& c : cases) {
    Engine e(Scene({}).session);
    EXPECT_EQ(run_note_cmd(e, "midi.note_add", c.params, "Add Note"), (json{{"index", 0}, {"notes", 1}}))
        << c.params.dump();
    EXPECT_EQ(clip_notes(e, 10), (std::vector<model::Note>{c.want})) << c.params.dump();
  }
}

TEST(MidiNoteAdd, IndexAfterTheSort) {
  Engine e(Scene({nt(0, 480, 60), nt(960, 480, 60)}).session);
  EXPECT_EQ(run_note_cmd(e, "midi.note_add", {{"clip", 10}, {"start_ticks", 480}}, "Add Note"),
            (json{{"index", 1}, {"notes", 3}}));
  // An identical note: the earlier one's index; the list still grows.
  EXPECT_EQ(run_note_cmd(e, "midi.note_add", {{"clip", 10}, {"start_ticks", 960}}, "Add Note"),
            (json{{"index", 2}, {"notes", 4}}));
  EXPECT_EQ(clip_notes(e, 10),
            (std::vector<model::Note>{nt(0, 480, 60), nt(480, 480, 60), nt(960, 480, 60), nt(960, 480, 60)}));
}

TEST(MidiNoteEdit, IntegersOnlyAndTheNewIndex) {
  const std::vector<model::Note> start = {nt(0, 480, 60), nt(480, 480, 62), nt(960, 480, 64)};
  struct Case {
    json params;
    json result;
    std::vector<model::Note> notes;
  };
  const auto obj = [](const model::Note& x) { return midi_notes::note_json(x); };
  const Case cases[] = {
      // A float leaves the field; so do channel and release velocity.
      {{{"clip", 10}, {"index", 1}, {"pitch", 64.0}, {"channel", 3}, {"release_velocity", 1}},
       {{"index", 1}, {"note", obj(nt(480, 480, 62))}},
       start},
      {{{"clip", 10}, {"index", 0}, {"start_ticks", 1000}},
       {{"index", 2}, {"note", obj(nt(1000, 480, 60))}},
       {nt(480, 480, 62), nt(960, 480, 64), nt(1000, 480, 60)}},
      {{{"clip", 10}, {"index", 2}, {"pitch", 300}, {"start_ticks", -5}, {"length_ticks", 0}, {"velocity", 0}},
       {{"index", 1}, {"note", obj(nt(0, 1, 127, 1))}},
       {nt(0, 480, 60), nt(0, 1, 127, 1), nt(480, 480, 62)}},
      // Made equal to an earlier note: that note's index.
      {{{"clip", 10}, {"index", 2}, {"start_ticks", 0}, {"pitch", 60}},
       {{"index", 0}, {"note", obj(nt(0, 480, 60))}},
       {nt(0, 480, 60), nt(0, 480, 60), nt(480, 480, 62)}},
  };
  for (const Case& c : cases) {
    Engine e(Scene(start).session);
    EXPECT_EQ(run_note_cmd(e, "midi.note_edit", c.params, "Edit Note"), c.result) << c.params.dump();
    EXPECT_EQ(clip_notes(e, 10), c.notes) << c.params.dump();
  }
}

TEST(MidiNoteDelete, ByPositionOnce) {
  Engine e(Scene({nt(0, 10, 60), nt(10, 10, 61), nt(20, 10, 62)}).session);
  EXPECT_EQ(run_note_cmd(e, "midi.note_delete", {{"clip", 10}, {"indices", {0, 0, 99, -1, "1"}}}, "Delete Notes"),
            (json{{"deleted", 1}}));
  EXPECT_EQ(clip_notes(e, 10), (std::vector<model::Note>{nt(10, 10, 61), nt(20, 10, 62)}));
  // Nothing listed: nothing deleted, and no step.
  EXPECT_EQ(run_note_cmd(e, "midi.note_delete", {{"clip", 10}}, "Delete Notes"), (json{{"deleted", 0}}));
  EXPECT_EQ(run_note_cmd(e, "midi.note_delete", {{"clip", 10}, {"indices", 1}}, "Delete Notes"),
            (json{{"deleted", 0}}));
  EXPECT_EQ(clip_notes(e, 10).size(), 2u);
}

TEST(MidiNotesMove, MovesListedNotesOnceAndSorts) {
  struct Case {
    json params;
    json result;
    std::vector<model::Note> notes;
  };
  const Case cases[] = {
      // A repeated index moves its note once and counts once; one that
      // names no note counts not at all.
      {{{"clip", 10}, {"indices", {0, 0, 5}}, {"ticks", 1000}, {"semitones", 2}},
       {{"moved", 1}},
       {nt(500, 10, 64), nt(1000, 10, 62)}},
      {{{"clip", 10}, {"indices", {1, 0, 1, 1}}, {"ticks", 10}}, {{"moved", 2}}, {nt(10, 10, 60), nt(510, 10, 64)}},
      {{{"clip", 10}, {"indices", {0, 0, 0}}, {"ticks", 1000}, {"semitones", 2}},
       {{"moved", 1}},
       {nt(500, 10, 64), nt(1000, 10, 62)}},
      {{{"clip", 10}, {"indices", {0, 1}}, {"ticks", -100000}, {"semitones", 200}},
       {{"moved", 2}},
       {nt(0, 10, 127), nt(0, 10, 127)}},
      {{{"clip", 10}, {"indices", {1}}, {"ticks", -250.5}, {"semitones", -100}},
       {{"moved", 1}},
       {nt(0, 10, 60), nt(249, 10, 0)}},
      {{{"clip", 10}}, {{"moved", 0}}, {nt(0, 10, 60), nt(500, 10, 64)}},
  };
  for (const Case& c : cases) {
    Engine e(Scene({nt(0, 10, 60), nt(500, 10, 64)}).session);
    EXPECT_EQ(run_note_cmd(e, "midi.notes_move", c.params, "Move Notes"), c.result) << c.params.dump();
    EXPECT_EQ(clip_notes(e, 10), c.notes) << c.params.dump();
  }
}

TEST(MidiNoteCommands, Refusals) {
  const Scene scene({nt(0, 10, 60), nt(10, 10, 61)});
  const Refusal cases[] = {
      {"midi.notes", json::object(), "bad parameters for `midi.notes`: `clip` id required"},
      {"midi.notes", {{"clip", 20}}, "bad parameters for `midi.notes`: not a MIDI clip"},
      {"midi.notes", {{"clip", 999}}, "bad parameters for `midi.notes`: not a MIDI clip"},
      {"midi.notes", {{"clip", 30}}, "bad parameters for `midi.notes`: not a MIDI clip"},  // inactive playlist
      {"midi.note_add", {{"clip", -1}}, "bad parameters for `midi.note_add`: `clip` id required"},
      {"midi.note_add", {{"clip", 999}}, "bad parameters for `midi.note_add`: no such clip"},
      {"midi.note_add", {{"clip", 30}}, "bad parameters for `midi.note_add`: no such clip"},
      {"midi.note_add", {{"clip", 20}}, "bad parameters for `midi.note_add`: not a MIDI clip"},
      {"midi.note_edit", {{"index", 0}}, "bad parameters for `midi.note_edit`: `clip` id required"},
      {"midi.note_edit", {{"clip", 999}}, "bad parameters for `midi.note_edit`: `index` required"},
      {"midi.note_edit", {{"clip", 10}, {"index", -1}}, "bad parameters for `midi.note_edit`: `index` required"},
      {"midi.note_edit", {{"clip", 10}, {"index", 1.0}}, "bad parameters for `midi.note_edit`: `index` required"},
      {"midi.note_edit", {{"clip", 10}, {"index", "0"}}, "bad parameters for `midi.note_edit`: `index` required"},
      {"midi.note_edit", {{"clip", 999}, {"index", 5}}, "bad parameters for `midi.note_edit`: no such clip"},
      {"midi.note_edit", {{"clip", 20}, {"index", 5}}, "bad parameters for `midi.note_edit`: not a MIDI clip"},
      {"midi.note_edit", {{"clip", 10}, {"index", 2}}, "bad parameters for `midi.note_edit`: index out of range"},
      {"midi.note_delete", {{"clip", "10"}}, "bad parameters for `midi.note_delete`: `clip` id required"},
      {"midi.note_delete", {{"clip", 999}}, "bad parameters for `midi.note_delete`: no such clip"},
      {"midi.note_delete", {{"clip", 20}}, "bad parameters for `midi.note_delete`: not a MIDI clip"},
      {"midi.notes_move", json::object(), "bad parameters for `midi.notes_move`: `clip` id required"},
      {"midi.notes_move", {{"clip", 999}}, "bad parameters for `midi.notes_move`: no such clip"},
      {"midi.notes_move", {{"clip", 20}}, "bad parameters for `midi.notes_move`: not a MIDI clip"},
  };
  expect_note_refusals(scene.session, cases);
}

TEST(MidiNewClip, CoversTheRangeOrTheBar) {
  struct Case {
    json params;
    std::int64_t selection;  // an empty edit selection at this sample
    std::int64_t start, end;
    std::string name;  // of the track that takes the clip
  };
  const Case cases[] = {
      {{{"track", "M"}}, 100000, 96000, 192000, "M"},
      {{{"track", "I"}, {"start", 1000}, {"end", 500}}, 0, 500, 1000, "I"},
      {{{"track", "I"}, {"start", 1000}}, 0, 0, 96000, "I"},
      {{{"track", "I"}, {"start", 1000}, {"length", 2000}}, 0, 1000, 3000, "I"},
      {{{"tracks", {"I", "M"}}, {"start", 200000}, {"length", -1000}}, 0, 199000, 200000, "I"},
  };
  for (const Case& c : cases) {
    Scene scene({});
    scene.session.edit.selection = {c.selection, c.selection};
    const std::uint64_t next = scene.session.next_id;
    Engine e(scene.session);
    EXPECT_EQ(run_note_cmd(e, "midi.new_clip", c.params, "New MIDI Clip"),
              (json{{"clip", next}, {"end", c.end}, {"start", c.start}}))
        << c.params.dump();
    const model::Clip* clip = e.session().find_clip(next);
    ASSERT_NE(clip, nullptr);
    model::Clip want =
        engine::clip::new_clip(next, c.name, c.start, c.end - c.start, model::content::Midi{model::Sequence{}});
    EXPECT_EQ(*clip, want);
    EXPECT_EQ(e.session().find_clip_and_track(next)->first, c.name == "M" ? scene.m : scene.i);
    EXPECT_EQ(e.session().next_id, next + 1);
  }
}

TEST(MidiNewClip, NamedAfterTheTrackFromTheSelection) {
  Scene scene({});
  scene.session.edit.selected_tracks = {scene.i};
  scene.session.edit.selection = {48000, 60000};
  scene.session.next_id = 0;  // counts as 1
  Engine e(scene.session);
  EXPECT_EQ(run_note_cmd(e, "midi.new_clip", json::object(), "New MIDI Clip"),
            (json{{"clip", 1}, {"end", 60000}, {"start", 48000}}));
  EXPECT_EQ(layout(e.session(), scene.i), (std::vector<C>{{1, 48000, 12000}}));
  EXPECT_EQ(e.session().find_clip(1)->name, "I");
}

TEST(MidiNewClip, OverwritesWhatItCovers) {
  Scene scene({nt(0, 10, 60), nt(2400, 10, 61)});  // the second note lies at sample 60000
  scene.session.next_id = 70;
  Engine e(scene.session);
  EXPECT_EQ(run_note_cmd(e, "midi.new_clip", {{"track", "M"}, {"start", 48000}, {"end", 144000}}, "New MIDI Clip"),
            (json{{"clip", 70}, {"end", 144000}, {"start", 48000}}));
  EXPECT_EQ(layout(e.session(), scene.m), (std::vector<C>{{10, 0, 48000}, {70, 48000, 96000}}));
  EXPECT_EQ(clip_notes(e, 10), (std::vector<model::Note>{nt(0, 10, 60)}));
}

TEST(MidiNewClip, Refusals) {
  Scene scene({});
  model::Session no_playlist = scene.session;
  no_playlist.track_by_id_mut(scene.i)->active_playlist = 5;
  const Refusal on_scene[] = {
      {"midi.new_clip", {{"track", "A"}}, "bad parameters for `midi.new_clip`: not a MIDI or instrument track"},
      {"midi.new_clip", {{"tracks", {"A", "M"}}}, "bad parameters for `midi.new_clip`: not a MIDI or instrument track"},
      {"midi.new_clip", {{"track", "nope"}}, "bad parameters for `midi.new_clip`: no track named `nope`"},
      {"midi.new_clip", json::object(), "`midi.new_clip` is not available: select a MIDI or instrument track"},
      {"midi.new_clip",
       {{"track", "M"}, {"start", true}},
       "bad parameters for `midi.new_clip`: `start` must be samples, {seconds}, or a time string"},
  };
  expect_note_refusals(scene.session, on_scene);
  // A track that cannot take the clip: the command fails with the refusal
  // of the placement instead of dropping the clip.
  const Refusal on_broken[] = {
      {"midi.new_clip", {{"track", "I"}}, "bad parameters for `midi.new_clip`: track `I` has no active playlist"},
  };
  expect_note_refusals(no_playlist, on_broken);
  const Refusal on_empty[] = {
      {"midi.new_clip", json::object(), "`midi.new_clip` is not available: the session has no tracks"},
  };
  expect_note_refusals(model::Session{}, on_empty);
}

}  // namespace midi_test
}  // namespace
}  // namespace dravelin::cmd
