// The autosave thread and its write passes: pacing on a manual clock, the
// folder's files, audio written once per buffer, the recording record, the
// release of a folder and the lock on it.

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "audio_io/audio_io.hpp"
#include "autosave/autosave.hpp"
#include "common/interrupt_cleanup.hpp"
#include "common/log.hpp"
#include "autosave_test_support.hpp"
#include "io/import.hpp"
#include "io/session_file.hpp"

namespace autosave_test {

namespace fs = std::filesystem;
namespace as = dravelin::autosave;
namespace model = dravelin::model;
using dravelin::autosave::testing::files_below;
using dravelin::autosave::testing::read_whole;
using dravelin::autosave::testing::ScratchDir;

model::AudioBuffer ramp(std::size_t frames, float step) {
  model::AudioBuffer b;
  b.sample_rate = 48000;
  b.channels.assign(1, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) b.channels[0][i] = float(i % 100) * step;
  return b;
}

// A session with its comments as a marker of which snapshot it is.
as::SharedSession marked(std::string comments, model::Session s = {}) {
  s.comments = std::move(comments);
  return std::make_shared<const model::Session>(std::move(s));
}

// The defaults describe a session that was never saved and is not recording.
as::request::Snapshot snapshot(as::SharedSession s, std::optional<std::string> origin = std::nullopt,
                               std::optional<model::Recording> recording = std::nullopt) {
  return as::request::Snapshot{std::move(origin), std::move(s), std::move(recording)};
}

// The one autosave folder under the root.
fs::path only_folder(const fs::path& root) {
  // A function that returns a value cannot use ASSERT, so the count is only expected, and an empty
  // path stands in when nothing was found.
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(root)) found.push_back(e.path());
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? fs::path() : found.front();
}

nlohmann::json saved_doc(const fs::path& folder) {
  return nlohmann::json::parse(read_whole(folder / as::kSessionFile));
}

// Whether another open of the lock file could take the lock now.
bool lock_is_free(const fs::path& lock) {
  // flock ties a lock to the open file description, so this second open conflicts with the holder
  // even inside the same process. A lock won here goes away with the close; a missing file counts
  // as not free.
  const int fd = ::open(lock.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Builds the state without a thread, so a test sets pending and calls write_autosave itself, in
// its own order.
as::AutosaveState fresh_state(const fs::path& root) {
  return as::AutosaveState(root, std::make_shared<as::ErrorSlot::element_type>(), std::make_shared<as::ManualClock>());
}

// The manual clock makes the pacing exact: time moves only by advance, and settle comes before
// each look at the disk because the passes run on the autosave thread.
TEST(AutosavePacing, FirstSnapshotAtOnceThenTheNewestOncePerSecond) {
  ScratchDir dir;
  auto clock = std::make_shared<as::ManualClock>();
  auto handle = as::start_autosave(dir.path(), clock);
  handle.send(snapshot(marked("first")));
  clock->settle();
  const fs::path folder = only_folder(dir.path());
  EXPECT_EQ(saved_doc(folder)["comments"], "first");

  // Ten snapshots within 100 ms after that pass: nothing is written before
  // the second is over, then the last one alone.
  clock->advance(std::chrono::milliseconds(50));
  for (int i = 1; i <= 10; ++i) {
    handle.send(snapshot(marked("s" + std::to_string(i))));
    clock->advance(std::chrono::milliseconds(5));
  }
  clock->settle();
  EXPECT_EQ(saved_doc(folder)["comments"], "first");
  clock->advance(std::chrono::milliseconds(899));  // 999 ms since the pass began
  clock->settle();
  EXPECT_EQ(saved_doc(folder)["comments"], "first");
  // 50 + 10 × 5 + 899 + 1 = 1000 ms since the first pass began, the first moment at which the next
  // one is due. It writes s10 into the same folder as before.
  clock->advance(std::chrono::milliseconds(1));
  clock->settle();
  EXPECT_EQ(saved_doc(folder)["comments"], "s10");
  EXPECT_EQ(only_folder(dir.path()), folder);
}

TEST(AutosavePacing, WaitTimes) {
  ScratchDir dir;
  auto state = fresh_state(dir.path());
  const auto t0 = as::Clock::time_point{} + std::chrono::seconds(10);
  EXPECT_EQ(as::wait_time(state, t0), std::nullopt);  // nothing pending
  // A pending snapshot with no earlier pass is due at once, which is why the first one does not
  // wait out a second.
  state.pending = snapshot(marked("x"));
  EXPECT_EQ(as::wait_time(state, t0), as::Clock::duration::zero());  // no pass yet
  // The wait is what remains of one second: 1000 - 300 = 700 ms. At 5 s past the last write it is
  // zero rather than negative.
  state.last_write = t0;
  EXPECT_EQ(as::wait_time(state, t0 + std::chrono::milliseconds(300)), std::chrono::milliseconds(700));
  EXPECT_EQ(as::wait_time(state, t0 + std::chrono::seconds(5)), as::Clock::duration::zero());
}

TEST(AutosaveFlush, WritesAtOnceAndAgainWithNothingPending) {
  ScratchDir dir;
  auto clock = std::make_shared<as::ManualClock>();
  auto handle = as::start_autosave(dir.path(), clock);
  handle.send(snapshot(marked("one")));
  handle.send(snapshot(marked("two")));
  // The clock has not moved since the sends, so only the flush can have brought "two" to disk
  // within the same second. A second flush with nothing pending must still succeed.
  ASSERT_TRUE(as::flush_autosave(handle).has_value());
  EXPECT_EQ(saved_doc(only_folder(dir.path()))["comments"], "two");
  EXPECT_TRUE(as::flush_autosave(handle).has_value());
}

TEST(AutosaveFlush, ReportsAFailureOnceAndEmptiesTheSlot) {
  ScratchDir dir;
  // The autosave root is a regular file, so making a folder below it fails with "Not a directory",
  // whatever rights the test runs with.
  const fs::path root = dir / "not a folder";
  dravelin::autosave::testing::write_whole(root, "x");
  auto handle = as::start_autosave(root, std::make_shared<as::ManualClock>());
  handle.send(snapshot(marked("one")));
  auto flushed = as::flush_autosave(handle);
  ASSERT_FALSE(flushed.has_value());
  // The session has no name, so its folder starts with "Untitled "; the rest of the folder name
  // varies and is left unchecked.
  EXPECT_TRUE(flushed.error().starts_with((root / "Untitled ").string())) << flushed.error();
  EXPECT_TRUE(flushed.error().ends_with(": Not a directory")) << flushed.error();
  // The flush has handed the error to its caller, so the slot must be empty, or the same failure
  // would be shown twice. The slot is a mutex paired with an optional text.
  std::lock_guard g(handle.error_slot()->first);
  EXPECT_EQ(handle.error_slot()->second, std::nullopt);
}

// The thread each autosave warning was logged on.
std::mutex g_autosave_log_mutex;
std::vector<std::string> g_autosave_log_threads;
// Runs on the thread that logs, so thread_name() here is the name the warning carries. Other
// targets are ignored, and the mutex guards the list because the test thread reads it.
void record_autosave_log_thread(dravelin::log::Level, std::string_view target, std::string_view) {
  if (target != as::kLogTarget) return;
  std::lock_guard g(g_autosave_log_mutex);
  g_autosave_log_threads.emplace_back(dravelin::log::thread_name());
}

TEST(AutosaveFlush, TheWarningOfAFailedPassCarriesTheThreadsName) {
  ScratchDir dir;
  const fs::path root = dir / "not a folder";
  dravelin::autosave::testing::write_whole(root, "x");
  g_autosave_log_threads.clear();
  dravelin::log::set_sink(&record_autosave_log_thread);
  {
    // The handle lives in an inner block so that it is gone before the sink is taken away.
    auto handle = as::start_autosave(root, std::make_shared<as::ManualClock>());
    handle.send(snapshot(marked("one")));
    EXPECT_FALSE(as::flush_autosave(handle).has_value());
  }
  dravelin::log::set_sink(nullptr);
  std::lock_guard g(g_autosave_log_mutex);
  // Without this check the loop below would pass even if no warning had been logged.
  ASSERT_FALSE(g_autosave_log_threads.empty());
  for (const std::string& name : g_autosave_log_threads) EXPECT_EQ(name, as::kThreadName);
}

TEST(AutosaveFlush, AStoppedThreadTurnsSendAndFlushIntoAFailure) {
  // A handle put together by hand, with a closed channel and no running thread, gives the stopped
  // state directly instead of having to make a real thread fail.
  auto channel = std::make_shared<as::RequestChannel>(std::make_shared<as::ManualClock>());
  channel->close_receiving();
  as::AutosaveHandle handle(channel, std::make_shared<as::ErrorSlot::element_type>(), std::thread());
  handle.send(snapshot(marked("lost")));
  {
    std::lock_guard g(handle.error_slot()->first);
    EXPECT_EQ(handle.error_slot()->second, "the autosave thread stopped");
  }
  // send returns nothing, so it can report the failure only through the slot; flush returns the
  // same text and leaves the slot empty.
  auto flushed = as::flush_autosave(handle);
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), "the autosave thread stopped");
  std::lock_guard g(handle.error_slot()->first);
  EXPECT_EQ(handle.error_slot()->second, std::nullopt);
}

TEST(AutosavePass, NeverSavedSessionKeepsItsAudioInTheFolder) {
  ScratchDir dir;
  auto state = fresh_state(dir.path());
  model::Session s;
  // The slash here and the colon in "Lead: Vox" cannot stay in file names; both show up as "_" on
  // disk, while the number at the end of each audio file keeps names apart.
  s.name = "My/Song";
  const auto a =
      *dravelin::io::add_audio_source(s, "Lead: Vox", ramp(1000, 0.001f), std::nullopt, model::FileFormat::Wav);
  const auto b = *dravelin::io::add_audio_source(s, "Bass", ramp(500, 0.002f), std::nullopt, model::FileFormat::Wav);
  // With neither audio to write nor an origin to resolve against, this source must keep its path
  // as it is, which the check on sources[2] confirms.
  s.sources.push_back(model::Source{.id = 99, .name = "gone", .path = "Audio Files/gone.wav"});  // no audio, no origin
  state.pending = snapshot(std::make_shared<const model::Session>(s));
  as::write_autosave(state);
  ASSERT_EQ(state.last_error, std::nullopt);

  const fs::path folder = state.folder->path;
  EXPECT_TRUE(folder.filename().string().starts_with("My_Song ")) << folder;
  EXPECT_EQ(read_whole(folder / as::kOriginFile), "");
  EXPECT_EQ(files_below(folder), (std::vector<std::string>{"Audio Files/Bass 2.wav", "Audio Files/Lead_ Vox 1.wav",
                                                           "lock", "origin", "session.dravel"}));
  const auto doc = saved_doc(folder);
  EXPECT_EQ(doc["sources"][0]["path"], (folder / "Audio Files/Lead_ Vox 1.wav").string());
  EXPECT_EQ(doc["sources"][0]["unsaved"], true);
  EXPECT_EQ(doc["sources"][2]["path"], "Audio Files/gone.wav");
  auto bytes = read_whole(folder / "Audio Files/Bass 2.wav");
  // The written file is decoded and compared sample for sample, so the stored format must hold the
  // floats without loss.
  auto decoded =
      dravelin::audio_io::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->buffer.channels, s.source_audio.at(b)->to_buffer().channels);
  // The counter adds up over all passes on this state: 2 here, still 2 after a pass with unchanged
  // buffers, and 3 once a buffer is replaced.
  EXPECT_EQ(state.audio_files_written, 2u);

  // Unchanged buffers: no audio written again. A deleted source's file goes
  // at the end of the next pass.
  s.comments = "again";
  // Earlier snapshots hold their own copy of the session, so editing s does not alter what was
  // already handed over.
  std::erase_if(s.sources, [&](const model::Source& src) { return src.id == a; });
  s.source_audio.erase(a);
  state.pending = snapshot(std::make_shared<const model::Session>(s));
  as::write_autosave(state);
  EXPECT_EQ(state.audio_files_written, 2u);
  EXPECT_EQ(files_below(folder / "Audio Files"), (std::vector<std::string>{"Bass 2.wav"}));

  // A new buffer for a source is written under the next number.
  s.source_audio[b] = model::share_audio(ramp(400, 0.003f));
  state.pending = snapshot(std::make_shared<const model::Session>(s));
  as::write_autosave(state);
  EXPECT_EQ(state.audio_files_written, 3u);
  // The first source was erased above, so the bass is now at index 0.
  EXPECT_EQ(saved_doc(folder)["sources"][0]["path"], (folder / "Audio Files/Bass 3.wav").string());
}

TEST(AutosavePass, SavedSessionPointsAtItsFilesByAbsolutePaths) {
  ScratchDir dir;
  const fs::path song = dir / "song";
  dravelin::engine::Engine engine;
  {
    model::Session s;
    (void)dravelin::io::add_audio_source(s, "drums", ramp(300, 0.001f), std::nullopt, model::FileFormat::Wav);
    engine.set_session(std::move(s));
  }
  // Saving first puts the audio beside the session file, and engine.path then serves as the
  // snapshot's origin.
  ASSERT_TRUE(dravelin::io::save_session(engine, (song / "Song.dravel").string()).has_value());
  auto state = fresh_state(dir / "Autosave");
  model::Session s = engine.session();
  s.comments = "edited";
  state.pending = snapshot(std::make_shared<const model::Session>(s), engine.path);
  as::write_autosave(state);
  ASSERT_EQ(state.last_error, std::nullopt);
  // The audio already has a file, so the autosave refers to it by absolute path: no audio is
  // written and not even the empty folder is made.
  EXPECT_EQ(state.audio_files_written, 0u);
  EXPECT_EQ(read_whole(state.folder->path / as::kOriginFile), (song / "Song.dravel").string());
  EXPECT_EQ(saved_doc(state.folder->path)["sources"][0]["path"], (song / "Audio Files/drums.wav").string());
  EXPECT_FALSE(fs::exists(state.folder->path / "Audio Files"));
}

TEST(AutosavePass, RecordingRecordWhileRecordingOnly) {
  ScratchDir dir;
  auto state = fresh_state(dir.path());
  model::Recording rec;
  rec.start = 96000;
  rec.rate = 48000;
  rec.takes.push_back({3, "/x/Audio Files/Tone 1.wav", 2});
  state.pending = snapshot(marked("r"), std::nullopt, rec);
  as::write_autosave(state);
  const fs::path folder = state.folder->path;
  // Compared as whole text, which pins the key order and the null written for each unset member,
  // not just the values.
  EXPECT_EQ(
      read_whole(folder / as::kRecordingFile),
      R"({"start":96000,"pass":null,"punch":null,"rate":48000,"takes":[{"track":3,"path":"/x/Audio Files/Tone 1.wav","channels":2}]})");
  // A snapshot without a recording must remove the old record; otherwise a later recovery would
  // take finished takes for unfinished ones.
  state.pending = snapshot(marked("done"));
  as::write_autosave(state);
  EXPECT_FALSE(fs::exists(folder / as::kRecordingFile));

  // The byte 0xff occurs in no valid UTF-8 text, so this path cannot go into JSON. The pass must
  // fail without leaving a record, and the error must appear both in the state and in the shared
  // slot.
  rec.takes[0].path = "/x/bad\xff.wav";
  state.pending = snapshot(marked("bad"), std::nullopt, rec);
  as::write_autosave(state);
  EXPECT_EQ(state.last_error, "path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(folder / as::kRecordingFile));
  std::lock_guard g(state.error_slot->first);
  EXPECT_EQ(state.error_slot->second, "path contains invalid UTF-8 characters");
}

TEST(AutosaveRelease, DeleteOrKeepTheFolder) {
  ScratchDir dir;
  auto clock = std::make_shared<as::ManualClock>();
  auto handle = as::start_autosave(dir.path(), clock);
  handle.send(snapshot(marked("a")));
  ASSERT_TRUE(as::flush_autosave(handle).has_value());
  const fs::path first = only_folder(dir.path());
  EXPECT_FALSE(lock_is_free(first / as::kLockFile));  // held while current

  // Release{false} deletes the current folder, so the next snapshot has to start a new one under a
  // different name.
  handle.send(as::request::Release{false});
  handle.send(snapshot(marked("b")));
  ASSERT_TRUE(as::flush_autosave(handle).has_value());
  EXPECT_FALSE(fs::exists(first));
  const fs::path second = only_folder(dir.path());
  EXPECT_NE(second, first);

  // Keep: the pending snapshot is written first, the folder stays unlocked.
  handle.send(snapshot(marked("c")));
  handle.send(as::request::Release{true});
  ASSERT_TRUE(as::flush_autosave(handle).has_value());
  // Nothing flushed "c" before the release, so finding it on disk shows that the release itself
  // wrote the pending snapshot.
  EXPECT_EQ(saved_doc(second)["comments"], "c");
  EXPECT_TRUE(lock_is_free(second / as::kLockFile));
}

TEST(AutosaveNames, FolderNameAndTemporarySiblings) {
  EXPECT_EQ(as::autosave_folder_name("Song", 1700000000123, 42), "Song 1700000000123-42");
  ScratchDir dir;
  ASSERT_TRUE(as::write_autosave_file(dir / "origin", "abc").has_value());
  EXPECT_EQ(read_whole(dir / "origin"), "abc");
  EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"origin"}));
  // The temporary name replaces the extension, so session.dravel goes through session.tmp, and
  // origin, which has none, through origin.tmp. The error names the file asked for, not the
  // temporary one.
  fs::create_directory(dir / "session.tmp");  // the temporary name is taken by a folder
  auto failed = as::write_autosave_file(dir / "session.dravel", "{}");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (dir / "session.dravel").string() + ": Is a directory");
}

// A crash while an autosave file is being written removes its temporary
// sibling and leaves the file written before. The write is held in
// progress by a FIFO under the temporary name that nobody reads.
TEST(AutosaveNames, ACrashDuringAWriteRemovesTheTemporarySibling) {
  ScratchDir dir;
  ASSERT_TRUE(as::write_autosave_file(dir / "origin", "older").has_value());
  const fs::path temporary = dir / "origin.tmp";
  // Opening a FIFO for writing blocks until a reader opens it, which lets the child know exactly
  // when the write is under way.
  ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The crash is deliberate, so the child turns off core dumps and sends its error output to
    // /dev/null.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);
    ::signal(SIGSEGV, SIG_DFL);
    dravelin::interrupt_cleanup::install_fatal_handlers();
    // 1 << 20 is 1048576 bytes, more than a pipe holds by default, so the writer stays blocked
    // with its temporary file in place. It is detached because it never finishes; the child dies
    // instead.
    std::thread([&] { (void)as::write_autosave_file(dir / "origin", std::string(1 << 20, 'x')); }).detach();
    // The open returns once the writer has opened the FIFO: its write has
    // begun (and stops when the FIFO is full).
    if (::open(temporary.c_str(), O_RDONLY) < 0) ::_exit(3);
    ::raise(SIGSEGV);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child must die by the signal. A normal exit points to the step that went wrong: 3 if the
  // FIFO could not be opened, 5 if raise returned.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  // symlink_status examines the directory entry itself, without following a link, so any leftover
  // under that name fails the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  EXPECT_EQ(read_whole(dir / "origin"), "older");
}

}  // namespace autosave_test
