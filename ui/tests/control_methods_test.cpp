// The control methods on the App without a window: the per-frame drain and
// its limit, the method table, synthetic input and deferred screenshots.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gated_devices.hpp"
#include "temp_dir.hpp"
#include "catalog/catalog.hpp"
#include "inspect/views.hpp"
#include "model/state_text.hpp"
#include "ui/control/channel.hpp"
#include "ui/control/methods.hpp"
#include "ui/lib/app.hpp"
#include "uitk/context.hpp"
#include "uitk/testing.hpp"

namespace control_methods_test {

using dravelin::ui::App;
using json = nlohmann::json;
namespace control = dravelin::ui::control;
namespace fs = std::filesystem;
using Exchange = control::detail::Exchange;
using uitk::Event;

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("control-methods-test") {}
};

// An App with a request channel and a toolkit context; requests are sent as
// a connection thread would.
struct Channel {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  std::shared_ptr<control::detail::Queue> queue = std::make_shared<control::detail::Queue>();
  uitk::testing::Harness harness;

  // The App and the tests share one queue, so a request sent here is found by `drain_requests` in
  // the next frame.
  Channel() { app.control_requests.emplace(queue); }

  // Only queues the request. The caller keeps the exchange and reads its state and answer once
  // frames have run.
  std::shared_ptr<Exchange> send(std::string method, json params = json::object()) {
    auto ex = std::make_shared<Exchange>();
    ex->method = std::move(method);
    ex->params = std::move(params);
    EXPECT_TRUE(queue->send(ex));
    return ex;
  }
  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return harness.frame(std::move(events), [&](uitk::Context& ctx) {
      // Drained first, so a screenshot asked for in this frame is already pending when
      // `finish_screenshots` runs.
      control::drain_requests(app, ctx);
      control::finish_screenshots(app, ctx);
    });
  }
  // Sends one request, runs one frame and gives its answer.
  json call(std::string method, json params = json::object()) {
    // Fits only methods answered in the frame that takes them. Screenshots and waiting device
    // listings need several frames and use `send` instead.
    auto ex = send(std::move(method), std::move(params));
    frame();
    EXPECT_EQ(ex->state, Exchange::State::Answered);
    return ex->answer;
  }
  std::size_t tracks() const { return app.engine.session().tracks.size(); }
};

bool answered(const Exchange& ex) { return ex.state == Exchange::State::Answered; }

TEST(ControlDrain, AtMost65PerFrameTheRestNextFrame) {
  Channel c;
  std::vector<std::shared_ptr<Exchange>> sent;
  // Quitting only sets a flag on the App here, so the same request can be sent 70 times and each
  // one is answered.
  for (int i = 0; i < 70; ++i) sent.push_back(c.send("app.quit"));
  c.frame();
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& e) { return answered(*e); }), 65);
  c.frame();
  // The count runs over both frames: 65 from the first and the 5 left over.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& e) { return answered(*e); }), 70);
  EXPECT_TRUE(c.app.quit_requested);
  EXPECT_EQ(sent[0]->answer, json::parse(R"({"ok":true,"result":{}})"));
}

TEST(ControlDrain, ThrowingHandlerIsAnsweredAndTheChannelStays) {
  Channel c;
  // Stands in for the interface's own commands: one identifier throws, and the empty outcome
  // leaves the others to the engine, as the new track shows.
  c.app.ui_commands = [](App&, std::string_view id, const json&) -> dravelin::ui::UiCommandOutcome {
    if (id == "boom") throw std::runtime_error("handler failed");
    return std::nullopt;
  };
  // The order matters: one request goes before the throwing one and one behind it, so that the
  // test covers both what was already pending and what was still waiting.
  auto shot = c.send("ui.screenshot");
  auto boom = c.send("engine.execute", {{"command", "boom"}});
  auto after = c.send("engine.execute", {{"command", "track.new"}});
  c.frame();
  ASSERT_TRUE(answered(*boom));
  // The client is told a fixed text; the words of the exception do not reach it.
  EXPECT_EQ(boom->answer["error"], "internal error (see the log)");
  EXPECT_TRUE(answered(*after)) << after->answer;
  EXPECT_EQ(c.tracks(), 1u);
  ASSERT_TRUE(c.app.control_requests.has_value());
  // The screenshot taken up before the throw is still waiting for its picture.
  EXPECT_EQ(c.app.pending_screenshots.size(), 1u);
  // Later frames still take requests.
  EXPECT_EQ(c.call("app.quit")["ok"], true);
}

TEST(ControlDrain, RequestWhoseClientGaveUpNeverRuns) {
  Channel c;
  auto late = c.send("engine.execute", {{"command", "track.new"}});
  // Set by hand, as for a client that has stopped waiting; the request is still in the queue.
  late->state = Exchange::State::GaveUp;
  auto next = c.send("engine.execute", {{"command", "track.new"}});
  c.frame();
  EXPECT_EQ(late->state, Exchange::State::GaveUp);
  EXPECT_TRUE(answered(*next));
  // One track from two identical requests: the abandoned one had no effect.
  EXPECT_EQ(c.tracks(), 1u);
}

// A device listing asked for over the channel, where listing can wait on a
// device, is answered once the listing is in; frames and other requests go
// on meanwhile, and nothing is probed on the interface's thread.
TEST(ControlDrain, DeviceListingWaitsForTheProbeWithoutHoldingUpOtherRequests) {
  Channel c;
  // Holds the probe back until `gate.release`, so the frames before it run with the listing
  // unfinished.
  ui_test_support::GatedDeviceList gate(1);
  c.app.devices.opens_wait = true;
  c.app.devices.list_devices = gate.lister();
  // `Channel::frame` does not take in what the device work has produced, so it is done here ahead
  // of the drain.
  const auto frame = [&] {
    c.app.take_device_outcomes();
    c.frame();
  };
  auto listing = c.send("engine.execute", {{"command", "ui.audio_device"}, {"params", {{"list", true}}}});
  frame();
  EXPECT_FALSE(answered(*listing));
  auto other = c.send("engine.execute", {{"command", "track.new"}});
  auto plain = c.send("engine.execute", {{"command", "ui.audio_device"}});
  frame();
  EXPECT_TRUE(answered(*other));
  EXPECT_TRUE(answered(*plain));
  EXPECT_FALSE(answered(*listing));
  EXPECT_EQ(c.tracks(), 1u);
  // An output opened meanwhile waits for the probing, off this thread too.
  std::atomic<int> opened_after_listing{-1};
  // Records the order instead of opening a device: -1 means not called, 0 called before the probe
  // finished, 1 called after it. The value is atomic because the call is expected from another
  // thread.
  c.app.devices.start_output = [&gate, &opened_after_listing](dravelin::ui::SessionRef,
                                                              const dravelin::playback::AudioConfig&) {
    opened_after_listing = gate.finished() == 1 ? 1 : 0;
    return std::unique_ptr<dravelin::ui::AudioOutput>();
  };
  ASSERT_TRUE(c.app.reopen_audio({}));
  frame();
  // Still -1 after a frame: the open was accepted but is held behind the probe.
  EXPECT_EQ(opened_after_listing, -1);

  gate.release(0, "Card");
  // The probe ends on another thread, so the number of frames needed is not fixed. The bound turns
  // a lost answer into a failed test instead of a hang.
  for (int i = 0; i < 1000000 && !answered(*listing); ++i) {
    frame();
    std::this_thread::yield();
  }
  ASSERT_TRUE(answered(*listing));
  ASSERT_EQ(listing->answer["ok"], true) << listing->answer;
  EXPECT_EQ(listing->answer["result"]["systems"][0]["outputs"][0]["name"], "Card") << listing->answer;
  EXPECT_TRUE(listing->answer["result"].contains("config"));
  EXPECT_EQ(gate.on_owner_thread(), 0);
  // The output is opened after the probe, so it needs a wait of its own before the recorded order
  // is read.
  for (int i = 0; i < 1000000 && c.app.output_opening; ++i) {
    frame();
    std::this_thread::yield();
  }
  EXPECT_EQ(opened_after_listing, 1);
}

TEST(ControlMethods, EngineExecuteReadsCommandThenId) {
  Channel c;
  EXPECT_EQ(c.call("engine.execute", {{"id", "track.new"}})["ok"], true);
  EXPECT_EQ(c.tracks(), 1u);
  // `command` wins over `id`; `command` is the same method.
  const json unknown = c.call("command", {{"command", "no.such"}, {"id", "track.new"}});
  EXPECT_EQ(unknown["ok"], false);
  // The error names `no.such`, so `id` was not used as a second choice; the unchanged track count
  // confirms it.
  EXPECT_EQ(unknown["error"], "unknown command `no.such`");
  EXPECT_EQ(c.tracks(), 1u);
  // A command that is not text gives the empty identifier.
  EXPECT_EQ(c.call("engine.execute", {{"command", 5}, {"id", "track.new"}})["error"], "unknown command ``");
}

// The reply names the parameter keys the command does not know beside its
// result or error; a reply without warnings has no `warnings`.
TEST(ControlMethods, EngineExecuteRepliesCarryTheWarnings) {
  Channel c;
  const auto unknown = [](std::string_view key, std::string_view id) {
    return "`" + std::string(key) + "` is not a parameter of `" + std::string(id) + "`; it was ignored";
  };
  // The key is misspelt on purpose. The command runs all the same, which the track number 2
  // further down depends on.
  const json made = c.call("engine.execute", {{"command", "track.new"}, {"params", {{"nmae", "Typo"}}}});
  EXPECT_EQ(made["ok"], true);
  EXPECT_EQ(made["warnings"], json::array({unknown("nmae", "track.new")})) << made;
  // This command is refused, and its warning must come along with the error.
  const json refused =
      c.call("engine.execute", {{"command", "track.rename"}, {"params", {{"track", "no"}, {"naem", 1}}}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["warnings"], json::array({unknown("naem", "track.rename")})) << refused;
  const json clean = c.call("engine.execute", {{"command", "track.new"}, {"params", {{"name", "Bass"}}}});
  // Comparing the whole reply also shows that the `warnings` key is absent, not merely empty.
  EXPECT_EQ(clean, json::parse(R"({"ok":true,"result":{"tracks":[2]}})"));
  // A command the program answers itself carries none of an earlier one's.
  c.call("engine.execute", {{"command", "track.new"}, {"params", {{"nmae", "Typo"}}}});
  const json window = c.call("engine.execute", {{"command", "window.mix"}});
  EXPECT_EQ(window["ok"], true) << window;
  EXPECT_FALSE(window.contains("warnings")) << window;
}

TEST(ControlMethods, TableRows) {
  Channel c;
  // Method names are matched with their case.
  EXPECT_EQ(c.call("Ui.Inspect")["error"], "unknown method `Ui.Inspect`");
  // The value of `detail` is matched with its case too: `FULL` is not `full` and gives the report
  // without full detail. Both method names lead to the same report.
  EXPECT_EQ(c.call("session.inspect", {{"detail", "FULL"}})["result"], dravelin::inspect::session(c.app.engine, false));
  EXPECT_EQ(c.call("document.inspect", {{"detail", "full"}})["result"], dravelin::inspect::session(c.app.engine, true));

  // The filter, in contrast, ignores case.
  const json listed = c.call("engine.commands", {{"filter", "WINDOW.MIX"}})["result"];
  ASSERT_TRUE(listed.is_array());
  bool saw_ui_row = false;
  for (const json& row : listed)
    if (row["params"] == "{}" && row["enabled"] == true && row["id"].get<std::string>().find("window.mix") == 0)
      saw_ui_row = true;
  EXPECT_TRUE(saw_ui_row) << listed.dump();

  const json menu = c.call("ui.menu.list")["result"];
  ASSERT_TRUE(menu.is_array());
  // The parity test below counts to the same 512, so a new menu entry changes both.
  EXPECT_EQ(menu.size(), 512u);
  EXPECT_TRUE(menu[0]["path"].is_string());

  // A path the menus do not have, a misspelt one, and an entry that nothing
  // implements yet are told apart.
  EXPECT_EQ(c.call("ui.menu.invoke", {{"path", "Nowhere > Nothing"}})["error"],
            "there is no menu item `Nowhere > Nothing` (ui.menu.list lists them)");
  EXPECT_EQ(c.call("ui.menu.invoke", {{"path", "Fiel > Save"}})["error"],
            "there is no menu item `Fiel > Save` (ui.menu.list lists them)");
  // Taken from the list instead of named, so giving one entry a command does not break the test;
  // the search fails only when no such entry is left.
  const auto unimplemented =
      std::find_if(menu.begin(), menu.end(), [](const json& row) { return row["command"].is_null(); });
  ASSERT_NE(unimplemented, menu.end());
  const std::string idle = (*unimplemented)["path"];
  EXPECT_EQ(c.call("ui.menu.invoke", {{"path", idle}})["error"], "menu item `" + idle + "` is not implemented yet");
  // The command behind this entry asks for a dialog instead of making tracks at once, and the
  // reply names both.
  const json invoked = c.call("ui.menu.invoke", {{"id", "track.new"}, {"path", "Track > New..."}});
  EXPECT_EQ(invoked["result"], json::parse(R"({"dialog":"new_tracks","invoked":"track.new"})")) << invoked;
  // Cleared because `ui.inspect` is expected to report no dialog next.
  c.app.dialog.reset();

  const json inspected = c.call("ui.inspect")["result"];
  EXPECT_EQ(inspected["playing"], false);
  EXPECT_EQ(inspected["position"], c.app.engine.session().edit.selection.start);
  // Counts the entries of the interface's state, so a new one changes this number.
  EXPECT_EQ(inspected["ui"].size(), 54u);
  EXPECT_TRUE(inspected.contains("edit_layout"));
  // The harness's own screen, the size the screenshots below have too.
  EXPECT_EQ(inspected["window_size"], json::parse("[800.0, 600.0]"));
  EXPECT_EQ(inspected["mix_layout"], json::parse(R"({"strips":[]})"));
  EXPECT_EQ(inspected["dialog"], nullptr);
  EXPECT_EQ(inspected["input_queued"], 0);

  // The strips drawn in the last frame, the dialog asked for and the input
  // still waiting for frames.
  c.app.mix_layout = {{7, uitk::Rect::from_min_max({0, 24}, {98, 800}), true}};
  c.app.dialog = dravelin::ui::dialog_request::RenameTrack{7, "Vox"};
  ASSERT_EQ(c.call("ui.click", {{"x", 5}, {"y", 5}})["ok"], true);
  const json after = c.call("ui.inspect")["result"];
  // `Channel::frame` does not feed `synthetic_input` to the harness, so the click is still whole
  // one frame later.
  EXPECT_EQ(after["input_queued"], 3) << "a move, a press and a release";
  // The rectangle is written as its two corners: 800 is the bottom edge, not the height, which is
  // 776.
  EXPECT_EQ(after["mix_layout"],
            json::parse(R"({"strips":[{"track":7,"rect":[0.0,24.0,98.0,800.0],"separate":true}]})"));
  EXPECT_EQ(after["dialog"], "rename_track");
}

// The desktop's parity report counts its interface's own menu entries too,
// so its figures are not the command line's; each report says what it counts.
TEST(ControlMethods, ParityReportsSayWhatTheyCount) {
  namespace catalog = dravelin::catalog;
  Channel c;
  const json desktop = c.call("engine.parity")["result"];
  const json engine = catalog::parity_json();
  EXPECT_EQ(desktop["counts"], catalog::kCountsWithEntries);
  EXPECT_EQ(engine["counts"], catalog::kCountsEngineOnly);
  EXPECT_GT(desktop["implemented"].get<std::uint64_t>(), engine["implemented"].get<std::uint64_t>());
  // A menu entry is either implemented or missing, so the two add up to the length of
  // `ui.menu.list`.
  EXPECT_EQ(desktop["implemented"].get<std::uint64_t>() + desktop["missing"].size(), 512u);
}

// ---- synthetic input

std::vector<Event> queued(App& app, std::string method, json params) {
  // Cleared so that the events given back belong to this request alone.
  app.synthetic_input.clear();
  const std::optional<std::string> refused = control::queue_input(app, method, params);
  // An empty result means accepted. The message is built only when the expectation fails, so
  // `*refused` is not read while empty.
  EXPECT_FALSE(refused) << *refused;
  return {app.synthetic_input.begin(), app.synthetic_input.end()};
}

TEST(ControlInput, ClickCountsAndButtons) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  // `pairs` counts presses with their releases. Of the counts given, 5 is cut to 3, 0 is raised to
  // 1 and one written as text counts as 1. Button names are matched with their case, so `Right`
  // gives the primary button.
  struct Case {
    json params;
    std::size_t pairs;
    uitk::PointerButton button;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{{"count", 5}}, 3, uitk::PointerButton::Primary},       {{{"count", 0}}, 1, uitk::PointerButton::Primary},
      {{{"count", "2"}}, 1, uitk::PointerButton::Primary},     {{{"button", "right"}}, 1, uitk::PointerButton::Secondary},
      {{{"button", "secondary"}}, 1, uitk::PointerButton::Secondary}, {{{"button", "Right"}}, 1, uitk::PointerButton::Primary},
  };
  // clang-format on
  for (const Case& k : cases) {
    json p = k.params;
    p["x"] = 10;
    p["y"] = 20.5;
    const std::vector<Event> ev = queued(app, "ui.click", p);
    // One move, then press and release for each click: a count of 5 becomes 3 clicks and 7 events.
    ASSERT_EQ(ev.size(), 1 + 2 * k.pairs) << k.params;
    EXPECT_EQ(ev[0].kind, Event::Kind::PointerMoved);
    for (std::size_t i = 1; i < ev.size(); ++i) {
      EXPECT_EQ(ev[i].kind, Event::Kind::PointerButton);
      EXPECT_EQ(ev[i].button, k.button) << k.params;
      EXPECT_EQ(ev[i].pressed, i % 2 == 1);
      EXPECT_EQ(ev[i].pos, (uitk::Vec2{10, 20.5f}));
    }
  }
}

// Queued input carries its own times, 10 ms apart from one event to the
// next and never before the last frame, so a double click sent in one
// request stays one however late its frames come.
TEST(ControlInput, QueuedEventsAreStampedTenMillisecondsApart) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::RawInput frame;
  frame.time = 40;
  app.inject_input(frame);
  ASSERT_FALSE(control::queue_input(app, "ui.click", {{"x", 5}, {"y", 5}, {"count", 2}}));
  ASSERT_FALSE(control::queue_input(app, "ui.key", {{"key", "A"}}));
  ASSERT_EQ(app.synthetic_input.size(), 7u);
  for (std::size_t i = 0; i < app.synthetic_input.size(); ++i) {
    ASSERT_TRUE(app.synthetic_input[i].time) << i;
    // The stamps run on across both requests: the five events of the double click take 40.00 to
    // 40.04, the key's two 40.05 and 40.06.
    EXPECT_NEAR(*app.synthetic_input[i].time, 40 + 0.01 * double(i), 1e-9) << i;
  }
  // A request after a later frame starts from that frame's time.
  app.synthetic_input.clear();
  frame.time = 90;
  app.inject_input(frame);
  ASSERT_FALSE(control::queue_input(app, "ui.move", {{"x", 5}, {"y", 5}}));
  EXPECT_NEAR(app.synthetic_input.front().time.value_or(0), 90, 1e-9);
}

TEST(ControlInput, DragScrollZoomSteps) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  std::vector<Event> ev = queued(app, "ui.drag", {{"x", 10}, {"y", 20}, {"to_x", 110}, {"to_y", 20}, {"steps", 4}});
  ASSERT_EQ(ev.size(), 7u);
  EXPECT_EQ(ev[1].kind, Event::Kind::PointerButton);
  EXPECT_TRUE(ev[1].pressed);
  // The 100 points are split into steps of 25. Place 1 is the press, which the loop leaves out.
  const float xs[] = {10, 0, 35, 60, 85, 110};
  for (int i : {0, 2, 3, 4, 5}) EXPECT_FLOAT_EQ(ev[i].pos.x, xs[i]) << i;
  EXPECT_FALSE(ev[6].pressed);
  EXPECT_EQ(ev[6].pos, (uitk::Vec2{110, 20}));
  // Every event of a drag carries its modifiers.
  ev = queued(app, "ui.drag", {{"x", 10}, {"y", 20}, {"to_x", 10}, {"to_y", 50}, {"steps", 2}, {"alt", true}});
  for (const Event& e : ev) EXPECT_TRUE(e.modifiers.alt);

  ev = queued(app, "ui.scroll", {{"dy", 240}});
  // A move, a start, eight steps and an end; without `steps` the 240 are split by 8 into 30 each.
  ASSERT_EQ(ev.size(), 11u);
  EXPECT_EQ(ev[1].phase, uitk::TouchPhase::Start);
  EXPECT_EQ(ev[10].phase, uitk::TouchPhase::End);
  for (int i = 2; i < 10; ++i) EXPECT_EQ(ev[i].delta, (uitk::Vec2{0, 30}));
  ev = queued(app, "ui.scroll", {{"dy", 240}, {"unit", "line"}});
  // Line scrolling has no start or end event, so there are two fewer.
  ASSERT_EQ(ev.size(), 9u);
  EXPECT_EQ(ev[1].unit, uitk::MouseWheelUnit::Line);
  ev = queued(app, "ui.scroll", {{"dx", 1e9}, {"steps", 1}});
  // Place 2 is the first step, behind the move and the start; the distance is limited to 100000.
  EXPECT_FLOAT_EQ(ev[2].delta.x, 100000.0f);

  ev = queued(app, "ui.zoom", {{"factor", 4}, {"steps", 2}});
  ASSERT_EQ(ev.size(), 3u);
  // Zoom steps multiply, so each of the two takes the square root: 2 * 2 = 4.
  EXPECT_FLOAT_EQ(ev[1].factor, 2.0f);
  ev = queued(app, "ui.zoom", {{"factor", 1e6}, {"steps", 1}});
  EXPECT_FLOAT_EQ(ev[1].factor, 1000.0f);
  for (const json& bad : {json(0), json(-1), json("4"), json(nullptr)}) {
    // `queue_input` is called directly here, so the queue is emptied by hand to show that a
    // refusal adds nothing.
    app.synthetic_input.clear();
    EXPECT_EQ(control::queue_input(app, "ui.zoom", {{"factor", bad}}),
              "ui.zoom needs a positive factor (> 1 zooms in)");
    EXPECT_TRUE(app.synthetic_input.empty());
  }

  // `steps`: 0 counts as 1, above 200 as 200, anything odd as 8.
  const std::vector<std::pair<json, std::size_t>> steps = {{0, 1}, {1000, 200}, {2.5, 8}, {-3, 8}, {"4", 8}, {3, 3}};
  for (const auto& [given, expected] : steps)
    EXPECT_EQ(queued(app, "ui.zoom", {{"factor", 2}, {"steps", given}}).size(), 1 + expected) << given;
}

// Several spellings lead to one key: full names, short ones, codes such as `KeyA` and single
// characters, in capitals or small letters.
TEST(ControlInput, KeysAndModifiers) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  // clang-format off
  const std::vector<std::pair<std::string, uitk::Key>> names = {
      {"Escape", uitk::Key::Escape}, {"esc", uitk::Key::Escape},  {"ESC", uitk::Key::Escape},
      {"KeyA", uitk::Key::A},        {"a", uitk::Key::A},         {"Digit5", uitk::Key::Num5},
      {"Numpad5", uitk::Key::Num5},  {"[", uitk::Key::OpenBracket}, {"BracketLeft", uitk::Key::OpenBracket},
      {"+", uitk::Key::Plus},        {"F5", uitk::Key::F5},       {"ArrowLeft", uitk::Key::ArrowLeft},
      {"PageDown", uitk::Key::PageDown}, {"Return", uitk::Key::Enter}, {"space", uitk::Key::Space},
  };
  // clang-format on
  for (const auto& [name, key] : names) {
    const std::vector<Event> ev = queued(app, "ui.key", {{"key", name}});
    ASSERT_EQ(ev.size(), 2u) << name;
    EXPECT_EQ(ev[0].key, key) << name;
    EXPECT_TRUE(ev[0].pressed);
    EXPECT_FALSE(ev[1].pressed);
    EXPECT_FALSE(ev[0].repeat);
  }
  app.synthetic_input.clear();
  EXPECT_EQ(control::queue_input(app, "ui.key", {{"key", "Hyper"}}), "unknown key `Hyper`");
  EXPECT_TRUE(app.synthetic_input.empty());

  const std::vector<Event> ev = queued(app, "ui.key", {{"key", "S"}, {"cmd", true}});
  EXPECT_TRUE(ev[0].modifiers.command);
  // `cmd` sets both `command` and `ctrl`, but not the Mac's own key.
  EXPECT_TRUE(ev[0].modifiers.ctrl);
  EXPECT_FALSE(ev[0].modifiers.mac_cmd);
  // Only a true JSON boolean counts: the text `true` and the number 1 are ignored.
  const uitk::Modifiers strings = control::parse_modifiers({{"shift", "true"}, {"alt", 1}, {"command", true}});
  EXPECT_EQ(strings, (uitk::Modifiers{.alt = false, .ctrl = true, .shift = false, .mac_cmd = false, .command = true}));
  // Parameters that are not an object give no modifiers instead of an error.
  EXPECT_EQ(control::parse_modifiers(json::array({true})), uitk::Modifiers{});
}

// ---- screenshots

// Runs frames, answering captures as a platform would, until `ex` is
// answered or `frames` have passed.
int frames_until_answered(Channel& c, const std::shared_ptr<Exchange>& ex, int frames) {
  // Gives the number of frames run, or -1 when no answer came, which is why callers test for more
  // than 0.
  uitk::FullOutput out = c.frame();
  for (int i = 1; i <= frames; ++i) {
    if (answered(*ex)) return i;
    // The captures asked for in the last frame are answered before the next one, so that
    // `finish_screenshots` can find them there.
    c.harness.answer_screenshots(out);
    out = c.frame();
  }
  return answered(*ex) ? frames : -1;
}

TEST(ControlScreenshot, InlineAndFileAnswers) {
  Channel c;
  auto inline_shot = c.send("ui.screenshot");
  ASSERT_GT(frames_until_answered(c, inline_shot, 10), 0);
  const json& result = inline_shot->answer["result"];
  EXPECT_EQ(result["width"], 800);
  EXPECT_EQ(result["height"], 600);
  const auto png = dravelin::model::base64_decode(result["png_base64"].get<std::string>());
  ASSERT_TRUE(png.has_value());
  ASSERT_GT(png->size(), 8u);
  // A PNG file starts with the byte 0x89 and then `PNG`, so `P` has place 1.
  EXPECT_EQ((*png)[1], 'P');

  TempDir dir;
  const fs::path target = dir.path / "shot.png";
  { std::ofstream(target) << "the previous picture"; }
  auto to_file = c.send("ui.screenshot", {{"path", target.string()}});
  ASSERT_GT(frames_until_answered(c, to_file, 10), 0);
  EXPECT_EQ(to_file->answer["result"]["path"], target.string());
  std::ifstream in(target, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "\x89PNG");
  // Only the picture is left in the folder: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  // The folder does not exist. Only the start of the error, the path, is compared.
  const std::string missing = (dir.path / "no" / "such" / "shot.png").string();
  auto failed = c.send("ui.screenshot", {{"path", missing}});
  ASSERT_GT(frames_until_answered(c, failed, 10), 0);
  EXPECT_EQ(failed->answer["ok"], false);
  EXPECT_TRUE(failed->answer["error"].get<std::string>().starts_with(missing + ": ")) << failed->answer;
}

TEST(ControlScreenshot, GivesUpAfterItsFrameLimit) {
  Channel c;
  auto ex = c.send("ui.screenshot");
  c.frame();
  ASSERT_EQ(c.app.pending_screenshots.size(), 1u);
  c.app.pending_screenshots[0].frame_limit = 5;
  // No capture is ever delivered: five frames waited are still kept.
  for (int i = 0; i < 4; ++i) c.frame();
  // One frame took the request and four more have passed; the sixth goes over the limit of 5.
  EXPECT_FALSE(answered(*ex));
  c.frame();
  ASSERT_TRUE(answered(*ex));
  EXPECT_EQ(ex->answer["error"], "no frame was presented (is the window visible?)");
  // Giving up also removes the entry, so later frames have nothing left to wait for.
  EXPECT_TRUE(c.app.pending_screenshots.empty());
}

TEST(ControlScreenshot, BadImagesAreRefused) {
  std::vector<std::uint8_t> out;
  uitk::ColorImage short_pixels(4, 4);
  // A 4 by 4 image needs 16 pixels; with 3 the encoder must refuse instead of reading past them.
  short_pixels.pixels.resize(3);
  EXPECT_EQ(control::encode_png(short_pixels, out), "bad image size");
  uitk::ColorImage ok(2, 3, uitk::Color32::from_rgb(1, 2, 3));
  // An empty result means success; a text would be the error.
  EXPECT_FALSE(control::encode_png(ok, out));
  EXPECT_GT(out.size(), 8u);
}

}  // namespace control_methods_test
