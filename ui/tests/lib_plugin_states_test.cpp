// The states of live plug-ins stored into the session, on a real audio
// engine (an ALSA null device under a private configuration) with Debian's
// zam-plugins: what is stored before anything has played keeps the values
// the session held.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "playback/device_layer.hpp"
#include "playback/player.hpp"
#include "scoped_env.hpp"
#include "stub_player.hpp"
#include "temp_dir.hpp"
#include "uitk/testing.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/audio.hpp"
#include "clap_host/clap_host.hpp"
#include "vst3_host/vst3_host.hpp"

namespace lib_plugin_states_test {

namespace fs = std::filesystem;
using dravelin::ui::App;
using json = nlohmann::json;

// A private home and ALSA configuration, and only the named Debian VST3
// bundles on the plug-in path.
struct RealPluginHome {
  test_support::TempDir dir{"dravelin-plugin-states"};
  test_support::ScopedEnv home{"HOME", dir.path.string()};
  test_support::ScopedEnv alsa{"ALSA_CONFIG_PATH", (dir.path / "alsa.conf").string()};
  test_support::ScopedEnv vst3{"VST3_PATH", (dir.path / "vst3").string()};
  test_support::ScopedEnv clap{"CLAP_PATH", (dir.path / "clap").string()};
  bool ready = true;

  explicit RealPluginHome(std::initializer_list<const char*> bundles,
                          std::initializer_list<const char*> clap_modules = {}) {
    std::ofstream(dir.path / "alsa.conf") << "pcm.!default { type null }\n";
    fs::create_directories(dir.path / "vst3");
    fs::create_directories(dir.path / "clap");
    for (const char* b : bundles) {
      const fs::path real = fs::path("/usr/lib/vst3") / b;
      if (!fs::exists(real))
        ready = false;
      else
        fs::create_directory_symlink(real, dir.path / "vst3" / b);
    }
    for (const char* b : clap_modules) {
      const fs::path real = fs::path("/usr/lib/clap") / b;
      if (!fs::exists(real))
        ready = false;
      else
        fs::create_symlink(real, dir.path / "clap" / b);
    }
    (void)dravelin::vst3_host::rescan();
    (void)dravelin::clap_host::rescan();
  }
  ~RealPluginHome() {
    (void)dravelin::vst3_host::rescan();
    (void)dravelin::clap_host::rescan();
  }
};

std::string vst3_id(std::string_view name) {
  for (const auto& p : dravelin::vst3_host::plugins())
    if (p.name == name) return p.id;
  return {};
}

std::string param_id(const dravelin::dsp::PluginInfo& info, std::string_view name) {
  for (const auto& p : info.params)
    if (p.name == name) return p.id;
  return {};
}

// A mono 16-bit WAV of a 220 Hz tone at half scale.
void write_tone(const fs::path& path, std::uint32_t rate, std::uint32_t frames) {
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(std::uint16_t(std::int16_t(16384.0 * std::sin(2.0 * 3.141592653589793 * 220.0 * i / rate))));
}

// Takes in the live instances the player makes on threads of their own.
void wait_for_plugins(App& app) {
  app.player->sync_plugins(app.engine.session_ptr());
  for (int i = 0; i < 2000; ++i) {
    (void)app.player->poll_plugins();
    if (!app.player->plugins_starting()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(AppPluginStates, AVst3InsertKeepsItsValuesThroughSaveBounceAndAutosaveBeforeAnyBlock) {
  RealPluginHome home({"ZamComp.vst3"});
  if (!home.ready) GTEST_SKIP() << "Debian's zam-plugins is not installed (/usr/lib/vst3/ZamComp.vst3)";
  const std::string comp = vst3_id("ZamComp");
  ASSERT_FALSE(comp.empty());
  const auto info = dravelin::vst3_host::find_plugin(comp);
  ASSERT_TRUE(info);
  const std::string threshold = param_id(*info, "Threshold");
  const std::string attack = param_id(*info, "Attack");
  ASSERT_FALSE(threshold.empty() || attack.empty());

  App app = App::make(dravelin::engine::Engine{}, nullptr);
  ASSERT_TRUE(app.run_command("track.new", json{{"name", "Kick"}}));
  const std::uint64_t track = app.engine.session().tracks.front().get().id;
  ASSERT_TRUE(app.run_command(
      "mix.insert",
      json{{"track", track}, {"slot", 0}, {"plugin", comp}, {"params", {{threshold, -20.0}, {attack, 35.0}}}}));
  const auto stored = [&](const std::string& id) {
    return app.engine.session().tracks.front().get().mixer.inserts[0]->params.at(id);
  };
  const auto layer = dravelin::playback::alsa_layer();
  app.player = dravelin::ui::wrap_player(
      dravelin::playback::Player::start(*layer, app.engine.session_ptr(), dravelin::playback::AudioConfig{}));
  wait_for_plugins(app);
  ASSERT_EQ(app.player->plugin_states().size(), 1u) << "the live instance was not made";

  const fs::path song = home.dir.path / "song" / "Song.dravel";
  ASSERT_TRUE(app.run_command("session.save_as", json{{"path", song.string()}}));
  EXPECT_EQ(stored(threshold), -20.0f);
  EXPECT_EQ(stored(attack), 35.0f);

  // Stored into the session first, whether the bounce has anything to render or not.
  (void)app.run_command("file.bounce_mix", json{{"path", (home.dir.path / "mix.wav").string()}});
  EXPECT_EQ(stored(threshold), -20.0f);
  EXPECT_EQ(stored(attack), 35.0f);

  // The forced autosave, two minutes on with unsaved changes.
  app.autosave_folder = home.dir.path / "Autosave";
  fs::create_directories(*app.autosave_folder);
  auto t = std::chrono::steady_clock::now();
  app.now = [&t] { return t; };
  ASSERT_TRUE(app.run_command("track.new", json{{"name", "Snare"}}));
  app.forced_autosave();
  t += std::chrono::seconds(121);
  app.forced_autosave();
  EXPECT_EQ(stored(threshold), -20.0f);
  EXPECT_EQ(stored(attack), 35.0f);
  app.player.reset();
}

// Meters that the plug-in writes while it plays (Debian's ZamComp as a CLAP
// plug-in) are no parameters: five seconds of playback make no edit, and
// the session keeps no meter value.
TEST(AppPluginStates, MetersWrittenWhilePlayingAreNoEdits) {
  RealPluginHome home({}, {"ZamComp.clap"});
  if (!home.ready) GTEST_SKIP() << "Debian's zam-plugins is not installed (/usr/lib/clap/ZamComp.clap)";
  const std::string comp = "clap:com.zamaudio.ZamComp";
  const auto info = dravelin::clap_host::find_plugin(comp);
  ASSERT_TRUE(info && *info);
  for (const auto& p : (*info)->params) EXPECT_TRUE(p.name != "Gain Reduction" && p.name != "Output Level") << p.name;
  const std::string threshold = param_id(**info, "Threshold");
  ASSERT_FALSE(threshold.empty());

  App app = App::make(dravelin::engine::Engine{}, nullptr);
  const fs::path tone = home.dir.path / "tone.wav";
  write_tone(tone, 48000, 6 * 48000);
  ASSERT_TRUE(app.run_command("file.import_audio", json{{"path", tone.string()}}));
  ASSERT_EQ(app.engine.session().tracks.size(), 1u);
  const std::uint64_t track = app.engine.session().tracks.front().get().id;
  ASSERT_TRUE(app.run_command("mix.insert",
                              json{{"track", track}, {"slot", 0}, {"plugin", comp}, {"params", {{threshold, -30.0}}}}));
  const auto layer = dravelin::playback::alsa_layer();
  app.player = dravelin::ui::wrap_player(
      dravelin::playback::Player::start(*layer, app.engine.session_ptr(), dravelin::playback::AudioConfig{}));
  wait_for_plugins(app);
  ASSERT_TRUE(app.player->has_editor(track, 0)) << "the live instance was not made";

  // The null device takes samples as fast as they come: five seconds play
  // in a moment.
  const std::int64_t end = 5 * std::int64_t(app.engine.session().sample_rate);
  app.player->play(0, end, std::nullopt);
  std::vector<dravelin::playback::EditorParamEdit> edits;
  for (int i = 0; i < 20000 && app.player->status_position() < end; ++i) {
    for (auto& e : app.player->drain_param_edits()) edits.push_back(std::move(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(app.player->status_position(), end);
  for (auto& e : app.player->drain_param_edits()) edits.push_back(std::move(e));
  EXPECT_TRUE(edits.empty()) << edits.size() << " edits, the first of " << (edits.empty() ? "" : edits.front().param);
  app.store_plugin_states();
  for (const auto& [id, value] : app.engine.session().tracks.front().get().mixer.inserts[0]->params)
    EXPECT_TRUE((*info)->param(id)) << "stored a value for " << id;
  EXPECT_EQ(app.engine.session().tracks.front().get().mixer.inserts[0]->params.at(threshold), -30.0f);
  app.player.reset();
}

// The edits a plug-in editor reports while a knob is held in it, over
// several frames, make one undo step; the next change after the gesture is
// a step of its own.
TEST(AppPluginStates, EditsOfOneEditorGestureAreOneUndoStep) {
  class GesturePlayer final : public ui_test_support::StubPlayer {
   public:
    std::vector<dravelin::playback::EditorParamEdit> next;
    bool gesture = false;
    std::vector<dravelin::playback::EditorParamEdit> drain_param_edits() override { return std::exchange(next, {}); }
    bool editor_gesture() const override { return gesture; }
  };
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  auto p = std::make_unique<GesturePlayer>();
  GesturePlayer* player = p.get();
  app.player = std::move(p);
  ASSERT_TRUE(app.run_command("track.new", json{{"name", "Bass"}}));
  const std::uint64_t track = app.engine.session().tracks.front().get().id;
  ASSERT_TRUE(app.run_command("mix.insert", json{{"track", track}, {"slot", 0}, {"plugin", "compressor"}}));
  const std::size_t before = app.engine.undo_stack().size();
  uitk::testing::Harness h;
  struct Frame {
    float value;
    bool gesture;
  };
  // Held for three frames, let go in the fourth; then a change of its own.
  for (const Frame f : {Frame{-10, true}, Frame{-12, true}, Frame{-14, true}, Frame{-16, false}, Frame{-18, false}}) {
    player->next = {{"threshold", track, 0, f.value}};
    player->gesture = f.gesture;
    h.frame([&](uitk::Context& ctx) { app.update(ctx); });
  }
  EXPECT_EQ(app.engine.undo_stack().size(), before + 2);
  EXPECT_EQ(app.engine.session().tracks.front().get().mixer.inserts[0]->params.at("threshold"), -18.0f);
  ASSERT_TRUE(app.engine.undo());
  EXPECT_EQ(app.engine.session().tracks.front().get().mixer.inserts[0]->params.at("threshold"), -16.0f);
}

}  // namespace lib_plugin_states_test
