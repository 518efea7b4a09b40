// Audio device incidents on the status line, plug-in states stored into the
// session, and recovering an earlier run's unsaved work.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stub_player.hpp"
#include "temp_dir.hpp"
#include "common/realtime.hpp"
#include "dsp/catalog.hpp"
#include "playback/fake_devices.hpp"
#include "ui/lib/app.hpp"
#include "uitk/testing.hpp"

namespace lib_services_test {

using dravelin::ui::App;
using json = nlohmann::json;
namespace fs = std::filesystem;
using dravelin::playback::AudioFault;

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("lib-services-test") {}
};

// Stands in for an output device in trouble. The test plants a fault and the next frame finds it.
class IncidentPlayer final : public ui_test_support::StubPlayer {
 public:
  std::optional<AudioFault> fault;

  IncidentPlayer() { name = "USB Box"; }
  // Hands a fault out once and then reports none, so one incident gives one message.
  std::optional<AudioFault> is_stalled() override { return std::exchange(fault, std::nullopt); }
};

TEST(AppAudioIncidents, OutputProblemsStopPlaybackAndSaySo) {
  // One fault, whether playback was running when it came, and the exact line expected on the
  // status.
  struct Case {
    AudioFault fault;
    bool playing;
    std::string status;
  };
  // The lost device is tried at rest, so its line speaks of the output and not of stopped
  // playback. The other two come during playback and begin with "Playback stopped".
  const Case cases[] = {
      {AudioFault::DeviceLost, false,
       "Audio output: \u201cUSB Box\u201d was disconnected. Plug it back in, then use Reconnect audio device in "
       "Setup \u25b8 Playback Engine."},
      {AudioFault::Stalled, true,
       "Playback stopped: \u201cUSB Box\u201d stopped asking for audio. Use Reconnect audio device in Setup \u25b8 "
       "Playback Engine."},
      {AudioFault::RenderFailed, true,
       "Playback stopped: the audio engine hit an internal error (see the log). Use Reconnect audio device in Setup "
       "\u25b8 Playback Engine, or restart Vavaruz Audio."},
  };
  for (const Case& c : cases) {
    App app = App::make(dravelin::engine::Engine{}, nullptr);
    auto p = std::make_unique<IncidentPlayer>();
    IncidentPlayer* player = p.get();
    app.player = std::move(p);
    if (c.playing) app.play();
    // Planted after play has been called, so it is the frame that meets it.
    player->fault = c.fault;
    uitk::testing::Harness h;
    h.frame([&](uitk::Context& ctx) { app.update(ctx); });
    EXPECT_EQ(app.ui.status, c.status);
    EXPECT_FALSE(app.engine.playing);
    // The engine's flag and the player's own state are separate, and both have to come to rest.
    EXPECT_FALSE(player->playing);
  }
}

TEST(AppAudioIncidents, PlayOnAnOutputThatCannotPlaySaysSoAndStaysAtRest) {
  namespace pb = dravelin::playback;
  const std::string stalled_text =
      "Playback stopped: \u201cUSB Box\u201d stopped asking for audio. Use Reconnect audio device in Setup \u25b8 "
      "Playback Engine.";
  // Worded differently from the loss at rest in the test above, because here somebody asked for
  // playback.
  const std::string lost_text =
      "Playback stopped: \u201cUSB Box\u201d was disconnected. Plug it back in, then use Reconnect audio device in "
      "Setup \u25b8 Playback Engine.";
  // Both ways an output can fail to play: a stalled device may come back, which the end of the
  // loop tries, while a lost one is not revived here.
  for (const bool stall : {true, false}) {
    auto device = std::make_shared<pb::FakeDevice>("USB Box");
    device->configs[pb::Direction::Output] =
        std::vector<pb::SupportedConfig>{{2, 8000, 192000, std::nullopt, pb::SampleFormat::F32}};
    device->defaults[pb::Direction::Output] = pb::DeviceConfig{2, 48000, std::nullopt, pb::SampleFormat::F32};
    pb::FakeDeviceLayer layer;
    layer.list = {device};
    layer.defaults[pb::Direction::Output] = device;
    App app = App::make(dravelin::engine::Engine{}, nullptr);
    pb::Player player = pb::Player::start(layer, app.engine.session_ptr(), pb::AudioConfig{});
    // Kept by reference so that the test can still drive the device after the player has moved
    // into the app.
    pb::FakeStream& stream = *device->streams.back();
    // Playback has to be running and asked for audio once before a silence can count as a stall.
    player.play(0, std::nullopt, false, 0, 0);
    (void)stream.pump(64);
    if (stall) {
      // The device stops asking for audio: seen, and told, two seconds on.
      const auto t0 = std::chrono::steady_clock::now();
      // The time is passed in, so no real waiting is needed. At t0 nothing is wrong; three seconds
      // on, past the limit of two, the same silence is a stall.
      ASSERT_EQ(player.is_stalled_at(t0), std::nullopt);
      ASSERT_EQ(player.is_stalled_at(t0 + std::chrono::seconds(3)), AudioFault::Stalled);
    } else {
      // Unlike a stall, a loss is seen at once, without time passing.
      stream.lose();
      ASSERT_EQ(player.is_stalled(), AudioFault::DeviceLost);
    }
    // Has to come before the ordinary work below, which would otherwise run on a thread still
    // marked as a real-time one.
    dravelin::realtime::set_marked(false);  // the callbacks marked this thread
    // The app is given a player at rest whose fault has already been told once. Each play command
    // below therefore has to find the trouble again instead of relying on that first report.
    player.stop();
    app.player = dravelin::ui::wrap_player(std::move(player));

    uitk::testing::Harness h;
    // Three ways to start playback. The status is emptied before each, so a message left by the
    // one before cannot pass for a new one.
    for (const char* command : {"transport.play", "transport.toggle", "transport.play_selection"}) {
      app.set_status("");
      // The command itself succeeds; that playback did not start shows after the frame that
      // follows.
      ASSERT_TRUE(app.run_command(command, json::object()));
      h.frame([&](uitk::Context& ctx) { app.update(ctx); });
      EXPECT_FALSE(app.engine.playing) << command;
      EXPECT_FALSE(app.player->status_playing()) << command;
      EXPECT_EQ(app.ui.status, stall ? stalled_text : lost_text) << command;
      // What the command interface answers has to agree with the engine's flag and the player.
      EXPECT_EQ((*app.run_command("transport.status", json::object()))["playing"], false) << command;
    }
    if (stall) {
      // Once the device asks for audio again, play runs.
      (void)stream.pump(64);
      // Pumping ran the callback on this thread and marked it again.
      dravelin::realtime::set_marked(false);
      ASSERT_TRUE(app.run_command("transport.play", json::object()));
      h.frame([&](uitk::Context& ctx) { app.update(ctx); });
      EXPECT_TRUE(app.engine.playing);
      // No take is running here; the call is used to stop the transport.
      app.finish_recording();
    }
  }
}

TEST(AppPluginStates, StoredIntoTheSessionBeforeSaving) {
  TempDir dir;
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  auto p = std::make_unique<IncidentPlayer>();
  IncidentPlayer* player = p.get();
  app.player = std::move(p);
  ASSERT_TRUE(app.run_command("track.new", json::object()));
  const std::uint64_t track = app.engine.session().tracks[0]->id;
  // Put straight into slot 1, without a state, so a state found there later can only come from the
  // player.
  app.engine.session_mut().tracks[0].mut().mixer.inserts[1] = dravelin::model::Insert{.plugin = "compressor"};
  // The first state belongs to the insert above. The second names a track that is not in the
  // session and must be passed over without failing the save.
  player->states = {{.track = track, .slot = 1, .state = {1, 2, 3}}, {.track = 4242, .slot = 0, .state = {9}}};

  ASSERT_TRUE(app.run_command("session.save", json{{"path", (dir.path / "s.dravel").string()}}));
  const auto& insert = app.engine.session().tracks[0]->mixer.inserts[1];
  ASSERT_TRUE(insert);
  // Checks that a state arrived, not which bytes it holds.
  EXPECT_TRUE(insert->state.has_value()) << "the live state reached the session before it was written";
  // Storing a state changes the session, so it has to happen before the file is written;
  // afterwards it would leave the session with unsaved changes.
  EXPECT_FALSE(app.engine.is_dirty()) << "and the saved file holds it";
}

TEST(AppPluginStarts, SlowAndFailedStartsAreToldOnTheStatusLine) {
  // The player's word on each start, one frame each: a start slow to come
  // and one past its patience are told until it has come; a failed one
  // stays, as does a word on anything else; a command refused while the
  // plug-in started goes once it has.
  namespace pb = dravelin::playback;
  class StartingPlayer final : public ui_test_support::StubPlayer {
   public:
    std::vector<pb::PluginNotice> next;
    // Empties the list as it hands it out, so each notice is seen by one frame only.
    std::vector<pb::PluginNotice> poll_plugins() override { return std::exchange(next, {}); }
  };
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  auto p = std::make_unique<StartingPlayer>();
  StartingPlayer* player = p.get();
  app.player = std::move(p);
  ASSERT_TRUE(app.run_command("track.new", json{{"name", "Gtr"}}));
  const std::uint64_t track = app.engine.session().tracks[0]->id;
  // No catalogue knows this identifier, so the messages show it in place of a plug-in name.
  const std::string gain = "clap:dravelin.test.gain";
  // A refusal that is out of date once the plug-in has started, unlike "Saved.", which stays true
  // and must stay on the line.
  const std::string refused = "bad parameters for `mix.insert_param`: plugin `" + gain +
                              "` is still starting and its parameters are not known yet: try again once it has started";
  struct Step {
    pb::PluginNotice::Kind kind;
    // Without a value the line keeps what the step before left there. That is how the first
    // Started finds the "still starting" message it has to clear.
    std::optional<std::string> before;  // the status line set ahead of the frame
    std::string after;
  };
  using K = pb::PluginNotice::Kind;
  // One app goes through the steps in order, so their order matters: Starting is replaced by Slow,
  // and Slow is cleared by Started.
  const Step steps[] = {
      {K::Starting, std::nullopt, "Starting plug-in " + gain + " on \u201cGtr\u201d\u2026"},
      {K::Slow, std::nullopt, "Plug-in " + gain + " on \u201cGtr\u201d is still starting after 10 s"},
      {K::Started, std::nullopt, ""},
      {K::Started, refused, ""},
      {K::Started, "Saved.", "Saved."},
      // Not installed here (no catalogue lists it): named by its identifier, and said to be missing.
      {K::Failed, std::nullopt, "Plug-in " + gain + " on \u201cGtr\u201d is not installed"},
  };
  uitk::testing::Harness h;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.after);
    if (step.before) app.ui.status = *step.before;
    // The notice carries the track's id; the name "Gtr" in the messages is looked up from the
    // session.
    player->next = {{step.kind, track, 0, gain}};
    h.frame([&](uitk::Context& ctx) { app.update(ctx); });
    EXPECT_EQ(app.ui.status, step.after);
  }
}

TEST(AppRecovery, SavingRecoveredWorkAnswersItsNotice) {
  TempDir dir;
  {
    // An earlier run in a scope of its own: it shuts down with an unsaved track and is destroyed
    // before its folder is searched.
    App run = App::make(dravelin::engine::Engine{}, nullptr);
    run.autosave_folder = dir.path / "earlier";
    ASSERT_TRUE(run.run_command("track.new", json{{"name", "Bass"}}));
    run.shutdown();
  }
  auto entries = dravelin::autosave::recover_autosave(dir.path / "earlier");
  ASSERT_EQ(entries.size(), 1u);
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  // A folder apart from the earlier run's, so the recovered work is protected in a new place.
  app.autosave_folder = dir.path / "now";
  app.recover_session(entries[0]);
  ASSERT_TRUE(app.ui.status.ends_with("Save it to keep the changes.")) << app.ui.status;
  // Another command leaves it; the save takes it away.
  ASSERT_TRUE(app.run_command("track.new", json{{"name", "Keys"}}));
  // The notice stands for work still unsaved, so an edit must not wipe it.
  EXPECT_TRUE(app.ui.status.ends_with("Save it to keep the changes.")) << app.ui.status;
  ASSERT_TRUE(app.run_command("session.save", json{{"path", (dir.path / "kept.dravel").string()}}));
  // Saving does what the notice asked for, so the line is cleared.
  EXPECT_EQ(app.ui.status, "");
  app.shutdown();
}

TEST(AppRecovery, RecoveredWorkIsProtectedAgainAndItsOldFolderGoes) {
  TempDir dir;
  const fs::path earlier = dir.path / "earlier";
  {
    // An earlier run ends with unsaved work.
    App run = App::make(dravelin::engine::Engine{}, nullptr);
    // Both runs keep their autosaves under the same temporary directory but in different folders,
    // so it can be told which of them still holds the work.
    run.autosave_folder = earlier;
    ASSERT_TRUE(run.run_command("track.new", json{{"name", "Vocals"}}));
    run.shutdown();
  }
  auto entries = dravelin::autosave::recover_autosave(earlier);
  // One unsaved session, one entry.
  ASSERT_EQ(entries.size(), 1u);

  App app = App::make(dravelin::engine::Engine{}, nullptr);
  app.autosave_folder = dir.path / "now";
  app.recover_session(entries[0]);
  ASSERT_EQ(app.engine.session().tracks.size(), 1u);
  EXPECT_EQ(app.engine.session().tracks[0]->name, "Vocals");
  EXPECT_EQ(app.ui.status, "Recovered \u201c" + entries[0].name + "\u201d. Save it to keep the changes.");
  // The order matters: were the old folder removed before the new one held the work, a crash in
  // between would lose it.
  EXPECT_FALSE(fs::exists(entries[0].path)) << "the old folder goes once the work is protected again";
  // The folder of a running app is not offered for recovery, so a second run could not take over
  // work that is still open.
  EXPECT_EQ(dravelin::autosave::recover_autosave(dir.path / "now").size(), 0u) << "still locked by this run";

  // A folder that is not there cannot be recovered; the session stays.
  app.recover_session(entries[0]);
  // The entry's folder went with the first recovery, so this second attempt fails. Only the start
  // of the message is compared, as the reason after it depends on the error.
  EXPECT_TRUE(app.ui.status.starts_with("Couldn't recover \u201c" + entries[0].name + "\u201d: ")) << app.ui.status;
  // The failed attempt must not empty or replace the session already open.
  EXPECT_EQ(app.engine.session().tracks.size(), 1u);
  app.shutdown();
  // The failed attempt first closed this run's folder with keep, so the
  // work is offered from there and from the folder written at the end.
  const auto offered = dravelin::autosave::recover_autosave(dir.path / "now");
  // Asks for at least one entry, not an exact number, since the same work may be offered from two
  // folders.
  ASSERT_FALSE(offered.empty()) << "closed with keep: recoverable";
  dravelin::engine::Engine check;
  // Restored into a fresh engine, which shows that the folder holds the track by itself, without
  // help from the app that wrote it.
  ASSERT_TRUE(dravelin::autosave::restore_autosave(check, offered.front()));
  EXPECT_EQ(check.session().tracks.size(), 1u);
}

}  // namespace lib_services_test
