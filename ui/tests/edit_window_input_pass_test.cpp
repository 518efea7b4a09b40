// The Edit window's input pass: what each gesture sends on release and by
// which road, the live commands while a button is held (range selection,
// scrubbing, automatic scrolling), gestures whose clip went away, and the
// undo steps of drags with the real engine.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit_window_input_rig.hpp"
#include "ui/edit_window/gesture.hpp"
#include "ui/edit_window/input_pass.hpp"
#include "ui/lib/app.hpp"

namespace edit_window_input_pass_test {

using namespace edit_window_input_rig;
namespace g = dravelin::ui::edit_window::gesture;
using dv::model::Tool;

// One gesture and what its end must send. `setup` changes the session before the first frame,
// `gesture` builds the gesture to plant, and `want` lists the expected commands in order. The
// callables take the rig because positions and expected values depend on its layout and session,
// which exist only once the case runs.
struct ReleaseCase {
  std::string name;
  std::function<void(InputRig&)> setup;
  std::function<ew::Gesture(InputRig&)> gesture;
  std::function<float(InputRig&)> release_x;  // the pointer's x on release
  std::function<std::vector<RoadCall>(InputRig&)> want;
  // Zero works as "not given", so a case can't ask for a release at y 0. The fade curve cases set
  // it because their result depends on the pointer's height.
  float release_y = 0;  // 0: the middle of the first row
  bool kept = false;    // the gesture outlives the release
};

// Gestures are planted straight into the App instead of being built up by a press and a drag. No
// button is down in the rig, so the next frame takes the gesture as released and commits it. This
// tests the commit of each variant apart from the code that starts gestures.
TEST(EditInputPass, EveryVariantCommitsOnReleaseWithItsCommandAndRoad) {
  const auto none = [](InputRig&) { return std::vector<RoadCall>{}; };
  const auto at = [](std::int64_t p) { return [p](InputRig& rig) { return rig.x(p); }; };
  const auto nothing = [](InputRig&) {};
  // clang-format off
  const std::vector<ReleaseCase> cases = {
      {"select", nothing, [](InputRig&) { return ew::Gesture(g::Select{{1}, 1, 48000}); }, at(60000), none},
      {"move to another track", nothing,
       [](InputRig&) { return ew::Gesture(g::Move{{11}, 50000, 4800, 1, 2}); }, at(60000),
       [](InputRig&) {
         // The offset and target track are the ones stored in the gesture. The pointer at 60000
         // doesn't change the 4800.
         return std::vector<RoadCall>{{"edit.move_clips", "run_command", {{"clips", {11}}, {"by", 4800}, {"track", 2}}}};
       }},
      {"trim start", nothing, [](InputRig&) { return ew::Gesture(g::TrimStart{11, 1, 60000}); }, at(60000),
       [](InputRig&) { return std::vector<RoadCall>{{"edit.trim_clip", "run_command", {{"clip", 11}, {"start", 60000}}}}; }},
      {"trim end before the start keeps one sample", nothing,
       [](InputRig&) { return ew::Gesture(g::TrimEnd{11, 1, 40000}); }, at(40000),
       [](InputRig&) { return std::vector<RoadCall>{{"edit.trim_clip", "run_command", {{"clip", 11}, {"end", 48001}}}}; }},
      {"fade-in dragged before the start, where there was none", nothing,
       [](InputRig&) { return ew::Gesture(g::FadeLength{11, 1, 50000, ew::kFadeInSide}); }, at(10000),
       [](InputRig&) {
         // The length follows the pointer. At 10000 it is left of the clip's start at 48000, so
         // the length is held at the minimum of 1 sample. The clip has no fade to take a shape
         // from, so the command carries S-Curve with curvature 0.
         return std::vector<RoadCall>{{"edit.fades_create", "run_command",
                                       {{"clip", 11}, {"side", "in"}, {"length", 1}, {"shape", "S-Curve"}, {"curvature", 0}}}};
       }},
      {"fade-out dragged past the end keeps its shape",
       [](InputRig& rig) { rig.session().track_by_id_mut(1)->playlists[0].clips[0].fade_out = {4800, dv::model::FadeShape::Linear, 0.5f}; },
       [](InputRig&) { return ew::Gesture(g::FadeLength{11, 1, 90000, ew::kFadeOutSide}); }, at(200000),
       [](InputRig&) {
         // The clip ends at 96000 and the pointer is at 200000, so the length again stops at 1.
         // Shape and curvature come from the existing fade, because the command describes the
         // whole fade and leaving them out of the gesture must not reset them.
         return std::vector<RoadCall>{{"edit.fades_create", "run_command",
                                       {{"clip", 11}, {"side", "out"}, {"length", 1}, {"shape", "Linear"}, {"curvature", 0.5}}}};
       }},
      {"fade curve back where it started", [](InputRig& rig) {
         // The release is at y 300, the height stored in the gesture, so the midpoint is back at
         // 0.5 and the curvature equals the fade's own 0. Nothing is sent, although the gesture
         // still holds a live curvature of 0.2.
         rig.session().track_by_id_mut(1)->playlists[0].clips[0].fade_in = {9600, dv::model::FadeShape::SCurve, 0};
       },
       [](InputRig&) { return ew::Gesture(g::FadeCurve{11, 300, 0.5f, 0.2f, 80, ew::kFadeInSide}); }, at(50000), none,
       300},
      {"fade curve raised", [](InputRig& rig) {
         // The same fade as above, now released 20 points higher. Its length of 9600 and its shape
         // must come through the command unchanged.
         rig.session().track_by_id_mut(1)->playlists[0].clips[0].fade_in = {9600, dv::model::FadeShape::SCurve, 0};
       },
       [](InputRig&) { return ew::Gesture(g::FadeCurve{11, 300, 0.5f, 0, 80, ew::kFadeInSide}); }, at(50000),
       [](InputRig& rig) {
         // The pointer rose from 300 to 280. Over the gesture's height of 80 that is 20 / 80 =
         // 0.25, which lifts the midpoint from 0.5 to 0.75. The model turns that midpoint into the
         // curvature to expect.
         const float c = rig.view().find_clip(11)->fade_in.curvature_for_midpoint(0.75f);
         return std::vector<RoadCall>{{"edit.fades_create", "run_command",
                                       {{"clip", 11}, {"side", "in"}, {"length", 9600}, {"shape", "S-Curve"}, {"curvature", c}}}};
       },
       280},
      {"scrub", nothing, [](InputRig&) { return ew::Gesture(g::Scrub{5000}); }, at(5000), none},
      {"the Mix window's fader drag is not the pass's", nothing,
       [](InputRig&) { return ew::Gesture(g::MixFader{1, -6}); }, at(5000), none, 0, true},
      {"clip gain", nothing, [](InputRig&) { return ew::Gesture(g::ClipGain{11, 1, 300, 0.6f, 500, 400, 0.7f, false}); },
       at(5000), none},
      {"pencil points", [](InputRig& rig) { rig.session().track_by_id_mut(1)->view = "volume"; },
       [](InputRig&) { return ew::Gesture(g::PencilDraw{{{1000, -6.0f}, {5000, 0.5f}}, 1}); }, at(5000),
       [](InputRig&) {
         // One command for each drawn point, in drawing order. They go straight to the engine,
         // unlike the single commands of the trims and fades.
         return std::vector<RoadCall>{
             {"automation.set_point", "engine", {{"track", 1}, {"param", "volume"}, {"at", 1000}, {"value", -6.0}}},
             {"automation.set_point", "engine", {{"track", 1}, {"param", "volume"}, {"at", 5000}, {"value", 0.5}}}};
       }},
      {"new MIDI clip", [](InputRig& rig) {
         // The rig has only audio tracks, so a MIDI track is added. Its id is given by hand and
         // takes nothing from the session's `next_id`, which stays at 100.
         rig.session().tracks.push_back(dv::model::Track::create(3, "MIDI", dv::model::TrackKind::Midi,
                                                                 dv::model::ChannelFormat::Mono, {}));
       },
       [](InputRig&) { return ew::Gesture(g::NewMidiClip{3, 50000, 50000}); }, at(5000),
       [](InputRig& rig) {
         // Both ends of the gesture are at 50000, a press without a drag. The expected range comes
         // from the same helper the window uses, so this case checks that the range reaches the
         // command, not how long a default clip is. The new clip gets id 100, the rig's `next_id`,
         // and is then selected.
         const auto range = ew::new_clip_range(rig.view(), 3, 50000, 50000).value();
         return std::vector<RoadCall>{
             {"midi.new_clip", "run_command", {{"track", 3}, {"start", range.first}, {"end", range.second}}},
             {"edit.select", "run_command", {{"clips", {100}}}}};
       }},
      {"zoom rectangle of 100 points", [](InputRig& rig) { rig.session().edit.zoom.samples_per_px = 1024; },
       [](InputRig& rig) { return ew::Gesture(g::ZoomRect{rig.canvas().left + 100}); },
       [](InputRig& rig) { return rig.canvas().left + 200; },
       [](InputRig&) {
         // The rectangle is 100 points wide at 1024 samples a point, so it covers 102400 samples.
         // Spread over the canvas's 1000 points that is 102.4 samples a point. Its left edge is
         // 100 points in, at sample 100 * 1024 = 102400, which becomes the scroll position.
         return std::vector<RoadCall>{{"view.zoom_set", "run_command", {{"samples_per_px", 102.4}}},
                                      {"view.scroll", "run_command", {{"to", 102400}}}};
       }},
      {"zoom rectangle of no width", nothing, [](InputRig& rig) { return ew::Gesture(g::ZoomRect{rig.canvas().left + 100}); },
       [](InputRig& rig) { return rig.canvas().left + 100; }, none},
  };
  // clang-format on
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, since commits change the session, the log and the next id.
    InputRig rig;
    c.setup(rig);
    // This frame lays out what `setup` changed, so that the positions read from the layout are
    // current. It must come before the gesture is planted: a frame without a held button would
    // already commit it.
    rig.frame();
    rig.r.app.gesture = c.gesture(rig);
    const ew::Gesture before = *rig.r.app.gesture;
    rig.log.clear();
    // The frame that counts as the release. It carries only a pointer move, because the button was
    // never down.
    rig.move({c.release_x(rig), c.release_y != 0 ? c.release_y : rig.y(0)});
    // Evaluated after the commit, so a `want` that reads the session sees the state the commands
    // left behind.
    const std::vector<RoadCall> want = c.want(rig);
    // This has to stop the test on a mismatch, because the loop below indexes the log by the
    // length of `want`.
    ASSERT_EQ(rig.log.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(rig.log[i].id, want[i].id);
      EXPECT_EQ(rig.log[i].road, want[i].road);
      EXPECT_EQ(rig.log[i].params, want[i].params) << rig.log[i].params.dump();
    }
    // A gesture that isn't this pass's to finish must survive the frame unchanged, so it is
    // compared with the copy taken before.
    if (c.kept) {
      ASSERT_TRUE(rig.r.app.gesture.has_value());
      EXPECT_EQ(*rig.r.app.gesture, before);
    } else {
      EXPECT_FALSE(rig.r.app.gesture.has_value());
    }
  }
}

TEST(EditInputPass, SelectionDragSelectsRowsTopDownAndSendsOnlyChanges) {
  InputRig rig;
  rig.tool(Tool::Selector);
  // The drag runs upwards and to the left, from track 2 at 70000 to track 1 at 60000, so both the
  // track order and the range have to be turned round.
  rig.drag_to({rig.x(70000), rig.y(1)}, {rig.x(60000), rig.y(0)});
  const auto selects = rig.calls_of("edit.select");
  ASSERT_FALSE(selects.empty());
  // The press set the insertion point; the drag then sent the range.
  EXPECT_EQ(selects.front().params, (json{{"tracks", {2}}, {"start", 70000}}));
  // The tracks are listed from the top row down and start is below end, whatever the direction of
  // the drag.
  EXPECT_EQ(selects.back().params, (json{{"tracks", {1, 2}}, {"start", 60000}, {"end", 70000}}));
  for (const RoadCall& c : selects) EXPECT_EQ(c.road, "run_command");
  EXPECT_EQ(rig.view().edit.selected_tracks, (std::vector<std::uint64_t>{1, 2}));
  // Holding still sends nothing more; neither does the release.
  const std::size_t sent = rig.log.size();
  // The button is still held in this frame. The whole log is compared below, so no command of
  // another kind may slip in either.
  rig.frame();
  rig.release({rig.x(60000), rig.y(0)});
  EXPECT_EQ(rig.log.size(), sent);
  EXPECT_FALSE(rig.r.app.gesture.has_value());
}

// Slow frames bring a press, its moves and its release together: the drag
// is still told from a click by the distance the pointer went, and ends
// where the pointer was released.
TEST(EditInputPass, ADragThatFitsInFewFramesEndsWhereThePointerWasReleased) {
  // One drag given by its two sample positions. `want` is compared with the last command of its
  // id, since a drag may send several on the way. The trim case starts at 95000, 10 points inside
  // the clip's end at 96000.
  struct QuickCase {
    std::string name;
    Tool tool;
    std::int64_t from, to;
    bool press_alone;  // the press in a frame of its own, the moves and the release in the next
    RoadCall want;
  };
  // clang-format off
  const std::vector<QuickCase> cases = {
      {"grabber, one frame", Tool::Grabber, 60000, 70000, false,
       {"edit.move_clips", "run_command", {{"clips", {11}}, {"by", 10000}}}},
      {"grabber, press then the rest", Tool::Grabber, 60000, 70000, true,
       {"edit.move_clips", "run_command", {{"clips", {11}}, {"by", 10000}}}},
      {"selector, one frame", Tool::Selector, 60000, 70000, false,
       {"edit.select", "run_command", {{"tracks", {1}}, {"start", 60000}, {"end", 70000}}}},
      {"trim end, press then the rest", Tool::Trim, 95000, 80000, true,
       {"edit.trim_clip", "run_command", {{"clip", 11}, {"end", 80000}}}},
  };
  // clang-format on
  for (const QuickCase& c : cases) {
    SCOPED_TRACE(c.name);
    InputRig rig;
    rig.tool(c.tool);
    const Vec2 from{rig.x(c.from), rig.y(0)};
    const Vec2 to{rig.x(c.to), rig.y(0)};
    rig.r.h.clock().advance(1.0);
    // The pointer arrives in a frame of its own, so even the one-frame cases press at a place it
    // already occupies. The log is cleared afterwards to leave only what the drag sends.
    rig.move(from);
    rig.log.clear();
    std::vector<Event> rest;
    if (c.press_alone) {
      rig.press(from);
    } else {
      // The press joins the same list as the moves and the release, so the pass sees the whole
      // drag at once and never gets a frame with the button held.
      rest.push_back(Event::pointer_button(from, uitk::PointerButton::Primary, true, rig.r.mods));
    }
    // Three moves at one third, two thirds and the full distance. The last one already reaches
    // `to`, where the release follows.
    for (int i = 1; i <= 3; ++i) rest.push_back(Event::pointer_moved(from + (to - from) * (float(i) / 3)));
    rest.push_back(Event::pointer_button(to, uitk::PointerButton::Primary, false, rig.r.mods));
    rig.frame(std::move(rest));
    EXPECT_FALSE(rig.r.app.gesture.has_value()) << "committed in the frame of the release";
    // An idle frame after the commit. The last command checked below must still be the drag's, so
    // nothing sent afterwards may replace it.
    rig.frame();
    const std::vector<RoadCall> sent = rig.calls_of(c.want.id);
    ASSERT_FALSE(sent.empty());
    // For the grabber, 70000 - 60000 gives the offset 10000. The selector may also have sent an
    // insertion point at the press, which is why only the last call counts.
    EXPECT_EQ(sent.back(), c.want);
  }
}

// Scrubbing differs from range selection, which sends only changes: here the same position is sent
// again while the pointer rests.
TEST(EditInputPass, ScrubHeldStillLocatesEveryFrame) {
  InputRig rig;
  rig.tool(Tool::Scrubber);
  rig.drag_to({rig.x(60000), rig.y(0)}, {rig.x(70000), rig.y(0)});
  // Drops the locates sent during the drag, so that the count of two belongs to the two idle
  // frames.
  rig.log.clear();
  rig.frame();
  rig.frame();
  const auto locates = rig.calls_of("transport.locate");
  ASSERT_EQ(locates.size(), 2u);
  for (const RoadCall& c : locates) EXPECT_EQ(c, (RoadCall{"transport.locate", "engine", {{"at", 70000}}}));
}

TEST(EditInputPass, MoveOutsideTheCanvasScrollsByTheFrameTimeCappedAtATenth) {
  InputRig rig;
  rig.tool(Tool::Grabber);
  const float right = rig.canvas().right;
  // The clip is dragged to 50 points beyond the right edge and held there, at the height of the
  // first row.
  rig.drag_to({rig.x(60000), rig.y(0)}, {right + 50, rig.y(0)});
  const float scroll_y = rig.r.app.edit_layout.scroll_y;
  rig.log.clear();
  rig.frame();
  auto scrolls = rig.calls_of("view.scroll");
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_EQ(scrolls[0].road, "engine");
  // One frame lasts 1/60 s, so 10 points a frame means 600 points a second at this distance
  // outside.
  EXPECT_NEAR(scrolls[0].params["by_px"].get<double>(), 10.0, 1e-3);
  // Together with the frame's own 1/60 s this makes half a second between two frames.
  rig.r.h.clock().advance(0.5 - 1.0 / 60.0);
  rig.log.clear();
  rig.frame();
  scrolls = rig.calls_of("view.scroll");
  ASSERT_EQ(scrolls.size(), 1u);
  // Uncapped, half a second would scroll 600 * 0.5 = 300 points. The time is limited to 0.1 s,
  // which gives 60, so one slow frame doesn't make the view leap.
  EXPECT_NEAR(scrolls[0].params["by_px"].get<double>(), 60.0, 1e-3);
  EXPECT_EQ(rig.r.app.edit_layout.scroll_y, scroll_y) << "level with the canvas: no vertical scrolling";
}

TEST(EditInputPass, AGestureWhoseClipVanishedIsDropped) {
  InputRig rig;
  rig.session().track_by_id_mut(1)->playlists[0].clips[0].fade_in = {9600, dv::model::FadeShape::SCurve, 0};
  rig.tool(Tool::Grabber);
  const Vec2 p{rig.x(10000), rig.y(0)};  // empty lane: the Grabber starts nothing there
  rig.move(p);
  // Holds the button down without a gesture, leaving room to plant one. With the button up, the
  // next frame would commit the planted gesture instead of continuing it.
  rig.press(p);
  rig.r.app.gesture = g::FadeCurve{11, p.y, 0.5f, 0, 80, ew::kFadeInSide};
  // One point up over a height of 80 moves the midpoint from 0.5 to 0.5125, enough for a curvature
  // above 0.
  rig.move(p + Vec2{0, -1});
  ASSERT_TRUE(rig.r.app.gesture.has_value());
  EXPECT_GT(std::get<g::FadeCurve>(*rig.r.app.gesture).curvature, 0) << "the live preview follows";
  // Takes the clip away behind the gesture's back, while the button is still held.
  rig.session().track_by_id_mut(1)->playlists[0].clips.clear();
  rig.move(p + Vec2{0, -2});
  EXPECT_FALSE(rig.r.app.gesture.has_value());
  rig.log.clear();
  rig.release(p);
  // The later release finds no gesture, so it sends no edit. Selection and scrolling are left out
  // of this count.
  EXPECT_TRUE(rig.edits().empty());
}

TEST(EditInputPass, ARefusedShuffleMoveShowsTheEnginesMessage) {
  InputRig rig;
  rig.session().tracks.push_back(
      dv::model::Track::create(3, "MIDI", dv::model::TrackKind::Midi, dv::model::ChannelFormat::Mono, {}));
  rig.session().edit.edit_mode = dv::model::EditMode::Shuffle;
  rig.tool(Tool::Grabber);
  // Lays out the third row. Without it `rig.y(2)` would ask for a row the layout doesn't have yet,
  // and `at` would throw.
  rig.frame();
  // Straight down from track 1 to the MIDI track, without a change in time, so only the target
  // track can be the reason for the refusal.
  rig.drag({rig.x(60000), rig.y(0)}, {rig.x(60000), rig.y(2)});
  const auto moves = rig.calls_of("edit.move_clips");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].params["track"], 3);
  EXPECT_NE(rig.r.app.ui.status.find("can't land there"), std::string::npos) << rig.r.app.ui.status;
  // The refused move leaves the audio clip on track 1.
  EXPECT_EQ(rig.view().find_clip_and_track(11)->first, 1u);
}

TEST(EditInputPass, AClipGainDragIsOneUndoStep) {
  InputRig rig;
  // Shows the gain badge on clips, which is what the drag takes hold of. The frame after it draws
  // the badge before the press.
  rig.session().edit.flags.insert("view.clip.gain_info");
  rig.frame();
  const std::size_t steps = rig.r.app.engine.undo_stack().size();
  const float bottom = rig.y(0, 1.0f);
  // A spot on the badge, 8 points right of the clip's start at 48000 and 10 points above the
  // bottom of the row.
  const Vec2 badge{rig.x(48000) + 8, bottom - 10};
  rig.drag_to(badge, badge + Vec2{0, -40}, 8);
  // An extra frame with the button held, since the popup's text can only be read from a frame's
  // output.
  const uitk::FullOutput held = rig.frame();
  EXPECT_FALSE(uitk::testing::find_texts(held.shapes, "+19.2").empty()) << "the popup's readout";
  rig.release(badge + Vec2{0, -40});
  EXPECT_NEAR(rig.view().find_clip(11)->gain_db, 19.2f, 0.01f);
  // The gain is sent many times while dragging, and all of it must be undone in one step. The
  // count was taken before the press, so a step added by the selection would show up here too.
  EXPECT_EQ(rig.r.app.engine.undo_stack().size(), steps + 1);
  const auto gains = rig.calls_of("clip.gain");
  ASSERT_GT(gains.size(), 1u);
  for (const RoadCall& c : gains) EXPECT_EQ(c.road, "engine");
  // Nothing was selected: the drag selected the clip on the way.
  EXPECT_EQ(rig.calls_of("edit.select").front(), (RoadCall{"edit.select", "engine", {{"clips", {11}}}}));
  EXPECT_FALSE(rig.r.app.gesture.has_value());
}

TEST(EditInputPass, APencilStrokeIsOneUndoStep) {
  InputRig rig;
  rig.session().track_by_id_mut(1)->view = "volume";
  rig.tool(Tool::Pencil);
  rig.frame();
  const std::size_t steps = rig.r.app.engine.undo_stack().size();
  const float left = rig.canvas().left;
  // 30 moves of 10 points each. The fractions run down the lane, so going from 0.8 to 0.2 draws a
  // rising line.
  rig.drag({left + 100, rig.y(0, 0.8f)}, {left + 400, rig.y(0, 0.2f)}, 30);
  const auto points = rig.calls_of("automation.set_point");
  ASSERT_GT(points.size(), 20u);
  EXPECT_EQ(rig.r.app.engine.undo_stack().size(), steps + 1);
  // The engine still holds the stroke's merge key after the last point.
  EXPECT_EQ(rig.r.app.engine.merge_key, "pencil:1:1");
  const auto* lane = rig.view().track_by_id(1)->lane(dv::model::AutoParam{dv::model::auto_param::Volume{}});
  ASSERT_NE(lane, nullptr);
  // Neighbouring moves are 1000 samples apart, so no point replaces another and the lane ends up
  // with as many points as commands sent.
  EXPECT_EQ(lane->points.size(), points.size());
}

TEST(EditInputPass, APencilStrokeReportsItsFirstFailure) {
  InputRig rig;
  rig.session().track_by_id_mut(1)->view = "volume";
  int calls = 0;
  // Stands in for the engine's handler: the first point succeeds, and the next two fail with
  // different messages, so the status shows which failure was kept.
  rig.stubs["automation.set_point"] = [&](dv::engine::Engine&, const json&) -> dv::engine::CommandResult {
    ++calls;
    if (calls == 1) return json::object();
    return std::unexpected(dv::engine::CommandError::failed(calls == 2 ? "first refusal" : "second refusal"));
  };
  // Planted with no button held, so the following frame commits all three points at once.
  rig.r.app.gesture = g::PencilDraw{{{1000, 0}, {2000, 0}, {3000, 0}}, 1};
  rig.frame();
  EXPECT_EQ(calls, 3) << "every point is sent";
  // A failure doesn't stop the stroke, and the later one must not overwrite the message of the
  // first.
  EXPECT_EQ(rig.r.app.ui.status, "first refusal");
}

}  // namespace edit_window_input_pass_test
