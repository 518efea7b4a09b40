// Retrospective record and MIDI track offsets through the engine: where the
// recorded clip starts, how captured notes read, input quantize against the
// stored performance, the cap on notes, and the refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/event_record.hpp"
#include "cmd/event_rtp.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::event {
namespace {
namespace record_test {

using edit::testing::add_track;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::layout;
using edit::testing::midi;
using edit::testing::notes_of;
using engine::Engine;
using nlohmann::json;

// 48 kHz at 120 bpm, 4/4: one tick is 25 samples, a bar 3840 ticks.
constexpr std::int64_t kTick = 25;

// Each test copies or edits `session` before handing it to an engine, and uses the two ids to find
// the tracks afterwards.
struct Rig {
  model::Session session = base_session();
  std::uint64_t keys = 0;
  std::uint64_t drums = 0;
};

// A MIDI track "Keys" (selected) and an audio track "Drums".
Rig rig() {
  Rig r;
  r.keys = add_track(r.session, {}, model::TrackKind::Midi, "Keys");
  r.drums = add_track(r.session, {}, model::TrackKind::Audio, "Drums");
  r.session.edit.selected_tracks = {r.keys};
  // The first recorded clip therefore gets id 100, which the tests rely on when they look up its
  // stored original.
  r.session.next_id = 100;
  return r;
}

// A refusal is recorded as a test failure and gives back a null value, so the test runs on; the
// error is read only when there is one.
json record_ok(Engine& e, const json& params) {
  auto r = e.execute(kRetrospectiveRecord, params);
  EXPECT_TRUE(r.has_value()) << params.dump() << ": " << (r ? "" : r.error().display());
  return r ? *r : json();
}

// Leaves out length, velocity and channel so that the defaults apply: 240 ticks, velocity 100 and
// channel 0.
json at_ticks(std::int64_t tick, std::int64_t pitch = 60) { return json{{"start_ticks", tick}, {"pitch", pitch}}; }

// Note starts are in ticks from the start of their clip, not from the start of the session.
std::vector<std::int64_t> starts_of(const std::vector<model::Note>& notes) {
  std::vector<std::int64_t> out;
  for (const model::Note& n : notes) out.push_back(n.start);
  return out;
}

// Returns a reference into the engine's current session, so fetch the clip again after running
// another command. `at` throws if the track has too few clips.
const model::Clip& clip_on(const Engine& e, std::uint64_t track, std::size_t i = 0) {
  return edit::active_playlist(e.session(), track)->clips.at(i);
}

TEST(RetrospectiveRecord, WithoutNotesNothingHappens) {
  // Not even the track lookup: no MIDI track is selected.
  model::Session s = rig().session;
  // With notes present, an empty selection would be refused. Success here shows that the command
  // looks for notes before it looks for a track.
  s.edit.selected_tracks.clear();
  // Parameters that are not an object, and `notes` that is not an array, count as having no notes
  // and are not refused.
  for (const json& params : {json::object(), json{{"notes", "x"}}, json{{"notes", json::array()}}, json(7)}) {
    Engine e(s);
    const std::uint64_t generation = e.generation();
    EXPECT_EQ(record_ok(e, params), (json{{"recorded", 0}})) << params.dump();
    EXPECT_EQ(e.session(), s);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

TEST(RetrospectiveRecord, TheClipStartsAtTheBarLineBeforeTheFirstNote) {
  // `ticks` are session positions in the order they are given; `starts` are the same notes sorted
  // and measured from `clip_tick`.
  struct Case {
    std::vector<std::int64_t> ticks;
    std::int64_t clip_tick;
    std::vector<std::int64_t> starts;
  };
  // The clip start is the first note rounded down to a multiple of 3840. A note at 4000 gives a
  // clip at 3840 and a start of 160. A note exactly on a bar line stays at start 0, and 9000 in
  // that clip becomes 5160.
  const Case cases[] = {
      {{5000, 2000}, 0, {2000, 5000}},
      {{4000}, 3840, {160}},
      {{3840, 9000}, 3840, {0, 5160}},
  };
  for (const Case& c : cases) {
    Rig r = rig();
    Engine e(r.session);
    json notes = json::array();
    for (const std::int64_t t : c.ticks) notes.push_back(at_ticks(t));
    EXPECT_EQ(record_ok(e, {{"notes", notes}}),
              (json{{"clip", 100}, {"quantized", false}, {"recorded", c.ticks.size()}}));
    const model::Clip& clip = clip_on(e, r.keys);
    EXPECT_EQ(clip.start, c.clip_tick * kTick);
    // The clip ends where its last note ends. In the third case that is 9000 + 240 - 3840 = 5400
    // ticks, or 135000 samples.
    EXPECT_EQ(clip.length, (c.ticks.back() > c.ticks.front() ? c.ticks.back() : c.ticks.front()) * kTick + 240 * kTick -
                               c.clip_tick * kTick);
    EXPECT_EQ(clip.name, "Keys");
    EXPECT_EQ(starts_of(notes_of(clip)), c.starts);
    // The performance is stored under the new clip's id as part of recording. Without input
    // quantize it equals the clip's notes.
    EXPECT_EQ(e.session().midi_originals.at(100).notes, notes_of(clip));
    EXPECT_EQ(e.session().next_id, 101u);
    EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"Retrospective Record"});
    ASSERT_EQ(e.journal.size(), 1u);
    EXPECT_EQ(e.journal[0].id, "event.retrospective_record");
  }
}

TEST(RetrospectiveRecord, ReadsCapturedNotesLeniently) {
  struct Case {
    json note;
    std::int64_t start;  // ticks, the clip starting at 0
    std::int64_t length;
    int pitch, velocity, channel;
  };
  // A whole `start_ticks` wins over `start`, but 12.5 does not count, so `start` is used: 2500
  // samples / 25 = 100 ticks. Half a second is 24000 samples, or 960 ticks. Negative starts become
  // 0. Other values are rounded and held in range: velocity 0 becomes 1 and 99.5 becomes 100,
  // channel 20 becomes 15, length 0 becomes 1 and 1e9 becomes 983040. A pitch that is not a number
  // falls back to 60.
  const Case cases[] = {
      {{{"start_ticks", -50}}, 0, 240, 60, 100, 0},
      {{{"start_ticks", 100}, {"start", 48000}}, 100, 240, 60, 100, 0},
      {{{"start_ticks", 12.5}, {"start", 2500}}, 100, 240, 60, 100, 0},
      {{{"start", json{{"seconds", 0.5}}}}, 960, 240, 60, 100, 0},
      {{{"start", -1000}}, 0, 240, 60, 100, 0},
      {{{"start_ticks", 0}, {"channel", 20}, {"length_ticks", 0}, {"velocity", 0}}, 0, 1, 60, 1, 15},
      {{{"start_ticks", 0}, {"pitch", 300}, {"velocity", 99.5}, {"length_ticks", 1e9}}, 0, 983040, 127, 100, 0},
      {{{"start_ticks", 0}, {"pitch", "C4"}, {"channel", -2}, {"length_ticks", 480.4}}, 0, 480, 60, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note.dump());
    Rig r = rig();
    Engine e(r.session);
    record_ok(e, {{"notes", json::array({c.note})}});
    const model::Clip& clip = clip_on(e, r.keys);
    ASSERT_EQ(notes_of(clip).size(), 1u);
    const model::Note& n = notes_of(clip)[0];
    // Each case starts within the first bar, so the clip sits at 0 and note starts can be read as
    // session ticks.
    EXPECT_EQ(clip.start, 0);
    EXPECT_EQ(n.start, c.start);
    EXPECT_EQ(n.length, c.length);
    EXPECT_EQ(n.pitch, c.pitch);
    EXPECT_EQ(n.velocity, c.velocity);
    EXPECT_EQ(n.channel, c.channel);
    EXPECT_EQ(n.release_velocity, 64);
  }
}

TEST(RetrospectiveRecord, InputQuantizeChangesTheClipNotTheOriginal) {
  struct Case {
    const char* what;
    json settings;  // for event.input_quantize
    std::vector<std::int64_t> quantized;
  };
  // With a grid of 240, 130 goes to 240 and 9010 to 9120. Half strength covers half of each
  // distance: 130 + 55 = 185 and 9010 + 55 = 9065. With the grid held to four bars, or 15360
  // ticks, 130 falls back to 0, while 9010 is past the midpoint of 7680 and goes to 15360.
  const Case cases[] = {
      {"defaults: 1/16 grid, full strength", {{"enabled", true}}, {0, 240, 9120}},
      {"half strength", {{"enabled", true}, {"strength", 50}}, {0, 185, 9065}},
      {"a 16-bar grid is used as four bars", {{"enabled", true}, {"grid", 61440}}, {0, 0, 15360}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r = rig();
    Engine e(r.session);
    // The setting is kept in the session, so it has to be made on the same engine before the
    // recording.
    ASSERT_TRUE(e.execute(kInputQuantize, c.settings).has_value());
    // The notes are given out of order to show that both the clip and the stored original come out
    // sorted.
    const json result = record_ok(e, {{"notes", json::array({at_ticks(130), at_ticks(9010), at_ticks(0)})}});
    EXPECT_EQ(result["quantized"], true);
    EXPECT_EQ(starts_of(notes_of(clip_on(e, r.keys))), c.quantized);
    // The stored original keeps the played positions, which is what a later restore needs.
    EXPECT_EQ(starts_of(e.session().midi_originals.at(100).notes), (std::vector<std::int64_t>{0, 130, 9010}));
    // Quantizing moves the starts only; the lengths stay as captured.
    for (const model::Note& n : notes_of(clip_on(e, r.keys))) EXPECT_EQ(n.length, 240);
  }
}

TEST(RetrospectiveRecord, ReadsAtMostAHundredThousandNotes) {
  Rig r = rig();
  Engine e(r.session);
  json notes = json::array();
  for (std::int64_t i = 0; i < std::int64_t(kMaxRecordedNotes); ++i) notes.push_back(json{{"start_ticks", i}});
  notes.push_back("not a note");  // past the cap: never read
  // The call succeeds although its last entry is not a note; within the cap such an entry would
  // refuse the whole recording.
  EXPECT_EQ(record_ok(e, {{"notes", notes}})["recorded"], kMaxRecordedNotes);
  EXPECT_EQ(notes_of(clip_on(e, r.keys)).size(), kMaxRecordedNotes);
}

TEST(RetrospectiveRecord, ASecondRecordingOverwritesWhatItCovers) {
  Rig r = rig();
  Engine e(r.session);
  record_ok(e, {{"notes", json::array({at_ticks(0), at_ticks(7000)})}});
  // The new clip begins at the bar line at 3840 and ends at 4000 + 240 = 4240, so it lands inside
  // the first clip, which runs from 0 to 7240.
  record_ok(e, {{"track", "Keys"}, {"notes", json::array({at_ticks(4000)})}});
  // The first clip keeps its id for the part before 3840, the new clip covers 400 ticks, and the
  // rest of the first clip, from 4240 to 7240, becomes a clip of its own with a new id.
  EXPECT_EQ(
      layout(e.session(), r.keys),
      (std::vector<C>{{100, 0, 3840 * kTick}, {101, 3840 * kTick, 400 * kTick}, {103, 4240 * kTick, 3000 * kTick}}));
  // One entry for each recording; the part cut off behind the new clip gets none.
  EXPECT_EQ(e.session().midi_originals.size(), 2u);
  EXPECT_EQ(engine::history::labels(e.undo_stack()).size(), 2u);
}

TEST(RetrospectiveRecord, RefusalsChangeNothing) {
  Rig r = rig();
  const std::uint64_t lost = add_track(r.session, {midi(7, 0, 100)}, model::TrackKind::Midi, "Lost");
  // Leaves the track without an active playlist, which the last case in the table depends on.
  r.session.track_by_id_mut(lost)->active_playlist = 2;
  const json one = json::array({at_ticks(0)});
  struct Case {
    json params;
    std::string message;
  };
  // One unusable note refuses the whole recording, even after a good one. Positions are strict
  // where the other fields are lenient: a fractional `start_ticks` with no `start` beside it is
  // refused, and so is a `start` of the wrong type, while an unreadable pitch just takes its
  // default.
  const Case cases[] = {
      {{{"notes", json::array({at_ticks(0), 5})}}, "each note needs `start` or `start_ticks`"},
      {{{"notes", json::array({json{{"pitch", 60}}})}}, "each note needs `start` or `start_ticks`"},
      {{{"notes", json::array({json{{"start_ticks", 1.5}}})}}, "each note needs `start` or `start_ticks`"},
      {{{"notes", json::array({json{{"start", "soon"}}})}}, "cannot parse position `soon`"},
      {{{"notes", json::array({json{{"start", true}}})}}, "`start` must be samples, {seconds}, or a time string"},
      {{{"notes", one}, {"track", r.drums}}, "`track` is not a MIDI or instrument track"},
      {{{"notes", one}, {"track", "Bass"}}, "no track named `Bass`"},
      // A clip that could not be placed gets no stored original either.
      {{{"notes", one}, {"track", lost}}, "track `Lost` has no active playlist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e(r.session);
    const std::uint64_t generation = e.generation();
    auto result = e.execute(kRetrospectiveRecord, c.params);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "bad parameters for `event.retrospective_record`: " + c.message);
    EXPECT_EQ(e.session(), r.session);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    // A refused command leaves no journal entry, unlike one that runs without changing anything.
    EXPECT_TRUE(e.journal.empty());
  }
  // Without `track`, no selected MIDI track.
  model::Session none = r.session;
  // An audio track is selected, so this shows that the track's kind matters and not just whether
  // something is selected.
  none.edit.selected_tracks = {r.drums};
  Engine e(none);
  EXPECT_EQ(e.execute(kRetrospectiveRecord, {{"notes", one}}).error().display(),
            "bad parameters for `event.retrospective_record`: select a MIDI or instrument track");
}

TEST(MidiTrackOffsets, StoresWithinTenSecondsAndListsMidiTracks) {
  Rig r = rig();
  // Instrument tracks are listed alongside MIDI tracks, so the expected list has two rows, in
  // track order.
  const std::uint64_t synth = add_track(r.session, {}, model::TrackKind::Instrument, "Synth");
  Engine e(r.session);
  const auto offsets = [&](const json& params) {
    const std::uint64_t generation = e.generation();
    auto result = e.execute(kMidiTrackOffsets, params);
    EXPECT_TRUE(result.has_value()) << params.dump();
    EXPECT_GT(e.generation(), generation) << "every call marks the session changed";
    return result ? (*result)["offsets"] : json();
  };
  const auto listed = [&](double keys, double synth_offset) {
    return json::array({json{{"name", "Keys"}, {"offset", keys}, {"track", r.keys}},
                        json{{"name", "Synth"}, {"offset", synth_offset}, {"track", synth}}});
  };
  EXPECT_EQ(offsets(json::object()), listed(0.0, 0.0));
  // JSON numbers compare by value, so 0 would equal 0.0 above; the type needs a check of its own.
  EXPECT_TRUE(offsets(json::object())[0]["offset"].is_number_float());
  // Offsets are kept in samples: 5 seconds at 48 kHz is 240000. The 20 seconds below are held to
  // 10, which gives 480000 or -480000.
  EXPECT_EQ(offsets({{"track", "Keys"}, {"offset", json{{"seconds", 5}}}}), listed(240000.0, 0.0));
  EXPECT_EQ(offsets({{"track", synth}, {"offset", json{{"seconds", 20}}}}), listed(240000.0, 480000.0));
  EXPECT_EQ(offsets({{"track", synth}, {"offset", json{{"seconds", -20}}}}), listed(240000.0, -480000.0));
  // A track without an offset, and an offset without a track, store nothing; both calls just
  // return the list.
  EXPECT_EQ(offsets({{"track", r.keys}}), listed(240000.0, -480000.0));
  EXPECT_EQ(offsets({{"offset", 10}}), listed(240000.0, -480000.0));
  // Stored for an audio track too, though not listed.
  EXPECT_EQ(offsets({{"track", "Drums"}, {"offset", -300}}), listed(240000.0, -480000.0));
  const auto& values = e.session().edit.values;
  EXPECT_EQ(values.at(midi_offset_key(r.drums)), -300.0);
  // Spells the key out in full, so a change to how midi_offset_key builds it would be noticed.
  EXPECT_EQ(values.at("midi.offset." + std::to_string(r.keys)), 240000.0);
  EXPECT_TRUE(e.undo_stack().empty());
  // Eight successful calls, eight entries: offsets are journaled but add no undo step.
  EXPECT_EQ(e.journal.size(), 8u);

  // Only the first element names its type; the braced ones after it take the same pair type.
  for (const auto& [params, message] :
       {std::pair{json{{"track", "Bass"}}, "no track named `Bass`"},
        {json{{"track", r.keys}, {"offset", "later"}}, "cannot parse position `later`"},
        {json{{"offset", json::array()}}, "`offset` must be samples, {seconds}, or a time string"}}) {
    // Earlier calls have already stored offsets, so the comparison is with a copy taken just
    // before each refused call.
    const model::Session before = e.session();
    auto result = e.execute(kMidiTrackOffsets, params);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), std::string("bad parameters for `event.midi_track_offsets`: ") + message);
    EXPECT_EQ(e.session(), before);
  }
}

}  // namespace record_test
}  // namespace
}  // namespace dravelin::event
