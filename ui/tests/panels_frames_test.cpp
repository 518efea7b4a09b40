// The side panels and the panel and tool windows on a real engine in the
// window-less harness: each gesture's command on the App's road, the Big
// Counter's sizes, windows opened by their flags in order and closed by
// their buttons, and the Playback Engine window's draft.

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "inspect/text_report.hpp"
#include "gated_devices.hpp"
#include "recording_app.hpp"
#include "ui/lib/app.hpp"
#include "ui/panels/panel_rows.hpp"
#include "ui/panels/panel_windows.hpp"
#include "ui/panels/side_panels.hpp"
#include "ui/edit_window/lane_pointer.hpp"
#include "ui/panels/tool_windows.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/testing.hpp"

namespace panels_frames_test {

namespace panels = dravelin::ui::panels;
namespace windows = dravelin::ui::windows;
using json = nlohmann::json;
using uitk::Rect;
using uitk::Vec2;

// Draws one panel body (or whole windows) frame after frame on a recording
// App, with pointer gestures over the frames they take.
struct PanelFrames : recording_app::RecordingApp {
  std::function<void(uitk::Context&)> draw;
  uitk::FullOutput last;

  PanelFrames() : RecordingApp({900, 700}) {}

  void body(const std::function<void(dravelin::ui::App&, uitk::Ui&)>& panel, Rect area = {{0, 0}, {240, 500}}) {
    draw = [this, panel, area](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("panel-test"), area);
      panel(app, ui);
    };
  }
  const uitk::FullOutput& frame(std::vector<uitk::Event> events = {}) {
    last = run(std::move(events), draw);
    return last;
  }
  std::optional<Rect> text_rect(std::string_view text) {
    const auto found = uitk::testing::find_texts(last.shapes, text);
    if (found.empty()) return std::nullopt;
    return Rect::from_min_size(found.front()->pos, found.front()->galley->size());
  }
  Vec2 text_at(std::string_view text) {
    const auto r = text_rect(text);
    EXPECT_TRUE(r) << "no text " << text;
    return r ? r->center() : Vec2{};
  }
  void click(Vec2 p) {
    h.clock().advance(1.0);
    frame({uitk::Event::pointer_moved(p)});
    frame({uitk::Event::pointer_button(p, uitk::PointerButton::Primary, true)});
    frame({uitk::Event::pointer_button(p, uitk::PointerButton::Primary, false)});
  }
  void double_click(Vec2 p) {
    h.clock().advance(1.0);
    frame({uitk::Event::pointer_moved(p)});
    frame({uitk::Event::pointer_button(p, uitk::PointerButton::Primary, true),
           uitk::Event::pointer_button(p, uitk::PointerButton::Primary, false)});
    frame({uitk::Event::pointer_button(p, uitk::PointerButton::Primary, true)});
    frame({uitk::Event::pointer_button(p, uitk::PointerButton::Primary, false)});
  }
  // A press at `from`, moves past `via` (when given) to `to`, the release.
  void drag(Vec2 from, Vec2 to, std::optional<Vec2> via = {}) {
    h.clock().advance(1.0);
    frame({uitk::Event::pointer_moved(from)});
    frame({uitk::Event::pointer_button(from, uitk::PointerButton::Primary, true)});
    if (via) frame({uitk::Event::pointer_moved(*via)});
    for (int i = 1; i <= 4; ++i) frame({uitk::Event::pointer_moved(from + (to - from) * (static_cast<float>(i) / 4))});
    frame({uitk::Event::pointer_button(to, uitk::PointerButton::Primary, false)});
  }
  // The calls made since the last look, and none kept.
  std::vector<recording_app::Call> take() { return std::exchange(calls, {}); }
  std::uint64_t track_id(std::size_t i) const { return app.engine.session().tracks[i].get().id; }
};

using Calls = std::vector<std::pair<std::string, json>>;
Calls as_pairs(const std::vector<recording_app::Call>& calls) {
  Calls out;
  for (const auto& c : calls) out.emplace_back(c.id, c.params);
  return out;
}

void add_tracks(PanelFrames& f, std::initializer_list<const char*> names) {
  for (const char* n : names) ASSERT_TRUE(f.app.run_command("track.new", json{{"name", n}}));
}

TEST(PanelsFrames, TracksPanelGestures) {
  PanelFrames f;
  add_tracks(f, {"Kick", "Snare", "Bass"});
  f.body(panels::tracks_panel);
  f.frame();
  f.frame();
  f.take();
  const std::uint64_t kick = f.track_id(0), snare = f.track_id(1);

  // The visibility dot 20 points left of the name; the row elsewhere selects.
  const Vec2 snare_name = f.text_at("Snare");
  const Rect snare_text = *f.text_rect("Snare");
  f.click({snare_text.min.x - 20, snare_name.y});
  f.click(snare_name);
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"track.hide", json{{"tracks", {snare}}, {"hidden", true}}},
                                       {"edit.select", json{{"tracks", {snare}}}}}));
  // A hidden track is still listed; its dot shows it again.
  f.frame();
  f.click({snare_text.min.x - 20, f.text_at("Snare").y});
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"track.hide", json{{"tracks", {snare}}, {"hidden", false}}}}));

  // Reordering: on itself or the slot below nothing; first below the last
  // goes to the last index.
  const Vec2 kick_at = f.text_at("Kick"), bass_at = f.text_at("Bass");
  const float pitch = f.text_at("Snare").y - kick_at.y;
  f.drag(kick_at, kick_at - Vec2{0, pitch * 0.3f}, bass_at);
  f.drag(kick_at, kick_at + Vec2{0, pitch * 0.6f}, bass_at);
  EXPECT_EQ(as_pairs(f.take()), Calls{});
  f.drag(kick_at, bass_at + Vec2{0, pitch});
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"track.move", json{{"track", kick}, {"to", 2}}}}));
  EXPECT_EQ(f.app.engine.session().tracks.back().get().name, "Kick");
}

TEST(PanelsFrames, GroupRowsToggleAndSelect) {
  PanelFrames f;
  add_tracks(f, {"Kick", "Snare"});
  ASSERT_TRUE(f.app.run_command("track.group", json{{"tracks", {f.track_id(0), f.track_id(1)}}, {"name", "Drums"}}));
  const dravelin::model::Group group = f.app.engine.session().groups.front();
  f.body(panels::tracks_panel);
  f.frame();
  f.frame();
  f.take();

  f.click(f.text_at("Drums"));
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"track.group_toggle", json{{"group", group.id}}}}));
  const bool active = f.app.engine.session().groups.front().active;
  f.double_click(f.text_at("Drums"));
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"track.group_toggle", json{{"group", group.id}}},
                                       {"track.group_toggle", json{{"group", group.id}}},
                                       {"edit.select", json{{"tracks", group.members}, {"exact", true}}}}));
  EXPECT_EQ(f.app.engine.session().groups.front().active, active);
  f.double_click(f.text_at("<ALL>"));
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"edit.select_all", json::object()}}));
}

TEST(PanelsFrames, TrackListKeepsItsShareAndScrollsByTheGutter) {
  PanelFrames f;
  f.body(panels::tracks_panel);
  f.frame();
  // An empty session: both headers and the "<ALL>" row; the list keeps
  // 62 % of the height.
  const Rect tracks = *f.text_rect("TRACKS"), groups = *f.text_rect("GROUPS");
  EXPECT_TRUE(f.text_rect("<ALL>"));
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(f.app.run_command("track.new", json{{"name", "T" + std::to_string(i)}}));
  f.frame();
  f.frame();
  EXPECT_FLOAT_EQ(f.text_rect("GROUPS")->min.y, groups.min.y);
  EXPECT_GT(groups.min.y - tracks.min.y, 0.62f * 500 - 1);

  // The gutter's thumb: at least 20 high; a click below it moves one
  // viewport, never past the end.
  const auto* state = f.h.ctx().data().get_temp<uitk::ScrollState>(uitk::Id::root("tracks_scroll"));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->offset, 0.0f);
  const float viewport = 0.62f * 500;
  for (int i = 0; i < 6; ++i) f.click({235, groups.min.y - 30});
  EXPECT_NEAR(state->offset, state->content_height - viewport, 1.0f) << state->content_height;
  f.click({235, tracks.max.y + 30});
  EXPECT_NEAR(state->offset, state->content_height - 2 * viewport, 1.0f) << state->content_height;
}

TEST(PanelsFrames, ClipsPanelFiltersAndSelects) {
  PanelFrames f;
  add_tracks(f, {"Vox"});
  dravelin::model::Session& s = f.app.engine.session_mut();
  s.sources.push_back(dravelin::model::Source{.id = 41, .name = "Mono take", .channels = 1});
  s.sources.push_back(dravelin::model::Source{.id = 42, .name = "stereo bed", .channels = 2});
  dravelin::model::Track& vox = s.tracks.front().mut();
  vox.playlists.at(0).clips.push_back(dravelin::model::Clip{.id = 7, .name = "Verse"});
  f.take();
  f.body(panels::clips_panel);
  f.frame();
  f.frame();
  EXPECT_TRUE(f.text_rect("Mono take (1ch)"));
  EXPECT_TRUE(f.text_rect("stereo bed (2ch)"));
  f.click(f.text_at("Verse"));
  f.click(f.text_at("stereo bed (2ch)"));
  EXPECT_EQ(as_pairs(f.take()),
            (Calls{{"edit.select", json{{"clips", {7}}}}, {"edit.select", json{{"sources", {42}}}}}));

  // A source row dragged out hands its source to the timeline while a
  // button is held; a clip row carries nothing.
  const Vec2 bed = f.text_at("stereo bed (2ch)");
  f.h.clock().advance(1.0);
  f.frame({uitk::Event::pointer_moved(bed)});
  f.frame({uitk::Event::pointer_button(bed, uitk::PointerButton::Primary, true)});
  for (int i = 1; i <= 3; ++i) f.frame({uitk::Event::pointer_moved(bed + Vec2{40.0f * i, 0})});
  EXPECT_EQ(dravelin::ui::edit_window::dragged_source(f.h.ctx()), std::optional<std::uint64_t>(42));
  f.frame({uitk::Event::pointer_button(bed + Vec2{120, 0}, uitk::PointerButton::Primary, false)});
  f.take();

  // Upper-case filter text finds lower-case names.
  f.click(f.text_at("🔍 Find clips"));
  f.frame({uitk::Event::text_event("2CH")});
  f.frame();
  EXPECT_FALSE(f.text_rect("Mono take (1ch)"));
  EXPECT_TRUE(f.text_rect("stereo bed (2ch)"));
  EXPECT_FALSE(f.text_rect("Verse"));
}

TEST(PanelsFrames, MemoryPanelButtonsAndRename) {
  PanelFrames f;
  f.body(panels::memory_panel, {{0, 0}, {600, 400}});
  f.frame();
  f.click(f.text_at("+ Marker"));
  f.click(f.text_at("+ Selection"));
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"markers.add", json::object()}, {"markers.add", json{{"kind", "selection"}}}}));
  ASSERT_EQ(f.app.engine.session().markers.size(), 2u);
  const dravelin::model::MemoryLocation first = f.app.engine.session().markers.front();
  f.frame();
  f.frame();
  f.click(f.text_at(std::to_string(first.number)));
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"markers.recall", json{{"number", first.number}}}}));

  // Typing and leaving the field renames once; an unchanged text sends nothing.
  const Vec2 field = f.text_at(first.name);
  f.click(field);
  f.frame({uitk::Event::key_event(uitk::Key::End, true), uitk::Event::text_event("X")});
  f.click({590, 390});
  f.frame();
  EXPECT_EQ(as_pairs(f.take()),
            (Calls{{"markers.edit", json{{"number", first.number}, {"rename", first.name + "X"}}}}));
  f.click(f.text_at(first.name + "X"));
  f.click({590, 390});
  EXPECT_TRUE(f.take().empty());

  const auto deletes = uitk::testing::find_texts(f.last.shapes, "✕");
  ASSERT_EQ(deletes.size(), 2u);
  f.click(deletes.front()->pos + Vec2{3, 5});
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"markers.delete", json{{"number", first.number}}}}));
}

TEST(PanelsFrames, HistoryPanelStepsBack) {
  // The body of the floating Undo History window (260 by 300 with its tab
  // bar): with more steps than fit, the list scrolls and keeps the current
  // step in view; every row clicked is one the user can see.
  PanelFrames f;
  const Rect area{{680, 144}, {940, 420}};
  f.body(panels::history_panel, area);
  f.frame();
  EXPECT_TRUE(f.last.shapes.empty() || uitk::testing::find_texts(f.last.shapes, "(redo)").empty());
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(f.app.run_command("track.new", json{{"name", fmt::format("T{}", i)}}));
  f.take();
  const std::vector<std::string> labels = dravelin::engine::history::labels(f.app.engine.undo_stack());
  ASSERT_EQ(labels.size(), 24u);
  const auto row = [&](std::size_t i) { return fmt::format("{}  {}", i, labels[i - 1]); };
  const auto shown = [&](const std::string& text) {
    const auto r = f.text_rect(text);
    // Within the area, up to the edge.
    return r && r->min.x >= area.min.x && r->min.y >= area.min.y && r->max.x <= area.max.x && r->max.y <= area.max.y;
  };
  f.frame();
  f.frame();
  ASSERT_TRUE(shown(row(24))) << "the current step is out of view";
  f.click(f.text_at(row(24)));  // the current step: nothing
  EXPECT_TRUE(f.take().empty());
  ASSERT_TRUE(shown(row(22)));
  f.click(f.text_at(row(22)));
  EXPECT_EQ(as_pairs(f.take()), (Calls(2, {"edit.undo", json::object()})));
  f.frame();
  f.frame();
  EXPECT_FALSE(f.text_rect(row(23)));
  EXPECT_TRUE(shown("(redo) " + labels[22]));
  EXPECT_TRUE(shown(row(22)));

  // The first steps are reached by scrolling up.
  EXPECT_FALSE(shown(row(2)));
  for (int i = 0; i < 10 && !shown(row(2)); ++i)
    f.frame({uitk::Event::pointer_moved(area.center()), uitk::Event::wheel({0, 200})});
  ASSERT_TRUE(shown(row(2)));
  f.click(f.text_at(row(2)));
  EXPECT_EQ(as_pairs(f.take()), (Calls(20, {"edit.undo", json::object()})));
}

TEST(PanelsFrames, TransportButtonsOptionsAndLines) {
  PanelFrames f;
  f.app.engine.session_mut().edit.flags = {std::string(panels::kTransportExpanded)};
  f.app.engine.session_mut().edit.pre_roll = 96000;
  f.body([](dravelin::ui::App& app, uitk::Ui& ui) { panels::transport_panel(app, panels::counter_color(), ui); },
         {{0, 0}, {400, 300}});
  f.frame();
  EXPECT_TRUE(f.text_rect("2.00 s"));
  EXPECT_TRUE(f.text_rect("♩ = 120.00   4/4"));
  // The seven buttons in a row of 34 x 26, in command order.
  const char* commands[] = {"transport.rtz",          "transport.rewind",    "transport.stop",  "transport.play",
                            "transport.fast_forward", "transport.go_to_end", "transport.record"};
  f.click({17 + 2 * (34 + f.h.ctx().style().spacing.item_spacing.x), 13});
  f.click(f.text_at("Count Off"));
  EXPECT_EQ(as_pairs(f.take()), (Calls{{commands[2], json::object()}, {"options.countoff", json::object()}}));
  EXPECT_TRUE(f.app.engine.session().edit.countoff);
}

TEST(PanelsFrames, BigCounterGrowsWithItsWindow) {
  for (const auto& [height, size] : {std::pair{50.0f, 30.0f}, {20.0f, 20.0f}, {400.0f, 120.0f}}) {
    EXPECT_FLOAT_EQ(panels::big_counter_font_size(height), size) << height;
    PanelFrames f;
    f.body(panels::big_counter, {{0, 0}, {520, height}});
    f.frame();
    const auto texts = uitk::testing::find_texts(
        f.last.shapes, f.app.engine.session().format_position(0, f.app.engine.session().edit.main_counter));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_FLOAT_EQ(texts.front()->galley->size().y, size) << height;
  }
}

// The titles of the windows drawn in the last frame, in drawing order.
std::vector<std::string> window_titles(uitk::Context& ctx) {
  std::vector<std::string> out;
  for (const uitk::AccessNode& n : ctx.last_accessibility())
    if (n.info.type == uitk::WidgetType::Window) out.push_back(n.info.label);
  return out;
}

std::optional<Rect> window_rect(uitk::Context& ctx, std::string_view title) {
  for (const uitk::AccessNode& n : ctx.last_accessibility())
    if (n.info.type == uitk::WidgetType::Window && n.info.label == title) return n.rect;
  return std::nullopt;
}

// Session Info scrolls its report inside the window: a report of many
// hundreds of lines lays out only those in view.
TEST(PanelsFrames, SessionInfoLaysOutOnlyTheLinesInView) {
  PanelFrames f;
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(f.app.run_command("track.new", json{{"name", fmt::format("T{}", i)}}));
  f.draw = [&f](uitk::Context& ctx) { panels::show_windows(f.app, ctx); };
  f.app.ui.show_session_info = true;
  f.frame();
  f.frame();
  const std::string report = dravelin::inspect::session_text(f.app.engine);
  const auto lines = std::count(report.begin(), report.end(), '\n');
  ASSERT_GT(lines, 200);
  std::size_t texts = 0;
  for (const auto& [clip, shape] : uitk::testing::flatten(f.last.shapes))
    if (std::holds_alternative<uitk::TextShape>(shape->v)) ++texts;
  EXPECT_GT(texts, 5u);
  EXPECT_LT(texts, 100u);
}

// The report's tabs become columns: in each run of tabbed lines every column
// starts at the same character; other lines stay as they are.
TEST(PanelsFrames, SessionInfoSetsItsTabsAsColumns) {
  struct Case {
    const char* text;
    const char* columns;
  };
  const Case cases[] = {
      {"NAME:\tSong\nSAMPLE RATE:\t48000\n", "NAME:         Song\nSAMPLE RATE:  48000\n"},
      {"head\na\tbb\tc\naaa\tb\tcc\n\nx\ty", "head\na    bb  c\naaa  b   cc\n\nx  y"},
      {"\u00e9t\u00e9\tx\nab\ty", "\u00e9t\u00e9  x\nab   y"},  // characters, not bytes
      {"no tabs", "no tabs"},
  };
  for (const Case& c : cases) EXPECT_EQ(panels::tab_columns(c.text), c.columns) << c.text;

  PanelFrames f;
  f.draw = [&f](uitk::Context& ctx) { panels::show_windows(f.app, ctx); };
  f.app.ui.show_session_info = true;
  f.frame();
  f.frame();
  std::vector<std::string> header;
  for (const auto& [clip, shape] : uitk::testing::flatten(f.last.shapes))
    if (const auto* t = std::get_if<uitk::TextShape>(&shape->v);
        t && (t->galley->job.text.starts_with("SESSION NAME:") || t->galley->job.text.starts_with("SAMPLE RATE:")))
      header.push_back(t->galley->job.text);
  ASSERT_EQ(header.size(), 2u);
  for (const std::string& line : header) EXPECT_EQ(line.find('\t'), std::string::npos) << line;
  const auto value_at = [](const std::string& line) { return line.find_first_not_of(' ', line.find(':') + 1); };
  EXPECT_EQ(value_at(header[0]), value_at(header[1])) << header[0] << " / " << header[1];
}

TEST(PanelsFrames, FlagsOpenWindowsInOrderAndCloseButtonsClearThem) {
  PanelFrames f;
  f.draw = [&f](uitk::Context& ctx) {
    panels::show_windows(f.app, ctx);
    windows::show(f.app, ctx);
  };
  dravelin::ui::UiState& ui = f.app.ui;
  ui.show_session_info = ui.show_transport = ui.show_io_setup = ui.show_audio_health = ui.show_midi_keyboard = true;
  f.app.audio_health_report = dravelin::ui::AudioHealthReport{.failure = "kept"};
  f.frame();
  f.frame();
  EXPECT_EQ(window_titles(f.h.ctx()), (std::vector<std::string>{"Transport", "Session Info", "Session Audio Health",
                                                                "MIDI Keyboard", "I/O Setup"}));
  EXPECT_TRUE(f.app.audio_health_report);

  // The close buttons sit 12 points in from the title bar's right end; the
  // two windows tried do not overlap the others.
  ui.show_session_info = ui.show_midi_keyboard = ui.show_io_setup = false;
  f.frame();
  for (std::string_view title : {"Session Audio Health", "Transport"}) {
    const Rect r = *window_rect(f.h.ctx(), title);
    f.click({r.max.x - 12, r.min.y + 10});
  }
  f.frame();
  EXPECT_FALSE(ui.show_audio_health);
  EXPECT_FALSE(ui.show_transport);
  EXPECT_FALSE(f.app.audio_health_report);
  EXPECT_TRUE(window_titles(f.h.ctx()).empty());
}

// Where listing can wait on a device, the Playback Engine window never
// probes on the interface's thread: frames go on, it says it is searching
// until the first list is in, and keeps the list it has while a refresh runs.
TEST(PanelsFrames, PlaybackEngineListsDevicesOffTheInterfaceThread) {
  PanelFrames f;
  ui_test_support::GatedDeviceList gate(2);
  f.app.devices.opens_wait = true;
  f.app.devices.list_devices = gate.lister();
  f.app.ui.show_playback_engine = true;
  f.draw = [&f](uitk::Context& ctx) {
    f.app.take_device_outcomes();
    windows::show(f.app, ctx);
  };
  const auto frames_until = [&](std::string_view text) {
    for (int i = 0; i < 1000000 && !f.text_rect(text); ++i) {
      f.frame();
      std::this_thread::yield();
    }
    return f.text_rect(text).has_value();
  };
  const std::string searching(dravelin::ui::windows::engine_texts::kSearching);
  for (int i = 0; i < 3; ++i) f.frame();
  EXPECT_TRUE(f.text_rect(searching));
  gate.release(0, "Card");
  ASSERT_TRUE(frames_until("Default (Card)"));
  EXPECT_FALSE(f.text_rect(searching));

  f.click(f.text_at("Refresh devices"));
  for (int i = 0; i < 3; ++i) f.frame();
  EXPECT_TRUE(f.text_rect("Default (Card)"));
  EXPECT_FALSE(f.text_rect(searching));
  gate.release(1, "USB");
  EXPECT_TRUE(frames_until("Default (USB)"));
  EXPECT_EQ(gate.on_owner_thread(), 0);
}

TEST(PanelsFrames, PlaybackEngineAppliesRevertsAndForgetsOnClose) {
  PanelFrames f;
  dravelin::playback::DeviceInfo out{.name = "Card",
                                     .is_default = true,
                                     .max_channels = 2,
                                     .sample_rates = {48000},
                                     .buffer_min = 64,
                                     .buffer_max = 1024};
  f.app.devices.list_devices = [out] {
    return std::vector<dravelin::playback::DeviceList>{{.name = "ALSA", .is_default = true, .outputs = {out}}};
  };
  f.app.ui.show_playback_engine = true;
  f.draw = [&f](uitk::Context& ctx) { windows::show(f.app, ctx); };
  f.frame();
  f.frame();
  EXPECT_TRUE(f.text_rect("Default (ALSA)"));
  EXPECT_TRUE(f.text_rect("Default (Card)"));
  EXPECT_FALSE(f.text_rect("Revert"));

  const auto pick_buffer = [&](std::string_view entry) {
    const auto boxes = uitk::testing::find_texts(f.last.shapes, "Device default");
    ASSERT_EQ(boxes.size(), 2u);
    std::optional<Vec2> box;
    if (auto shown = f.text_rect("256 samples")) box = shown->center();
    if (auto shown = f.text_rect("512 samples")) box = shown->center();
    f.click(box.value_or(boxes.back()->pos + Vec2{3, 5}));
    f.click(f.text_at(entry));
  };
  pick_buffer("256 samples");
  f.frame();
  ASSERT_TRUE(f.text_rect("Revert"));
  f.click(f.text_at("Apply"));
  EXPECT_EQ(f.app.ui.audio.buffer_size, 256u);
  f.frame();
  EXPECT_FALSE(f.text_rect("Revert"));

  f.frame();
  const auto box = [&] { return f.text_at("256 samples"); };
  f.click(box());
  f.click(f.text_at("512 samples"));
  f.frame();
  f.click(f.text_at("Revert"));
  f.frame();
  EXPECT_TRUE(f.text_rect("256 samples"));

  // Unapplied edits are dropped with the window.
  f.click(box());
  f.click(f.text_at("512 samples"));
  const Rect r = *window_rect(f.h.ctx(), "Playback Engine");
  f.click({r.max.x - 12, r.min.y + 10});
  EXPECT_FALSE(f.app.ui.show_playback_engine);
  f.app.ui.show_playback_engine = true;
  f.frame();
  f.frame();
  EXPECT_TRUE(f.text_rect("256 samples"));
  EXPECT_EQ(f.app.ui.audio.buffer_size, 256u);
}

TEST(PanelsFrames, IoSetupSendsItsCommands) {
  PanelFrames f;
  f.body(windows::io_setup, {{0, 0}, {420, 400}});
  f.frame();
  f.click(f.text_at("New Bus"));
  f.frame();
  f.click(f.text_at("New Bus"));
  EXPECT_EQ(as_pairs(f.take()),
            (Calls{{"mix.new_bus", json{{"name", "Bus 1"}}}, {"mix.new_bus", json{{"name", "Bus 2"}}}}));
  f.frame();
  // The main output box (below the busses' own "Stereo"): another entry
  // sends its name.
  const auto stereo = uitk::testing::find_texts(f.last.shapes, "Stereo");
  ASSERT_EQ(stereo.size(), 3u);
  f.click(stereo.back()->pos + Vec2{3, 5});
  f.frame();
  f.click(f.text_at("5.1"));
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"setup.main_format", json{{"format", "5.1"}}}}));
  // A bus renamed by typing and leaving the field; then deleted.
  f.frame();
  f.click(f.text_at("Bus 1"));
  f.frame({uitk::Event::key_event(uitk::Key::End, true), uitk::Event::text_event("x")});
  f.frame({uitk::Event::key_event(uitk::Key::Enter, true)});
  f.frame();
  EXPECT_EQ(as_pairs(f.take()),
            (Calls{{"setup.io", json{{"action", "rename_bus"}, {"name", "Bus 1"}, {"new_name", "Bus 1x"}}}}));
  f.frame();
  const auto deletes = uitk::testing::find_texts(f.last.shapes, "Delete");
  ASSERT_EQ(deletes.size(), 2u);
  f.click(deletes.back()->pos + Vec2{3, 5});
  EXPECT_EQ(as_pairs(f.take()), (Calls{{"setup.io", json{{"action", "delete_bus"}, {"name", "Bus 2"}}}}));
}

}  // namespace panels_frames_test
