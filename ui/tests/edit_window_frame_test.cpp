/*
 * Drives the Edit window through simulated pointer, wheel and zoom events and checks the commands
 * it issues, the session and layout it leaves behind and the shapes it paints. FrameRig draws the
 * window on its own, while BarsRig runs the main window's input handling with its bars around it.
 * A test sets up the session, runs frames, then reads the recorded calls, app.edit_layout or the
 * frame's output. The layout is written while a frame is drawn, so at least one frame must run
 * before it is read. At 100 samples per point, a point x right of the canvas edge stands for
 * scroll + 100 * x samples.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recording_app.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/edit_window/ruler_band.hpp"
#include "ui/edit_window/overlays.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_frame_test {

using nlohmann::json;
using uitk::Event;
using uitk::Vec2;

constexpr uitk::Color32 kWhite{255, 255, 255, 255};

// The Edit window drawn over (0, 0)-(1000, 600) of a recording App: two
// audio tracks with a clip each, 100 samples per point.
struct FrameRig {
  recording_app::RecordingApp r{{1000, 600}};
  Box panel{0, 0, 1000, 600};

  FrameRig() {
    model::Session& s = session();
    for (std::uint64_t id : {1, 2}) {
      model::Track t = model::Track::create(id, "Audio " + std::to_string(id), model::TrackKind::Audio,
                                            model::ChannelFormat::Mono, {100, 150, 200});
      model::Clip c;
      // Track 1 holds clip 11 and track 2 clip 12, both covering samples 48000 to 96000, which is
      // 480 to 960 points from the canvas edge at scroll 0.
      c.id = 10 + id;
      c.name = "Clip";
      c.start = 48000;
      c.length = 48000;
      t.playlists[0].clips = {c};
      s.tracks.push_back(std::move(t));
    }
    s.edit.zoom.samples_per_px = 100;
    s.edit.zoom.scroll = 0;
  }
  model::Session& session() { return r.app.engine.session_mut(); }
  const model::Session& view() const { return r.app.engine.session(); }
  // Worked out afresh from the session on each call, so a canvas or ruler position taken before
  // the rulers change may no longer fit.
  FrameGeometry geometry() const { return frame_geometry(view(), panel); }
  Box canvas() const { return geometry().canvas; }

  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return r.run(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("edit-frame"), box_rect(panel));
      show(r.app, ui);
    });
  }
  // The clock jumps a second first so that this press is not paired with an earlier click into a
  // double-click. Press and release come in separate frames and carry r.mods, which is how a test
  // makes an Alt-click.
  void click(Vec2 p) {
    r.h.clock().advance(1.0);
    frame({Event::pointer_moved(p)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, true, r.mods)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, false, r.mods)});
  }
  // The first press and release share one frame and the second pair follows without advancing the
  // clock by hand, so the two clicks stay close in time. The modifiers in r.mods are not passed on
  // here.
  void double_click(Vec2 p) {
    r.h.clock().advance(1.0);
    frame({Event::pointer_moved(p)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, true),
           Event::pointer_button(p, uitk::PointerButton::Primary, false)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, true)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, false)});
  }
  // The middle of the named ruler's row at x.
  Vec2 on_ruler(std::string_view name, float x) const {
    const FrameGeometry g = geometry();
    for (const RulerRow& row : ruler_rows(g.rulers, g.ruler_band.top))
      if (row.name == name) return {x, (row.top + row.bottom) / 2};
    // This failure does not stop the test; the caller goes on with a default point, so later
    // failures in the same test may stem from a missing ruler.
    ADD_FAILURE() << "no ruler " << name;
    return {};
  }
  std::vector<recording_app::Call> calls_of(std::string_view id) const {
    std::vector<recording_app::Call> out;
    for (const auto& c : r.calls)
      if (c.id == id) out.push_back(c);
    return out;
  }
};

// Picks out gesture previews by their style: a white stroke 2 points wide and no fill. The
// rectangles are copied, so a caller may pass the temporary result of frame().
std::vector<uitk::Rect> white_outlines(const uitk::FullOutput& out) {
  std::vector<uitk::Rect> found;
  for (const auto* rect : uitk::testing::find_rects(out.shapes))
    if (rect->stroke.width == 2 && rect->stroke.color == kWhite && rect->fill == uitk::Color32{})
      found.push_back(rect->rect);
  return found;
}

// Finds straight two-point paths with exactly this colour and width. The end points are copied in
// drawing order, so callers can rely on first being the top of a vertical line.
std::vector<std::pair<Vec2, Vec2>> lines_of(const uitk::FullOutput& out, uitk::Color32 color, float width) {
  std::vector<std::pair<Vec2, Vec2>> found;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
    const auto* p = std::get_if<uitk::PathShape>(&shape->v);
    if (p && p->points.size() == 2 && p->stroke.color == color && p->stroke.width == width)
      found.emplace_back(p->points[0], p->points[1]);
  }
  return found;
}

TEST(EditFrame, RowsAndCanvasAreWrittenToTheLayoutRecord) {
  FrameRig rig;
  model::Track hidden = model::Track::create(3, "Hidden", model::TrackKind::Audio, model::ChannelFormat::Mono, {});
  hidden.hidden = true;
  // The hidden track goes between the two visible ones, so the checks below show that it takes
  // neither a row nor a gap.
  rig.session().tracks.insert(rig.session().tracks.begin() + 1, std::move(hidden));
  rig.frame();
  const EditLayout& layout = rig.r.app.edit_layout;
  EXPECT_EQ(layout.timeline, rig.canvas());
  ASSERT_EQ(layout.rows.size(), 2u);
  EXPECT_EQ(layout.rows[0].track, 1u);
  EXPECT_EQ(layout.rows[1].track, 2u);
  EXPECT_EQ(layout.rows[0].top, rig.canvas().top);
  EXPECT_EQ(layout.rows[1].top, layout.rows[0].bottom + 1);
  EXPECT_EQ(layout.rows[0].left, rig.panel.left);
  EXPECT_EQ(layout.rows[0].right, rig.canvas().right);
  // Two rows of 88 points, with 1 point of spacing counted after each, the last one included.
  EXPECT_EQ(layout.content_h, 2 * (88 + 1));
  // The zoom toggle asks for the canvas as drawn.
  zoom_toggle(rig.r.app);
  ASSERT_EQ(rig.calls_of("view.zoom_toggle").size(), 1u);
  EXPECT_EQ(rig.calls_of("view.zoom_toggle")[0].params,
            (json{{"width_px", rig.canvas().width()}, {"height_px", rig.canvas().height()}}));
}

TEST(EditFrame, WheelScrollsTheRowsAndASwipeLocksToHorizontal) {
  FrameRig rig;
  for (std::uint64_t id = 3; id <= 12; ++id)
    rig.session().tracks.push_back(
        model::Track::create(id, "T", model::TrackKind::Audio, model::ChannelFormat::Mono, {}));
  // Starting well away from 0 leaves room to scroll to earlier times without reaching the lower
  // limit.
  rig.session().edit.zoom.scroll = 100000;
  const Box c = rig.canvas();
  const Vec2 over{c.left + 100, c.top + 100};
  rig.frame({Event::pointer_moved(over)});
  rig.frame({Event::wheel({0, -50})});
  EXPECT_EQ(rig.r.app.edit_layout.scroll_y, 50);
  EXPECT_EQ(rig.view().edit.zoom.scroll, 100000) << "a vertical wheel step leaves the time alone";
  // A new gesture, mostly horizontal: vertical until one axis has 6 points,
  // then horizontal for the rest of the gesture.
  rig.frame();
  // The frame without a wheel event has ended the previous gesture. Two points up take scroll_y
  // from 50 to 48, and the single sideways point is not applied.
  rig.frame({Event::wheel({1, 2})});
  EXPECT_EQ(rig.r.app.edit_layout.scroll_y, 48) << "more down than sideways: vertical";
  // The sideways total is now 1 + 5 = 6 against 2 down, which locks the axis. Only this step's 5
  // points are applied, 500 samples, not the point from the step before.
  rig.frame({Event::wheel({5, 0})});
  EXPECT_EQ(rig.r.app.edit_layout.scroll_y, 48);
  EXPECT_EQ(rig.view().edit.zoom.scroll, 100000 - 500) << "the sideways distance took the lead";
  rig.frame({Event::wheel({1, 5})});
  EXPECT_EQ(rig.r.app.edit_layout.scroll_y, 48) << "locked: the gesture stays horizontal";
  EXPECT_EQ(rig.view().edit.zoom.scroll, 100000 - 600);
  EXPECT_TRUE(rig.r.calls.empty()) << "scrolling runs on the engine directly";
  // Scrolling down stops 40 points under the last row.
  rig.frame();
  // Far more than the content can take, so the result shows the limit itself.
  rig.frame({Event::wheel({0, -5000})});
  EXPECT_EQ(rig.r.app.edit_layout.scroll_y, rig.r.app.edit_layout.content_h - c.height() + 40);
}

TEST(EditFrame, NewTracksAreScrolledIntoView) {
  // Enough new rows to fit under the old ones, and more than the canvas holds (the first new row then shows).
  for (const int count : {5, 12}) {
    FrameRig rig;
    rig.session().next_id = 100;  // past the fixture's own ids
    // A first frame records the two old rows, so that the tracks made next count as new.
    rig.frame();
    auto made = rig.r.app.run_command("track.new",
                                      json{{"count", count}, {"format", "Mono"}, {"kind", "audio"}, {"name", "New"}});
    ASSERT_TRUE(made) << made.error();
    rig.frame();
    const EditLayout& layout = rig.r.app.edit_layout;
    const Box c = rig.canvas();
    ASSERT_EQ(layout.rows.size(), std::size_t(2 + count));
    const TrackRow& first = layout.rows[2];
    const TrackRow& last = layout.rows.back();
    EXPECT_GT(layout.scroll_y, 0) << count;
    EXPECT_GE(first.top, c.top) << count;
    // With 5 tracks the new rows span 5 * 88 + 4 = 444 points; with 12 they span 1067, more than
    // the whole 600-point panel.
    if (last.bottom - first.top <= c.height()) {
      EXPECT_LE(last.bottom, c.bottom) << count << ": every new row shows";
    } else {
      EXPECT_EQ(first.top, c.top) << count << ": the first new row heads the canvas";
    }
    // The user's own scroll afterwards is kept.
    const float revealed = layout.scroll_y;
    rig.frame({Event::pointer_moved({c.left + 100, c.top + 100})});
    rig.frame({Event::wheel({0, 30})});
    // One more frame without input shows that the reveal happens once and does not pull the view
    // back.
    rig.frame();
    EXPECT_EQ(layout.scroll_y, revealed - 30) << count;
  }
}

TEST(EditFrame, PinchZoomsAroundTheCanvasEdgeOrThePointer) {
  struct Case {
    const char* name;
    float x;  // relative to the canvas's left edge; negative: over the header
  };
  for (const Case& k : {Case{"header", -60}, Case{"canvas", 300}}) {
    FrameRig rig;
    rig.session().edit.zoom.scroll = 50000;
    const Box c = rig.canvas();
    const Vec2 at{c.left + k.x, c.top + 50};
    // Over the header the pointer is left of the canvas, so the held point is the canvas edge,
    // sample 50000. At 300 points in, it is 50000 + 300 * 100 = 80000.
    const float held_x = std::max(at.x, c.left);
    const std::int64_t before = sample_at(held_x, c.left, 50000, 100);
    rig.frame({Event::pointer_moved(at)});
    rig.frame({Event::zoom(2)});
    const auto& z = rig.view().edit.zoom;
    EXPECT_NE(z.samples_per_px, 100) << k.name;
    // The sample under the held point may shift a little, since scroll and zoom are both stored
    // rounded; 200 samples is two points at the old zoom.
    EXPECT_NEAR(double(sample_at(held_x, c.left, z.scroll, z.samples_per_px)), double(before), 200) << k.name;
    if (k.x < 0) {
      EXPECT_EQ(z.scroll, 50000) << "over the header the zoom holds x = 0";
    }
    EXPECT_TRUE(rig.r.calls.empty()) << k.name;
  }
}

TEST(EditFrame, ScrollBarsFollowTheirDrags) {
  FrameRig rig;
  for (std::uint64_t id = 3; id <= 12; ++id)
    rig.session().tracks.push_back(
        model::Track::create(id, "T", model::TrackKind::Audio, model::ChannelFormat::Mono, {}));
  rig.frame();
  const Box c = rig.canvas();
  // Taken before the drag, since the expected distance depends on the span the bar had when it was
  // pressed.
  const HScrollBar bar = hscroll_bar(rig.view(), c, rig.panel.bottom);
  const Vec2 h0{bar.thumb.left + 5, (c.bottom + rig.panel.bottom) / 2};
  rig.frame({Event::pointer_moved(h0)});
  rig.frame({Event::pointer_button(h0, uitk::PointerButton::Primary, true)});
  rig.frame({Event::pointer_moved({h0.x + 10, h0.y})});
  rig.frame({Event::pointer_moved({h0.x + 50, h0.y})});
  rig.frame({Event::pointer_button({h0.x + 50, h0.y}, uitk::PointerButton::Primary, false)});
  // The scroll follows the full 50 points from the press, not just the last 40, scaled so that the
  // canvas width stands for the whole span.
  EXPECT_NEAR(double(rig.view().edit.zoom.scroll), bar.span * 50 / c.width(), 2);

  // The rows are still at scroll_y 0, so the thumb starts at the top of its track and 10 points
  // down is on it.
  const Vec2 v0{(c.right + rig.panel.right) / 2, c.top + 10};
  const float content = rig.r.app.edit_layout.content_h;
  rig.frame({Event::pointer_moved(v0)});
  rig.frame({Event::pointer_button(v0, uitk::PointerButton::Primary, true)});
  rig.frame({Event::pointer_moved({v0.x, v0.y + 10})});
  rig.frame({Event::pointer_moved({v0.x, v0.y + 30})});
  rig.frame({Event::pointer_button({v0.x, v0.y + 30}, uitk::PointerButton::Primary, false)});
  // Here the canvas height stands for the whole content, so 30 points of drag scroll 30 * content
  // / height.
  EXPECT_NEAR(rig.r.app.edit_layout.scroll_y, 30 * content / c.height(), 0.5);
  EXPECT_TRUE(rig.r.calls.empty());
}

TEST(EditFrame, EmptyAreaClearsTheSelectionOrAsksForNewTracks) {
  FrameRig rig;
  rig.frame();
  // The two rows take up 178 points from the top of the canvas, so a point 20 above its bottom
  // edge lies under them.
  const Vec2 below{rig.canvas().left + 50, rig.canvas().bottom - 20};
  rig.click(below);
  ASSERT_EQ(rig.calls_of("edit.select_none").size(), 1u);
  EXPECT_EQ(rig.calls_of("edit.select_none")[0].params, json::object());
  EXPECT_FALSE(rig.r.app.dialog);
  rig.double_click(below);
  ASSERT_TRUE(rig.r.app.dialog);
  EXPECT_TRUE(std::holds_alternative<dialog_request::NewTracks>(*rig.r.app.dialog));
}

TEST(EditFrame, TimeRulerDragLocatesEveryFrameNeverBelowZero) {
  FrameRig rig;
  rig.session().edit.zoom.scroll = 1000;
  const Box c = rig.canvas();
  const Vec2 p = rig.on_ruler("bars_beats", c.left + 30);
  rig.frame({Event::pointer_moved(p)});
  rig.frame({Event::pointer_button(p, uitk::PointerButton::Primary, true)});
  // With the scroll at 1000 these give 3000, 1500 and 1000 - 4000 = -3000, which is held at 0. The
  // press at +30 issues no locate of its own.
  for (float x : {c.left + 20, c.left + 5, c.left - 40}) rig.frame({Event::pointer_moved({x, p.y})});
  rig.frame({Event::pointer_button({c.left - 40, p.y}, uitk::PointerButton::Primary, false)});
  const auto locates = rig.calls_of("transport.locate");
  // The move frames and the release frame, which still reports the drag.
  ASSERT_EQ(locates.size(), 4u) << "one locate per dragged frame";
  EXPECT_EQ(locates[0].params, (json{{"at", 1000 + 20 * 100}}));
  EXPECT_EQ(locates[1].params, (json{{"at", 1000 + 5 * 100}}));
  EXPECT_EQ(locates[2].params, (json{{"at", 0}}));
  EXPECT_EQ(locates[3].params, (json{{"at", 0}}));
  // A plain click locates once, to the exact sample.
  rig.r.calls.clear();
  rig.click(rig.on_ruler("min_secs", c.left + 7));
  ASSERT_EQ(rig.calls_of("transport.locate").size(), 1u);
  // The scroll is still 1000 after the locates, so 7 points in is 1000 + 700.
  EXPECT_EQ(rig.calls_of("transport.locate")[0].params, (json{{"at", 1700}}));
}

TEST(EditFrame, KeyAndTempoRulersAddAKeyChangeOrAskForATempo) {
  FrameRig rig;
  rig.session().edit.rulers = {"bars_beats", "key", "tempo"};
  // Set before the double-clicks, because snap_position works from the session's current mode and
  // grid.
  rig.session().edit.edit_mode = model::EditMode::Grid;
  const Box c = rig.canvas();
  // In Grid mode on the default quarter-note grid at 120 bpm (24000 samples
  // a beat), a double-click at 26000 snaps back to 24000.
  rig.double_click(rig.on_ruler("key", c.left + 260));
  ASSERT_EQ(rig.calls_of("event.add_key_change").size(), 1u);
  const json key = rig.calls_of("event.add_key_change")[0].params;
  EXPECT_EQ(key["key"], "G major");
  EXPECT_EQ(key["at"], snap_position(rig.view(), 26000));
  // Unlike the key ruler, which adds its event at once, this one opens a dialog filled in with the
  // snapped position and the tempo in force there.
  rig.double_click(rig.on_ruler("tempo", c.left + 260));
  ASSERT_TRUE(rig.r.app.dialog);
  const auto* tempo = std::get_if<dialog_request::TempoChange>(&*rig.r.app.dialog);
  ASSERT_NE(tempo, nullptr);
  EXPECT_EQ(tempo->position, snap_position(rig.view(), 26000));
  EXPECT_EQ(tempo->bpm, 120);
}

TEST(EditFrame, MarkerRulersAddRecallAndRename) {
  struct Case {
    const char* ruler;
    int number;
  };
  for (const Case& k : {Case{"markers", 1}, Case{"markers3", 3}, Case{"chords", 2}}) {
    FrameRig rig;
    rig.session().edit.rulers = {"bars_beats", k.ruler};
    const Box c = rig.canvas();
    rig.double_click(rig.on_ruler(k.ruler, c.left + 123));
    ASSERT_EQ(rig.calls_of("markers.add").size(), 1u) << k.ruler;
    // 123 points in is sample 12300. The ruler number goes with the row's name, not its place in
    // the list: "markers3" gives 3 although it is the second row.
    EXPECT_EQ(rig.calls_of("markers.add")[0].params, (json{{"at", 12300}, {"ruler", k.number}})) << "never snapped";
  }
  FrameRig rig;
  rig.session().edit.rulers = {"bars_beats", "markers"};
  model::MemoryLocation m;
  // Id and number differ on purpose: recall passes the number, 4, while the rename dialog carries
  // the id, 5.
  m.id = 5;
  m.number = 4;
  m.name = "Verse";
  m.start = 20000;
  m.ruler = 0;
  rig.session().markers = {m};
  const Box c = rig.canvas();
  // The marker sits 200 points in. This click is 3 points to its right and the double-click below
  // 3 points to its left, so both sides of the mark must respond.
  rig.click(rig.on_ruler("markers", c.left + 203));
  ASSERT_EQ(rig.calls_of("markers.recall").size(), 1u);
  EXPECT_EQ(rig.calls_of("markers.recall")[0].params, (json{{"number", 4}}));
  rig.double_click(rig.on_ruler("markers", c.left + 197));
  ASSERT_TRUE(rig.r.app.dialog);
  const auto* rename = std::get_if<dialog_request::RenameMarker>(&*rig.r.app.dialog);
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(rename->marker, 5u);
  EXPECT_EQ(rename->name, "Verse");
  // A double-click that hits a marker renames it and must not also add a new one.
  EXPECT_TRUE(rig.calls_of("markers.add").empty());
}

TEST(EditFrame, TempoEditorSetsTempoAndAltClickSparesTickZero) {
  FrameRig rig;
  rig.session().edit.rulers = {"bars_beats", "tempo"};
  // The flag adds a row of its own after the tempo ruler, which makes it index 2. It must be set
  // before the geometry is taken.
  rig.session().edit.flags.insert("view.ruler.tempo_editor");
  const Box c = rig.canvas();
  const FrameGeometry g = rig.geometry();
  const auto rows = ruler_rows(g.rulers, g.ruler_band.top);
  const RulerRow& ed = rows[2];
  ASSERT_EQ(ed.name, "tempo_editor");
  // The value scale leaves out 4 points at the top and bottom of the row. Its middle stands for
  // 120 bpm and its upper end for 140, as the two clicks below show.
  const float mid = (ed.top + 4 + ed.bottom - 4) / 2;
  rig.click({c.left + 50, mid});
  ASSERT_EQ(rig.calls_of("event.tempo").size(), 1u);
  EXPECT_EQ(rig.calls_of("event.tempo")[0].params, (json{{"bpm", 120.0}, {"at", 5000}}));
  rig.click({c.left + 50, ed.top + 4});
  EXPECT_EQ(rig.calls_of("event.tempo")[1].params["bpm"], 140.0);

  rig.session().tempo.tempos = {model::TempoEvent{}};  // the engine ran the two tempo changes
  rig.r.mods.alt = true;
  rig.click({c.left + 50, mid});
  EXPECT_TRUE(rig.calls_of("event.tempo_remove").empty()) << "the tempo at tick 0 stays";
  // The count stays at 2, so an Alt-click with nothing to remove does not fall back to setting a
  // tempo either.
  EXPECT_EQ(rig.calls_of("event.tempo").size(), 2u);
  rig.session().tempo.tempos.push_back({960, 100});
  rig.session().tempo.tempos.push_back({1920, 90});
  const std::int64_t second = rig.view().tempo.tick_to_sample(960, rig.view().sample_rate);
  // Three points to the right of the tempo at tick 960 still picks it, and the command names that
  // event's own sample, not the clicked one.
  rig.click({c.left + float(second) / 100 + 3, mid});
  ASSERT_EQ(rig.calls_of("event.tempo_remove").size(), 1u);
  EXPECT_EQ(rig.calls_of("event.tempo_remove")[0].params, (json{{"at", second}}));
}

TEST(EditFrame, InsertionPointBlinksOnSelectedRowsAndAsksForTheNextHalfSecond) {
  FrameRig rig;
  // A selection with equal ends is an insertion point; 30000 samples put it 300 points in.
  rig.session().edit.selection = {30000, 30000};
  rig.session().edit.selected_tracks = {2};
  const uitk::Color32 line{230, 230, 230, 255};
  uitk::FullOutput out = rig.frame();
  const auto lines = lines_of(out, line, 1);
  ASSERT_EQ(lines.size(), 1u);
  const TrackRow& row = rig.r.app.edit_layout.rows[1];
  EXPECT_EQ(lines[0].first.x, rig.canvas().left + 300);
  EXPECT_EQ(lines[0].first.y, row.top);
  EXPECT_EQ(lines[0].second.y, row.bottom);
  EXPECT_NEAR(*out.viewport_output.at(uitk::ViewportId::root()).repaint_delay, 0.5, 1e-6);
  // The frame itself adds 1/60 second, so 0.2 seconds have passed since the line appeared and 0.3
  // remain until it changes.
  rig.r.h.clock().advance(0.2 - 1.0 / 60);
  out = rig.frame();
  EXPECT_NEAR(*out.viewport_output.at(uitk::ViewportId::root()).repaint_delay, 0.3, 1e-6);
  // This brings the elapsed time to about 0.57 seconds, past the switch at 0.5.
  rig.r.h.clock().advance(0.35);
  out = rig.frame();
  EXPECT_TRUE(lines_of(out, line, 1).empty()) << "hidden in the second half second";
  // Moving the insertion point restarts the blink visible.
  rig.session().edit.selection = {40000, 40000};
  out = rig.frame();
  EXPECT_EQ(lines_of(out, line, 1).size(), 1u);
}

TEST(EditFrame, GesturePreviewsAreOutlinedOnTheirRows) {
  FrameRig rig;
  rig.frame();
  const Box c = rig.canvas();
  // Copied, since the frames below write the layout record again.
  const std::vector<TrackRow> rows = rig.r.app.edit_layout.rows;
  // Clip 11 of track 1 moved 10000 samples later and down onto track 2.
  rig.r.app.gesture = gesture::Move{{11}, 50000, 10000, 1, 2};
  auto outlines = white_outlines(rig.frame());
  ASSERT_EQ(outlines.size(), 1u);
  EXPECT_EQ(outlines[0],
            uitk::Rect::from_min_max({c.left + 580, rows[1].top + 1}, {c.left + 1060, rows[1].bottom - 1}));
  // A MIDI clip drawn from the middle of bar 2 back into bar 1 covers bars 1 and 2.
  rig.session().tracks.back().mut().playlists[0].clips.clear();
  // In 4/4 at 120 bpm a bar is 96000 samples. The drag from 144000 back to 48000 is widened to
  // whole bars, 0 to 192000, hence 1920 points.
  rig.r.app.gesture = gesture::NewMidiClip{2, 144000, 48000};
  outlines = white_outlines(rig.frame());
  ASSERT_EQ(outlines.size(), 1u);
  EXPECT_EQ(outlines[0].min.x, c.left);
  EXPECT_EQ(outlines[0].max.x, c.left + 1920);
  // Trimming shows one vertical line at the new end, 70000 samples or 700 points in, over the full
  // height of the clip's own row.
  rig.r.app.gesture = gesture::TrimEnd{11, 1, 70000};
  const auto trims = lines_of(rig.frame(), kWhite, 2);
  ASSERT_EQ(trims.size(), 1u);
  EXPECT_EQ(trims[0].first, (Vec2{c.left + 700, rows[0].top}));
  EXPECT_EQ(trims[0].second, (Vec2{c.left + 700, rows[0].bottom}));
}

TEST(EditFrame, PlaylistLaneClipsTakeNoShadowsFromTheActivePlaylist) {
  FrameRig rig;
  model::Track& t = rig.session().tracks[0].mut();
  t.view = "playlists";
  // Copied before the playlist is replaced below, as a reference would point into the old vector.
  model::Clip a = t.playlists[0].clips[0];
  model::Clip b = a;
  b.id = 30;
  // Clip b starts halfway through a, so the two overlap from 72000 to 96000.
  b.start = a.start + 24000;
  t.playlists[0].clips = {a, b};  // an overlap on the active playlist
  model::Playlist take;
  take.name = "Take 2";
  model::Clip lone = a;
  lone.id = 31;
  take.clips = {lone};
  t.playlists.push_back(take);
  const uitk::FullOutput out = rig.frame();
  const TrackRow& row = rig.r.app.edit_layout.rows[0];
  // The row is the 88-point main lane plus 46 points for the one extra playlist.
  EXPECT_EQ(row.bottom - row.top, 88 + 46);
  constexpr uitk::Color32 kShadow{0, 0, 0, 70};
  std::size_t main_lane = 0, playlist_lane = 0;
  for (const auto* r : uitk::testing::find_rects(out.shapes)) {
    // Shadows are told apart by fill colour, then by height: those starting 88 points or more
    // below the row's top belong to the extra playlist's lane.
    if (r->fill != kShadow) continue;
    (r->rect.min.y >= row.top + 88 ? playlist_lane : main_lane) += 1;
  }
  // Without this check the next one would also pass if no shadows were drawn at all, or if their
  // colour changed.
  EXPECT_GT(main_lane, 0u);
  EXPECT_EQ(playlist_lane, 0u);
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Take 2").size(), 1u);
}

// An automation lane's label keeps clear of the clips' name bars, and stays
// near the lane's top where the lane is too low for name bars.
TEST(EditFrame, AutomationLabelClearsTheClipNameBar) {
  for (const float height : {88.0f, 30.0f}) {
    SCOPED_TRACE(height);
    FrameRig rig;
    model::Track& t = rig.session().tracks[0].mut();
    t.view = "volume";
    t.playlists[0].clips[0].start = 0;  // the name bar starts under the label
    t.height = model::TrackHeight::custom(std::uint16_t(height));
    const uitk::FullOutput out = rig.frame();
    const TrackRow& row = rig.r.app.edit_layout.rows[0];
    std::vector<const uitk::TextShape*> label;  // the lane's, not the header's view selector
    for (const auto* t : uitk::testing::find_texts(out.shapes, "volume"))
      if (t->pos.x >= rig.canvas().left) label.push_back(t);
    ASSERT_EQ(label.size(), 1u);
    const float label_top = label[0]->pos.y;
    // Rows of 40 points or more have a 14-point name bar that the label must stay under; at 30
    // points the label starts within 9 points of the top.
    if (row.bottom - row.top >= 40) {
      EXPECT_GE(label_top, row.top + 14) << "below the name bar (rows " << row.top << "-" << row.bottom << ")";
      // Moving the label down must not push its text out of the row.
      EXPECT_LE(label_top + label[0]->galley->size().y, row.bottom);
    } else {
      EXPECT_LT(label_top, row.top + 9);
    }
  }
}

// An input whose running take on track 1 has `entries` peak pairs.
class TakeInput final : public AudioInput {
 public:
  explicit TakeInput(std::size_t entries) : peaks_(std::make_shared<playback::TakePeaks>()) {
    // One column for the single channel, holding the same low and high value throughout; just the
    // number of entries matters to the test.
    peaks_->columns.assign(1, std::vector<std::pair<float, float>>(entries, {-0.5f, 0.5f}));
  }
  std::shared_ptr<playback::InputTap> input_tap() const override { return nullptr; }
  std::expected<void, std::string> start(std::vector<playback::TakeRequest>) override { return {}; }
  StoppedTakes stop() override { return {}; }
  std::optional<playback::RecorderEvent> status() override { return std::nullopt; }
  std::uint64_t lost_ms() const override { return 0; }
  std::uint64_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return 48000; }
  // Pairs the track id, 1, with its peaks, so track 2 gets no take drawn.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<playback::TakePeaks>>> take_peaks() const override {
    return {{1, peaks_}};
  }

 private:
  std::shared_ptr<playback::TakePeaks> peaks_;
};

TEST(EditFrame, TheTakeBeingRecordedCoversWhatWasRecorded) {
  struct Case {
    const char* name;
    double seconds;  // recorded so far
    bool loop;       // a 10-second loop from 0
    std::int64_t start, end;
  };
  // In the loop case 25 seconds are 1200000 samples: two full passes of 480000 and 240000 into the
  // third. The take is drawn from the loop start, so record_start does not shift it.
  for (const Case& k : {Case{"straight", 1, false, 96000, 144000}, Case{"loop pass", 25, true, 0, 240000}}) {
    FrameRig rig;
    // Removing the clips leaves the take as the one block that can be outlined on the rows.
    for (auto& t : rig.session().tracks) t.mut().playlists[0].clips.clear();
    rig.session().edit.zoom.samples_per_px = 1000;
    rig.session().edit.loop_record = k.loop;
    rig.session().edit.selection = k.loop ? model::Range{0, 480000} : model::Range{0, 0};
    // One peak entry stands for 128 samples, so 1 second gives 375 entries and 25 seconds 9375.
    // The drawn length is worked out from this count, as no recording runs.
    rig.r.app.recorder = std::make_unique<TakeInput>(std::size_t(k.seconds * 48000 / 128));
    rig.r.app.engine.recording = true;
    rig.r.app.record_start = 96000;
    const uitk::FullOutput out = rig.frame();
    const Box c = rig.canvas();
    const TrackRow& row = rig.r.app.edit_layout.rows[0];
    std::vector<uitk::Rect> takes;
    for (const auto* r : uitk::testing::find_rects(out.shapes))
      if (r->stroke.color == uitk::Color32::from_rgb(10, 10, 10) && r->stroke.width == 1) takes.push_back(r->rect);
    ASSERT_EQ(takes.size(), 1u) << k.name;
    // At 1000 samples per point the straight take runs from 96 to 144 points and the loop pass
    // from 0 to 240, 1 point inside the row at top and bottom.
    EXPECT_EQ(takes[0], uitk::Rect::from_min_max({c.left + float(k.start) / 1000, row.top + 1},
                                                 {c.left + float(k.end) / 1000, row.top + 88 - 1}))
        << k.name;
  }
}

TEST(EditFrame, PlaybackStartedOutOfViewFollowsAtOnce) {
  FrameRig rig;
  rig.frame();
  rig.session().edit.zoom.scroll = 500000;  // the user scrolled while stopped
  // This frame lets the window see the scroll while stopped, so the check on follow_hold shows
  // that it does not hold back the playback started next.
  rig.frame();
  rig.r.app.engine.playing = true;
  rig.r.app.set_playhead(10000);
  rig.r.app.reset_follow_state();
  rig.frame();
  // The view jumps so that the playhead stands at the left edge of the canvas, and that position
  // is recorded in last_follow_to.
  EXPECT_EQ(rig.view().edit.zoom.scroll, 10000);
  EXPECT_FALSE(rig.r.app.edit_layout.follow_hold);
  EXPECT_EQ(rig.r.app.edit_layout.last_follow_to, 10000);
}

// The bars and the dock area of the main window.
struct BarsRig {
  recording_app::RecordingApp r{{1200, 800}};
  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return r.run(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("bars"), ctx.screen_rect());
      handle_input(r.app, ui);
    });
  }
  void click(Vec2 p) {
    r.h.clock().advance(1.0);
    frame({Event::pointer_moved(p)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, true)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, false)});
  }
};

TEST(EditBars, TabsRunTheirCommandsAndTheOverviewScrollsToItsEnds) {
  BarsRig rig;
  rig.r.app.ui.show_universe = true;
  uitk::FullOutput out;
  for (int i = 0; i < 3; ++i) out = rig.frame();
  // Kept by value for the last check, which compares it with the layout after the overview is
  // hidden.
  const float canvas_top = rig.r.app.edit_layout.timeline.top;
  const auto tab = uitk::testing::find_texts(out.shapes, "UNDO HISTORY");
  ASSERT_EQ(tab.size(), 1u);
  rig.click(tab[0]->visual_rect().center());
  ASSERT_EQ(rig.r.calls.size(), 1u);
  EXPECT_EQ(rig.r.calls[0].id, "window.undo_history");
  EXPECT_EQ(rig.r.calls[0].params, json::object());

  // The overview bar lies under the toolbar (78 points high where it takes
  // one row) and is 64 points high.
  const float bar = toolbar_bar_height(rig.r.h.ctx());
  EXPECT_GE(bar, 78.0f);
  // 32 points under the toolbar is the middle of the 64-point overview; 8.5 points from the side
  // is close to its left end.
  rig.click({8.5f, bar + 32});
  EXPECT_EQ(rig.r.app.engine.session().edit.zoom.scroll, 0);
  rig.click({1200 - 8.5f, bar + 32});
  const model::Session& s = rig.r.app.engine.session();
  // Rebuilt with the box and canvas width the window should have used, so the expected scroll
  // comes from the same functions for the same click position.
  const Overview o = overview(s, Box{0, bar, 1200, bar + 64}, rig.r.app.edit_layout.timeline.width(), std::nullopt);
  EXPECT_EQ(s.edit.zoom.scroll, overview_scroll_target(o, s, rig.r.app.edit_layout.timeline.width(), 1200 - 8.5f));
  // Makes sure the click moved the view; the comparison above would also hold if both sides were
  // 0.
  EXPECT_GT(s.edit.zoom.scroll, 0);
  EXPECT_EQ(rig.r.calls.size(), 1u) << "the overview scrolls on the engine directly";

  // Without the overview the dock area starts right under the toolbar.
  rig.r.app.ui.show_universe = false;
  rig.frame();
  EXPECT_EQ(rig.r.app.edit_layout.timeline.top, canvas_top - 64);
}

}  // namespace edit_window_frame_test
}  // namespace dravelin::ui::edit_window
