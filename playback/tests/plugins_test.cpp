// The player's live plug-ins, with the plug-in hosts' test gains: when a
// sync re-creates an instance, what the editor and state handles do, and
// the switch to another session whose track and slot numbers start again.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "clap_host/clap_host.hpp"
#include "common/log.hpp"
#include "common/realtime.hpp"
#include "model/state_text.hpp"
#include "playback/fake_devices.hpp"
#include "playback/player.hpp"
#include "vst3_host/vst3_host.hpp"

namespace plugins_test {

using namespace dravelin;
using namespace dravelin::playback;
namespace fs = std::filesystem;

constexpr const char* kClapGain = "clap:dravelin.test.gain";
constexpr const char* kVst3Gain = "vst3:4452564C4741494E4649585400000001";

std::vector<std::string> g_created;   // "track slot plugin ch created"
std::vector<std::string> g_released;  // processor names
std::vector<std::string> g_told;      // warnings and notes of the player
void capture(log::Level level, std::string_view, std::string_view message) {
  if (level == log::Level::Warn || level == log::Level::Info) g_told.emplace_back(message);
  if (level != log::Level::Debug) return;
  constexpr std::string_view made = "plugin instance for ", gone = "plugin instance released: ";
  if (message.starts_with(made)) g_created.emplace_back(message.substr(made.size()));
  if (message.starts_with(gone)) g_released.emplace_back(message.substr(gone.size()));
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The CLAP gain's control function: makes the gain created last report
// parameter changes from its editor at its next process call.
void control_gain(const char* command) {
  const std::string file = std::string(DRAVELIN_CLAP_FIXTURES) + "/dravelin-gain.clap";
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return;
  using Fn = void (*)(const char*);
  if (auto fn = reinterpret_cast<Fn>(dlsym(handle, "dravelin_fixture_control"))) fn(command);
  dlclose(handle);
}

struct Slot {
  std::size_t track;  // index into the session's tracks
  std::int64_t slot;  // mix::kInstrumentSlot for the instrument
  std::string plugin;
  std::optional<std::vector<std::uint8_t>> state;
};

// A session at `rate` with `tracks` stereo audio tracks and the given
// inserts; track ids start at the same number in every session made here.
SharedSession session_with(std::uint32_t rate, std::size_t tracks, const std::vector<Slot>& slots,
                           model::ChannelFormat format = model::ChannelFormat::Stereo) {
  model::Session s = new_session("plugins", rate);
  s.edit.click = false;
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < tracks; ++i) ids.push_back(*s.add_track(model::TrackKind::Audio, format));
  for (const Slot& slot : slots) {
    model::Insert insert;
    insert.plugin = slot.plugin;
    if (slot.state) insert.state = model::SharedText(model::base64_encode(*slot.state));
    s.track_by_id_mut(ids.at(slot.track))->mixer.inserts.at(std::size_t(slot.slot)) = insert;
  }
  return std::make_shared<const model::Session>(std::move(s));
}

struct Plugins : ::testing::Test {
  Plugins() {
    char tmpl[] = "/tmp/dravelin-plugins-XXXXXX";
    dir = mkdtemp(tmpl);
    call_log = dir / "calls.log";
    clap_log.emplace("DRAVELIN_CLAP_FIXTURE_LOG", call_log.string());
    clap_host::rescan();
    vst3_host::rescan();
    device = std::make_shared<FakeDevice>("fake out");
    device->configs[Direction::Output] =
        std::vector<SupportedConfig>{SupportedConfig{2, 8000, 192000, std::nullopt, SampleFormat::F32}};
    device->defaults[Direction::Output] = DeviceConfig{2, 48000, std::nullopt, SampleFormat::F32};
    layer.list = {device};
    layer.defaults[Direction::Output] = device;
    g_created.clear();
    g_released.clear();
    g_told.clear();
    log::set_sink(capture);
  }
  ~Plugins() override {
    log::set_sink(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A started player with the plug-ins of its first session taken in.
  Player start(SharedSession session) {
    AudioConfig config;
    config.sample_rate = session->sample_rate;
    Player player = Player::start(layer, std::move(session), config);
    (void)player.wait_for_plugins();
    return player;
  }
  // A sync, and the plug-ins it starts taken in.
  static void sync(Player& player, SharedSession session) {
    player.sync_plugins(std::move(session));
    (void)player.wait_for_plugins();
  }
  // One device callback: the renderer takes what was sent to it.
  void pump() {
    device->streams.back()->pump(64);
    realtime::set_marked(false);
  }
  std::size_t calls(const std::string& line) const {
    std::ifstream in(call_log);
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
  }
  // The state the gain saves with its first parameter value changed.
  std::vector<std::uint8_t> gain_state(double first) {
    dsp::ProcessorPtr gain = clap_host::create(kClapGain);
    std::vector<std::uint8_t> bytes =
        gain ? gain->save_state().value_or(std::vector<std::uint8_t>{}) : std::vector<std::uint8_t>{};
    if (bytes.size() >= 4 + sizeof first) std::memcpy(bytes.data() + 4, &first, sizeof first);
    return bytes;
  }

  fs::path dir;
  fs::path call_log;
  ScopedEnv clap_path{"CLAP_PATH", DRAVELIN_CLAP_FIXTURES};
  ScopedEnv vst3_path{"VST3_PATH", DRAVELIN_VST3_FIXTURES};
  std::optional<ScopedEnv> clap_log;
  std::shared_ptr<FakeDevice> device;
  FakeDeviceLayer layer;
};

}  // namespace plugins_test

using namespace plugins_test;

TEST_F(Plugins, ASyncRecreatesOnlyWhatChanged) {
  const std::vector<Slot> base = {{0, 0, kClapGain, std::nullopt}, {1, 2, kClapGain, std::nullopt}};
  struct Row {
    const char* what;
    SharedSession next;
    std::vector<std::string> created;
  };
  const std::vector<std::uint8_t> other_state = gain_state(0.25);
  const std::vector<Row> rows = {
      {"the same inserts", session_with(48000, 2, base), {}},
      {"only a stored state changed",
       session_with(48000, 2, {{0, 0, kClapGain, other_state}, {1, 2, kClapGain, std::nullopt}}),
       {}},
      {"another plug-in in a slot",
       session_with(48000, 2, {{0, 0, kVst3Gain, std::nullopt}, {1, 2, kClapGain, std::nullopt}}),
       {"1 slot 0: vst3:4452564C4741494E4649585400000001 (2 ch, created: true)"}},
      {"another channel count",
       session_with(48000, 2, base, model::ChannelFormat::Mono),
       {"1 slot 0: clap:dravelin.test.gain (1 ch, created: true)",
        "2 slot 2: clap:dravelin.test.gain (1 ch, created: true)"}},
      {"an insert moved from slot 2 to 3",
       session_with(48000, 2, {{0, 0, kClapGain, std::nullopt}, {1, 3, kClapGain, std::nullopt}}),
       {"2 slot 3: clap:dravelin.test.gain (2 ch, created: true)"}},
      {"another session rate",
       session_with(44100, 2, base),
       {"1 slot 0: clap:dravelin.test.gain (2 ch, created: true)",
        "2 slot 2: clap:dravelin.test.gain (2 ch, created: true)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Player player = start(session_with(48000, 2, base));
    ASSERT_EQ(g_created.size(), 2u);
    ASSERT_TRUE(player.open_editor(2, 2));
    pump();
    g_created.clear();
    sync(player, row.next);
    EXPECT_EQ(g_created, row.created);
    // An instance made anew closes the old one's editor and brings its own;
    // the rest stay open.
    const bool moved = std::string_view(row.what) == "an insert moved from slot 2 to 3";
    const bool remade = std::any_of(row.created.begin(), row.created.end(),
                                    [](const std::string& r) { return r.starts_with("2 slot 2:"); });
    EXPECT_EQ(player.is_editor_open(2, 2), !remade && !moved);
    EXPECT_EQ(player.has_editor(2, 2), !moved);
    EXPECT_EQ(player.has_editor(2, 3), moved);
    // The renderer retires what was replaced or dropped; it comes back to
    // be destroyed on this thread.
    pump();
    g_released.clear();
    (void)player.drain_param_edits();
    EXPECT_EQ(g_released.size(), row.created.size() == 2 ? 2u : (row.created.empty() ? 0u : 1u));
    g_created.clear();
    sync(player, row.next);
    EXPECT_TRUE(g_created.empty()) << g_created.front();
  }
}

TEST_F(Plugins, APluginThatCannotBeCreatedIsNotTriedAgain) {
  Player player = start(session_with(48000, 1, {}));
  player.sync_plugins(session_with(48000, 1, {{0, 4, "clap:dravelin.test.missing", std::nullopt}}));
  EXPECT_EQ(player.wait_for_plugins(),
            (std::vector<PluginNotice>{{PluginNotice::Kind::Failed, 1, 4, "clap:dravelin.test.missing"}}));
  EXPECT_EQ(g_created, std::vector<std::string>{"1 slot 4: clap:dravelin.test.missing (2 ch, created: false)"});
  g_created.clear();
  sync(player, session_with(48000, 1, {{0, 4, "clap:dravelin.test.missing", std::nullopt}}));
  EXPECT_TRUE(g_created.empty());
  EXPECT_FALSE(player.has_editor(1, 4));
  EXPECT_TRUE(player.plugin_states().empty());
  // A built-in processor's slot, or an empty one, has no editor.
  sync(player, session_with(48000, 1, {{0, 1, "gain", std::nullopt}}));
  for (std::int64_t slot : {std::int64_t(1), std::int64_t(5), mix::kInstrumentSlot}) {
    auto opened = player.open_editor(1, slot);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "this plugin has no editor (or it is not loaded)");
  }
}

TEST_F(Plugins, ARefusedStateIsNotSavedUntilTheEditorOpened) {
  const std::vector<std::uint8_t> garbage = {1, 2, 3};
  const std::vector<std::uint8_t> good = gain_state(0.5);
  Player player = start(session_with(48000, 2, {{0, 0, kClapGain, garbage}, {1, 1, kClapGain, good}}));
  std::vector<PluginState> states = player.plugin_states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].track, 2u);
  EXPECT_EQ(states[0].slot, 1);
  EXPECT_EQ(states[0].state, good);
  // Beside it, the values the live instance reports: the ones its state sets.
  EXPECT_EQ(states[0].params, (std::vector<dsp::ParamChange>{{"1", 0.5f}, {"2", 0.0f}, {"3", 0.0f}}));
  EXPECT_FALSE(player.any_editor_open());
  ASSERT_TRUE(player.open_editor(1, 0));
  EXPECT_TRUE(player.any_editor_open());
  player.close_all_editors();
  EXPECT_FALSE(player.any_editor_open());
  states = player.plugin_states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].track, 1u);  // key order
  EXPECT_EQ(states[0].state.size(), good.size());
}

TEST_F(Plugins, ASessionSwitchForgetsTheOldSessionsInstances) {
  // Two sessions of the same shape: the track ids and slots coincide.
  const std::vector<std::uint8_t> first = gain_state(0.25), second = gain_state(0.75);
  ASSERT_NE(first, second);
  Player player = start(session_with(48000, 1, {{0, 0, kClapGain, first}}));
  ASSERT_EQ(player.plugin_states().at(0).state, first);
  ASSERT_TRUE(player.open_editor(1, 0));
  pump();
  const std::size_t destroyed = calls("destroy");

  player.session_replaced();
  EXPECT_FALSE(player.has_editor(1, 0));
  EXPECT_EQ(calls("gui destroy"), 1u);
  // Nothing of the old session is saved into the new one.
  EXPECT_TRUE(player.plugin_states().empty());

  g_created.clear();
  sync(player, session_with(48000, 1, {{0, 0, kClapGain, second}}));
  EXPECT_EQ(g_created, std::vector<std::string>{"1 slot 0: clap:dravelin.test.gain (2 ch, created: true)"});
  ASSERT_EQ(player.plugin_states().size(), 1u);
  EXPECT_EQ(player.plugin_states()[0].state, second);
  // The renderer swaps the old instance out and hands it back.
  pump();
  (void)player.drain_param_edits();
  EXPECT_EQ(g_released, std::vector<std::string>{"Test Gain"});
  EXPECT_EQ(calls("destroy"), destroyed + 1);
}

TEST_F(Plugins, APluginSlowToStartIsMadeAsideAndTakenInWhenReady) {
  // The gain's init waits while the gate file stands: the sync returns at
  // once, the renderer goes on with the slot empty, and the instance comes
  // in once it is made. Polled as if half a second and then the patience
  // had passed, the start is told as starting and then as slow, the slow
  // one in the log too; once it comes, that it has started.
  const fs::path gate = dir / "gate";
  std::ofstream(gate).put('x');
  ScopedEnv gated{"DRAVELIN_CLAP_FIXTURE_GATE", gate.string()};
  Player player = start(session_with(48000, 1, {}));
  player.sync_plugins(session_with(48000, 1, {{0, 0, kClapGain, std::nullopt}}));
  const auto synced = std::chrono::steady_clock::now();  // the start's own clock is a little behind
  EXPECT_TRUE(player.plugins_starting());
  for (int i = 0; i < 8; ++i) pump();
  std::vector<PluginNotice> told = player.poll_plugins();
  EXPECT_FALSE(player.has_editor(1, 0));
  const auto log_text = [&] {
    std::ifstream in(call_log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The start reaches the plug-in's init on its own thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (log_text().find("init") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_NE(log_text().find("init"), std::string::npos) << "the start is under way";
  EXPECT_EQ(log_text().find("activate"), std::string::npos) << "made while the gate stood";
  for (const auto waited : {kPluginStartNotice, std::chrono::milliseconds(kPluginStartPatience)})
    for (const PluginNotice& n : player.poll_plugins(synced + waited)) told.push_back(n);
  EXPECT_FALSE(player.has_editor(1, 0));
  EXPECT_TRUE(player.plugin_states().empty());
  const auto notice = [](PluginNotice::Kind kind) { return PluginNotice{kind, 1, 0, kClapGain}; };
  EXPECT_EQ(told, (std::vector<PluginNotice>{notice(PluginNotice::Kind::Starting), notice(PluginNotice::Kind::Slow)}));
  EXPECT_EQ(std::count(g_told.begin(), g_told.end(),
                       "plugin clap:dravelin.test.gain for track 1 slot 0 is still starting after 10 s"),
            1)
      << testing::PrintToString(g_told);

  fs::remove(gate);
  const std::vector<PluginNotice> notices = player.wait_for_plugins();
  EXPECT_EQ(notices, std::vector<PluginNotice>{notice(PluginNotice::Kind::Started)});
  EXPECT_FALSE(player.plugins_starting());
  EXPECT_TRUE(player.has_editor(1, 0));
  EXPECT_EQ(g_created, std::vector<std::string>{"1 slot 0: clap:dravelin.test.gain (2 ch, created: true)"});
  EXPECT_EQ(player.plugin_states().size(), 1u);

  // A start overtaken by another change of its slot is dropped when it
  // comes: only the later instance is taken in.
  std::ofstream(gate).put('x');
  g_created.clear();
  player.sync_plugins(session_with(48000, 1, {{0, 0, kVst3Gain, std::nullopt}}));
  player.sync_plugins(session_with(48000, 1, {{0, 0, kClapGain, std::nullopt}}));
  fs::remove(gate);
  (void)player.wait_for_plugins();
  EXPECT_EQ(g_created.size(), 2u);
  EXPECT_TRUE(player.has_editor(1, 0));
  EXPECT_EQ(player.plugin_states().size(), 1u);
}

TEST_F(Plugins, EditsInAnEditorArriveWithTheirTrackAndSlot) {
  Player player = start(session_with(48000, 1, {{0, 3, kClapGain, std::nullopt}}));
  ASSERT_TRUE(player.open_editor(1, 3));
  player.play(0, std::nullopt, false, 0, 0);
  control_gain("report 1 -3");
  control_gain("report 1 -6");
  pump();
  EXPECT_EQ(player.drain_param_edits(), (std::vector<EditorParamEdit>{{"1", 1, 3, -6.0f}}));
  EXPECT_TRUE(player.drain_param_edits().empty());
  player.set_param(1, 7, "1", 0.0f);  // no plug-in there: nothing happens
}

TEST_F(Plugins, AStateStoredFromOutsideMakesTheInstanceAnew) {
  const std::vector<std::uint8_t> first = gain_state(0.25), second = gain_state(0.75);
  Player player = start(session_with(48000, 1, {{0, 0, kClapGain, first}}));
  ASSERT_EQ(player.plugin_states().at(0).state, first);
  // A sync with only the stored state changed keeps the instance (an undo
  // brings back older stored states; the instance's own state stands).
  g_created.clear();
  sync(player, session_with(48000, 1, {{0, 0, kClapGain, second}}));
  EXPECT_TRUE(g_created.empty());
  EXPECT_EQ(player.plugin_states().at(0).state, first);

  // Told that the state was set from outside: until the next sync nothing
  // is read back that would overwrite it, and the sync makes it anew.
  player.state_stored(1, 0);
  EXPECT_TRUE(player.plugin_states().empty());
  sync(player, session_with(48000, 1, {{0, 0, kClapGain, second}}));
  EXPECT_EQ(g_created, std::vector<std::string>{"1 slot 0: clap:dravelin.test.gain (2 ch, created: true)"});
  ASSERT_EQ(player.plugin_states().size(), 1u);
  EXPECT_EQ(player.plugin_states()[0].state, second);
}
