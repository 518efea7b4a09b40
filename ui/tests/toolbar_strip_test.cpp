// The Edit toolbar on the window-less harness: what its fields read from the
// session, and which command each click sends (recorded on the way to the
// engine, which still runs it).

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "recording_app.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/toolbar/toolbar.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace toolbar_strip_test {

using dravelin::ui::App;
using json = nlohmann::json;
using uitk::Event;
using uitk::Vec2;
namespace toolbar = dravelin::ui::toolbar;
namespace model = dravelin::model;
using recording_app::Call;

// An App without audio whose commands are recorded before the engine runs
// them, and a harness drawing the strip at the top left of its screen.
struct Fixture : recording_app::RecordingApp {
  // The 1800 px width lets the toolbar sit in one row, and the 400 px height leaves empty screen
  // under the 64 px strip, where click() parks the pointer.
  Fixture() : RecordingApp({1800, 400}) {}

  // Runs one immediate-mode frame: the events go in, the toolbar reads the session and draws
  // itself, and the output holds the shapes of that same frame. Calling it with no events is how
  // the tests look at the toolbar after a change to the session.
  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return run(std::move(events), [&](uitk::Context& c) {
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("toolbar"),
                  uitk::Rect::from_min_size({0, 0}, {1800, 64}), uitk::Layout::left_to_right());
      toolbar::show(app, ui);
    });
  }

  // Spreads a click over separate frames for move, press and release, so the widget sees the
  // pointer arrive before the button goes down. The modifiers are set on the harness as well as in
  // the button events, and are cleared after the release so that they don't leak into later
  // frames.
  void click(Vec2 at, uitk::Modifiers m = {}) {
    mods = m;
    frame({Event::pointer_moved(at)});
    frame({Event::pointer_button(at, uitk::PointerButton::Primary, true, m)});
    frame({Event::pointer_button(at, uitk::PointerButton::Primary, false, m)});
    mods = {};
    // Y 390 lies far below the strip, so no hover text or highlight from this click is left for
    // the text searches that follow.
    frame({Event::pointer_moved({1, 390})});
  }

  // The centre of a drawn text (the first of that text).
  Vec2 text_centre(std::string_view text) {
    // Draws a frame of its own, so the position is that of the session as it stands now. A text
    // that isn't drawn gives (-100, -100), which is off the screen: a click there sends nothing,
    // and the caller's check on the recorded calls fails.
    const uitk::FullOutput out = frame();
    const auto found = uitk::testing::find_texts(out.shapes, text);
    if (found.empty()) return {-100, -100};
    const auto* t = found.front();
    // A text's position is its top left corner: at (100, 20) with a size of 40 by 16 the centre is
    // (120, 28).
    return t->pos + t->galley->size() * 0.5f;
  }

  // Gives the command names in the order they were sent, for tests in which the parameters don't
  // matter.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.id);
    return out;
  }
  // Writes to the session directly and not through a command, so arranging a test leaves the
  // recorded calls empty.
  model::EditState& edit() { return app.engine.session_mut().edit; }
};

// The edit-mode box starts after the 8 px lead, its 52 px height is centred
// on the 64 px row, and its width is twice the widest label plus 44.
constexpr float kModeBoxX = 8, kModeBoxY = 6, kModeBoxH = 52;
// Measures the labels with the toolbar's own label_width, which needs a live context, in a frame
// that doesn't draw the toolbar. The function takes the widest value so far and returns the larger
// of it and the new label, so the loop carries a running maximum. The two checks pin its edges: a
// NaN maximum stays NaN, and 500 is kept because "A" is narrower.
float mode_box_width(Fixture& f) {
  float widest = 0;
  f.h.frame([&](uitk::Context& c) {
    uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("measure"), uitk::Rect::from_min_size({0, 0}, {10, 10}));
    for (std::string_view l : {"SHUFFLE", "SPOT", "SLIP", "GRID", "REL GRID"})
      widest = toolbar::label_width(ui, l, widest);
    EXPECT_TRUE(std::isnan(toolbar::label_width(ui, "SHUFFLE", std::nanf(""))));
    EXPECT_EQ(toolbar::label_width(ui, "A", 500), 500);
  });
  // With a widest label of 50 px the box is 2 * 50 + 44 = 144 px wide.
  return 2 * widest + 44;
}
// The cells form two columns and two rows inside a 6 px inset on each side, hence the 12 taken off
// both dimensions. A cell is (52 - 12) / 2 = 20 px high, so row 0 is centred at y 22 and row 1 at
// y 42. With a 144 px box a cell is 66 px wide and column 1 is centred at x 8 + 6 + 66 + 33 = 113.
Vec2 mode_cell_centre(Fixture& f, int column, int row) {
  const float w = mode_box_width(f);
  const float cw = (w - 12) / 2, ch = (kModeBoxH - 12) / 2;
  return {kModeBoxX + 6 + cw * float(column) + cw / 2, kModeBoxY + 6 + ch * float(row) + ch / 2};
}

TEST(ToolbarEditModes, GridAtItsPlaceChangesTheModeThroughACommand) {
  Fixture f;
  f.edit().edit_mode = model::EditMode::Slip;
  const Vec2 at = mode_cell_centre(f, 1, 1);
  // Compares the computed cell centre with the drawn label, so a change to the box's layout shows
  // up here and not as a puzzling miss in the tests that click by cell.
  const Vec2 label = f.text_centre("GRID");
  EXPECT_NEAR(label.x, at.x, 1.0);
  EXPECT_NEAR(label.y, at.y, 1.0);
  f.click(at);
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].id, "edit.mode");
  EXPECT_EQ(f.calls[0].params, (json{{"mode", "grid"}, {"snap_to_grid", false}}));
  // The recorder passes the command on, so the session shows its effect and the next click starts
  // from Grid.
  EXPECT_EQ(f.app.engine.session().edit.edit_mode, model::EditMode::Grid);
  // Clicking again switches to the relative grid, which reads "REL GRID".
  f.click(at);
  EXPECT_EQ(f.app.engine.session().edit.edit_mode, model::EditMode::GridRelative);
  EXPECT_EQ(uitk::testing::find_texts(f.frame().shapes, "REL GRID").size(), 1u);
}

// Runs a table of start mode, flag, button and modifiers against the one command expected. Shift
// on GRID depends on the mode: in Spot it toggles snapping and keeps the mode, while in Grid it
// asks for the relative grid with snapping on.
TEST(ToolbarEditModes, ClicksWithModifiers) {
  struct Case {
    const char* name;
    model::EditMode mode;
    bool relative_flag;
    std::string_view button;
    bool shift, command;
    std::string id;
    json params;
  };
  const json empty = json::object();
  const Case cases[] = {
      {"relative from grid-relative, no shift", model::EditMode::GridRelative, false, "GRID", false, false, "edit.mode",
       json{{"mode", "grid"}, {"snap_to_grid", false}}},
      {"slip with the relative flag", model::EditMode::Slip, true, "GRID", false, false, "edit.mode",
       json{{"mode", "relative_grid"}, {"snap_to_grid", false}}},
      {"shift in spot toggles snapping", model::EditMode::Spot, false, "GRID", true, false, "edit.snap_to_grid", empty},
      {"shift in grid goes relative with snapping", model::EditMode::Grid, false, "GRID", true, false, "edit.mode",
       json{{"mode", "relative_grid"}, {"snap_to_grid", true}}},
      {"command on shuffle locks from any mode", model::EditMode::Grid, false, "SHUFFLE", false, true,
       "edit.shuffle_lock", empty},
      {"shift on slip asks for snapping", model::EditMode::Spot, false, "SLIP", true, false, "edit.mode",
       json{{"mode", "slip"}, {"snap_to_grid", true}}},
      {"spot", model::EditMode::Slip, false, "SPOT", false, false, "edit.mode",
       json{{"mode", "spot"}, {"snap_to_grid", false}}},
  };
  for (const Case& c : cases) {
    // A new fixture per case keeps the mode, flags and recorded calls of one case out of the next.
    Fixture f;
    f.edit().edit_mode = c.mode;
    if (c.relative_flag) f.edit().flags.insert("edit.relative_grid");
    // In the relative mode the button reads "REL GRID", so the search must use that text to find
    // the same button.
    const std::string label =
        c.mode == model::EditMode::GridRelative && c.button == "GRID" ? "REL GRID" : std::string(c.button);
    uitk::Modifiers m;
    m.shift = c.shift;
    m.command = c.command;
    f.click(f.text_centre(label), m);
    ASSERT_EQ(f.calls.size(), 1u) << c.name;
    EXPECT_EQ(f.calls[0].id, c.id) << c.name;
    EXPECT_EQ(f.calls[0].params, c.params) << c.name;
  }
}

TEST(ToolbarEditModes, ShuffleLockShowsTheIconAndARefusalChangesNothing) {
  Fixture f;
  f.edit().flags.insert("edit.shuffle_lock");
  f.edit().edit_mode = model::EditMode::Slip;
  // The locked button draws an icon in place of its label, so text_centre can't find it and the
  // click below goes by the cell's geometry.
  EXPECT_TRUE(uitk::testing::find_texts(f.frame().shapes, "SHUFFLE").empty());
  f.click(mode_cell_centre(f, 0, 0));
  // The click still sends the command; it is the engine that refuses it, which leaves the mode at
  // Slip and puts the reason into the status line.
  ASSERT_EQ(f.ids(), (std::vector<std::string>{"edit.mode"}));
  EXPECT_EQ(f.app.engine.session().edit.edit_mode, model::EditMode::Slip);
  EXPECT_NE(f.app.ui.status.find("Shuffle is locked"), std::string::npos) << f.app.ui.status;
}

TEST(ToolbarEditModes, HoverTextsNameTheKeys) {
  struct Case {
    int column, row;
    bool locked;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, false, "Shuffle mode (F1); Ctrl-click locks it out"},
      {0, 0, true, "Shuffle is locked (Ctrl-click to unlock)"},
      {1, 0, false, "Spot mode (F3); Shift-click adds Snap to Grid"},
      {0, 1, false, "Slip mode (F2); Shift-click adds Snap to Grid"},
      {1, 1, false, "Grid mode (F4; again for Relative); Shift-click: Snap to Grid in the other modes"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.locked) f.edit().flags.insert("edit.shuffle_lock");
    // Goes by cell and not by label because the locked shuffle button has no label to find.
    const Vec2 at = mode_cell_centre(f, c.column, c.row);
    // The pointer arrives in one frame and the hover text is looked for in the next.
    f.frame({Event::pointer_moved(at)});
    EXPECT_EQ(uitk::testing::find_texts(f.frame().shapes, c.text).size(), 1u) << c.text;
  }
}

TEST(ToolbarEditModes, SnapOutlineOnGrid) {
  Fixture f;
  // Draws a new frame on each call, so the same check can be made before and after the flag is
  // set. The first call also shows that nothing else in the toolbar uses this stroke width and
  // colour together.
  auto outlined = [&] {
    for (const auto* r : uitk::testing::find_rects(f.frame().shapes))
      if (r->stroke.width == 1.5f && r->stroke.color == toolbar::palette_color(21, false)) return true;
    return false;
  };
  EXPECT_FALSE(outlined());
  f.edit().flags.insert("edit.snap_to_grid");
  EXPECT_TRUE(outlined());
}

TEST(ToolbarFields, CountersTempoMeterAndStatus) {
  Fixture f;
  EXPECT_EQ(uitk::testing::find_texts(f.frame().shapes, "saved \u00b7 no audio engine").size(), 1u);
  // A reference to the live session: the fields are drawn from it in each frame, so a value
  // written here is seen by the next call of texts.
  auto& s = f.app.engine.session_mut();
  s.sample_rate = 48000;
  s.edit.main_counter = model::TimeFormat::Samples;
  s.edit.sub_counter.reset();
  // The selection runs backwards, from 48000 to 24000, so its length is 24000 - 48000 = -24000.
  s.edit.selection = {48000, 24000};
  s.edit.countoff_bars = 1;
  s.tempo.tempos = {{0, 120.0}, {1920, 60.0}};
  s.tempo.meters = {{0, 4, 4}, {1920, 3, 8}};
  auto texts = [&](std::string_view t) { return uitk::testing::find_texts(f.frame().shapes, t).size(); };
  // Stopped: the selection start (one second = 1920 ticks at 120 bpm, where
  // the second tempo and meter begin).
  EXPECT_GE(texts("48000"), 2u) << "main and sub counter (absent sub format: samples)";
  EXPECT_EQ(texts("-24000"), 1u) << "an end before the start gives a negative length";
  EXPECT_EQ(texts("60.0000"), 1u);
  EXPECT_EQ(texts("3/8"), 1u);
  EXPECT_EQ(texts("1 bars"), 1u);
  EXPECT_EQ(texts("modified \u00b7 no audio engine"), 1u);
  // Playing: the playhead.
  f.app.engine.playing = true;
  // Half a second is tick 960, before the change at 1920, so the first tempo and meter apply. The
  // selection still starts at 48000, where 60 and 3/8 would be read, so these values prove that
  // the playhead is used.
  s.edit.playhead = 24000;
  EXPECT_EQ(texts("120.0000"), 1u);
  EXPECT_EQ(texts("4/4"), 1u);
  EXPECT_GE(texts("24000"), 2u);
  // Without tempo points or meter events.
  s.tempo.tempos.clear();
  // With both lists empty the fields fall back to 120 bpm and 4/4.
  s.tempo.meters.clear();
  EXPECT_EQ(texts("120.0000"), 1u);
  EXPECT_EQ(texts("4/4"), 1u);
}

TEST(ToolbarFields, TimeLineConversions) {
  model::Session s;
  s.sample_rate = 48000;
  // The first point is placed at tick 480, not 0, to cover the stretch before it.
  s.tempo.tempos = {{480, 120.0}, {1920, 240.0}};
  struct Case {
    std::int64_t position, tick;
  };
  // The first point's tempo runs from tick 0; 25 samples a tick at 120 bpm,
  // 12.5 at 240.
  const Case cases[] = {{0, 0}, {12, 0}, {13, 1}, {48000, 1920}, {48000 + 125, 1930}, {96000, 1920 + 3840}};
  // Positions round to the nearest tick: 12 / 25 = 0.48 gives 0 and 13 / 25 = 0.52 gives 1. Past
  // the change at 48000, another 125 samples at 12.5 a tick are 10 ticks, so 1930.
  for (const Case& c : cases) EXPECT_EQ(toolbar::tick_at(s, c.position), c.tick) << c.position;
  EXPECT_EQ(toolbar::position_of_tick(s, 1930), 48125);
  EXPECT_EQ(toolbar::tempo_at_tick(s, 100), 120.0) << "before the first point: the first point's tempo";
  EXPECT_EQ(toolbar::tempo_at_tick(s, 1920), 240.0);

  constexpr auto kMax = std::numeric_limits<std::int64_t>::max(), kMin = std::numeric_limits<std::int64_t>::min();
  // The length is the end minus the start, held to the 64-bit range: the plain subtraction would
  // overflow for the two extreme pairs, while 4 - 10 is simply -6.
  EXPECT_EQ(toolbar::saturating_length(kMin, kMax), kMax);
  EXPECT_EQ(toolbar::saturating_length(kMax, kMin), kMin);
  EXPECT_EQ(toolbar::saturating_length(10, 4), -6);
}

TEST(ToolbarFields, SwitchesAndMenus) {
  Fixture f;
  // Starts with the lines off so that one click has to turn them on.
  f.edit().grid_lines = false;
  f.click(f.text_centre("Grid"));
  f.click(f.text_centre("Count Off"));
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"view.grid_lines", "options.countoff"}));
  EXPECT_TRUE(f.app.engine.session().edit.grid_lines);
  EXPECT_TRUE(f.app.engine.session().edit.countoff);

  // The nudge field opens the value menu; "1/8t" is sent as shown.
  f.calls.clear();
  // The label is read from the session, so the test doesn't depend on the default nudge value.
  const std::string nudge = f.app.engine.session().edit.nudge.label();
  const uitk::FullOutput out = f.frame();
  const auto labels = uitk::testing::find_texts(out.shapes, nudge);
  ASSERT_FALSE(labels.empty());
  // The grid and nudge fields may show the same value: the last match is taken for nudge here and
  // the first for grid further down. The small offset lands just inside the text's top left
  // corner.
  f.click(labels.back()->pos + Vec2{2, 4});
  f.click(f.text_centre("1/8t"));
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].id, "view.nudge");
  EXPECT_EQ(f.calls[0].params, (json{{"value", "1/8t"}}));
  EXPECT_TRUE(uitk::testing::find_texts(f.frame().shapes, "1/8t").empty()) << "a choice closes the menu";

  // "1 frame" in the grid menu sends an object.
  f.calls.clear();
  const auto grid = uitk::testing::find_texts(f.frame().shapes, f.app.engine.session().edit.grid.label());
  ASSERT_FALSE(grid.empty());
  f.click(grid.front()->pos + Vec2{2, 4});
  f.click(f.text_centre("1 frame"));
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].id, "view.grid");
  EXPECT_EQ(f.calls[0].params, (json{{"value", {{"frames", 1}}}}));

  // The counter menu sends the current format again.
  f.calls.clear();
  // The counter is found by formatting position 0 the way the session does it. Choosing the format
  // that is already set still sends a command.
  const auto counter = uitk::testing::find_texts(f.frame().shapes,
                                                 f.app.engine.session().format_position(0, model::TimeFormat::MinSecs));
  ASSERT_FALSE(counter.empty());
  f.click(counter.front()->pos + Vec2{4, 8});
  f.click(f.text_centre("Min:Secs"));
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].params, (json{{"format", "min_secs"}}));
}

TEST(ToolbarFields, TempoDragIsOneGestureOnTheEngine) {
  Fixture f;
  const auto found = uitk::testing::find_texts(f.frame().shapes, "120.0000");
  ASSERT_EQ(found.size(), 1u);
  const Vec2 at = found.front()->pos + found.front()->galley->size() * 0.5f;
  f.frame({Event::pointer_moved(at)});
  f.frame({Event::pointer_button(at, uitk::PointerButton::Primary, true, {})});
  // Five moves of 2 px make a 10 px drag with the button held. The bounds checked below, 120.5 to
  // 121.5, allow 0.05 to 0.15 bpm per pixel.
  for (int step = 1; step <= 5; ++step) f.frame({Event::pointer_moved(at + Vec2{2.0f * float(step), 0})});
  // While the drag runs, the merge key makes the engine fold the successive tempo changes into one
  // undo step.
  EXPECT_EQ(f.app.engine.merge_key, std::optional<std::string>("toolbar_tempo"));
  // The release is at the last dragged position, so it adds no movement of its own.
  f.frame({Event::pointer_button(at + Vec2{10, 0}, uitk::PointerButton::Primary, false, {})});
  f.frame();
  const double bpm = toolbar::tempo_at_tick(f.app.engine.session(), 0);
  EXPECT_GT(bpm, 120.5);
  EXPECT_LT(bpm, 121.5);
  EXPECT_EQ(f.app.engine.merge_key, std::nullopt) << "the next change starts a new undo step";
  EXPECT_TRUE(f.calls.empty()) << "the tempo goes straight to the engine";
  // One undo step brings the tempo back.
  ASSERT_TRUE(f.app.run_command("edit.undo", json::object()));
  EXPECT_EQ(toolbar::tempo_at_tick(f.app.engine.session(), 0), 120.0);
}

TEST(ToolbarFields, TempoTypedAfterAClickWithinItsRange) {
  struct Case {
    const char* typed;
    double bpm;
  };
  const Case cases[] = {{"90.5", 90.5}, {" 90.5 ", 90.5}, {"2000", 1000.0},
                        {"90x", 120.0}, {"1", 5.0},       {"fast", 120.0}};
  // Surrounding spaces are accepted, 2000 and 1 are held to the limits of 1000 and 5, and text
  // that isn't wholly a number leaves the tempo at 120.
  for (const Case& c : cases) {
    Fixture f;
    const auto found = uitk::testing::find_texts(f.frame().shapes, "120.0000");
    ASSERT_EQ(found.size(), 1u);
    f.click(found.front()->pos + found.front()->galley->size() * 0.5f);
    std::vector<Event> typing;
    // Twelve deletions are more than the eight characters of "120.0000", so the field is empty
    // before the new text arrives.
    for (int i = 0; i < 12; ++i) {
      typing.push_back(Event::key_event(uitk::Key::Backspace, true));
      typing.push_back(Event::key_event(uitk::Key::Backspace, false));
    }
    typing.push_back(Event::text_event(c.typed));
    f.frame(typing);
    // Enter comes in a frame of its own, after the field has taken the typed text.
    f.frame({Event::key_event(uitk::Key::Enter, true), Event::key_event(uitk::Key::Enter, false)});
    f.frame();
    EXPECT_EQ(toolbar::tempo_at_tick(f.app.engine.session(), 0), c.bpm) << c.typed;
    EXPECT_EQ(f.app.engine.merge_key, std::nullopt) << c.typed;
    EXPECT_EQ(uitk::testing::find_texts(f.frame().shapes, fmt::format("{:.4f}", c.bpm)).size(), 1u) << c.typed;
  }
}

TEST(ToolbarPanel, FillsWithTheToolbarBackgroundAndScrollsSideways) {
  uitk::testing::Harness h{{600, 100}};
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  // Each call is one frame on the same harness and app, so the scroll offset carries over from
  // call to call.
  const auto draw = [&](std::vector<Event> events) {
    return h.frame(std::move(events), [&](uitk::Context& c) {
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("panel"),
                  uitk::Rect::from_min_size({0, 0}, {600, 72}));
      toolbar::panel(app, ui);
    });
  };
  const auto out = draw({});
  const auto rects = uitk::testing::find_rects(out.shapes);
  ASSERT_FALSE(rects.empty());
  // The first rectangle must be the background, since shapes drawn later lie on top of it.
  EXPECT_EQ(rects.front()->fill, toolbar::palette_color(7, dravelin::ui::theme::is_light()));
  EXPECT_EQ(rects.front()->rect, uitk::Rect::from_min_size({0, 0}, {600, 72}));
  const auto grid = uitk::testing::find_texts(out.shapes, "GRID");
  ASSERT_EQ(grid.size(), 1u);
  const float x = grid.front()->pos.x;
  EXPECT_GT(x, 4.0f);

  // The wheel moves the strip left, never beyond its end.
  draw({Event::pointer_moved({300, 36})});
  // The pointer already rests on the panel, so it receives the wheel. A vertical delta of -100
  // shifts the strip 100 px to the left.
  draw({Event::wheel({0, -100})});
  const auto moved = uitk::testing::find_texts(draw({}).shapes, "GRID");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NEAR(moved.front()->pos.x, x - 100, 0.5);
  // Asks for 8000 px in all, far more than the 2000 px the last check allows.
  for (int i = 0; i < 40; ++i) draw({Event::wheel({0, -200})});
  const auto end = uitk::testing::find_texts(draw({}).shapes, "GRID");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_GT(end.front()->pos.x, -2000.0f) << "clamped to the strip's width";
}

// A strip narrower than the toolbar (a small window, or a large interface
// scale) wraps the boxes into more rows: every box stays inside the strip,
// and the strip grows to hold them.
TEST(ToolbarPanel, ANarrowStripWrapsEveryBoxIntoView) {
  for (const float width : {1800.0f, 900.0f, 560.0f}) {
    SCOPED_TRACE(width);
    uitk::testing::Harness h{{width, 600}};
    App app = App::make(dravelin::engine::Engine{}, nullptr);
    uitk::FullOutput out;
    // The height read at the start of a frame comes from the rows of the frame before, so a
    // wrapped strip needs more than one pass to settle.
    for (int i = 0; i < 3; ++i)
      out = h.frame([&](uitk::Context& c) {
        const float height = toolbar::strip_height(c);
        uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("strip"),
                    uitk::Rect::from_min_size({0, 0}, {width, height}));
        toolbar::show_strip(app, ui);
      });
    float right = 0, bottom = 0;
    std::size_t shown = 0;
    // The accessibility nodes give the rectangle of controls that draw no text as well, so the
    // furthest edges cover icons and fields too.
    for (const uitk::AccessNode& n : h.ctx().last_accessibility()) {
      right = std::max(right, n.rect.max.x);
      bottom = std::max(bottom, n.rect.max.y);
      ++shown;
    }
    // Guards the two maxima: with no nodes they would stay 0 and the checks below would pass
    // without testing anything.
    ASSERT_GT(shown, 20u);
    EXPECT_LE(right, width) << "a control runs off the strip's right edge";
    EXPECT_LE(bottom, toolbar::strip_height(h.ctx())) << "a control runs off the strip's bottom";
    if (width > 1700) {
      EXPECT_FLOAT_EQ(toolbar::strip_height(h.ctx()), 72) << "one row where it fits";
    }
    EXPECT_EQ(uitk::testing::find_texts(out.shapes, "GRID").size(), 1u);
  }
}

// The strip is sized from the rows of the last frame: a frame whose rows
// came out otherwise (the window was made narrower and the boxes wrapped)
// asks for the next one, so the strip does not keep its old height until
// the next input; a frame that changes nothing asks for none.
TEST(ToolbarPanel, ARewrapAsksForTheNextFrame) {
  uitk::testing::Harness h{{1800, 600}};
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  float width = 1800;
  const auto draw = [&] {
    return h.frame([&](uitk::Context& c) {
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("strip"),
                  uitk::Rect::from_min_size({0, 0}, {width, toolbar::strip_height(c)}));
      toolbar::show_strip(app, ui);
    });
  };
  // The first frame has no earlier rows to go by, so the settled state is checked on the second.
  draw();
  EXPECT_FALSE(uitk::next_frame_delay(draw())) << "settled";
  width = 560;
  h.screen = {width, 600};
  // This frame is still laid out with the 72 px height of the wide strip. Its boxes wrap to more
  // rows, so it asks for another frame with a delay of 0, that is, at once.
  const uitk::FullOutput resized = draw();
  ASSERT_TRUE(uitk::next_frame_delay(resized));
  EXPECT_EQ(*uitk::next_frame_delay(resized), 0.0);
  EXPECT_GT(toolbar::strip_height(h.ctx()), 72.0f);
  EXPECT_FALSE(uitk::next_frame_delay(draw())) << "settled at the new height";
}

// One index names a colour in both themes and the flag picks the half. Index 7 is the panel
// background checked above.
TEST(ToolbarPalette, ThemeHalves) {
  EXPECT_EQ(toolbar::palette_color(7, false), uitk::Color32::from_rgb(30, 30, 31));
  EXPECT_EQ(toolbar::palette_color(7, true), uitk::Color32::from_rgb(194, 196, 200));
  EXPECT_EQ(toolbar::palette_color(45, false), uitk::Color32::from_rgb(214, 52, 46));
  EXPECT_EQ(toolbar::palette_color(65, true), uitk::Color32::from_rgb(172, 175, 181));
}

}  // namespace toolbar_strip_test
