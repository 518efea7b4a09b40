// The App without a window: raw input, the user-action path, transport on a
// fake audio engine and on the clock, recording refusals, and what becomes of
// the autosave folder after scripted and interactive session changes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "stub_player.hpp"
#include "temp_dir.hpp"
#include "engine/journal.hpp"
#include "ui/dialogs/bounce.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/testing.hpp"

namespace lib_app_test {

using dravelin::ui::App;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Fixes the base class's constructor argument, so a test can declare a folder of its own with no
// arguments.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("lib-app-test") {}
};

// Records what the App asks of the audio engine.
class FakePlayer final : public ui_test_support::StubPlayer {
 public:
  // One text per call, in call order. Tests compare the whole list, so an extra, missing or
  // reordered call fails, and they clear it between steps to see the calls of one step alone.
  std::vector<std::string> calls;

  void play(std::int64_t start, std::optional<std::int64_t> stop_at,
            std::optional<std::pair<std::int64_t, std::int64_t>> loop) override {
    // The optional parts are written only when given, so a text without "stop" or "loop" also
    // proves that no end and no loop were passed: start 4000 with stop 296000 gives "play 4000
    // stop 296000".
    std::string c = "play " + std::to_string(start);
    if (stop_at) c += " stop " + std::to_string(*stop_at);
    if (loop) c += " loop " + std::to_string(loop->first) + "-" + std::to_string(loop->second);
    calls.push_back(c);
  }
  void stop() override { calls.push_back("stop"); }
  void locate(std::int64_t p) override { calls.push_back("locate " + std::to_string(p)); }
  void set_recording(bool r) override { calls.push_back(r ? "record on" : "record off"); }
  void set_input_tap(std::shared_ptr<dravelin::playback::InputTap>) override { calls.push_back("tap"); }
  void sync_plugins(dravelin::ui::SessionRef) override { calls.push_back("sync"); }
  void session_replaced() override { calls.push_back("replaced"); }
  void close_all_editors() override { calls.push_back("close editors"); }

  // The calls other than the plug-in syncs, which the frame makes freely.
  std::vector<std::string> transport_calls() const {
    std::vector<std::string> out;
    // Only the exact text "sync" is dropped. An unexpected "tap" or "close editors" stays in the
    // list and fails the comparison.
    for (const std::string& c : calls)
      if (c != "sync") out.push_back(c);
    return out;
  }
};

// An App on an empty engine, with a FakePlayer as its audio output or with none. Without one, the
// transport runs on the App's own clock.
struct Fixture {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  // Not owned, and null without audio. It is valid only while app.player holds that object, so the
  // test that reopens the audio reads its own pointer to the new player instead.
  FakePlayer* player = nullptr;

  explicit Fixture(bool with_audio) {
    if (with_audio) {
      auto p = std::make_unique<FakePlayer>();
      // Taken before the move, because p is null after it.
      player = p.get();
      app.player = std::move(p);
    }
  }
  // Writes the edit state directly instead of running a command. Equal values make a bare
  // insertion point, different ones a range.
  void selection(std::int64_t s, std::int64_t e) { app.engine.session_mut().edit.selection = {s, e}; }
};

// ---- raw input --------------------------------------------------------------

using uitk::Event;
using uitk::Key;

// Reduces events to their kinds, so that order and count can be compared in one expectation
// without the positions and keys.
std::vector<Event::Kind> kinds(const uitk::RawInput& in) {
  std::vector<Event::Kind> k;
  for (const Event& e : in.events) k.push_back(e.kind);
  return k;
}

TEST(AppInput, SyntheticInputReplacesThePointerAndPairsKeyStrokes) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::RawInput in;
  in.events = {Event::pointer_moved({5, 5}), Event::text_event("x")};
  app.inject_input(in);
  EXPECT_EQ(in.events.size(), 2u) << "nothing queued, nothing suppressed: input untouched";

  // Five queued events take four frames: A's press and release share one, B and C take one each
  // because a press follows a press, and the click takes the last.
  app.synthetic_input = {Event::key_event(Key::A, true), Event::key_event(Key::A, false),
                         Event::key_event(Key::B, true), Event::key_event(Key::C, true),
                         Event::pointer_button({40, 50}, uitk::PointerButton::Primary, true)};
  // Each frame also gets a real pointer move and a real text. The text stays first, the real move
  // is missing, and the synthetic events come after. The click brings a PointerMoved that was not
  // queued.
  const std::vector<std::vector<Event::Kind>> want = {
      {Event::Kind::Text, Event::Kind::Key, Event::Kind::Key},  // press and release together
      {Event::Kind::Text, Event::Kind::Key},                    // a press, then another press: one each
      {Event::Kind::Text, Event::Kind::Key},
      {Event::Kind::Text, Event::Kind::PointerMoved, Event::Kind::PointerButton},
  };
  for (std::size_t frame = 0; frame < want.size(); ++frame) {
    uitk::RawInput real;
    real.events = {Event::pointer_moved({1, 1}), Event::text_event("t")};
    app.inject_input(real);
    EXPECT_EQ(kinds(real), want[frame]) << "frame " << frame;
    if (frame == 3) {
      // Index 1 is the move added before the click. It must carry the click's position and not the
      // real pointer's (1, 1), or the press would land where the pointer has not yet been.
      EXPECT_EQ(real.events[1].pos, (uitk::Vec2{40, 50}));
    }
  }
  // The frame of a synthetic event holds that event's modifiers.
  uitk::Modifiers shift;
  shift.shift = true;
  app.synthetic_input = {Event::pointer_button({40, 50}, uitk::PointerButton::Primary, true, shift),
                         Event::pointer_moved({41, 50})};
  // The first frame delivers the press with shift held, the second the move with no modifiers. The
  // real alt key is replaced in both, so an event without modifiers also clears what the user is
  // holding.
  for (const bool held : {true, false}) {
    uitk::RawInput real;
    real.modifiers.alt = true;
    app.inject_input(real);
    EXPECT_EQ(real.modifiers, held ? shift : uitk::Modifiers{});
  }
  // Five more frames drop the real pointer, the sixth lets it through.
  for (int frame = 0; frame < 6; ++frame) {
    uitk::RawInput real;
    // The two pointer events are held back and the key is not, which leaves one event of three
    // until the suppression ends.
    real.events = {Event::pointer_moved({1, 1}), Event::pointer_gone(), Event::key_event(Key::X, true)};
    app.inject_input(real);
    EXPECT_EQ(real.events.size(), frame < 5 ? 1u : 3u) << "frame " << frame;
  }
}

// ---- the user-action path ------------------------------------------------------

TEST(AppRunCommand, RefusalsFailuresAndUiCommands) {
  Fixture f(false);
  App& app = f.app;
  TempDir dir;
  app.engine.session_mut().edit.selection = {0, 4800};
  dravelin::ui::bounce::start(app, json{{"path", (dir.path / "b.wav").string()}});
  ASSERT_TRUE(app.bounce_running()) << app.ui.status;
  // The file does not exist, so getting exactly the bounce message shows that the refusal comes
  // before any attempt to open it.
  auto r = app.run_command("session.open", json{{"path", "/nowhere.dravel"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Finish or cancel the bounce first");
  EXPECT_EQ(app.ui.status, "Finish or cancel the bounce first");
  // Drops the running bounce, so that the results below owe nothing to its refusal.
  app.bounce.reset();

  // A failure inside the engine must reach both the caller and the status line with the same text,
  // and leave no half-made track behind.
  r = app.run_command("track.new", json{{"kind", "nonsense"}});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(app.ui.status, r.error());
  EXPECT_TRUE(app.engine.session().tracks.empty());

  // UI-level commands never reach the engine, whatever their name.
  std::vector<std::string> seen;
  app.ui_commands = [&](App&, std::string_view id, const json&) -> dravelin::ui::UiCommandOutcome {
    // Returning nullopt means the handler does not know the command, and it then goes on its usual
    // way. That is why track.new and app.quit still work below with this handler installed.
    if (id != "session.save_ui" && id != "ui.theme") return std::nullopt;
    seen.emplace_back(id);
    return std::expected<json, std::string>(json{{"ok", true}});
  };
  // Taken before the two UI commands. An unchanged size afterwards shows that neither left an
  // entry in the engine's journal, not even the one whose name begins like a session command.
  const auto journal = app.engine.journal.size();
  ASSERT_TRUE(app.run_command("session.save_ui", json::object()));
  ASSERT_TRUE(app.run_command("ui.theme", json::object()));
  EXPECT_EQ(seen, (std::vector<std::string>{"session.save_ui", "ui.theme"}));
  EXPECT_EQ(app.engine.journal.size(), journal);

  ASSERT_TRUE(app.run_command("track.new", json::object()));
  EXPECT_EQ(app.engine.session().tracks.size(), 1u);
  ASSERT_TRUE(app.run_command("app.quit", json::object()));
  EXPECT_TRUE(app.quit_requested);
}

TEST(AppRunCommand, ClipIndicatorsClearOnlyOnSuccess) {
  Fixture f(false);
  // Set by hand under an id that no track in this empty session has, so the command has to clear
  // the meters themselves and not go by the list of tracks.
  f.app.track_meters[7].clip = true;
  f.app.output_meter.clip = true;
  TempDir dir;
  f.app.engine.session_mut().edit.selection = {0, 4800};
  dravelin::ui::bounce::start(f.app, json{{"path", (dir.path / "b.wav").string()}});
  ASSERT_TRUE(f.app.bounce_running());  // does not refuse this command
  ASSERT_TRUE(f.app.run_command("track.clear_clip_indicators", json::object()));
  EXPECT_FALSE(f.app.track_meters[7].clip);
  EXPECT_FALSE(f.app.output_meter.clip);
}

// Fill Window With Session fits to the canvas last drawn, whatever asked for
// it; a width the caller gives and a canvas never drawn stay as they are.
TEST(AppRunCommand, FillWindowFitsTheCanvas) {
  const auto samples_per_px = [](const App& app) { return app.engine.session().edit.zoom.samples_per_px; };
  // Runs the command on a bare engine, past the App, and so gives the zoom that exactly these
  // parameters lead to. The App's result is compared with it, which keeps the zoom formula out of
  // this test.
  const auto fitted = [&](const json& params) {
    Fixture f(false);
    (void)f.app.engine.execute("view.zoom_fit", params);
    return samples_per_px(f.app);
  };
  struct Case {
    const char* name;
    float canvas_right;
    json params;
    json equivalent;
  };
  // The App fills in a missing width from the canvas: from x = 100 to 700 is 600 pixels. Null
  // parameters count as missing too, while a given 900 wins over the canvas.
  const Case cases[] = {
      {"menu or shortcut", 700, json::object(), json{{"width_px", 600}}},
      {"control channel, null parameters", 700, nullptr, json{{"width_px", 600}}},
      {"the toolbar's own width", 700, json{{"width_px", 900}}, json{{"width_px", 900}}},
      {"no canvas yet", 100, json::object(), json::object()},
  };
  for (const Case& c : cases) {
    Fixture f(false);
    // The canvas starts at x = 100, so a right edge of 100 makes it zero pixels wide, which stands
    // for a canvas not drawn yet.
    f.app.edit_layout.timeline = {100, 50, c.canvas_right, 400};
    ASSERT_TRUE(f.app.run_command("view.zoom_fit", c.params)) << c.name;
    EXPECT_DOUBLE_EQ(samples_per_px(f.app), fitted(c.equivalent)) << c.name;
  }
}

TEST(AppRunCommand, ANoticeNamingTheSessionGoesWhenAnotherTakesItsPlace) {
  struct Case {
    const char* status;
    const char* command;
    bool cleared;
  };
  TempDir dir;
  const std::string missing = (dir.path / "none.dravel").string();
  // Clearing needs both a notice about the session and a command that replaces the session. The
  // third row lacks the first and the fourth row lacks the second, so their notices stay.
  const Case cases[] = {
      {"Recovered \u201cUntitled\u201d. Save it to keep the changes.", "session.new", true},
      {"Couldn\u2019t recover \u201cUntitled\u201d: no session.dravel", "session.close", true},
      {"Audio output: the device is gone. Choose another in Playback Engine.", "session.new", false},
      {"Recovered \u201cUntitled\u201d. Save it to keep the changes.", "track.new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Fixture f(false);
    f.app.set_status(c.status);
    ASSERT_TRUE(f.app.run_command(c.command, json::object()));
    EXPECT_EQ(f.app.ui.status.empty(), c.cleared) << f.app.ui.status;
  }
  // A session change that fails leaves its own failure.
  Fixture f(false);
  f.app.set_status("Recovered \u201cUntitled\u201d. Save it to keep the changes.");
  ASSERT_FALSE(f.app.run_command("session.open", json{{"path", missing}}));
  // The failure has to replace the old notice. Looking for the file name tells it apart from both
  // a leftover notice and a cleared status.
  EXPECT_NE(f.app.ui.status.find("none.dravel"), std::string::npos) << f.app.ui.status;
}

// ---- transport ---------------------------------------------------------------------

struct PlayCase {
  const char* name;
  // The selection in samples. With s equal to e there is no end to stop at, and playback runs on
  // from the insertion point.
  std::int64_t s, e;
  bool loop, roll;
  const char* call;
  std::int64_t playhead;
};

TEST(AppTransport, PlayStartsWhereSelectionAndRollSay) {
  // The roll is 96000 samples on each side: 100000 - 96000 = 4000 for the start and 200000 + 96000
  // = 296000 for the stop. From 1000 the start would be -95000, so it becomes 0.
  const PlayCase cases[] = {
      {"insertion point, pre-roll", 100000, 100000, false, true, "play 4000", 4000},
      {"pre-roll clamps at zero", 1000, 1000, false, true, "play 0", 0},
      {"selection with post-roll", 100000, 200000, false, true, "play 4000 stop 296000", 4000},
      {"selection without roll", 100000, 200000, false, false, "play 100000 stop 200000", 100000},
      {"loop ignores the roll", 100000, 200000, true, true, "play 100000 loop 100000-200000", 100000},
  };
  for (const PlayCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(true);
    f.selection(c.s, c.e);
    auto& edit = f.app.engine.session_mut().edit;
    edit.loop_playback = c.loop;
    edit.pre_post_roll = c.roll;
    f.app.play();
    // The list must hold this one call alone, so a separate locate before the play would fail as
    // well.
    EXPECT_EQ(f.player->transport_calls(), std::vector<std::string>{c.call});
    EXPECT_TRUE(f.player->playing);
    EXPECT_TRUE(f.app.engine.playing);
    EXPECT_EQ(f.app.playhead(), c.playhead);
  }
}

TEST(AppTransport, RequestsOnTheFakePlayer) {
  Fixture f(true);
  App& app = f.app;
  uitk::testing::Harness h;
  // One frame is one app.update. Every request below is followed by a frame before the player's
  // calls are checked.
  auto frame = [&] { h.frame([&](uitk::Context& ctx) { app.update(ctx); }); };

  // Locate while stopped moves only the playhead.
  ASSERT_TRUE(app.run_command("transport.locate", json{{"at", 4800}}));
  frame();
  EXPECT_EQ(app.playhead(), 4800);
  EXPECT_TRUE(f.player->transport_calls().empty());

  ASSERT_TRUE(app.run_command("transport.play", json::object()));
  frame();
  EXPECT_EQ(f.player->transport_calls(), std::vector<std::string>{"play 4800"});
  f.player->calls.clear();
  // Set by hand in place of real playback. While playing, the playhead follows the player's
  // position, so the next update must take over 9000.
  f.player->position = 9000;  // the audio engine moved on
  frame();
  EXPECT_EQ(app.playhead(), 9000);

  // Locate while playing also moves the audio engine.
  ASSERT_TRUE(app.run_command("transport.locate", json{{"at", 100}}));
  frame();
  EXPECT_EQ(f.player->transport_calls(), std::vector<std::string>{"locate 100"});
  EXPECT_EQ(f.player->position, 100);

  f.player->calls.clear();
  ASSERT_TRUE(app.run_command("transport.stop", json::object()));
  frame();
  EXPECT_EQ(f.player->transport_calls(), std::vector<std::string>{"stop"});
  EXPECT_FALSE(app.engine.playing);

  // Half speed sets the speed before playing; the end of playback by
  // itself (status not playing) resets it.
  f.player->calls.clear();
  ASSERT_TRUE(app.run_command("transport.half_speed", json::object()));
  frame();
  // Speed is in thousandths: 1000 is normal and 500 is half.
  EXPECT_EQ(f.player->speed, 500u);
  EXPECT_TRUE(app.engine.playing);
  // Ends playback from the player's side, with no stop request. The update has to notice it and
  // bring the engine's flag and the speed back in line.
  f.player->playing = false;
  frame();
  EXPECT_FALSE(app.engine.playing);
  EXPECT_EQ(f.player->speed, 1000u);

  // A new session resets the transport and the meters.
  f.player->calls.clear();
  // Leaves something behind in the speed, the meters and the punch range, so that the checks after
  // the new session show a real reset and not untouched defaults.
  f.player->speed = 500;
  app.track_meters[3].clip = true;
  app.output_meter.left = 0.5f;
  app.punch = std::pair<std::int64_t, std::int64_t>{1, 2};
  ASSERT_TRUE(app.run_command("session.new", json::object()));
  frame();
  // The order is part of the expectation: the player hears of the replaced session first, and is
  // then stopped, taken out of recording and moved to zero.
  EXPECT_EQ(f.player->transport_calls(), (std::vector<std::string>{"replaced", "stop", "record off", "locate 0"}));
  EXPECT_EQ(f.player->speed, 1000u);
  EXPECT_TRUE(app.track_meters.empty());
  EXPECT_EQ(app.output_meter.left, 0.0f);
  EXPECT_FALSE(app.punch);

  // All notes off does nothing here.
  f.player->calls.clear();
  app.engine.request_transport(dravelin::engine::TransportRequest::of(dravelin::engine::TransportKind::AllNotesOff));
  frame();
  EXPECT_TRUE(f.player->transport_calls().empty());
}

TEST(AppTransport, TheClockMovesThePlayheadWithoutAudio) {
  Fixture f(false);
  App& app = f.app;
  uitk::testing::Harness h;
  h.frame_dt = 0.1;
  auto frame = [&] { h.frame([&](uitk::Context& ctx) { app.update(ctx); }); };

  // 10000 samples long. At 48000 samples a second the first frame adds 48000 / 60 = 800 and the
  // next ones 4800 each, so the third would reach 58400 and pass the end at 58000.
  f.selection(48000, 58000);
  app.engine.request_transport(dravelin::engine::TransportRequest::of(dravelin::engine::TransportKind::PlaySelection));
  frame();  // first frame: 1/60 s
  EXPECT_TRUE(app.clock.running());
  EXPECT_EQ(app.playhead(), 48000 + 800);
  frame();  // 0.1 s = 4800 samples
  EXPECT_EQ(app.playhead(), 48000 + 800 + 4800);
  frame();  // reaches the selection's end: stops there
  EXPECT_FALSE(app.clock.running());
  EXPECT_FALSE(app.engine.playing);

  // A long pause counts as a quarter second.
  f.selection(0, 0);
  app.play();
  // Ten seconds would be 480000 samples. The step is capped at 0.25 s, which gives 12000 and keeps
  // a stalled window from throwing the playhead far ahead.
  h.clock().advance(10.0);
  frame();
  EXPECT_EQ(app.playhead(), 12000);
  EXPECT_FLOAT_EQ(app.frame_dt, 0.25f);

  // Looping clock jumps back to the loop start.
  dravelin::ui::UiClock c;
  c.run(0, std::nullopt, std::pair<std::int64_t, std::int64_t>{100, 200});
  c.position = 150;
  // 150 + 70 = 220 passes the loop's end at 200. The position becomes the loop start itself, 100,
  // and the 20 samples beyond the end are not carried over to 120.
  EXPECT_FALSE(c.advance(70));
  EXPECT_EQ(c.position, 100);
}

TEST(AppTransport, ReopenAudioKeepsTheInsertionPointAndRefusesWhileRecording) {
  Fixture f(true);
  App& app = f.app;
  FakePlayer* fresh = nullptr;
  // Stands in for opening a real device. The App takes ownership of the player, so a raw pointer
  // is kept in fresh for the checks.
  app.devices.start_output = [&](dravelin::ui::SessionRef, const dravelin::playback::AudioConfig&) {
    auto p = std::make_unique<FakePlayer>();
    fresh = p.get();
    return std::unique_ptr<dravelin::ui::AudioOutput>(std::move(p));
  };
  f.selection(2400, 2400);
  dravelin::playback::AudioConfig config;
  config.output = "Other";
  ASSERT_TRUE(app.reopen_audio(config));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->position, 2400);
  // A new player knows nothing of the session's position, so the App has to send it there, and
  // nothing else may be asked of it.
  EXPECT_EQ(fresh->transport_calls(), std::vector<std::string>{"locate 2400"});
  EXPECT_EQ(app.ui.audio.output, std::optional<std::string>("Other"));

  app.engine.recording = true;
  auto r = app.reopen_audio({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stop recording before changing the audio device");
  // The refused change must leave the setting alone: it still names the device chosen before, not
  // the empty configuration just passed.
  EXPECT_EQ(app.ui.audio.output, std::optional<std::string>("Other"));
}

TEST(AppTransport, PluginStatesAreStoredBeforeSaving) {
  Fixture f(true);
  TempDir dir;
  f.player->states = {{.track = 99, .slot = 0, .state = {1, 2, 3}}};
  // The track is gone: the state cannot be stored, and the save still runs.
  ASSERT_TRUE(f.app.run_command("session.save", json{{"path", (dir.path / "a.dravel").string()}}));
  EXPECT_TRUE(fs::exists(dir.path / "a.dravel"));
}

// ---- recording ------------------------------------------------------------------------

TEST(AppRecording, RefusalsSayWhatIsMissing) {
  Fixture f(true);
  App& app = f.app;
  // An arbitrary time. The refusal must stamp the hint with the current frame's time, which the
  // check below recognises by this value.
  app.frame_time = 12.5;
  app.start_take();
  EXPECT_EQ(app.ui.status, dravelin::ui::texts::kNothingToRecordOn);
  EXPECT_EQ(app.record_hint_time, 12.5);

  ASSERT_TRUE(app.run_command("track.new", json::object()));
  app.start_take();
  EXPECT_EQ(app.ui.status, dravelin::ui::texts::kNoTrackArmed);

  // Armed directly in the session, which gets past the second refusal, so that the next attempt
  // goes as far as opening the input.
  app.engine.session_mut().tracks[0].mut().mixer.record_arm = true;
  app.devices.open_input = [](const dravelin::playback::AudioConfig&)
      -> std::expected<std::unique_ptr<dravelin::ui::AudioInput>, std::string> { return std::unexpected("busy"); };
  app.start_take();
  // The status is a fixed text; the opener's own reason, "busy", does not show in it.
  EXPECT_EQ(app.ui.status, "Cannot record: no audio input device");
  EXPECT_TRUE(app.input_lost);
  EXPECT_FALSE(app.take_running());
}

TEST(AppRecording, TheFallbackTakeFolderIsPrivate) {
  TempDir autosave_root;
  std::vector<fs::path> made;
  for (int run = 0; run < 2; ++run) {
    // A new App in each pass plays the part of a new run of the program. Within one pass the
    // folder must stay the same, across passes it must differ.
    Fixture f(false);
    auto folder = f.app.fallback_take_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder, f.app.fallback_take_folder()) << "one folder per run";
    struct stat st {};
    // lstat does not follow symbolic links, so a link in the folder's place would fail the
    // directory check even if it led to a directory.
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Recorded audio is private: the owner has full access, the group and others have none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    made.push_back(*folder);
  }
  EXPECT_NE(made[0], made[1]) << "the name is not predictable";
  // These folders are not inside the test's TempDir, so they are removed by hand.
  for (const fs::path& p : made) fs::remove_all(p);

  Fixture f(false);
  f.app.autosave_folder = autosave_root.path;
  // With an autosave folder set, the takes of an unsaved session go under it by the session's
  // name, and no private folder is needed.
  EXPECT_EQ(f.app.fallback_take_folder(), autosave_root.path / "Untitled");
}

// ---- autosave -------------------------------------------------------------------------

// The autosave folders under the root that hold a session.
std::size_t kept_folders(const fs::path& root) {
  std::size_t n = 0;
  std::error_code ec;
  // A case that never autosaves may not have created the root at all, which counts as zero
  // folders.
  if (!fs::exists(root)) return 0;
  for (const auto& e : fs::directory_iterator(root, ec))
    if (fs::exists(e.path() / "session.dravel")) ++n;
  return n;
}

struct Step {
  // "save", "open" and "undo" are short names that the test loop turns into calls with paths or
  // into an engine undo. Any other text is run as a command id.
  std::string id;
  bool discard = false;  // the user chose "Don't Save" for this command
};

struct AutosaveCase {
  const char* name;
  std::vector<Step> steps;
  std::size_t folders;  // after shutdown
};

TEST(AppAutosave, UnsavedWorkSurvivesScriptedAndInteractiveSessionChanges) {
  // One folder is left when work was unsaved and nobody chose to drop it. In "save, change,
  // scripted quit" the save settles the first track, the second track is unsaved again, and the
  // quit carries no "Don't Save", so one folder stays.
  const AutosaveCase cases[] = {
      {"window closed with unsaved work", {{"track.new"}}, 1},
      {"scripted quit with unsaved work", {{"track.new"}, {"app.quit"}}, 1},
      {"quit after Don't Save", {{"track.new"}, {"app.quit", true}}, 0},
      {"quit with nothing unsaved", {{"app.quit"}}, 0},
      {"saved, then quit", {{"track.new"}, {"save"}, {"app.quit"}}, 0},
      {"save, change, scripted quit", {{"track.new"}, {"save"}, {"track.new"}, {"app.quit"}}, 1},
      {"scripted open over unsaved work", {{"track.new"}, {"open"}, {"app.quit"}}, 1},
      {"open after Don't Save", {{"track.new"}, {"open", true}, {"app.quit"}}, 0},
      {"scripted new over unsaved work", {{"track.new"}, {"session.new"}, {"app.quit"}}, 1},
      {"scripted close over unsaved work", {{"track.new"}, {"session.close"}, {"app.quit"}}, 1},
      {"undo back to saved", {{"track.new"}, {"undo"}}, 0},
  };
  for (const AutosaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir.path / "Autosave";
    const std::string other = (dir.path / "other.dravel").string();
    {
      // A separate engine writes the file that the "open" steps load. Its scope ends before the
      // App under test is made.
      dravelin::engine::Engine e;
      ASSERT_TRUE(e.execute("session.save", json{{"path", other}}));
    }
    Fixture f(false);
    App& app = f.app;
    app.autosave_folder = root;
    uitk::testing::Harness h;
    auto frame = [&] { h.frame([&](uitk::Context& ctx) { app.update(ctx); }); };
    for (const Step& s : c.steps) {
      // Set anew for every step, so a "Don't Save" given for one command cannot carry over to the
      // next.
      app.discard_confirmed = s.discard;
      if (s.id == "save") {
        ASSERT_TRUE(app.run_command("session.save", json{{"path", (dir.path / "mine.dravel").string()}}));
      } else if (s.id == "open") {
        ASSERT_TRUE(app.run_command("session.open", json{{"path", other}}));
      } else if (s.id == "undo") {
        ASSERT_TRUE(app.engine.undo());
      } else {
        ASSERT_TRUE(app.run_command(s.id, json::object())) << s.id;
      }
      frame();
      if (app.autosave) {
        // Waits for the autosave after each step, so that the folder count does not depend on how
        // fast a write finishes. There may be no autosave yet, hence the check before it.
        ASSERT_TRUE(dravelin::autosave::flush_autosave(*app.autosave));
      }
    }
    // Must come before the count. The first case has no quit step, so shutdown alone decides there
    // what is kept.
    app.shutdown();
    EXPECT_EQ(kept_folders(root), c.folders);
    EXPECT_EQ(app.ui.status.find("Autosave failed"), std::string::npos) << app.ui.status;
  }
}

TEST(AppAutosave, ForcedAutosaveEvery120SecondsOnlyWhenUnsavedAndNotRecording) {
  TempDir dir;
  Fixture f(false);
  App& app = f.app;
  app.autosave_folder = dir.path;
  auto t = std::chrono::steady_clock::time_point{};
  // The App reads t through the reference at every call, so the test moves time forward by adding
  // to t, without waiting.
  app.now = [&] { return t; };
  app.forced_autosave();  // the first check only starts the count
  EXPECT_FALSE(app.autosave);
  ASSERT_TRUE(app.run_command("track.new", json::object()));
  t += std::chrono::seconds(119);
  app.forced_autosave();
  EXPECT_FALSE(app.autosave);
  app.engine.recording = true;
  // 119 + 1 reaches the 120 seconds exactly, so from here recording is the only thing that holds
  // the autosave back.
  t += std::chrono::seconds(1);
  app.forced_autosave();
  EXPECT_FALSE(app.autosave) << "never while recording";
  app.engine.recording = false;
  // Time has not moved since the refusal. The autosave stays due during a recording and runs at
  // the first check after it, without another 120 seconds.
  app.forced_autosave();
  ASSERT_TRUE(app.autosave);
  EXPECT_EQ(kept_folders(dir.path), 1u) << "the forced autosave waits for the write";
  EXPECT_TRUE(app.emergency_autosave());
}

TEST(AppAutosave, RecoveryRefusedWhileRecording) {
  Fixture f(false);
  f.app.engine.recording = true;
  // The folder does not exist, so this exact message shows that the refusal comes before the
  // folder is looked at.
  f.app.recover_session({.path = "/nowhere", .name = "Song"});
  EXPECT_EQ(f.app.ui.status, "Stop recording before recovering other work.");
}

// ---- the frame --------------------------------------------------------------------------

TEST(AppFrame, ThemeRecentSessionsAndTiming) {
  TempDir dir;
  Fixture f(false);
  App& app = f.app;
  uitk::testing::Harness h;
  auto frame = [&] { h.frame([&](uitk::Context& ctx) { app.update(ctx); }); };

  frame();
  EXPECT_FLOAT_EQ(app.frame_dt, 1.0f / 60.0f);
  EXPECT_FALSE(dravelin::ui::theme::is_light());
  // The choice takes effect in the next update, which has to change both the App's own palette and
  // the toolkit's visuals.
  app.ui.theme = dravelin::ui::ThemeMode::Light;
  frame();
  EXPECT_TRUE(dravelin::ui::theme::is_light());
  EXPECT_FALSE(h.ctx().style().visuals.dark_mode);
  app.ui.theme = dravelin::ui::ThemeMode::System;  // the desktop says nothing: dark
  frame();
  EXPECT_FALSE(dravelin::ui::theme::is_light());

  const std::string path = (dir.path / "song.dravel").string();
  ASSERT_TRUE(app.run_command("session.save", json{{"path", path}}));
  // Saving alone does not touch the list; the next update adds the session and marks the UI state
  // as needing to be stored.
  EXPECT_TRUE(app.ui.recent_sessions.empty());
  frame();
  ASSERT_EQ(app.ui.recent_sessions.size(), 1u);
  EXPECT_TRUE(app.ui.recent_sessions[0].ends_with("song.dravel"));
  EXPECT_TRUE(app.ui_state_dirty);
}

TEST(AppMeters, FallHoldAndClip) {
  dravelin::ui::MeterState m;
  // A level of 1.0 is enough to set the clip flag, and a rise is taken over at once, without
  // smoothing.
  dravelin::ui::update_meter(m, 0.1f, std::pair{1.0f, 0.5f}, 0.3f, false);
  EXPECT_TRUE(m.clip);
  EXPECT_FLOAT_EQ(m.left, 1.0f);
  EXPECT_FLOAT_EQ(m.reduction, 0.3f);
  dravelin::ui::update_meter(m, 0.1f, std::pair{0.0f, 0.0f}, 0.0f, false);
  // The level falls by 26 dB a second. In 0.1 s that is 2.6 dB, a factor of 10^(-0.13), or about
  // 0.74.
  const float decay = std::pow(10.0f, -26.0f * 0.1f / 20.0f);
  EXPECT_FLOAT_EQ(m.left, decay);
  EXPECT_FLOAT_EQ(m.peak_left, 1.0f);
  EXPECT_TRUE(m.clip) << "the clip flag stays after the level falls";
  // 25 steps of 0.1 s are 2.5 s, longer than the hold. A missing level lets the meter go on
  // falling, just as silence does.
  for (int i = 0; i < 25; ++i) dravelin::ui::update_meter(m, 0.1f, std::nullopt, std::nullopt, false);
  EXPECT_EQ(m.peak_left, m.left) << "the held peak drops after two seconds";
  EXPECT_LT(m.left, decay);
}

}  // namespace lib_app_test
