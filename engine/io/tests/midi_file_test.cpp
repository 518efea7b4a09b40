// MIDI file import and export through their commands. The import fixtures
// are written by mido and every export is read back by mido (Debian's
// python3-mido), so both sides are judged by an independent implementation.

#include "io/midi_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/routines.hpp"
#include "file_access/file_access.hpp"
#include "io/atomic.hpp"
#include "io/files.hpp"
#include "io_test_support.hpp"
#include "midi/smf.hpp"
#include "tool_run.hpp"

namespace dravelin::io {
namespace midi_file_test {

using nlohmann::json;
using testing::slurp;
using testing::spit;
using testing::TempDir;
namespace fs = std::filesystem;

// Runs the MIDI import and export commands on real files and compares the results with what mido,
// started as a Python child process, wrote or read. Import tests share fixtures that a script
// writes once per suite, while export tests start from the session built by export_session and
// write into a scratch folder of their own. File positions are ticks, at 960 to the quarter note
// once imported or exported, and clip positions are samples, so many expected numbers are
// conversions between the two. Refusal tests compare the exact message and check that the session
// or the folder is unchanged.
const fs::path kPython = "/usr/bin/python3";

// The function-local static starts Python at the first call and keeps the answer for the rest of
// the process, so the check may be repeated before each test at no cost.
bool have_mido() {
  static const bool found = tool_run::run_quiet(kPython, {"-c", "import mido"});
  return found;
}

// Writes the import fixtures into the folder given as the first argument.
// Ticks are file ticks; `tracks.mid` counts 480 to the quarter note, the
// others 960.
constexpr const char* kWriteFixtures = R"PY(
import sys, mido
from mido import Message as M, MetaMessage as MM, MidiFile, MidiTrack
out = sys.argv[1]

def save(name, tracks, tpb=960, kind=1):
    f = MidiFile(type=kind, ticks_per_beat=tpb)
    for events in tracks:
        f.tracks.append(MidiTrack(events))
    f.save(out + '/' + name)

def note(ch, key, at, length, vel=100, rel=64):
    return [M('note_on', channel=ch, note=key, velocity=vel, time=at),
            M('note_off', channel=ch, note=key, velocity=rel, time=length)]

save('tracks.mid', [
    [MM('set_tempo', tempo=mido.bpm2tempo(100)), MM('time_signature', numerator=3, denominator=4)],
    note(9, 36, 0, 240, 100, 10) + note(9, 38, 240, 240, 90),
    [MM('track_name', name='   ')] + note(0, 60, 0, 480) + note(9, 42, 0, 480),
    [MM('track_name', name='x' * 300)] + note(1, 72, 0, 480)
        + [M('control_change', channel=1, control=7, value=99, time=1440)],
    [M('control_change', channel=2, control=10, value=5, time=0)],
], tpb=480)
save('one_note.mid', [note(0, 60, 0, 960)], kind=0)
save('tempos.mid', [
    [MM('set_tempo', tempo=mido.bpm2tempo(80)), MM('set_tempo', tempo=mido.bpm2tempo(4), time=960),
     MM('set_tempo', tempo=mido.bpm2tempo(1200), time=960), MM('set_tempo', tempo=mido.bpm2tempo(60), time=1920)],
    note(0, 60, 0, 960),
])
save('meters.mid', [
    [MM('time_signature', numerator=4, denominator=4, time=0 if i == 0 else 3840) for i in range(10001)],
    note(0, 60, 0, 960),
])
save('no_notes.mid', [
    [MM('set_tempo', tempo=mido.bpm2tempo(100))],
    [M('control_change', channel=0, control=1, value=64, time=0)],
])
# 80 bpm in 3/4, a 5/8 bar that begins inside the third bar, 150 bpm
# later on; forty notes, one every quarter note.
save('at_bar.mid', [
    [MM('set_tempo', tempo=mido.bpm2tempo(80)), MM('time_signature', numerator=3, denominator=4),
     MM('time_signature', numerator=5, denominator=8, time=3360),
     MM('set_tempo', tempo=mido.bpm2tempo(150), time=11520 - 3360)],
    sum((note(0, 60 + i % 12, 0 if i == 0 else 240, 240) for i in range(40)), []),
], tpb=480)
# No tempo until the third beat: the opening plays at 120 bpm.
save('late_tempo.mid', [
    [MM('set_tempo', tempo=mido.bpm2tempo(100), time=1920)],
    sum((note(0, 64, 0 if i == 0 else 480, 480) for i in range(6)), []),
])
day = 86400 * 2 * 960  # 24 hours at 120 bpm
save('day.mid', [note(0, 60, 0, day)])
save('day_and_a_tick.mid', [note(0, 60, 0, day), note(0, 62, 0, day + 1)])
)PY";

// Prints, for each file named, its type, division and every track's events
// as [absolute tick, kind, values...].
constexpr const char* kReadWithMido = R"PY(
import sys, json, mido
files = []
for path in sys.argv[1:]:
    f = mido.MidiFile(path)
    tracks = []
    for t in f.tracks:
        tick, events = 0, []
        for m in t:
            tick += m.time
            if m.type == 'set_tempo': events.append([tick, 'tempo', m.tempo])
            elif m.type == 'time_signature': events.append([tick, 'meter', m.numerator, m.denominator])
            elif m.type == 'marker': events.append([tick, 'marker', m.text])
            elif m.type == 'track_name': events.append([tick, 'name', m.name])
            elif m.type in ('note_on', 'note_off'): events.append([tick, m.type, m.channel, m.note, m.velocity])
            elif m.type == 'control_change': events.append([tick, 'cc', m.channel, m.control, m.value])
            elif m.type == 'pitchwheel': events.append([tick, 'bend', m.channel, m.pitch])
            elif m.type != 'end_of_track': events.append([tick, m.type])
        tracks.append(events)
    files.append({'type': f.type, 'ticks_per_beat': f.ticks_per_beat, 'tracks': tracks})
print(json.dumps(files))
)PY";

// Prints how mido plays a file: the second at which each note starts, and
// the tempo and meter changes at 960 ticks to the quarter note.
constexpr const char* kPlayWithMido = R"PY(
import sys, json, mido
f = mido.MidiFile(sys.argv[1])
seconds, notes = 0.0, []
for m in f:
    seconds += m.time
    if m.type == 'note_on' and m.velocity > 0: notes.append(seconds)
tempos, meters = [], []
for t in f.tracks:
    tick = 0
    for m in t:
        tick += m.time
        at = tick * 960 // f.ticks_per_beat
        if m.type == 'set_tempo': tempos.append([at, mido.tempo2bpm(m.tempo)])
        elif m.type == 'time_signature': meters.append([at, m.numerator, m.denominator])
print(json.dumps({'notes': notes, 'tempos': tempos, 'meters': meters}))
)PY";

// One Python process reads the whole list, since arguments after the -c script arrive as
// sys.argv[1:]. The result is an array in the order of `files`, so callers match entries by index.
// A failed run gives nullopt, while output that is not JSON makes json::parse throw.
std::optional<json> read_with_mido(const std::vector<fs::path>& files) {
  std::vector<std::string> args = {"-c", kReadWithMido};
  for (const fs::path& f : files) args.push_back(f.string());
  auto out = tool_run::run_tool(kPython, args);
  if (!out) return std::nullopt;
  return json::parse(*out);
}

// Accepts either outcome, because an assertion may stream it without knowing which one it got: a
// success is dumped as JSON and a failure gives its display text.
std::string error_of(const engine::CommandResult& r) {
  return r ? "(success: " + r->dump() + ")" : r.error().display();
}

// The count check is an EXPECT because a function that returns a value cannot use ASSERT. With no
// clip the test therefore goes on to at(0), which throws instead of reading past the end. The
// returned reference points into the track and lasts only as long as its clip list is left alone.
const model::Clip& only_clip(const model::Track& t) {
  EXPECT_EQ(t.playlists.at(0).clips.size(), 1u) << t.name;
  return t.playlists.at(0).clips.at(0);
}

// Throws std::bad_variant_access when the clip holds something other than MIDI, which fails the
// calling test.
const model::Sequence& sequence_of(const model::Clip& c) { return std::get<model::content::Midi>(c.content).sequence; }

// Starts are ticks counted from the start of the clip, not of the session, and keep the order in
// which the sequence stores its notes.
std::vector<std::int64_t> note_starts(const model::Sequence& s) {
  std::vector<std::int64_t> out;
  for (const model::Note& n : s.notes) out.push_back(n.start);
  return out;
}

// Velocity and release velocity are left at the defaults of model::Note. The export expectations
// of 100 for note_on and 64 for note_off depend on them.
model::Note note(std::uint8_t pitch, std::int64_t start, std::int64_t length, std::uint8_t channel = 0) {
  model::Note n;
  n.pitch = pitch;
  n.start = start;
  n.length = length;
  n.channel = channel;
  return n;
}

// Mixes two units: `start` and the fixed length are samples, while the notes and controllers
// inside count ticks from the clip's start. The length of 96000 is two seconds at 48 kHz.
model::Clip midi_clip(std::uint64_t id, std::int64_t start, std::vector<model::Note> notes,
                      std::vector<model::CtrlEvent> ctrls = {}) {
  model::Clip c;
  c.id = id;
  c.name = "clip";
  c.start = start;
  c.length = 96000;
  c.content = model::content::Midi{model::Sequence{std::move(notes), std::move(ctrls)}};
  return c;
}

// A missing mido fails the test under CI and skips it elsewhere.
#define MIDI_FILE_TEST_NEED_MIDO()                                                      \
  do {                                                                                  \
    if (!::dravelin::io::midi_file_test::have_mido()) {                                 \
      if (std::getenv("CI")) FAIL() << "mido (Debian's python3-mido) is not installed"; \
      GTEST_SKIP() << "mido (Debian's python3-mido) is not installed";                  \
    }                                                                                   \
  } while (0)

// ---- Import --------------------------------------------------------------------

class MidiImport : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. An assertion is not made here; the outcome is
  // kept in made_ so that SetUp can report it for each test. Without mido dir_ stays null, which
  // is harmless because SetUp then ends the test before its body runs.
  static void SetUpTestSuite() {
    if (!have_mido()) return;
    dir_ = std::make_unique<TempDir>();
    made_ = tool_run::run_quiet(kPython, {"-c", kWriteFixtures, dir_->path().string()});
  }
  // The folder is deleted when the suite ends instead of during the destruction of statics at
  // process exit.
  static void TearDownTestSuite() { dir_.reset(); }
  // The mido check has to come first: without mido made_ is false too, and the assertion would
  // turn an intended skip into a failure. A skip or fatal failure in SetUp keeps the test body
  // from running.
  void SetUp() override {
    MIDI_FILE_TEST_NEED_MIDO();
    ASSERT_TRUE(made_) << "mido could not write the fixtures";
  }
  // Needs dir_ to be set, so it may be called from test bodies but not before SetUpTestSuite has
  // run. It builds a path without checking that the file exists, which the test with a missing
  // file relies on.
  static std::string fixture(const char* name) { return (dir_->path() / name).string(); }

  // Static because the suite's tests share one set of fixtures; a test that adds files here must
  // pick names the script does not use.
  static inline std::unique_ptr<TempDir> dir_;
  static inline bool made_ = false;
};

// The file counts 480 ticks to the quarter note and the session 960, so file ticks double on
// import. The second drum note begins at file tick 480 and is expected at 960.
TEST_F(MidiImport, EachTrackWithNotesBecomesAnInstrumentTrackWithOneClip) {
  engine::Engine e;
  auto r = e.execute("file.import_midi", json{{"path", fixture("tracks.mid")}});
  ASSERT_TRUE(r) << error_of(r);
  // File tracks: 1 tempo, 2 drums, 3 named with spaces, 4 a 300-character
  // name, 5 controllers only (skipped).
  EXPECT_EQ(*r, (json{{"tempo_map", true}, {"tracks", {1, 3, 5}}}));
  const model::Session& s = e.session();
  ASSERT_EQ(s.tracks.size(), 3u);
  // The fixture's name has 300 characters, and the import is expected to keep the first 256.
  const std::string cut(256, 'x');
  // Lengths run to the last event of the track. The drums end at file tick 720, which is 1440
  // after doubling, and at 100 bpm a quarter note lasts 28800 samples, or 30 per tick. The second
  // row mixes channels 0 and 9 and still gets the subtractive synth; the drum synth is expected
  // where the notes are on channel 9 alone.
  const struct {
    std::string name;
    std::string instrument;
    std::int64_t length;  // 100 bpm: 30 samples a tick
    std::vector<std::int64_t> starts;
  } expected[] = {
      {"MIDI 2", "drum_synth", 1440 * 30, {0, 960}},
      {"MIDI 3", "subtractive_synth", 1920 * 30, {0, 960}},
      {cut, "subtractive_synth", 3840 * 30, {0}},  // the controller at 3840 ends the clip
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const model::Track& t = *s.tracks[i];
    EXPECT_EQ(t.kind, model::TrackKind::Instrument);
    EXPECT_EQ(t.format, model::ChannelFormat::Stereo);
    EXPECT_EQ(t.name, expected[i].name);
    ASSERT_TRUE(t.instrument);
    // Compares the complete insert, so its parameters must also equal those of a newly made one.
    EXPECT_EQ(*t.instrument, engine::new_insert(expected[i].instrument));
    const model::Clip& c = only_clip(t);
    // Track and clip take ids from one sequence, the track first: tracks 1, 3 and 5 own clips 2, 4
    // and 6, which is why the result lists odd ids.
    EXPECT_EQ(c.id, t.id + 1);
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.length, expected[i].length) << t.name;
    EXPECT_EQ(note_starts(sequence_of(c)), expected[i].starts) << t.name;
  }
  // Notes and controllers are kept as the file has them.
  const model::Sequence& drums = sequence_of(only_clip(*s.tracks[0]));
  // The fields are pitch, velocity, release velocity, channel, start and length. The release of 10
  // was set in the fixture, and the file length of 240 ticks has become 480.
  EXPECT_EQ(drums.notes[0], (model::Note{36, 100, 10, 9, 0, 480}));
  EXPECT_EQ(drums.notes[1], (model::Note{38, 90, 64, 9, 960, 480}));
  // The fixture places the controller 1440 file ticks after the note ends at 480, so it stands at
  // 1920 in the file and 3840 here.
  EXPECT_EQ(sequence_of(only_clip(*s.tracks[2])).ctrls,
            (std::vector<model::CtrlEvent>{{3840, 1, model::ctrl::Cc{7}, 99}}));
  EXPECT_EQ(s.tempo.tempos, (std::vector<model::TempoEvent>{{0, 100.0}}));
  EXPECT_EQ(s.tempo.meters, (std::vector<model::MeterEvent>{{0, 3, 4}}));
  // Tracks, clips and tempo map together form one undo step, so a single undo can take back the
  // whole import.
  ASSERT_EQ(e.undo_stack().size(), 1u);
  EXPECT_EQ(e.undo_stack()[0].label, "MIDI...");

  // A second import makes the names unique; the clips keep the file's names.
  auto again = e.execute("file.import_midi", json{{"path", fixture("tracks.mid")}, {"at", json{{"seconds", 2}}}});
  ASSERT_TRUE(again) << error_of(again);
  // Index 3 is the first track of the second import. Its name is taken by the first import, so it
  // gets a number appended.
  EXPECT_EQ(e.session().tracks[3]->name, "MIDI 2 1");
  EXPECT_EQ(only_clip(*e.session().tracks[3]).name, "MIDI 2");
  // Two seconds at 48 kHz are 96000 samples, whatever the tempo map says.
  EXPECT_EQ(only_clip(*e.session().tracks[3]).start, 96000);
}

// Each row gives the file, the extra parameters and the expected tempos, clip start and clip
// length. The same quarter note lasts 36000 samples at 80 bpm and 24000 at 120 bpm, so the length
// shows which tempo was used.
TEST_F(MidiImport, TempoMapAndPositions) {
  const struct {
    const char* what;
    const char* file;
    json params;
    std::vector<model::TempoEvent> tempos;  // of the session afterwards
    // In samples, and it may be negative, as one row shows.
    std::int64_t start;
    // In samples. The longest row is 86400 seconds at 48000, about 4.1 billion, which does not fit
    // in 32 bits.
    std::int64_t length;
  } cases[] = {
      // 4 and 1200 bpm are skipped; 80 bpm at tick 0 replaces the 120.
      {"file tempos taken", "tempos.mid", json::object(), {{0, 80.0}, {3840, 60.0}}, 0, 36000},
      {"session tempo kept", "tempos.mid", json{{"tempo_map", false}}, {{0, 120.0}}, 0, 24000},
      {"a quarter note at 120 bpm", "one_note.mid", json::object(), {{0, 120.0}}, 0, 24000},
      {"a negative position", "one_note.mid", json{{"at", -48000}}, {{0, 120.0}}, -48000, 24000},
      {"a time text", "one_note.mid", json{{"at", "samples:500"}}, {{0, 120.0}}, 500, 24000},
      {"exactly 24 hours", "day.mid", json::object(), {{0, 120.0}}, 0, std::int64_t(48000) * 86400},
      {"10001 meters without the tempo map", "meters.mid", json{{"tempo_map", false}}, {{0, 120.0}}, 0, 24000},
  };
  for (const auto& c : cases) {
    engine::Engine e;
    // The path is added to a copy, so c.params still shows which options the row itself set.
    json params = c.params;
    params["path"] = fixture(c.file);
    auto r = e.execute("file.import_midi", params);
    ASSERT_TRUE(r) << c.what << ": " << error_of(r);
    EXPECT_EQ(e.session().tempo.tempos, c.tempos) << c.what;
    ASSERT_EQ(e.session().tracks.size(), 1u) << c.what;
    const model::Clip& clip = only_clip(*e.session().tracks[0]);
    EXPECT_EQ(clip.start, c.start) << c.what;
    EXPECT_EQ(clip.length, c.length) << c.what;
    // Looks for the key, not its value: a row that passed true would also be held to the default
    // map. For the present rows, which pass false, this extends the comparison from tempos to
    // meters.
    if (!c.params.contains("tempo_map")) continue;
    EXPECT_EQ(e.session().tempo, model::TempoMap{}) << c.what;
  }
}

// The session's map after an import at `at_tick`, against mido's reading
// of the file: every note starts at the second mido plays it (after the
// import's start), and the file's tempo and meter changes stand at their
// ticks from `at_tick` on, beginning with 120 bpm and 4/4 where the file
// gives none.
void expect_plays_as_mido_reads(const engine::Engine& e, const std::string& file, std::int64_t at_tick,
                                const char* what) {
  // The fatal assertions in this helper return from the helper alone; the calling test continues
  // afterwards.
  auto out = tool_run::run_tool(kPython, {"-c", kPlayWithMido, file});
  ASSERT_TRUE(out) << "mido could not read " << file;
  const json mido = json::parse(*out);
  const model::Session& s = e.session();
  // A double, so that the divisions below give fractions of a second.
  const double rate = s.sample_rate;
  const double at_seconds = s.tempo.tick_to_sample_f64(at_tick, s.sample_rate) / rate;
  // The import appends its track, so the last one is the one to check, even where the session
  // already had others.
  const model::Clip& clip = only_clip(*s.tracks.back());
  const std::int64_t clip_tick = s.tempo.sample_to_tick(clip.start, s.sample_rate);
  EXPECT_EQ(clip_tick, at_tick) << what;
  const auto& notes = sequence_of(clip).notes;
  // Fatal, because the loop indexes mido's list with the session's count. Matching by index works
  // for files whose notes sit in one track in time order.
  ASSERT_EQ(notes.size(), mido["notes"].size()) << what;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Uses the unrounded sample position. The tolerance of a microsecond is 0.048 samples at 48
    // kHz, so a position rounded to whole samples could miss it.
    const double played = s.tempo.tick_to_sample_f64(clip_tick + notes[i].start, s.sample_rate) / rate;
    EXPECT_NEAR(played, at_seconds + mido["notes"][i].get<double>(), 1e-6) << what << ": note " << i;
  }
  std::vector<model::TempoEvent> tempos;
  // The empty test must come before the index. In late_tempo.mid the first change is at tick 1920,
  // so the expected list becomes 120 bpm at at_tick, then 100 bpm at at_tick + 1920.
  if (mido["tempos"].empty() || mido["tempos"][0][0] != 0) tempos.push_back({at_tick, 120.0});
  for (const json& t : mido["tempos"]) tempos.push_back({at_tick + t[0].get<std::int64_t>(), t[1].get<double>()});
  std::vector<model::MeterEvent> meters;
  if (mido["meters"].empty() || mido["meters"][0][0] != 0) meters.push_back({at_tick, 4, 4});
  for (const json& m : mido["meters"])
    meters.push_back({at_tick + m[0].get<std::int64_t>(), m[1].get<std::uint32_t>(), m[2].get<std::uint32_t>()});
  // The session's own changes after the file's last tick stay.
  const std::int64_t end_tick = s.tempo.sample_to_tick(clip.start + clip.length, s.sample_rate);
  // Half-open: a change exactly at at_tick belongs to the import, while one at the end tick
  // belongs to the session again.
  const auto within = [&](std::int64_t tick) { return tick >= at_tick && tick < end_tick; };
  std::vector<model::TempoEvent> session_tempos;
  for (const model::TempoEvent& t : s.tempo.tempos)
    if (within(t.tick)) session_tempos.push_back(t);
  // Tempos get a tolerance because the bpm values are floating-point results of two separate
  // conversions. The loop stops at the shorter list; a difference in count is caught by the
  // comparison below.
  for (std::size_t i = 0; i < tempos.size() && i < session_tempos.size(); ++i)
    EXPECT_NEAR(session_tempos[i].bpm, tempos[i].bpm, 1e-6) << what << ": tempo " << i;
  // With bpm already compared, setting it to zero on both sides lets plain equality check the
  // number of changes and their exact ticks.
  for (auto& t : session_tempos) t.bpm = 0;
  for (auto& t : tempos) t.bpm = 0;
  EXPECT_EQ(session_tempos, tempos) << what << ": the ticks of the tempo changes";
  // When the file has no meter changes the session's meters are not compared at all, and the 4/4
  // entry prepared above goes unused.
  if (mido["meters"].empty()) return;
  std::vector<model::MeterEvent> session_meters;
  for (const model::MeterEvent& m : s.tempo.meters)
    if (within(m.tick)) session_meters.push_back(m);
  EXPECT_EQ(session_meters, meters) << what;
}

// Bar 3 of a 4/4 session begins at tick 7680, two bars of 3840, which at 120 bpm is four seconds
// or sample 192000.
TEST_F(MidiImport, AtABarTheFilePlaysAtItsOwnTemposAndMetersFromThatBar) {
  // A 120 bpm session in 4/4 with a clip on bar 2, a tempo change and a
  // meter change where the file will play.
  const auto session = [] {
    // The file's last note ends 37920 ticks after bar 3, at session tick 45600. The session's
    // changes at 37680 and 15360 lie before that, so the import must remove them. The old clip at
    // sample 96000 is at tick 3840, the start of bar 2.
    model::Session s;
    s.tempo.tempos = {{0, 120.0}, {7680 + 30000, 133.0}};
    s.tempo.meters = {{0, 4, 4}, {7680 + 3840 * 2, 7, 8}};
    const auto id = *s.add_track(model::TrackKind::Midi, model::ChannelFormat::Stereo, "Old");
    s.track_by_id_mut(id)->playlists[0].clips.push_back(midi_clip(90, 96000, {note(50, 0, 480)}));
    return engine::Engine(std::move(s));
  };
  {
    engine::Engine e = session();
    auto r = e.execute("file.import_midi", json{{"path", fixture("at_bar.mid")}, {"at", "3|1|0"}});
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, (json{{"tempo_map", true}, {"tracks", {2}}}));
    // The streamed text is evaluated only if the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(e.warnings().empty()) << e.warnings().front().text;
    const model::Session& s = e.session();
    // Bar 3 is where it was, at four seconds, and the clip on bar 2 stays on it.
    EXPECT_EQ(only_clip(*s.tracks.back()).start, 4 * 48000);
    // Guards the part of the map before the import: the old clip must keep both its sample and its
    // bar.
    EXPECT_EQ(s.tempo.tick_to_bbt(s.tempo.sample_to_tick(96000, 48000)), (model::BarBeatTick{2, 1, 0}));
    EXPECT_EQ(s.tempo.tempos.front(), (model::TempoEvent{0, 120.0}));
    EXPECT_EQ(s.tempo.meters.front(), (model::MeterEvent{0, 4, 4}));
    expect_plays_as_mido_reads(e, fixture("at_bar.mid"), 7680, "at bar 3");
  }
  {
    engine::Engine e = session();
    // At 90 bpm the session differs from the 120 bpm a file without an opening tempo implies, so
    // leaving the session's tempo in place would show up in the note times. This import ends at
    // tick 5280, before the session's later changes.
    e.session_mut().tempo.tempos[0].bpm = 90.0;
    auto r = e.execute("file.import_midi", json{{"path", fixture("late_tempo.mid")}});
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, (json{{"tempo_map", true}, {"tracks", {2}}}));
    expect_plays_as_mido_reads(e, fixture("late_tempo.mid"), 0, "a first tempo after the start");
  }
  {
    // Without the tempo map the session's map stays, and the result says so.
    engine::Engine e = session();
    // A copy, since a reference would follow the import's changes and compare equal to itself.
    const model::TempoMap before = e.session().tempo;
    auto r =
        e.execute("file.import_midi", json{{"path", fixture("at_bar.mid")}, {"at", "3|1|0"}, {"tempo_map", false}});
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, (json{{"tempo_map", false}, {"tracks", {2}}}));
    EXPECT_TRUE(e.warnings().empty()) << e.warnings().front().text;
    EXPECT_EQ(e.session().tempo, before);
  }
}

// Controllers alone do not make a track, so the result has an empty list, yet the 100 bpm must
// still reach the session.
TEST_F(MidiImport, AFileWithoutNotesStillGivesItsTempo) {
  engine::Engine e;
  auto r = e.execute("file.import_midi", json{{"path", fixture("no_notes.mid")}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (json{{"tempo_map", true}, {"tracks", json::array()}}));
  EXPECT_TRUE(e.session().tracks.empty());
  EXPECT_EQ(e.session().tempo.tempos, (std::vector<model::TempoEvent>{{0, 100.0}}));
}

TEST_F(MidiImport, RefusalsLeaveTheSessionAsItWas) {
  // Both broken files go into the shared fixture folder and are removed with it.
  spit(dir_->path() / "junk.mid", "RIFF....WAVE");
  // The explicit length of 24 is needed because the data contains NUL bytes, at which a plain C
  // string would end. The header takes 14 bytes, so the track chunk begins at byte 14; it
  // announces 8 bytes of data and 2 follow.
  spit(dir_->path() / "cut.mid", std::string("MThd\0\0\0\x06\0\x01\0\x01\x01\xE0MTrk\0\0\0\x08\0\x90", 24));
  const std::string missing = fixture("missing.mid");
  // The last two rows differ little from files accepted elsewhere. The 10001 meters pass when the
  // tempo map is declined, and one tick less would be exactly 24 hours. In that last file track 1
  // is within the limit, but the whole import is refused.
  const struct {
    json params;
    std::string expected;
  } cases[] = {
      {json::object(), "bad parameters for `file.import_midi`: `path` required"},
      {json{{"path", 7}}, "bad parameters for `file.import_midi`: `path` required"},
      {json{{"path", fixture("one_note.mid")}, {"at", true}},
       "bad parameters for `file.import_midi`: `at` must be samples, {seconds}, or a time string"},
      {json{{"path", missing}}, missing + ": No such file or directory"},
      {json{{"path", fixture("junk.mid")}}, "not a Standard MIDI File (missing MThd header)"},
      {json{{"path", fixture("cut.mid")}}, "chunk length 8 at byte 14 exceeds the remaining data"},
      {json{{"path", fixture("meters.mid")}}, "MIDI file: more than 10000 meter changes"},
      {json{{"path", fixture("day_and_a_tick.mid")}}, "MIDI track 2: longer than 24 hours"},
  };
  for (const auto& c : cases) {
    engine::Engine e;
    // Taken by value, so that the comparison after the command sees a partial change to any part
    // of the session.
    const model::Session before = e.session();
    auto r = e.execute("file.import_midi", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().display(), c.expected) << c.params.dump();
    EXPECT_EQ(e.session(), before) << c.params.dump();
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

// ---- Export --------------------------------------------------------------------

// 48 kHz; 120 bpm from tick 0 and 60 bpm from tick 1920 (sample 48000),
// so a tick lasts 25 samples and then 50. Instrument "Keys" with three MIDI
// clips and an audio clip, MIDI track "Bass", audio track "Vox", a marker
// and a selection.
engine::Engine export_session() {
  // The numbers chosen here are the source of the expected event lists in the export tests, so a
  // change to a clip, marker or tempo has to be carried over to them.
  model::Session s;
  s.tempo.tempos = {{0, 120.0}, {1920, 60.0}};
  s.tempo.meters = {{0, 3, 4}};
  const auto keys = *s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");
  const auto bass = *s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Bass");
  (void)*s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
  auto& clips = s.track_by_id_mut(keys)->playlists[0].clips;
  clips.push_back(midi_clip(10, 0, {note(60, 0, 480), note(62, 1920, 480)}, {{0, 0, model::ctrl::Cc{7}, 100}}));
  // Sits between the MIDI clips in the same playlist, so the export has to pass over it without
  // losing the ones after it.
  model::Clip audio;
  audio.id = 11;
  audio.length = 48000;
  clips.push_back(audio);
  // Starts at tick 1920: its first note meets the first clip's second one.
  clips.push_back(
      midi_clip(12, 48000, {note(64, 0, 480), note(65, 480, 480)}, {{0, 0, model::ctrl::PitchBend{}, 4096}}));
  clips.push_back(midi_clip(13, 144000, {note(67, 0, 480)}));  // three seconds in: tick 3840
  // Muting does not leave the clip out: its note 67 is expected in the exported file at tick 3840.
  clips.back().muted = true;
  s.track_by_id_mut(bass)->playlists[0].clips.push_back(midi_clip(14, 0, {note(40, 0, 960, 1)}));
  (void)*s.add_marker("Verse", model::MarkerKind::Marker, 48000, 48000);
  (void)*s.add_marker("Take", model::MarkerKind::Selection, 120000, 144000);
  return engine::Engine(std::move(s));
}

// Covers a full export, one limited to a chosen track and one of an empty session. The chosen
// track is given as "bass" and finds "Bass", so names match without regard to case.
TEST(MidiExport, MidoReadsTheTracksAtTheirTicks) {
  MIDI_FILE_TEST_NEED_MIDO();
  TempDir dir;
  engine::Engine e = export_session();
  const fs::path all = dir / "all.mid", bass = dir / "bass.mid", none = dir / "none.mid";
  auto r = e.execute("file.export_midi", json{{"path", all.string()}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (json{{"bytes", fs::file_size(all)}, {"path", all.string()}}));
  ASSERT_TRUE(e.execute("file.export_midi", json{{"path", bass.string()}, {"tracks", {"bass"}}}));
  // A default session still gives a readable file, with a lone conductor track holding 120 bpm and
  // 4/4.
  engine::Engine empty;
  ASSERT_TRUE(empty.execute("file.export_midi", json{{"path", none.string()}}));

  auto read = read_with_mido({all, bass, none});
  ASSERT_TRUE(read) << "mido could not read the exports";
  // Tempos are microseconds per quarter note, 60000000 divided by the bpm, so 120 bpm gives
  // 500000. The selection "Take" starts at sample 120000: 72000 samples past tick 1920 at 50 per
  // tick are 1440 ticks, hence 3360. Its end is not written.
  const json conductor = json::parse(R"([[0, "tempo", 500000], [0, "meter", 3, 4], [1920, "tempo", 1000000],
      [1920, "marker", "Verse"], [3360, "marker", "Take"]])");
  // The clips are merged by absolute tick. The order at equal ticks matters too: the bend at 1920
  // precedes the notes that start there, and at 2400 the two note_offs precede the next note_on.
  const json keys = json::parse(R"([[0, "name", "Keys"], [0, "cc", 0, 7, 100], [0, "note_on", 0, 60, 100],
      [480, "note_off", 0, 60, 64], [1920, "bend", 0, 4096], [1920, "note_on", 0, 62, 100],
      [1920, "note_on", 0, 64, 100], [2400, "note_off", 0, 62, 64], [2400, "note_off", 0, 64, 64],
      [2400, "note_on", 0, 65, 100], [2880, "note_off", 0, 65, 64], [3840, "note_on", 0, 67, 100],
      [4320, "note_off", 0, 67, 64]])");
  const json bass_track =
      json::parse(R"([[0, "name", "Bass"], [0, "note_on", 1, 40, 100], [960, "note_off", 1, 40, 64]])");
  const json default_conductor = json::parse(R"([[0, "tempo", 500000], [0, "meter", 4, 4]])");
  const json expected = {
      {{"type", 1}, {"ticks_per_beat", 960}, {"tracks", {conductor, keys, bass_track}}},
      {{"type", 1}, {"ticks_per_beat", 960}, {"tracks", {conductor, bass_track}}},
      {{"type", 1}, {"ticks_per_beat", 960}, {"tracks", {default_conductor}}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*read)[i], expected[i]) << i;
}

// Needs no mido, because the project's own export and import are run against each other.
TEST(MidiExport, ExportedNotesImportBackAtTheirPositions) {
  TempDir dir;
  engine::Engine e = export_session();
  ASSERT_TRUE(e.execute("file.export_midi", json{{"path", (dir / "a.mid").string()}, {"track", "Keys"}}));
  // Starts from a copy of the exported session, so "Keys" is already taken and the imported track
  // becomes "Keys 1".
  engine::Engine back(e.session());
  auto r = back.execute("file.import_midi", json{{"path", (dir / "a.mid").string()}});
  ASSERT_TRUE(r) << error_of(r);
  const model::Track& t = *back.session().tracks.back();
  EXPECT_EQ(t.name, "Keys 1");
  // The three MIDI clips come back as one. Notes 62 and 64 both start at 1920, so that value
  // appears twice.
  EXPECT_EQ(note_starts(sequence_of(only_clip(t))), (std::vector<std::int64_t>{0, 1920, 1920, 2400, 3840}));
  EXPECT_EQ(back.session().tempo, e.session().tempo);
}

// A value above 255 does not fit the file's single byte and is written as 4: 300 comes back as 4,
// not as its low byte 44 or a cap of 255. The denominator 260 is not refused as a non-power of
// two, so the replacement happens before that check.
TEST(MidiExport, MetersNarrowedToAByte) {
  engine::Engine e = export_session();
  e.session_mut().tempo.meters = {{0, 300, 4}, {3840, 5, 260}};
  // Builds the bytes in memory, so this test touches no file.
  auto bytes = build_midi_file(e, std::nullopt);
  ASSERT_TRUE(bytes) << bytes.error().display();
  auto read = midi::read_smf(*bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->meters, (std::vector<midi::SmfMeter>{{0, 4, 4}, {3840, 5, 4}}));
}

TEST(MidiExport, RefusalsWriteNothing) {
  TempDir dir;
  TempDir outside;
  const fs::path target = dir / "x.mid";
  // Opening a pipe for writing blocks while nobody reads it, so the export has to recognise the
  // pipe and refuse it before such an open.
  ASSERT_EQ(::mkfifo((dir / "fifo.mid").c_str(), 0600), 0);
  // The write root is `dir`, which leaves `outside` beyond it. The roots take effect for rows
  // marked confined.
  auto roots = file_access::AutomationRoots::create(std::nullopt, dir.path().string());
  ASSERT_TRUE(roots);
  const std::string gated = (outside / "x.mid").string();
  const struct {
    const char* what;
    json params;
    std::string expected;
    bool confined = false;  // under the write root
    // Breaks the session before the export; null leaves it as built. A plain function pointer
    // suffices because the lambdas capture nothing.
    void (*change)(model::Session&) = nullptr;
  } cases[] = {
      {"no path", json::object(), "bad parameters for `file.export_midi`: `path` required"},
      {"no MIDI among the tracks", json{{"path", target.string()}, {"track", "Vox"}},
       "bad parameters for `file.export_midi`: none of the requested tracks hold MIDI"},
      {"an unknown track", json{{"path", target.string()}, {"tracks", {"Keys", "Nope"}}},
       "bad parameters for `file.export_midi`: unknown track \"Nope\""},
      {"a tempo of 0", json{{"path", target.string()}}, "cannot write MIDI file: invalid tempo 0 bpm", false,
       [](model::Session& s) { s.tempo.tempos[0].bpm = 0; }},
      {"a denominator of 3", json{{"path", target.string()}},
       "cannot write MIDI file: meter denominator 3 is not a power of two", false,
       [](model::Session& s) { s.tempo.meters[0].denominator = 3; }},
      {"a pipe", json{{"path", (dir / "fifo.mid").string()}}, (dir / "fifo.mid").string() + ": not a regular file"},
      {"a NUL in the name", json{{"path", target.string() + std::string(1, '\0') + ".x"}},
       target.string() + std::string(1, '\0') + ".x: file name contained an unexpected NUL byte"},
      {"outside the write root", json{{"path", gated}},
       "automation path rejected: outside the write root " + dir.path().string() + ": " + gated, true},
  };
  for (const auto& c : cases) {
    engine::Engine e = export_session();
    if (c.change) c.change(e.session_mut());
    // The roots are passed around the single call, and rows that are not confined get an empty
    // SharedRoots.
    auto r = file_access::with_roots(c.confined ? *roots : file_access::SharedRoots{},
                                     [&] { return e.execute("file.export_midi", c.params); });
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.expected) << c.what;
    // Also matters for the name with a NUL: an interface that stops at the NUL would see just the
    // part before it, which is exactly `target`.
    EXPECT_FALSE(fs::exists(target)) << c.what;
    EXPECT_TRUE(fs::is_empty(outside.path())) << c.what;
  }
  // Counts the entries after the last row, so a temporary file left behind by one of the refusals
  // would be noticed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // the pipe
}

TEST(MidiExport, AnExistingFileSurvivesAFailedExportAndLinksAreReplacedNotFollowed) {
  TempDir dir;
  engine::Engine e = export_session();
  const fs::path target = dir / "song.mid";
  spit(target, "the previous export");
  {
    // The hook returns an errno to make a step fail, or 0 to let it proceed. It fails the write of
    // the temporary file, and its block ends before the second export, which must run without it.
    fault::ScopedHook full(
        [](fault::Step step, const fs::path&) { return step == fault::Step::TempWrite ? ENOSPC : 0; });
    auto r = e.execute("file.export_midi", json{{"path", target.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), target.string() + ": No space left on device");
  }
  // The old content survives because the new bytes go to a temporary file first, and the target is
  // not touched when that write fails.
  EXPECT_EQ(slurp(target), "the previous export");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left

  // A link planted at the target is replaced by the file; what it pointed to stays.
  spit(dir / "victim.txt", "keep me");
  // create_symlink fails if the name exists, so the old export has to go first.
  fs::remove(target);
  fs::create_symlink(dir / "victim.txt", target);
  auto r = e.execute("file.export_midi", json{{"path", target.string()}});
  ASSERT_TRUE(r) << error_of(r);
  // Following the link would have put the MIDI bytes into victim.txt, so its unchanged text and
  // the target no longer being a link are checked together.
  EXPECT_EQ(slurp(dir / "victim.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_TRUE(midi::read_smf(*read_input_file(target)).has_value());
  // The two entries are victim.txt and the new song.mid, so the successful export leaves no
  // temporary file either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace midi_file_test
}  // namespace dravelin::io
