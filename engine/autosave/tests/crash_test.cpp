// Crash recovery for real: a child program edits by commands and is killed
// with SIGKILL once it has reported an edit flushed; the scan offers its
// folder and the restore gives back the session after that edit or a later
// one, unsaved. A recording child leaves a take whose header is repaired.
// A folder another process holds with `flock` is neither listed nor
// deleted.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "audio_io/audio_io.hpp"
#include "audio_io/wav.hpp"
#include "autosave/autosave.hpp"
#include "autosave/recovery.hpp"
#include "autosave_test_support.hpp"
#include "crash_fixture.hpp"

namespace crash_test {

namespace fs = std::filesystem;
namespace as = dravelin::autosave;
using dravelin::autosave::testing::ChildProcess;
using dravelin::autosave::testing::files_below;
using dravelin::autosave::testing::read_whole;
using dravelin::autosave::testing::ScratchDir;
using dravelin::engine::Engine;

constexpr int kFlushedEdit = 12;

// Runs the child until it reports edit k flushed, then kills it.
void run_and_kill(const fs::path& root, bool take) {
  std::vector<std::string> args = {root.string(), std::to_string(kFlushedEdit)};
  if (take) args.push_back("take");
  ChildProcess child(DRAVELIN_AUTOSAVE_CRASH_CHILD, args);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.read_line(), "flushed " + std::to_string(kFlushedEdit));
  child.kill_now();
  const int status = child.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// The first edit from k on after which the replayed session equals the
// restored one, or 0.
int matching_edit(const dravelin::model::Session& restored) {
  Engine replay;
  replay.set_session(crash_fixture::initial_session());
  const auto want = crash_fixture::without_sources(restored);
  for (int i = 1; i <= kFlushedEdit + crash_fixture::kExtraEdits; ++i) {
    crash_fixture::apply_edit(replay, i);
    if (i >= kFlushedEdit && crash_fixture::without_sources(replay.session()) == want) return i;
  }
  return 0;
}

TEST(CrashRecovery, KilledMidEditRestoresTheFlushedWorkOrLater) {
  ScratchDir dir;
  const fs::path root = dir / "Autosave";
  run_and_kill(root, false);

  const auto entries = as::recover_autosave(root);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, crash_fixture::kSessionName);
  EXPECT_EQ(entries[0].origin, std::nullopt);
  EXPECT_FALSE(entries[0].has_recording);
  const auto files = files_below(root);

  Engine engine;
  auto problems = as::restore_autosave(engine, entries[0]);
  ASSERT_TRUE(problems.has_value()) << problems.error().message;
  EXPECT_TRUE(problems->empty());
  EXPECT_GE(matching_edit(engine.session()), kFlushedEdit);
  const auto original = crash_fixture::initial_session();
  ASSERT_EQ(engine.session().sources.size(), 1u);
  EXPECT_EQ(engine.session().source_audio.at(engine.session().sources[0].id)->channels,
            original.source_audio.begin()->second->channels);
  EXPECT_TRUE(engine.is_dirty());
  EXPECT_EQ(engine.path, std::nullopt);
  EXPECT_EQ(files_below(root), files);  // the restore leaves the folder as it was
}

TEST(CrashRecovery, KilledWhileRecordingRepairsTheTakeAndMakesItsClip) {
  AUTOSAVE_TOOL_OR_SKIP(soxi, "soxi");
  ScratchDir dir;
  const fs::path root = dir / "Autosave";
  run_and_kill(root, true);
  const fs::path take = crash_fixture::take_folder(root) / "Tone 1.wav";
  const auto header = *dravelin::audio_io::wav::float_header(crash_fixture::kTakeChannels, crash_fixture::kRate, 0);
  const std::uint64_t frames = (fs::file_size(take) - header.size()) / (crash_fixture::kTakeChannels * 4);
  ASSERT_GE(frames, kFlushedEdit * crash_fixture::kTakeFramesPerEdit);

  const auto entries = as::recover_autosave(root);
  ASSERT_EQ(entries.size(), 1u);  // the name folder the take lies in has no lock
  EXPECT_TRUE(entries[0].has_recording);
  Engine engine;
  auto problems = as::restore_autosave(engine, entries[0]);
  ASSERT_TRUE(problems.has_value()) << problems.error().message;
  EXPECT_TRUE(problems->empty());

  EXPECT_EQ(dravelin::tool_run::run_tool(*soxi, {"-s", take.string()}), std::to_string(frames) + "\n");
  const auto& s = engine.session();
  const auto& clips = s.tracks.front()->active()->clips;
  ASSERT_EQ(clips.size(), 2u);  // the tone and the take
  EXPECT_EQ(clips[1].start, 1000);
  EXPECT_EQ(std::uint64_t(clips[1].length), frames);
  const auto& audio = *s.source_audio.at(s.sources.back().id);
  ASSERT_EQ(audio.num_channels(), crash_fixture::kTakeChannels);
  for (std::size_t i = 0; i < frames; i += 97) EXPECT_EQ(audio.channels[1][i], crash_fixture::sample(1, i)) << i;
  EXPECT_TRUE(engine.is_dirty());
}

TEST(CrashRecovery, FolderHeldWithFlockIsNeitherListedNorDeleted) {
  AUTOSAVE_TOOL_OR_SKIP(flock, "flock");
  ScratchDir dir;
  const fs::path root = dir / "Autosave";
  const fs::path song = dir / "Song.dravel";
  dravelin::autosave::testing::write_whole(song, "{}");
  auto session = crash_fixture::initial_session();
  auto folder_of = [&](std::optional<std::string> origin) {
    as::AutosaveState state(root, std::make_shared<as::ErrorSlot::element_type>(), std::make_shared<as::ManualClock>());
    state.pending =
        as::request::Snapshot{origin, std::make_shared<const dravelin::model::Session>(session), std::nullopt};
    as::write_autosave(state);
    EXPECT_EQ(state.last_error, std::nullopt);
    const fs::path f = state.folder->path;
    state.give_up_folder(true);
    return f;
  };
  const fs::path held = folder_of(std::nullopt);
  session.name = "Touched";
  const fs::path touched = folder_of(song.string());
  // The origin changes after the autosave: the folder stays offered.
  timespec later[2] = {{4102444800, 0}, {4102444800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, song.c_str(), later, 0), 0);
  fs::create_directories(root / "Crash Test" / "Audio Files");
  const auto files = files_below(root);

  {
    ChildProcess holder(*flock, {(held / "lock").string(), "/bin/sh", "-c", "echo held; read line || true"});
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.read_line(), "held");
    const auto entries = as::recover_autosave(root);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, touched);
    EXPECT_EQ(entries[0].origin, song.string());
    holder.close_input();
    EXPECT_EQ(holder.wait(), 0);
  }
  EXPECT_EQ(files_below(root), files);
  EXPECT_EQ(as::recover_autosave(root).size(), 2u);  // released: offered now
  EXPECT_EQ(files_below(root), files);
}

}  // namespace crash_test
