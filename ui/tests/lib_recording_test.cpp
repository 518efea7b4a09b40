// Takes from start to finish on a fake input: where the take starts, the
// punch range, the transport it starts, and what the status line reports
// once the takes are clips.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "stub_player.hpp"
#include "temp_dir.hpp"
#include "audio_io/audio_io.hpp"
#include "ui/lib/app.hpp"
#include "uitk/testing.hpp"

namespace lib_recording_test {

using dravelin::ui::App;
using json = nlohmann::json;
namespace fs = std::filesystem;

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("lib-recording-test") {}
};

// An input that "records" a fixed number of frames of a tone into each
// take file when stopped.
class FakeInput final : public dravelin::ui::AudioInput {
 public:
  // Read when the take stops, so a test may still change it while the take runs. It is the length
  // of each file, all passes together.
  std::size_t frames = 2000;
  // Only handed back with the takes; it does not change how much audio is written.
  std::uint64_t passes = 1;
  std::optional<std::string> warning;
  // Kept after stop, so a test can look up the paths later; the next start replaces it.
  std::vector<dravelin::playback::TakeRequest> started;

  std::shared_ptr<dravelin::playback::InputTap> input_tap() const override { return nullptr; }
  // Succeeds whatever is asked and only notes the requests. No file exists at the paths until stop
  // writes them.
  std::expected<void, std::string> start(std::vector<dravelin::playback::TakeRequest> requests) override {
    started = std::move(requests);
    return {};
  }
  // Writes one 48 kHz file per request, with as many channels as the request names and each sample
  // at 0.25. A failed encode throws, so a broken take cannot pass for an empty one.
  dravelin::ui::StoppedTakes stop() override {
    dravelin::ui::StoppedTakes out{.passes = passes, .warning = warning};
    for (const auto& r : started) {
      dravelin::model::AudioBuffer buffer;
      buffer.sample_rate = 48000;
      buffer.channels.assign(r.channels.size(), std::vector<float>(frames, 0.25f));
      auto bytes = dravelin::audio_io::encode(buffer, {});
      if (!bytes) throw std::runtime_error("encode");
      // An ofstream makes no folders: without this the open would fail silently and the take would
      // be missing.
      fs::create_directories(fs::path(r.path).parent_path());
      std::ofstream(r.path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      // The track id goes back with the path, which ties each file to the track it was recorded
      // for.
      out.takes.emplace_back(r.track, r.path);
    }
    return out;
  }
  // Reports no event, so a take here ends when the app stops it and not through the input.
  std::optional<dravelin::playback::RecorderEvent> status() override { return std::nullopt; }
  std::uint64_t lost_ms() const override { return 0; }
  std::uint64_t channels() const override { return 2; }
  std::uint32_t sample_rate() const override { return 48000; }
};

// The folder is declared before the app, so it is destroyed after it and outlives anything the app
// still does there.
struct Fixture {
  TempDir dir;
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  FakeInput* input = nullptr;

  Fixture() {
    app.autosave_folder = dir.path / "Autosave";
    auto in = std::make_unique<FakeInput>();
    // Ownership goes to the app on the next line. The raw pointer lets tests set the length,
    // passes and warning of a take already running.
    input = in.get();
    app.recorder = std::move(in);
    if (!app.run_command("track.new", json::object())) throw std::runtime_error("track.new");
    // One armed track, so each take makes one request and one file.
    app.engine.session_mut().tracks[0].mut().mixer.record_arm = true;
  }
  void selection(std::int64_t s, std::int64_t e) { app.engine.session_mut().edit.selection = {s, e}; }
};

// Where opening a device can wait on it, the open runs off the interface's
// thread: frames go on while it waits, a take asked for meanwhile starts
// once the input is open, and a new output is placed where the old one was
// asked to be.
TEST(AppRecordingTakes, DeviceOpensThatCanWaitLeaveTheFramesRunning) {
  Fixture f;
  App& app = f.app;
  // With the recorder taken out, the app has to open an input through the callback below. It is
  // the same object, so f.input stays valid as ownership moves on.
  std::unique_ptr<dravelin::ui::AudioInput> input = std::move(app.recorder);
  app.player = std::make_unique<ui_test_support::StubPlayer>();
  // Each promise holds one open back until the test lets it go, so the waiting state lasts as long
  // as the checks need.
  std::promise<void> let_input_open, let_output_open;
  // A shared_future can be copied into the callback, which a plain future cannot.
  std::shared_future<void> input_may_open = let_input_open.get_future().share();
  std::shared_future<void> output_may_open = let_output_open.get_future().share();
  ui_test_support::StubPlayer* fresh = nullptr;
  app.devices.opens_wait = true;
  app.devices.open_input = [&input, input_may_open](const dravelin::playback::AudioConfig&)
      -> std::expected<std::unique_ptr<dravelin::ui::AudioInput>, std::string> {
    input_may_open.wait();
    // Moves the only input out, so this callback can deliver one just once.
    return std::move(input);
  };
  app.devices.start_output = [&fresh, output_may_open](dravelin::ui::SessionRef,
                                                       const dravelin::playback::AudioConfig&) {
    output_may_open.wait();
    auto p = std::make_unique<ui_test_support::StubPlayer>();
    // Set before the output is returned, so it can be compared as soon as app.player is no longer
    // null.
    fresh = p.get();
    return std::unique_ptr<dravelin::ui::AudioOutput>(std::move(p));
  };
  uitk::testing::Harness h;
  auto frame = [&] { h.frame([&](uitk::Context& ctx) { app.update(ctx); }); };
  // Runs frames until the condition holds, with a bound so that a lost open fails the test instead
  // of hanging it. The yield gives the opening thread a chance to run.
  auto frames_until = [&](auto done) {
    for (int i = 0; i < 1000000 && !done(); ++i) {
      frame();
      std::this_thread::yield();
    }
    return done();
  };

  // The promise is fulfilled by this same thread further down, so a frame that waited for the open
  // would never return. Getting through three frames shows that none does.
  app.start_take();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(app.take_running());
  EXPECT_EQ(app.recorder, nullptr);
  let_input_open.set_value();
  // The take was asked for once, before the input was there; nothing asks again.
  ASSERT_TRUE(frames_until([&] { return app.take_running(); })) << app.ui.status;
  EXPECT_EQ(f.input->started.size(), 1u);
  app.finish_recording();
  EXPECT_EQ(app.ui.status, "Recorded 1 clip(s)");

  // An empty selection serves as the place to play from, and the new output is expected to stand
  // there.
  f.selection(2400, 2400);
  ASSERT_TRUE(app.reopen_audio({}));
  for (int i = 0; i < 3; ++i) frame();
  // The old output is given up before the new one is there, so the frames in between have to run
  // without a player.
  EXPECT_EQ(app.player, nullptr);
  let_output_open.set_value();
  ASSERT_TRUE(frames_until([&] { return app.player != nullptr; }));
  EXPECT_EQ(app.player.get(), fresh);
  EXPECT_EQ(fresh->position, 2400);
  app.shutdown();
}

TEST(AppRecordingTakes, PunchRangeAndClipReport) {
  Fixture f;
  // One second to two seconds at 48 kHz.
  f.selection(48000, 96000);
  f.app.engine.session_mut().edit.pre_post_roll = true;  // two seconds each way
  f.app.start_take();
  ASSERT_TRUE(f.app.take_running()) << f.app.ui.status;
  EXPECT_TRUE(f.app.engine.playing);
  // The two seconds of pre-roll are 96000 samples, and 48000 - 96000 would be -48000.
  EXPECT_EQ(f.app.record_start, 0) << "pre-roll clamps at zero";
  ASSERT_TRUE(f.app.punch);
  // The rolls widen what is played, not what is kept: the punch range is still the bare selection.
  EXPECT_EQ(*f.app.punch, (std::pair<std::int64_t, std::int64_t>{48000, 96000}));
  // The end of the selection plus two seconds of post-roll, 192000 in all.
  EXPECT_EQ(f.app.clock.stop_at, 96000 + 96000);
  ASSERT_TRUE(f.app.recording);
  ASSERT_EQ(f.app.recording->takes.size(), 1u);
  EXPECT_TRUE(fs::path(f.app.recording->takes[0].path).string().starts_with((f.dir.path / "Autosave").string()));
  EXPECT_TRUE(f.app.autosave) << "the running take is autosaved at once";

  // Set while the take runs, as the input hands the warning over only at stop. The status line
  // adds it in brackets after the clip count.
  f.input->warning = "3 ms of input lost: the disk was too slow";
  f.app.start_take();  // nothing while a take runs
  f.app.finish_recording();
  EXPECT_FALSE(f.app.take_running());
  EXPECT_FALSE(f.app.engine.playing);
  EXPECT_FALSE(f.app.recording);
  EXPECT_FALSE(f.app.punch);
  EXPECT_EQ(f.app.ui.status, "Recorded 1 clip(s) (3 ms of input lost: the disk was too slow)");
  f.app.shutdown();
}

TEST(AppRecordingTakes, LoopRecordingReportsTakesNotPasses) {
  Fixture f;
  f.selection(0, 1000);
  f.app.engine.session_mut().edit.loop_record = true;
  f.app.start_take();
  ASSERT_TRUE(f.app.take_running()) << f.app.ui.status;
  EXPECT_FALSE(f.app.punch);
  ASSERT_TRUE(f.app.recording);
  // A pass is as long as the selection, 1000 samples. That length later cuts the single take file
  // into its passes.
  EXPECT_EQ(f.app.recording->pass, std::optional<std::int64_t>(1000));
  ASSERT_TRUE(f.app.clock.loop);
  // 3000 frames over a pass of 1000 give three clips, matching the passes reported on the next
  // line.
  f.input->frames = 3000;  // three passes
  f.input->passes = 3;
  f.app.finish_recording();
  std::size_t clips = 0;
  // Summed over all playlists of the track, so the count does not depend on which playlist a pass
  // lands in.
  for (const auto& playlist : f.app.engine.session().tracks[0]->playlists) clips += playlist.clips.size();
  EXPECT_EQ(clips, 3u) << "one clip per pass";
  // One armed track made one take, though it became three clips.
  EXPECT_EQ(f.app.ui.status, "Loop-recorded 1 take(s)");
  f.app.shutdown();
}

TEST(AppRecordingTakes, ATakeStartedDuringPlaybackStartsAtThePlayhead) {
  Fixture f;
  f.selection(0, 0);
  f.app.play();
  // Differs from the selection's start at 0, so the check below can tell which of the two the take
  // followed.
  f.app.set_playhead(12345);
  f.app.start_take();
  ASSERT_TRUE(f.app.take_running());
  EXPECT_EQ(f.app.record_start, 12345);
  EXPECT_FALSE(f.app.punch);
  f.app.finish_recording();
  EXPECT_EQ(f.app.ui.status, "Recorded 1 clip(s)");
  f.app.shutdown();
}

TEST(AppRecordingTakes, WithoutASessionFileOrAutosaveTheTakesGoToAPrivateFolder) {
  Fixture f;
  // With no session path either, neither of the usual places for takes is left.
  f.app.autosave_folder.reset();
  f.selection(0, 0);
  f.app.start_take();
  ASSERT_TRUE(f.app.take_running()) << f.app.ui.status;
  ASSERT_TRUE(f.app.private_take_folder);
  // Copied, since the path is needed after shutdown to remove the folder.
  const fs::path folder = *f.app.private_take_folder;
  EXPECT_NE(f.app.ui.status.find(folder.string()), std::string::npos) << "the status line names the folder";
  ASSERT_EQ(f.input->started.size(), 1u);
  EXPECT_TRUE(f.input->started[0].path.starts_with(folder.string()));
  f.app.finish_recording();
  f.app.shutdown();
  // The app chose this folder, not the fixture, so the test removes it itself.
  fs::remove_all(folder);
}

// Takes recorded before the session's first save go to the autosave's
// folder for the unsaved session; Save As copies them into the session's
// "Audio Files", and the autosave's copies go with its folder, whether the
// autosave wrote the session with the takes before the save or not.
TEST(AppRecordingTakes, TakesRecordedBeforeTheFirstSaveLeaveTheAutosaveFolderWithIt) {
  for (const bool written_before_the_save : {false, true}) {
    SCOPED_TRACE(written_before_the_save ? "the takes autosaved before the save" : "saved at once");
    Fixture f;
    // The test moves the autosave's time by hand, so whether the takes are written before the save
    // is decided by the advance below and not by how fast the test runs.
    auto clock = std::make_shared<dravelin::autosave::ManualClock>();
    f.app.autosave_clock = clock;
    f.selection(0, 0);
    std::vector<fs::path> takes;
    for (int i = 0; i < 2; ++i) {
      f.app.start_take();
      ASSERT_TRUE(f.app.take_running()) << f.app.ui.status;
      takes.emplace_back(f.input->started.at(0).path);
      f.app.finish_recording();
      f.app.change_driven_autosave();  // as the next frame does
      clock->settle();
    }
    for (const fs::path& take : takes) {
      ASSERT_TRUE(fs::exists(take)) << take;
      EXPECT_TRUE(take.string().starts_with((f.dir.path / "Autosave").string())) << take;
    }
    if (written_before_the_save) {
      // Only in the second round: lets the autosave's delay run out, so it has written the session
      // with the takes by the time of the save.
      clock->advance(std::chrono::seconds(5));
      clock->settle();
    }
    ASSERT_TRUE(f.app.run_command("session.save", json{{"path", (f.dir.path / "Song" / "Song.dravel").string()}}));
    f.app.shutdown();
    // Two takes, two files: neither copy replaced the other.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path / "Song" / "Audio Files"), fs::directory_iterator()), 2);
    for (const fs::path& take : takes) EXPECT_FALSE(fs::exists(take)) << take << " stays in the autosave folder";
    EXPECT_TRUE(fs::is_empty(f.dir.path / "Autosave")) << "the autosave folder stays";
    // The saved session holds its takes without them.
    dravelin::engine::Engine reopened;
    // A bare engine without the app. The autosave's copies are gone by now, so an empty "missing"
    // list means the audio was found through the saved session alone.
    const auto opened =
        reopened.execute("session.open", json{{"path", (f.dir.path / "Song" / "Song.dravel").string()}});
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ((*opened)["missing"], json::array());
    EXPECT_EQ(reopened.session().source_audio.size(), 2u);
  }
}

}  // namespace lib_recording_test
