/*
 * Checks what render_track_block sends to the instrument of a track and what it does with the
 * sound that comes back. A Rig holds a session, a track and its render state, with a recording
 * probe in the instrument slot. A test adds clips, renders blocks and compares the recorded
 * events, whose times count from the start of their block. Held notes and the discontinuity flag
 * live in the render state and carry over between renders, so successive blocks share a Rig and
 * follow on in position.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mix/track_render.hpp"
#include "model/session.hpp"
#include "track_test_probe.hpp"

namespace dravelin::mix {
namespace {
namespace instrument_source_test {

using track_probe::Call;
using track_probe::midi;
using track_probe::note_off;
using track_probe::note_on;
using track_probe::Probe;

// 120 bpm at 48 kHz: 25 samples per tick.
constexpr std::int64_t kSamplesPerTick = 25;
constexpr std::uint64_t kTrack = 7;

// Clip start and length are in samples, while the notes and controllers in the sequence are in
// ticks from the clip start.
model::Clip midi_clip(std::uint64_t id, std::int64_t start, std::int64_t length, model::Sequence seq) {
  model::Clip c;
  c.id = id;
  c.start = start;
  c.length = length;
  c.content = model::content::Midi{std::move(seq)};
  return c;
}

struct Rig {
  model::Session session;
  model::Track track;
  TrackRenderState state;
  Probe* probe = nullptr;
  std::vector<std::vector<float>> input;

  explicit Rig(model::ChannelFormat format = model::ChannelFormat::Kind::Stereo) {
    session.sample_rate = 48000;
    track = model::Track::create(kTrack, "Inst", model::TrackKind::Instrument, format, {});
    const std::size_t channels = format.kind == model::ChannelFormat::Kind::Mono ? 1 : 2;
    state.post.assign(channels, std::vector<float>(2048, 0.0f));
    state.spare.assign(2048, 0.0f);
    auto p = std::make_unique<Probe>();
    probe = p.get();
    state.instrument = InsertSlotState{"probe", {}, std::move(p), 2, false};
    // Cleared so that no chased controller values come ahead of the first block; the chase test
    // sets it again.
    state.discontinuity = false;
  }
  void add(model::Clip clip) { track.playlists[0].clips.push_back(std::move(clip)); }
  void render(std::int64_t position, std::size_t frames, bool stopped = false) {
    BlockContext context;
    context.stopped = stopped;
    render_track_block(session, track, state, {}, context, position, frames, false);
  }
};

model::Sequence one_note(std::int64_t start, std::int64_t length, std::uint8_t pitch = 60,
                         std::uint8_t velocity = 100) {
  model::Sequence s;
  s.notes.push_back(model::Note{pitch, velocity, 64, 0, start, length});
  return s;
}

TEST(InstrumentSource, NotesFollowOffsetAndRealTimeProperties) {
  // Velocity is kept within 1 to 127; 0 would not do, because MIDI reads a note-on with velocity 0
  // as a note-off.
  struct Case {
    const char* name;
    // The clip end is exclusive: a note at 1000 sounds until 1050 in a clip of 1050 samples, and
    // not at all in a clip of 1000.
    std::int64_t clip_length;  // samples
    // The midi.offset value is in samples but the rtp delay is in ticks, so a delay of 8 moves the
    // note by 8 * 25 = 200 samples. Fractions are cut towards zero: -480.9 acts as -480 and a
    // transpose of 12.9 as 12.
    std::map<std::string, double> values;
    // Duration is a percentage of the note's 4 ticks: 1000 gives 40 ticks, so the note ends at
    // 1000 + 40 * 25 = 2000. Zero is raised to 1 %, which is less than a tick, and then to one
    // tick, 25 samples.
    std::vector<Call> expected;
    bool muted = false;
  };
  // A note at tick 40 (1000 samples) lasting 4 ticks, in a clip at 0.
  const std::vector<Case> cases = {
      {"plain", 48000, {}, {note_on(1000, 60, 100), note_off(1100, 60)}},
      {"offset later", 48000, {{"midi.offset.7", 480.0}}, {note_on(1480, 60, 100), note_off(1580, 60)}},
      {"offset earlier", 48000, {{"midi.offset.7", -480.9}}, {note_on(520, 60, 100), note_off(620, 60)}},
      {"offset of another track", 48000, {{"midi.offset.8", 480.0}}, {note_on(1000, 60, 100), note_off(1100, 60)}},
      {"velocity up, clamped", 48000, {{"rtp.7.velocity", 50.0}}, {note_on(1000, 60, 127), note_off(1100, 60)}},
      {"velocity down, at least 1", 48000, {{"rtp.7.velocity", -500.0}}, {note_on(1000, 60, 1), note_off(1100, 60)}},
      {"transpose", 48000, {{"rtp.7.transpose", 12.9}}, {note_on(1000, 72, 100), note_off(1100, 72)}},
      {"transpose below 0", 48000, {{"rtp.7.transpose", -100.0}}, {note_on(1000, 0, 100), note_off(1100, 0)}},
      {"duration 1000 %", 48000, {{"rtp.7.duration", 1000.0}}, {note_on(1000, 60, 100), note_off(2000, 60)}},
      {"duration 0 counts as 1 %, at least a tick",
       48000,
       {{"rtp.7.duration", 0.0}},
       {note_on(1000, 60, 100), note_off(1025, 60)}},
      {"duration NaN is 100 %",
       48000,
       {{"rtp.7.duration", std::numeric_limits<double>::quiet_NaN()}},
       {note_on(1000, 60, 100), note_off(1100, 60)}},
      {"delay", 48000, {{"rtp.7.delay", 8.0}}, {note_on(1200, 60, 100), note_off(1300, 60)}},
      {"delay before the clip start stops there",
       48000,
       {{"rtp.7.delay", -100.0}},
       {note_on(0, 60, 100), note_off(100, 60)}},
      {"note past the clip end stops at it", 1050, {}, {note_on(1000, 60, 100), note_off(1050, 60)}},
      {"note at the clip end is not played", 1000, {}, {}},
      {"muted clip", 48000, {}, {}, true},
  };
  // The keys as a render state makes them, or looked up without them.
  for (const bool prepared : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (prepared ? ", prepared keys" : ""));
      Rig rig;
      if (prepared) rig.state.keys = track_keys(kTrack);
      for (const auto& [k, v] : c.values) rig.session.edit.values[k] = v;
      auto clip = midi_clip(1, 0, c.clip_length, one_note(40, 4));
      clip.muted = c.muted;
      rig.add(clip);
      rig.render(0, 2048);
      EXPECT_EQ(rig.probe->events(), c.expected);
    }
  }
}

TEST(InstrumentSource, HeldNotesSpanBlocks) {
  Rig rig;
  rig.add(midi_clip(1, 0, 48000, one_note(40, 4)));  // on at 1000, off at 1100
  rig.render(0, 1050);
  EXPECT_EQ(rig.probe->events(), (std::vector<Call>{note_on(1000, 60, 100)}));
  EXPECT_EQ(rig.state.held_notes, (std::vector<std::uint8_t>{60}));
  rig.probe->calls.clear();
  rig.render(1050, 1024);
  EXPECT_EQ(rig.probe->events(), (std::vector<Call>{note_off(50, 60)}));
  EXPECT_TRUE(rig.state.held_notes.empty());
}

// An edit while a note sounds: the held note stops at the next block's start
// unless a clip still sounds its pitch there.
TEST(InstrumentSource, EditsWhileANoteSoundsStopIt) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> edit;
    std::vector<Call> expected;  // of the second block
  };
  const std::vector<Case> cases = {
      {"clip muted", [](Rig& r) { r.track.playlists[0].clips[0].muted = true; }, {note_off(0, 60)}},
      {"clip deleted", [](Rig& r) { r.track.playlists[0].clips.clear(); }, {note_off(0, 60)}},
      {"note shortened",
       [](Rig& r) {
         std::get<model::content::Midi>(r.track.playlists[0].clips[0].content).sequence.notes[0].length = 1;
       },
       {note_off(0, 60)}},
      {"note transposed", [](Rig& r) { r.session.edit.values["rtp.7.transpose"] = 2.0; }, {note_off(0, 60)}},
      {"other playlist",
       [](Rig& r) {
         r.track.playlists.push_back(r.track.playlists[0]);
         r.track.playlists[1].clips.clear();
         r.track.active_playlist = 1;
       },
       {note_off(0, 60)}},
      {"playlist index out of range", [](Rig& r) { r.track.active_playlist = 5; }, {note_off(0, 60)}},
      {"nothing changed", [](Rig&) {}, {}},
      {"note lengthened",
       [](Rig& r) {
         std::get<model::content::Midi>(r.track.playlists[0].clips[0].content).sequence.notes[0].length = 400;
       },
       {}},
      {"another clip sounds the pitch",
       [](Rig& r) {
         r.track.playlists[0].clips[0].muted = true;
         // Pitch 60 sounds here from 0 to 10000, across the block start at 1050, so the held pitch
         // goes on with neither a note-off nor a new note-on.
         r.add(midi_clip(2, 0, 48000, one_note(0, 400)));
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.add(midi_clip(1, 0, 48000, one_note(40, 40)));  // on at 1000, off at 2000
    rig.render(0, 1050);
    rig.probe->calls.clear();
    c.edit(rig);
    rig.render(1050, 512);
    EXPECT_EQ(rig.probe->events(), c.expected);
    // The pitch is released exactly when a note-off is expected. A transposed note stops at its
    // old pitch and does not start at the new one, since its start lies before this block.
    EXPECT_EQ(rig.state.held_notes.empty(), !c.expected.empty());
  }
}

TEST(InstrumentSource, ControllerMessages) {
  struct Case {
    const char* name;
    model::CtrlKind kind;
    // Clamped to the range of the message. A pitch bend is sent as value + 8192 in two 7-bit
    // halves, the low one first: 0 becomes 8192, sent as 0 and 64, and 8191 becomes 16383, sent as
    // 127 and 127.
    std::int32_t value;
    // Delay and transpose apply to controllers too: 4 ticks move the event by 100 samples, and
    // poly pressure follows its note from 60 to 65.
    std::map<std::string, double> values;
    Call expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"cc", model::ctrl::Cc{7}, 90, {}, midi(250, 0xB0, 7, 90)},
      {"cc number low 7 bits, value clamped", model::ctrl::Cc{135}, 300, {}, midi(250, 0xB0, 7, 127)},
      {"pitch bend lowest", model::ctrl::PitchBend{}, -8192, {}, midi(250, 0xE0, 0, 0)},
      {"pitch bend highest", model::ctrl::PitchBend{}, 8191, {}, midi(250, 0xE0, 127, 127)},
      {"pitch bend centre", model::ctrl::PitchBend{}, 0, {}, midi(250, 0xE0, 0, 64)},
      {"pitch bend beyond", model::ctrl::PitchBend{}, -9000, {}, midi(250, 0xE0, 0, 0)},
      {"channel pressure", model::ctrl::ChannelPressure{}, 64, {}, midi(250, 0xD0, 64, 0)},
      {"poly pressure transposed", model::ctrl::PolyPressure{60}, 10, {{"rtp.7.transpose", 5.0}},
       midi(250, 0xA0, 65, 10)},
      {"program", model::ctrl::Program{}, 5, {}, midi(250, 0xC0, 5, 0)},
      {"delayed", model::ctrl::Cc{1}, 3, {{"rtp.7.delay", 4.0}}, midi(350, 0xB0, 1, 3)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (const auto& [k, v] : c.values) rig.session.edit.values[k] = v;
    model::Sequence seq;
    seq.ctrls.push_back(model::CtrlEvent{10, 0, c.kind, c.value});  // tick 10: 250 samples
    rig.add(midi_clip(1, 0, 48000, seq));
    rig.render(0, 1024);
    EXPECT_EQ(rig.probe->events(), std::vector<Call>{c.expected});
  }
}

TEST(InstrumentSource, ChaseAfterDiscontinuityComesFirst) {
  Rig rig;
  model::Sequence seq;
  using model::CtrlEvent;
  // Rendering starts at tick 80. Of the earlier events the latest value of a controller counts, so
  // Cc 7 is chased with 20 and not 10. Poly pressure is not chased, and the list need not be in
  // tick order.
  seq.ctrls = {
      CtrlEvent{0, 0, model::ctrl::Cc{7}, 10},         CtrlEvent{20, 0, model::ctrl::Cc{7}, 20},
      CtrlEvent{100, 0, model::ctrl::Cc{7}, 30},  // in the window: sent in place, not chased
      CtrlEvent{5, 0, model::ctrl::PitchBend{}, 8191}, CtrlEvent{2, 0, model::ctrl::ChannelPressure{}, 64},
      CtrlEvent{1, 0, model::ctrl::Program{}, 5},      CtrlEvent{3, 0, model::ctrl::PolyPressure{60}, 9},
      CtrlEvent{4, 0, model::ctrl::Cc{1}, 99},
  };
  seq.notes.push_back(model::Note{62, 90, 64, 0, 100, 4000});
  rig.add(midi_clip(1, 0, 48000, seq));
  model::Sequence later;
  // Starting at sample 4000, this clip lies outside the first block, so its event is not chased.
  // It is sent in the second block, at 4000 - 3024 = 976.
  later.ctrls.push_back(CtrlEvent{0, 0, model::ctrl::Cc{2}, 1});  // clip starts after the window start
  rig.add(midi_clip(2, 4000, 48000, later));
  rig.state.discontinuity = true;
  rig.render(2000, 1024);  // ticks 80 ..
  EXPECT_FALSE(rig.state.discontinuity);
  // Controller 121 resets the controllers, so it has to come before the chased values: control
  // changes by number, then pitch bend, channel pressure and program. At frame (100 - 80) * 25 =
  // 500 the note-on goes before the control change of the same tick.
  EXPECT_EQ(rig.probe->events(), (std::vector<Call>{
                                     midi(0, 0xB0, 121, 0),
                                     midi(0, 0xB0, 1, 99),
                                     midi(0, 0xB0, 7, 20),
                                     midi(0, 0xE0, 127, 127),
                                     midi(0, 0xD0, 64, 0),
                                     midi(0, 0xC0, 5, 0),
                                     note_on(500, 62, 90),
                                     midi(500, 0xB0, 7, 30),
                                 }));
  // The next block follows on: no chase.
  rig.probe->calls.clear();
  rig.render(3024, 1024);
  EXPECT_EQ(rig.probe->events(), (std::vector<Call>{midi(976, 0xB0, 2, 1)}));
}

TEST(InstrumentSource, MonoTrackAveragesStereoInstrument) {
  Rig rig(model::ChannelFormat::Kind::Mono);
  rig.probe->writes = {1.0f, 0.25f};
  rig.render(0, 512);
  const auto processes = rig.probe->of(Call::Kind::Process);
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0].a, 2u);  // two channels
  // The mean of the two channels, (1 + 0.25) / 2 = 0.625, is written over the 512 frames of the
  // block and not beyond.
  EXPECT_FLOAT_EQ(rig.state.post[0][0], 0.625f);
  EXPECT_FLOAT_EQ(rig.state.post[0][511], 0.625f);
  EXPECT_EQ(rig.state.post[0][512], 0.0f);
}

TEST(InstrumentSource, StoppedTransportLeavesTheInstrumentAlone) {
  Rig rig;
  rig.add(midi_clip(1, 0, 48000, one_note(0, 4)));
  rig.probe->writes = {1.0f, 1.0f};
  rig.render(0, 512, true);
  // Looks at the calls as a whole and not just at events: while stopped, the instrument is not
  // even asked to process.
  EXPECT_TRUE(rig.probe->calls.empty());
  EXPECT_EQ(rig.state.post[0][0], 0.0f);
}

TEST(InstrumentSource, NonFiniteInstrumentIsSwitchedOff) {
  Rig rig;
  rig.probe->writes = {1.0f, track_probe::kNaN};
  rig.render(0, 256);
  // NaN in the second channel silences the first as well, since the instrument's whole block is
  // dropped.
  EXPECT_EQ(rig.state.post[0][0], 0.0f);
  EXPECT_EQ(rig.state.post[1][100], 0.0f);
  EXPECT_TRUE(rig.state.instrument->failed);
  // Slot -1 is the instrument. The failure is counted once, because a failed instrument is not
  // called again.
  EXPECT_EQ(rig.state.failed_slot, -1);
  EXPECT_EQ(rig.state.failures, 1u);
  rig.probe->calls.clear();
  rig.render(256, 256);
  EXPECT_TRUE(rig.probe->calls.empty());
  EXPECT_EQ(rig.state.failures, 1u);
}

TEST(InstrumentSource, MidiOffsetEntry) {
  struct Case {
    std::optional<double> value;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0},
      {480.0, 480},
      {-480.7, -480},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {1e30, std::numeric_limits<std::int64_t>::max()},
      {-1e30, std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    // The key of track 70 begins with the one looked up, and its value 5 must not be taken for
    // track 7.
    std::map<std::string, double, std::less<>> values{{"midi.offset.70", 5.0}};
    // NaN and infinity count as no offset. A finite value beyond the range of std::int64_t is held
    // at the limit, as casting it would be undefined in C++.
    if (c.value) values["midi.offset.7"] = *c.value;
    EXPECT_EQ(midi_offset(values, kTrack), c.expected) << (c.value ? *c.value : -1.0);
  }
}

}  // namespace instrument_source_test
}  // namespace
}  // namespace dravelin::mix
