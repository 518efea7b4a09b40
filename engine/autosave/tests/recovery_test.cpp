// Recovery: the start-up scan (which folders are offered, and that none is
// deleted), the take header test, the restore with its header repair and
// its problem texts, and the takes of a recording becoming clips.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio_io/audio_io.hpp"
#include "audio_io/wav.hpp"
#include "autosave/autosave.hpp"
#include "autosave/recovery.hpp"
#include "autosave_test_support.hpp"
#include "engine/engine.hpp"
#include "io/import.hpp"
#include "io/session_file.hpp"
#include "io/take_commit.hpp"

namespace recovery_test {

namespace fs = std::filesystem;
namespace as = dravelin::autosave;
namespace model = dravelin::model;
namespace wav = dravelin::audio_io::wav;
using dravelin::autosave::testing::files_below;
using dravelin::autosave::testing::read_whole;
using dravelin::autosave::testing::ScratchDir;
using dravelin::autosave::testing::write_whole;
using dravelin::engine::Engine;

// Both timestamps are set, access and modification, because the scan orders entries by the
// modification time of session.dravel and the tests must not depend on how fast the files were
// written. A failed ASSERT here leaves only this helper; the calling test goes on.
void set_mtime(const fs::path& p, std::int64_t secs, std::int64_t nanos = 0) {
  timespec times[2] = {{secs, nanos}, {secs, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A folder as the autosave leaves it, made by hand.
fs::path plant_folder(const fs::path& root, const std::string& name, bool lock, std::optional<std::string> session,
                      std::optional<std::string> origin = std::nullopt, bool recording = false) {
  // Each part is optional, so a test can leave out exactly the one that decides whether the scan
  // offers the folder. A lock file written here is only a file: no process holds it, so to the
  // scan the folder looks like one left by a crash.
  const fs::path f = root / name;
  fs::create_directories(f);
  if (lock) write_whole(f / "lock", "");
  if (session) write_whole(f / "session.dravel", *session);
  if (origin) write_whole(f / "origin", *origin);
  if (recording) write_whole(f / "recording.json", "{}");
  return f;
}

// Takes of unsaved sessions live in the "Audio Files" of a name folder
// beside the autosave folders. A discarded folder takes with it the takes
// that no other autosave folder (live or left by a crash) names; the takes
// of its own recording, which may still be written, stay.
TEST(AutosaveTakes, ADiscardedFolderTakesTheTakesNobodyElseNeeds) {
  ScratchDir dir;
  const fs::path root = dir.path() / "Autosave";
  const fs::path name_folder = root / "Untitled";
  const fs::path takes = name_folder / "Audio Files";
  fs::create_directories(takes);
  // The three files differ only in who names them: the session alone, the session and the planted
  // folder, or the running recording alone. Their content is never read as audio, so a word will
  // do.
  const fs::path only_ours = takes / "Audio 1.wav", shared = takes / "Audio 2.wav", recording = takes / "Audio 3.wav";
  for (const fs::path& p : {only_ours, shared, recording}) write_whole(p, "take");
  // A folder of an earlier run that a recovery may still bring back.
  plant_folder(root, "Untitled 1-1", true, R"({"sources":[{"path":")" + shared.string() + R"("}]})");

  // The session refers to its takes by path only and holds no samples for them. The take being
  // recorded is left out of the sources on purpose, so that only the recording below names it.
  model::Session s;
  for (const fs::path& p : {only_ours, shared}) {
    model::Source src;
    src.id = s.sources.size() + 1;
    src.name = p.stem().string();
    src.path = p.string();
    src.channels = 1;
    src.frames = 4;
    src.sample_rate = 48000;
    s.sources.push_back(src);
  }
  model::Recording running;
  running.takes.push_back({.track = 1, .path = recording.string(), .channels = 1});
  // The pass is run by hand: the snapshot is put into pending and write_autosave is called
  // directly, so the folder is complete when the call returns and no waiting is needed.
  as::AutosaveState state(root, std::make_shared<as::ErrorSlot::element_type>(), std::make_shared<as::ManualClock>());
  state.pending = as::request::Snapshot{std::nullopt, std::make_shared<const model::Session>(s), running};
  as::write_autosave(state);
  ASSERT_EQ(state.last_error, std::nullopt);
  // The path is copied before the folder is given up, because it is still needed afterwards to
  // look for what is left on disk.
  const fs::path folder = state.folder->path;
  // False discards the folder, where true, as in autosave_of, keeps it. The takes must be judged
  // against the other folders here: Audio 1 has no other user and goes, Audio 2 is still named by
  // "Untitled 1-1", and Audio 3 belongs to the recording.
  state.give_up_folder(false);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(only_ours));
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_TRUE(fs::exists(recording));

  // The last folder naming the shared take goes: so does the take.
  fs::remove(recording);
  // This discards by path, for a folder that no state in this process owns. Audio 3 had to be
  // removed first: with a file left in it the take folder would not be empty, and neither it nor
  // the name folder could be expected to vanish.
  as::discard_folder(root / "Untitled 1-1");
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_FALSE(fs::exists(takes)) << "the empty take folder stays behind";
  EXPECT_FALSE(fs::exists(name_folder)) << "the empty name folder stays behind";
}

// The names keep the order of the entries, so a comparison with a list checks the sorting as well
// as the selection.
std::vector<std::string> names_of(const std::vector<as::AutosaveEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// An autosave folder written by a real pass, released and kept, as a crash
// leaves it.
fs::path autosave_of(const fs::path& root, const model::Session& s, std::optional<std::string> origin = std::nullopt,
                     std::optional<model::Recording> recording = std::nullopt) {
  // The state lives only inside this function, so the caller is left with nothing but the folder
  // on disk, as a new run would be. The check below is an EXPECT because gtest's ASSERT cannot be
  // used in a function that returns a value.
  as::AutosaveState state(root, std::make_shared<as::ErrorSlot::element_type>(), std::make_shared<as::ManualClock>());
  state.pending =
      as::request::Snapshot{std::move(origin), std::make_shared<const model::Session>(s), std::move(recording)};
  as::write_autosave(state);
  EXPECT_EQ(state.last_error, std::nullopt);
  const fs::path folder = state.folder->path;
  // Giving the folder up releases its lock. Without that the scan would take it for one in use and
  // leave it out.
  state.give_up_folder(true);
  return folder;
}

// The samples climb from 0 to 0.49 and start again every 50 frames; frame 75, for example, is 25 /
// 100 = 0.25. Equal arguments give equal audio, so a test can compare restored samples with the
// ones it put in.
model::AudioBuffer mono(std::size_t frames, std::uint32_t rate = 48000) {
  model::AudioBuffer b;
  b.sample_rate = rate;
  b.channels.assign(1, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) b.channels[0][i] = float(i % 50) / 100.0f;
  return b;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A take file as the recorder leaves it: a header for no frames, then audio.
void plant_take(const fs::path& p, std::uint64_t channels, std::uint32_t rate, std::size_t audio_bytes) {
  // The audio is counted in bytes, not frames, so a take can end in the middle of a frame. The
  // bytes run through 0 to 6 rather than being constant, which makes audio that was shifted or
  // overwritten show up in a comparison.
  fs::create_directories(p.parent_path());
  auto header = *wav::float_header(channels, rate, 0);
  std::string bytes(header.begin(), header.end());
  for (std::size_t i = 0; i < audio_bytes; ++i) bytes += char(i % 7);
  write_whole(p, bytes);
}

// Three of the six folders are offered. The others each miss one condition: "taken" is locked,
// "Song" has no lock file and "starting" has no session. The stray file checks that the scan copes
// with an entry that is not a folder.
TEST(RecoveryScan, OffersEveryUnlockedFolderWithASessionAndDeletesNothing) {
  ScratchDir dir;
  const fs::path root = dir / "Autosave";
  const fs::path song = dir / "Song.dravel";
  write_whole(song, "{}");
  const fs::path older = plant_folder(root, "older", true, R"({"name":"Older"})");
  const fs::path newer = plant_folder(root, "newer", true, R"({"name":"Newer"})", song.string());
  const fs::path taken = plant_folder(root, "taken", true, R"({"name":"Taken"})");
  const fs::path no_lock = plant_folder(root, "Song", false, R"({"name":"Song"})");
  const fs::path no_session = plant_folder(root, "starting", true, std::nullopt);
  // The scan lists this folder although its session cannot be parsed. With no name to read from
  // it, the entry takes the folder's name, "odd name"; the bad content only matters when a restore
  // is tried.
  const fs::path not_json = plant_folder(root, "odd name", true, "not json", std::nullopt, true);
  write_whole(root / "stray file", "x");
  set_mtime(older / "session.dravel", 1000);
  set_mtime(not_json / "session.dravel", 2000);
  set_mtime(newer / "session.dravel", 3000);
  set_mtime(song, 4000);  // the origin was saved after the autosave: offered all the same

  // A flock belongs to the open file description, not to the process, so the scan's own open of
  // the same file conflicts with this one even within one process. LOCK_NB makes a failure show at
  // once instead of hanging the test. The descriptor must stay open until the scan is done, since
  // closing it drops the lock.
  const int held = ::open((taken / "lock").c_str(), O_WRONLY);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The listing is taken after the last setup step, so a difference later can only come from the
  // scan. It holds regular files only, which is why the folders themselves are checked separately
  // below.
  const auto before = files_below(root);
  const auto entries = as::recover_autosave(root);
  ::close(held);

  EXPECT_EQ(names_of(entries), (std::vector<std::string>{"Newer", "odd name", "Older"}));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].origin, song.string());
  EXPECT_EQ(entries[0].modified_secs, 3000);
  EXPECT_FALSE(entries[0].has_recording);
  EXPECT_TRUE(entries[1].has_recording);
  EXPECT_EQ(entries[2].origin, std::nullopt);
  EXPECT_EQ(files_below(root), before);
  for (const auto& f : {older, newer, taken, no_lock, no_session, not_json}) EXPECT_TRUE(fs::is_directory(f)) << f;
  // A root that does not exist, as before the first autosave, gives an empty list and not an
  // error.
  EXPECT_TRUE(as::recover_autosave(dir / "missing").empty());
}

// Both files carry the same second and differ only in nanoseconds, 2 against 9. A comparison by
// whole seconds would find a tie and could return either order.
TEST(RecoveryScan, NewestFirstByNanoseconds) {
  ScratchDir dir;
  const fs::path a = plant_folder(dir.path(), "a", true, R"({"name":"A"})");
  const fs::path b = plant_folder(dir.path(), "b", true, R"({"name":"B"})");
  set_mtime(a / "session.dravel", 5000, 2);
  set_mtime(b / "session.dravel", 5000, 9);
  EXPECT_EQ(names_of(as::recover_autosave(dir.path())), (std::vector<std::string>{"B", "A"}));
}

TEST(RecoveryTakeHeader, RecognisesOnlyTheRecordersHeader) {
  const auto expected = *wav::float_header(2, 48000, 0);
  // The header is copied for each change, so a case differs from the expected bytes in one place
  // only and cannot affect the next.
  auto with = [&](auto change) {
    auto b = expected;
    change(b);
    return b;
  };
  // Channels and rate equal those of the expected header, so only the sample format can make this
  // one fail.
  wav::HeaderParams int16;
  int16.channels = 2;
  int16.sample_rate = 48000;
  int16.bits = 16;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool recognised;
  };
  // The announced frame count and the RIFF or RF64 tag may differ, while channels, rate, format
  // and chunk tags must match. Offset 8 is where "WAVE" starts, after the four-byte tag and the
  // four-byte size. The data chunk's tag starts eight bytes before the end, as its tag and size
  // close the header.
  const std::vector<Case> cases = {
      {"the header itself", expected, true},
      {"announcing frames", *wav::float_header(2, 48000, 123), true},
      {"RF64", with([](auto& b) { std::copy_n("RF64", 4, b.begin()); }), true},
      {"one channel", *wav::float_header(1, 48000, 0), false},
      {"another rate", *wav::float_header(2, 44100, 0), false},
      {"16-bit", *wav::write_header(int16), false},
      {"not RIFF", with([](auto& b) { b[0] = 'X'; }), false},
      {"not WAVE", with([](auto& b) { b[8] = 'X'; }), false},
      {"no data chunk", with([](auto& b) { b[b.size() - 8] = 'X'; }), false},
      {"cut short", std::vector<std::uint8_t>(expected.begin(), expected.begin() + 20), false},
  };
  for (const auto& c : cases) EXPECT_EQ(as::is_recorded_take_header(c.bytes, expected), c.recognised) << c.what;
}

TEST(RecoveryRestore, NeverSavedSessionComesBackUnsaved) {
  ScratchDir dir;
  model::Session s = dravelin::io::new_blank_session("Sketch", 48000);
  const auto src = *dravelin::io::add_audio_source(s, "hum", mono(2000), std::nullopt, model::FileFormat::Wav);
  s.comments = "work in progress";
  const fs::path folder = autosave_of(dir / "Autosave", s);
  const auto entries = as::recover_autosave(dir / "Autosave");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Sketch");

  Engine engine;
  auto problems = as::restore_autosave(engine, entries[0]);
  ASSERT_TRUE(problems.has_value()) << problems.error().message;
  EXPECT_TRUE(problems->empty());
  EXPECT_EQ(engine.session().comments, "work in progress");
  // The samples are compared, not just the source entry: this audio was only ever in memory, so
  // the autosave folder is the only place it can have come back from.
  EXPECT_EQ(engine.session().source_audio.at(src)->channels, s.source_audio.at(src)->channels);
  EXPECT_TRUE(engine.session().sources[0].unsaved);
  EXPECT_TRUE(engine.is_dirty());
  EXPECT_EQ(engine.path, std::nullopt);
  // The restored session is the starting point and not an edit, so there is nothing to undo even
  // though the session counts as dirty.
  EXPECT_TRUE(engine.undo_stack().empty());
  EXPECT_TRUE(fs::exists(folder / "session.dravel"));  // left for the user to discard
}

TEST(RecoveryRestore, SavedSessionGetsRelativePathsAndReportsMissingAudio) {
  ScratchDir dir;
  Engine saved;
  {
    model::Session s;
    (void)dravelin::io::add_audio_source(s, "kick", mono(300), std::nullopt, model::FileFormat::Wav);
    (void)dravelin::io::add_audio_source(s, "snare", mono(200), std::nullopt, model::FileFormat::Wav);
    saved.set_session(std::move(s));
  }
  const std::string song = (dir / "song/Song.dravel").string();
  ASSERT_TRUE(dravelin::io::save_session(saved, song).has_value());
  // The edit is made on a copy, which the autosave then gets with the song's path as its origin.
  // The comment is thus in the autosave but not in the saved file.
  model::Session edited = saved.session();
  edited.comments = "edited";
  autosave_of(dir / "Autosave", edited, song);
  // The file goes only after the autosave is written, so the autosave still names it. A missing
  // source does not fail the restore: it comes back as a full path in the problem list while the
  // rest of the session opens.
  fs::remove(dir / "song/Audio Files/snare.wav");

  const auto entries = as::recover_autosave(dir / "Autosave");
  ASSERT_EQ(entries.size(), 1u);
  Engine engine;
  auto problems = as::restore_autosave(engine, entries[0]);
  ASSERT_TRUE(problems.has_value()) << problems.error().message;
  EXPECT_EQ(*problems, (std::vector<std::string>{(dir / "song/Audio Files/snare.wav").string()}));
  EXPECT_EQ(engine.session().sources[0].path, "Audio Files/kick.wav");
  EXPECT_EQ(engine.path, song);
  EXPECT_TRUE(engine.is_dirty());
}

TEST(RecoveryRestore, NotASessionLeavesTheEngineAlone) {
  ScratchDir dir;
  plant_folder(dir.path(), "broken", true, "garbage");
  Engine engine;
  engine.set_session(dravelin::io::new_blank_session("Mine", 48000));
  const auto entries = as::recover_autosave(dir.path());
  // The scan still offers the folder, because it asks for a session file and not for a readable
  // one. The error comes from the restore, which must find it before it replaces the session in
  // the engine.
  ASSERT_EQ(entries.size(), 1u);
  auto restored = as::restore_autosave(engine, entries[0]);
  ASSERT_FALSE(restored.has_value());
  EXPECT_TRUE(restored.error().message.starts_with("not a Dravelin session: ")) << restored.error().message;
  EXPECT_EQ(engine.session().name, "Mine");
}

// A never-saved session "Rec" with a track recording into the folder such a
// session records into.
struct RecordingCase {
  // The order of these members matters: root is built from dir, takes from root and track from
  // session, and members are initialised as declared. The scratch folder, being first, is also
  // destroyed last.
  ScratchDir dir;
  fs::path root = dir / "Autosave";
  fs::path takes = root / "Rec" / "Audio Files";
  model::Session session = dravelin::io::new_blank_session("Rec", 48000);
  std::uint64_t track = *session.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, "Guitar");

  // Runs the whole path for the given takes: an autosave that names them in its recording, the
  // scan, then the restore, whose problems it returns. An empty result can also mean that nothing
  // was restored, but then an EXPECT has already failed the test. The parameter hides the member
  // of the same name.
  std::vector<std::string> restore(Engine& engine, const std::vector<model::Take>& takes) {
    model::Recording rec;
    rec.start = 500;
    rec.rate = 48000;
    rec.takes = takes;
    autosave_of(root, session, std::nullopt, rec);
    const auto entries = as::recover_autosave(root);
    EXPECT_EQ(entries.size(), 1u);
    if (entries.empty()) return {};
    EXPECT_TRUE(entries[0].has_recording);
    auto problems = as::restore_autosave(engine, entries[0]);
    EXPECT_TRUE(problems.has_value());
    return problems ? *problems : std::vector<std::string>{};
  }
};

TEST(RecoveryTakes, HeaderRepairedToTheWholeFramesOnDisk) {
  // A stereo float frame takes 2 * 4 = 8 bytes. 1000 bytes are exactly 125 frames; 1004 are 125
  // and a half, so the header must round down to 125 and the last four bytes belong to no frame.
  for (const std::size_t audio_bytes : {1000u, 1004u}) {
    RecordingCase rc;
    const fs::path take = rc.takes / "Guitar 1.wav";
    plant_take(take, 2, 48000, audio_bytes);
    const std::string before = read_whole(take);
    Engine engine;
    EXPECT_TRUE(rc.restore(engine, {{rc.track, take.string(), 2}}).empty());

    const std::string after = read_whole(take);
    const auto header = *wav::float_header(2, 48000, 125);
    // An equal size shows that the header was rewritten in place: nothing was inserted, and the
    // incomplete frame was not cut off.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, header.size()), std::string(header.begin(), header.end())) << audio_bytes;
    EXPECT_EQ(after.substr(header.size()), before.substr(header.size()));  // trailing bytes stay
    const model::Track* t = engine.session().track_by_id(rc.track);
    ASSERT_EQ(t->active()->clips.size(), 1u);
    EXPECT_EQ(t->active()->clips[0].start, 500);
    EXPECT_EQ(t->active()->clips[0].length, 125);
    EXPECT_EQ(engine.session().sources.back().name, "Guitar 1");
    // The take already lies on disk as a file and is used from there, unlike audio that exists
    // only in memory.
    EXPECT_FALSE(engine.session().sources.back().unsaved);
    // Unlike a plain restore, this one leaves an undo step: the clips are added as if the
    // recording had just ended, so the user can take them back.
    EXPECT_EQ(dravelin::engine::history::labels(engine.undo_stack()), (std::vector<std::string>{"Record"}));
    EXPECT_TRUE(engine.is_dirty());
  }
}

// Of the eight takes handed over, five are reported, two are dropped silently and one becomes a
// clip. One bad take must not keep the others from being restored.
TEST(RecoveryTakes, UnsuitableTakesAreReportedAndLeftUntouched) {
  RecordingCase rc;
  const fs::path good = rc.takes / "good.wav";
  plant_take(good, 2, 48000, 80);
  const fs::path link = rc.takes / "link.wav";
  fs::create_symlink(good, link);
  const fs::path outside = rc.dir / "elsewhere" / "take.wav";
  // This file has a proper take header and differs from the good one only in its place, beside the
  // autosave root and not below it. Repairing writes into the file, so the place has to be checked
  // first.
  plant_take(outside, 2, 48000, 80);
  const fs::path mono_take = rc.takes / "mono.wav";
  plant_take(mono_take, 1, 48000, 80);
  const fs::path empty = rc.takes / "empty.wav";
  plant_take(empty, 2, 48000, 4);  // less than one frame: dropped silently
  const fs::path missing = rc.takes / "missing.wav";
  // A take the session already holds as a source is dropped without a word.
  const fs::path known = rc.takes / "known.wav";
  {
    dravelin::audio_io::EncodeOptions o;
    o.bit_depth = dravelin::audio_io::BitDepth::Float32;
    const auto bytes = *dravelin::audio_io::encode(mono(64), o);
    write_whole(known, std::string(bytes.begin(), bytes.end()));
    rc.session.sources.push_back(model::Source{
        .id = 77, .name = "known", .path = known.string(), .channels = 1, .frames = 64, .sample_rate = 48000});
  }
  const std::string outside_bytes = read_whole(outside);
  const std::string mono_bytes = read_whole(mono_take);

  Engine engine;
  // The problems come back in the order of this list. good.wav appears twice: with 0 channels no
  // header can be built for it, and with 2 it is accepted, its 80 bytes giving the 10 frames
  // checked at the end.
  const auto problems = rc.restore(engine, {{rc.track, link.string(), 2},
                                            {rc.track, outside.string(), 2},
                                            {rc.track, mono_take.string(), 2},
                                            {rc.track, missing.string(), 2},
                                            {rc.track, good.string(), 0},
                                            {rc.track, empty.string(), 2},
                                            {rc.track, known.string(), 1},
                                            {rc.track, good.string(), 2}});
  EXPECT_EQ(problems, (std::vector<std::string>{
                          link.string() + ": not a regular file",
                          outside.string() + ": not in a folder Dravelin records into",
                          mono_take.string() + ": not a take Dravelin recorded",
                          missing.string() + ": No such file or directory",
                          good.string() + ": a WAV needs channels and a sample rate",
                      }));
  EXPECT_EQ(read_whole(outside), outside_bytes);
  EXPECT_EQ(read_whole(mono_take), mono_bytes);
  const model::Track* t = engine.session().track_by_id(rc.track);
  ASSERT_EQ(t->active()->clips.size(), 1u);
  EXPECT_EQ(t->active()->clips[0].length, 10);
}

// Takes into the session, at a rate of 1000 so that seconds are small.
struct TakeCommitCase {
  // At this rate a frame is a millisecond. The test keeps the track's id and not a pointer, since
  // the session is moved into the engine and the track is looked up there again.
  ScratchDir dir;
  Engine engine;
  std::uint64_t track = 0;
  TakeCommitCase() {
    model::Session s = dravelin::io::new_blank_session("Loops", 1000);
    track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "Guitar");
    engine.set_session(std::move(s));
  }
  // The file name comes from the frame count alone, so two takes of equal length in one case would
  // overwrite each other. Unlike a planted take, this file is encoded whole and its header
  // announces the real length.
  std::string take(std::size_t frames, std::uint32_t rate = 1000) {
    dravelin::audio_io::EncodeOptions o;
    o.bit_depth = dravelin::audio_io::BitDepth::Float32;
    const auto bytes = *dravelin::audio_io::encode(mono(frames, rate), o);
    const fs::path p = dir / ("take" + std::to_string(frames) + ".wav");
    write_whole(p, std::string(bytes.begin(), bytes.end()));
    return p.string();
  }
  // (playlist name, clip start, offset, length) of every playlist's clips.
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> layout() const {
    // A playlist without clips adds no row. The offset is read as audio content, and std::get
    // throws if a clip holds anything else.
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> out;
    for (const auto& p : engine.session().track_by_id(track)->playlists)
      for (const auto& c : p.clips)
        out.emplace_back(p.name, c.start, std::get<model::content::Audio>(c.content).offset, c.length);
    return out;
  }
};

TEST(TakeCommit, LoopPassesGoOnPlaylistsOfTheirOwn) {
  using Layout = std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>>;
  {
    TakeCommitCase tc;
    // The take is cut every 4000 frames: 0 to 4000, 4000 to 8000, and 8000 to 10000 as a short
    // last pass. The three clips start at 2000 alike and differ in their offset into the one file.
    // The last pass ends up on the active playlist, index 2.
    model::Recording rec{.start = 2000, .pass = 4000, .rate = 1000};
    const auto ids = dravelin::io::commit_recording(tc.engine, rec, {{tc.track, tc.take(10000)}});
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(tc.layout(),
              (Layout{{"Guitar", 2000, 0, 4000}, {"Guitar.02", 2000, 4000, 4000}, {"Guitar.03", 2000, 8000, 2000}}));
    EXPECT_EQ(tc.engine.session().track_by_id(tc.track)->active_playlist, 2u);
  }
  {
    TakeCommitCase tc;
    // 8400 frames are two passes and 400 frames over. That remainder gets no playlist, whereas the
    // 2000 frames left over above did.
    model::Recording rec{.start = 0, .pass = 4000, .rate = 1000};
    (void)dravelin::io::commit_recording(tc.engine, rec, {{tc.track, tc.take(8400)}});
    EXPECT_EQ(tc.layout(), (Layout{{"Guitar", 0, 0, 4000}, {"Guitar.02", 0, 4000, 4000}}));
  }
}

TEST(TakeCommit, PunchRateAndUnreadableTakes) {
  TakeCommitCase tc;
  {
    // The selection is wider than the punch range and set on the same track, so the expected clip
    // shows that the punch range decides and not the selection.
    auto& s = tc.engine.session_mut();
    s.edit.selected_tracks = {tc.track};
    s.edit.selection = {100, 900};
  }
  model::Recording rec{.start = 0, .punch = model::Range{300, 700}, .rate = 1000};
  // The take starts at 0, so the punch from 300 to 700 gives a clip at 300 with offset 300 and
  // length 400. The second take has no file and the third names a track the session lacks; neither
  // yields an id or stops the first.
  const auto ids = dravelin::io::commit_recording(
      tc.engine, rec,
      {{tc.track, tc.take(1000)}, {tc.track, (tc.dir / "nothing.wav").string()}, {12345, tc.take(999)}});
  ASSERT_EQ(ids.size(), 1u);
  using Layout = std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>>;
  EXPECT_EQ(tc.layout(), (Layout{{"Guitar", 300, 300, 400}}));
  ASSERT_FALSE(tc.engine.notices().empty());
  EXPECT_TRUE(tc.engine.notices().back().starts_with((tc.dir / "nothing.wav").string())) << tc.engine.notices().back();

  // A take at another rate is converted and stays unsaved.
  TakeCommitCase other;
  (void)dravelin::io::add_takes(other.engine, 0, {{other.track, other.take(2000, 2000)}}, std::nullopt);
  // 2000 frames at a rate of 2000 last one second, which is 1000 frames at the session's rate.
  EXPECT_EQ(other.layout(), (Layout{{"Guitar", 0, 0, 1000}}));
  EXPECT_TRUE(other.engine.session().sources.back().unsaved);
}

}  // namespace recovery_test
