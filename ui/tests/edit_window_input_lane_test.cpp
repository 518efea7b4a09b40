// Pointer editing on a lane: the gesture each tool's drag starts, the clicks
// and double-clicks, sources dropped from the clip list, and the clip menu.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "edit_window_input_rig.hpp"
#include "ui/edit_window/clip_menu.hpp"
#include "ui/edit_window/gesture.hpp"
#include "ui/edit_window/lane_pointer.hpp"
#include "ui/lib/app.hpp"

namespace edit_window_input_lane_test {

using namespace edit_window_input_rig;
namespace g = dravelin::ui::edit_window::gesture;
using dv::model::Tool;
namespace dialog_request = dravelin::ui::dialog_request;

// Adds a MIDI track with one MIDI clip at 60000..108000 (track 3, clip 13).
void add_midi_track(InputRig& rig) {
  dv::model::Track t =
      dv::model::Track::create(3, "MIDI", dv::model::TrackKind::Midi, dv::model::ChannelFormat::Mono, {});
  dv::model::Clip c;
  c.id = 13;
  c.start = 60000;
  c.length = 48000;
  c.content = dv::model::content::Midi{};
  t.playlists[0].clips = {c};
  // The track goes straight into the session's list, without a command, so it does not show up
  // among the calls a test inspects. As the third track it becomes row 2, and the frame that
  // follows runs the window once with it in place.
  rig.session().tracks.push_back(std::move(t));
  rig.frame();
}

TEST(EditLanePointer, EachToolsDragStartsItsGesture) {
  struct Case {
    std::string name;
    Tool tool;
    std::int64_t at;  // where the press is, in samples
    std::size_t row;
    float down;                          // how far down the lane, 0..1
    // These numbers are positions in the gesture variant: 1 is a move, 2 and 3 are trims of the
    // start and the end, 4 is a fade. Inserting or reordering alternatives in that variant shifts
    // them, and this table has to follow.
    std::optional<std::size_t> variant;  // the gesture started; nothing: none
  };
  // Clip 11 spans 48000..96000 on row 0; row 2 is a MIDI track with clip 13 at 60000.
  const std::vector<Case> cases = {
      {"zoom", Tool::Zoom, 10000, 0, 0.5f, 11},
      {"trim on a clip", Tool::Trim, 60000, 0, 0.5f, 2},
      {"trim nearer the end", Tool::Trim, 90000, 0, 0.5f, 3},
      {"trim on empty space", Tool::Trim, 10000, 0, 0.5f, std::nullopt},
      {"grabber on a clip", Tool::Grabber, 60000, 0, 0.5f, 1},
      {"grabber on empty space", Tool::Grabber, 10000, 0, 0.5f, std::nullopt},
      {"scrubber", Tool::Scrubber, 10000, 0, 0.5f, 6},
      {"selector", Tool::Selector, 60000, 0, 0.5f, 0},
      {"pencil on an audio lane", Tool::Pencil, 60000, 0, 0.5f, 9},
      {"pencil on empty MIDI lane", Tool::Pencil, 10000, 2, 0.5f, 10},
      {"pencil on a MIDI clip", Tool::Pencil, 70000, 2, 0.5f, std::nullopt},
      {"smart upper half", Tool::Smart, 70000, 0, 0.4f, 0},
      {"smart lower half", Tool::Smart, 70000, 0, 0.8f, 1},
      {"smart at an edge", Tool::Smart, 48200, 0, 0.6f, 2},
      {"smart fade corner", Tool::Smart, 49000, 0, 0.2f, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps a gesture that is still running from reaching the next one.
    InputRig rig;
    add_midi_track(rig);
    rig.tool(c.tool);
    const Vec2 p{rig.x(c.at), rig.y(c.row, c.down)};
    // The drag moves 12 points and leaves the button down, so the gesture is still there to be
    // inspected. With Trim, a press at 60000 is before the clip's middle at 72000 and starts a
    // trim of the start, while 90000 starts one of the end.
    rig.drag_to(p, p + Vec2{12, 0}, 2);
    if (!c.variant) {
      EXPECT_FALSE(rig.r.app.gesture.has_value());
    } else {
      ASSERT_TRUE(rig.r.app.gesture.has_value());
      EXPECT_EQ(rig.r.app.gesture->index(), *c.variant);
    }
  }
}

TEST(EditLanePointer, DragStartsCarryTheirFields) {
  InputRig rig;
  rig.tool(Tool::Grabber);
  // The order is deliberately 12 before 11. The gesture keeps it, while the command sent on
  // release puts the pressed track's clip 11 first, so the two expectations below differ.
  rig.session().edit.selected_clips = {12, 11};
  const Vec2 p{rig.x(60000), rig.y(0)};
  rig.drag_to(p, p + Vec2{12, 0}, 2);
  rig.frame();
  const auto& move = std::get<g::Move>(*rig.r.app.gesture);
  EXPECT_EQ(move.clips, (std::vector<std::uint64_t>{12, 11})) << "the pressed clip is selected: all of them move";
  EXPECT_EQ(move.anchor, 60000);
  // The rig shows 100 samples a point, so 12 points are 1200 samples.
  EXPECT_EQ(move.offset, 1200);
  EXPECT_EQ(move.source_track, 1u);
  rig.release(p + Vec2{12, 0});
  EXPECT_EQ(rig.calls_of("edit.move_clips").at(0).params, (json{{"clips", {11, 12}}, {"by", 1200}}))
      << "clips of the pressed track lead";

  // A clip gain drag started with clips selected keeps the selection.
  InputRig gain;
  // The clip's gain is 0 dB, and at 0 dB the badge exists just while the gain display is on.
  // Without this flag the press would land on the clip itself.
  gain.session().edit.flags.insert("view.clip.gain_info");
  gain.session().edit.selected_clips = {12};
  gain.frame();
  // Eight points right of the clip's left edge and ten above the lane's bottom lies inside the
  // badge box, which spans 4 to 13 across and 3 to 16 upwards.
  const Vec2 badge{gain.x(48000) + 8, gain.y(0, 1) - 10};
  gain.drag_to(badge, badge + Vec2{0, -20}, 4);
  const auto& fader = std::get<g::ClipGain>(*gain.r.app.gesture);
  EXPECT_EQ(fader.popup_x, badge.x);
  // The knob starts at 0.625 for 0 dB, and 20 points up at 200 points for the full travel add 0.1.
  EXPECT_NEAR(fader.fader, 0.625f + 0.1f, 1e-4f);
  EXPECT_TRUE(gain.calls_of("edit.select").empty());
  EXPECT_EQ(gain.view().edit.selected_clips, (std::vector<std::uint64_t>{12}));
}

TEST(EditLanePointer, ClicksByTool) {
  {
    InputRig rig;
    rig.tool(Tool::Zoom);
    rig.click({rig.x(10000), rig.y(0)});
    rig.r.mods.alt = true;
    rig.click({rig.x(10000), rig.y(0)});
    EXPECT_EQ(rig.calls_of("view.zoom_in").at(0).road, "run_command");
    EXPECT_EQ(rig.calls_of("view.zoom_out").size(), 1u);
  }
  {
    // Grabber: Shift adds the clip to the selection; in Spot mode the Spot
    // dialog opens on the clip.
    InputRig rig;
    rig.tool(Tool::Grabber);
    rig.session().edit.selected_clips = {12};
    rig.session().edit.edit_mode = dv::model::EditMode::Spot;
    rig.r.mods.shift = true;
    rig.click({rig.x(60000), rig.y(0)});
    // Shift appends the clicked clip to the selection, which gives 12 and then 11. The Spot dialog
    // that opens from the same click is about the clicked clip alone.
    EXPECT_EQ(rig.calls_of("edit.select").at(0), (RoadCall{"edit.select", "run_command", {{"clips", {12, 11}}}}));
    ASSERT_TRUE(rig.r.app.dialog.has_value());
    const auto& spot = std::get<dialog_request::Spot>(*rig.r.app.dialog).value;
    EXPECT_EQ(spot.clips, (std::vector<std::uint64_t>{11}));
    EXPECT_EQ(spot.start, 48000);
  }
  {
    // Trim in Spot mode: the nearer edge's Spot dialog; elsewhere the
    // insertion point.
    InputRig rig;
    rig.tool(Tool::Trim);
    rig.session().edit.edit_mode = dv::model::EditMode::Spot;
    rig.click({rig.x(90000), rig.y(0)});
    const auto& spot = std::get<dialog_request::Spot>(*rig.r.app.dialog).value;
    // The click at 90000 is nearer the end at 96000 than the start at 48000, and the false stands
    // for the end. The dialog takes the place of the usual click, so no selection may be sent.
    EXPECT_EQ(spot.action, (dv::ui::SpotAction{dv::ui::spot_action::Trim{11, false}}));
    EXPECT_EQ(spot.length, 48000);
    EXPECT_TRUE(rig.calls_of("edit.select").empty());
    rig.session().edit.edit_mode = dv::model::EditMode::Slip;
    // The same click in Slip mode sets the insertion point instead. The parameters have a start
    // and no end, because a click selects no range.
    rig.click({rig.x(90000), rig.y(0)});
    EXPECT_EQ(rig.calls_of("edit.select").at(0).params, (json{{"tracks", {1}}, {"start", 90000}}));
  }
  {
    // Pencil on an automation lane: 4 points inside the lane's bottom is the
    // range's low end, 4 inside its top the high end.
    InputRig rig;
    rig.tool(Tool::Pencil);
    rig.session().track_by_id_mut(1)->view = "volume";
    // A frame runs after the view changes, so the clicks meet the automation lane and not the
    // waveform.
    rig.frame();
    // The value scale ends 4 points short of the lane's edges. A click that far above the bottom
    // gives exactly -60, and one that far below the top exactly 12.
    rig.click({rig.x(10000), rig.y(0, 1) - 4});
    rig.click({rig.x(20000), rig.y(0, 0) + 4});
    const auto points = rig.calls_of("automation.set_point");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (RoadCall{"automation.set_point",
                                   "run_command",
                                   {{"track", 1}, {"param", "volume"}, {"at", 10000}, {"value", -60.0}}}));
    EXPECT_EQ(points[1].params["value"], 12.0);
  }
  {
    // Pencil on an empty MIDI lane draws a clip and selects it; a double
    // click with the Grabber on a MIDI clip opens the MIDI editor.
    InputRig rig;
    add_midi_track(rig);
    rig.tool(Tool::Pencil);
    rig.click({rig.x(10000), rig.y(2)});
    ASSERT_EQ(rig.calls_of("midi.new_clip").size(), 1u);
    EXPECT_EQ(rig.calls_of("edit.select").back().params, (json{{"clips", {100}}}));
    rig.tool(Tool::Grabber);
    // The wait keeps the Pencil's click apart from the two that follow, so that these alone make
    // up the double click.
    rig.r.h.clock().advance(1.0);
    const Vec2 p{rig.x(70000), rig.y(2)};
    rig.move(p);
    // The first click has its press and release in one frame and the second has them in two, so
    // the double click is recognised across both forms.
    rig.frame({Event::pointer_button(p, uitk::PointerButton::Primary, true),
               Event::pointer_button(p, uitk::PointerButton::Primary, false)});
    rig.frame({Event::pointer_button(p, uitk::PointerButton::Primary, true)});
    rig.frame({Event::pointer_button(p, uitk::PointerButton::Primary, false)});
    EXPECT_TRUE(rig.r.app.ui.show_midi_editor);
  }
}

// A click on a lane does the same whether its press and release come in two
// frames or in one: the Selector's insertion point, the Grabber's clip
// selection, the Selector on a clip.
TEST(EditLanePointer, AQuickClickIsTheClickItIs) {
  struct Case {
    std::string name;
    Tool tool;
    std::int64_t at;
    // The calls are compared whole: command id, the road it took and its parameters.
    RoadCall expected;  // the first selection the click sends
  };
  const std::vector<Case> cases = {
      {"selector on empty space",
       Tool::Selector,
       10000,
       {"edit.select", "run_command", {{"tracks", {1}}, {"start", 10000}}}},
      {"selector on a clip",
       Tool::Selector,
       60000,
       {"edit.select", "run_command", {{"tracks", {1}}, {"start", 60000}}}},
      {"grabber on a clip", Tool::Grabber, 60000, {"edit.select", "run_command", {{"clips", {11}}}}},
  };
  for (const Case& c : cases) {
    std::vector<RoadCall> slow;
    // The two-frame click has to run first, because its log is what the one-frame click is
    // compared with. Each pass has its own rig, so the logs start out alike.
    for (const bool one_frame : {false, true}) {
      SCOPED_TRACE(c.name + (one_frame ? ", in one frame" : ", in two frames"));
      InputRig rig;
      rig.tool(c.tool);
      const Vec2 p{rig.x(c.at), rig.y(0)};
      if (one_frame)
        rig.quick_click(p);
      else
        rig.click(p);
      const std::vector<RoadCall> selects = rig.calls_of("edit.select");
      ASSERT_FALSE(selects.empty());
      EXPECT_EQ(selects.front(), c.expected);
      if (!one_frame)
        slow = rig.log;
      else
        EXPECT_EQ(rig.log, slow) << "the same commands as a click held for a frame";
    }
  }
}

TEST(EditLanePointer, SourcesDropWhereReleasedSnappedByModeAndCtrl) {
  struct Case {
    dv::model::EditMode mode;
    bool ctrl;
    // Ctrl reverses what the mode does: Grid snaps unless Ctrl is held, and Slip snaps just when
    // it is.
    bool snapped;
  };
  for (const Case& c : {Case{dv::model::EditMode::Grid, false, true}, Case{dv::model::EditMode::Grid, true, false},
                        Case{dv::model::EditMode::Slip, false, false}, Case{dv::model::EditMode::Slip, true, true}}) {
    SCOPED_TRACE(std::to_string(int(c.mode)) + (c.ctrl ? " with Ctrl" : ""));
    InputRig rig;
    dv::model::Source src;
    src.id = 7;
    src.name = "take";
    src.frames = 24000;
    rig.session().sources.push_back(src);
    rig.session().edit.edit_mode = c.mode;
    rig.r.mods.command = rig.r.mods.ctrl = c.ctrl;
    const Vec2 p{rig.x(80100), rig.y(1)};
    rig.move(p);
    // The dragged source is kept in the UI context, so the test can set it there without dragging
    // a row of the clip list. The pointer is placed first, so that the next frame finds the drag
    // over the second lane.
    ew::set_dragged_source(rig.r.h.ctx(), 7);
    const uitk::FullOutput over = rig.frame();
    // The outline is recognised by a stroke of 2 points on a rectangle that starts at the lane's
    // top.
    bool outlined = false;
    for (const auto* rect : uitk::testing::find_rects(over.shapes))
      outlined |= rect->stroke.width == 2 && rect->rect.min.y == rig.row(1).top;
    EXPECT_TRUE(outlined) << "the lane under the dragged source is outlined";
    rig.release(p);
    // The expected position comes from the grid function itself, so this checks that the drop
    // snaps, not how a grid line is found. Unsnapped, the command must carry the released 80100 as
    // it is.
    const std::int64_t want = c.snapped ? ew::nearest_grid_line(rig.view(), rig.view().edit.grid, 80100) : 80100;
    ASSERT_EQ(rig.calls_of("clip.place_source").size(), 1u);
    EXPECT_EQ(rig.calls_of("clip.place_source")[0],
              (RoadCall{"clip.place_source", "run_command", {{"source", 7}, {"track", 2}, {"at", want}}}));
    // The drop has to clear the dragged source, or a later release over a lane could place it
    // again.
    EXPECT_FALSE(ew::dragged_source(rig.r.h.ctx()).has_value());
  }
  // In Spot mode the drop opens the Spot dialog instead.
  InputRig rig;
  rig.session().sources.push_back(dv::model::Source{.id = 7, .name = "take"});
  rig.session().edit.edit_mode = dv::model::EditMode::Spot;
  const Vec2 p{rig.x(80000), rig.y(1)};
  rig.move(p);
  ew::set_dragged_source(rig.r.h.ctx(), 7);
  rig.release(p);
  EXPECT_TRUE(rig.calls_of("clip.place_source").empty());
  ASSERT_TRUE(rig.r.app.dialog.has_value());
  // The action names the source and then the track, and the second row is track 2.
  EXPECT_EQ(std::get<dialog_request::Spot>(*rig.r.app.dialog).value.action,
            (dv::ui::SpotAction{dv::ui::spot_action::Place{7, 2}}));
}

// The clip menu's body on its own, as the lane's context menu shows it.
struct MenuRig : InputRig {
  // The clip the menu is drawn for. Tests set it by hand, and when it is empty the menu offers
  // Paste.
  std::optional<std::uint64_t> clip;
  uitk::FullOutput menu_frame(std::vector<Event> events = {}) {
    return r.run(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("menu"),
                  uitk::Rect::from_min_size({0, 0}, {200, 400}));
      ew::clip_menu(r.app, ui, clip);
    });
  }
  bool choose(std::string_view label) {
    const auto found = uitk::testing::find_texts(menu_frame().shapes, label);
    if (found.empty()) return false;
    const Vec2 at = found.front()->pos + found.front()->galley->size() * 0.5f;
    // A second passes before the click, so two choices in a row at nearly the same place are not
    // taken for a double click.
    r.h.clock().advance(1.0);
    // The move, the press and the release get a frame each, so the entry is hovered before it is
    // pressed and pressed before it is released.
    menu_frame({Event::pointer_moved(at)});
    menu_frame({Event::pointer_button(at, uitk::PointerButton::Primary, true)});
    menu_frame({Event::pointer_button(at, uitk::PointerButton::Primary, false)});
    return true;
  }
};

TEST(EditClipMenu, OpensOnTheClipUnderThePointerOrOffersPaste) {
  InputRig rig;
  rig.click({rig.x(60000), rig.y(0)});
  rig.r.h.clock().advance(1.0);
  const Vec2 on_clip{rig.x(60000), rig.y(0)};
  rig.frame({Event::pointer_button(on_clip, uitk::PointerButton::Secondary, true)});
  rig.frame({Event::pointer_button(on_clip, uitk::PointerButton::Secondary, false)});
  const uitk::FullOutput open = rig.frame();
  for (const char* label : {"Mute/Unmute", "Edit Lock/Unlock", "Time Lock/Unlock", "Quantize to Grid",
                            "Render Clip Gain", "Bring to Front", "Send to Back", "Rename...", "Delete"})
    EXPECT_FALSE(uitk::testing::find_texts(open.shapes, label).empty()) << label;
  EXPECT_TRUE(uitk::testing::find_texts(open.shapes, "Paste").empty());
  // The clip gone, the same menu has only Paste.
  rig.session().track_by_id_mut(1)->playlists[0].clips.clear();
  const uitk::FullOutput stale = rig.frame();
  EXPECT_TRUE(uitk::testing::find_texts(stale.shapes, "Delete").empty());
  EXPECT_FALSE(uitk::testing::find_texts(stale.shapes, "Paste").empty());
}

TEST(EditClipMenu, EntriesActOnTheClipAlone) {
  MenuRig m;
  m.clip = 11;
  ASSERT_TRUE(m.choose("Mute/Unmute"));
  EXPECT_EQ(m.calls_of("edit.mute_clips").at(0), (RoadCall{"edit.mute_clips", "run_command", {{"clips", {11}}}}));
  ASSERT_TRUE(m.choose("Rename..."));
  EXPECT_EQ(*m.r.app.dialog, dv::ui::DialogRequest(dialog_request::RenameClip{11, "Clip 1"}));
  // Delete on one clip of a selection deletes that clip only.
  m.session().edit.selected_clips = {11, 12};
  ASSERT_TRUE(m.choose("Delete"));
  EXPECT_EQ(m.view().find_clip(11), nullptr);
  EXPECT_NE(m.view().find_clip(12), nullptr);
  // The clear command carries no parameters and works on the current selection. Delete therefore
  // selects the single clip first and clears afterwards, and that order is what spares clip 12.
  EXPECT_EQ(m.calls_of("edit.clear").at(0).params, json::object());
  // Without a clip: Paste.
  m.clip.reset();
  ASSERT_TRUE(m.choose("Paste"));
  EXPECT_EQ(m.r.calls.back().id, "edit.paste");
}

TEST(EditClipMenu, DeleteSendsNothingForAClipThatVanished) {
  MenuRig m;
  m.clip = 12;
  // Track 1 and the range 48000 to 96000 cover clip 11 exactly. If Delete cleared without a new
  // selection, clip 11 would be lost, and the last check on it would fail.
  m.session().edit.selected_tracks = {1};
  m.session().edit.selection = {48000, 96000};
  m.session().track_by_id_mut(2)->playlists[0].clips.clear();
  m.log.clear();
  // The menu body still lists its clip entries for an id that no longer exists, so Delete itself
  // must notice that the clip is gone and send nothing.
  ASSERT_TRUE(m.choose("Delete"));
  EXPECT_TRUE(m.log.empty()) << "no select of an unknown clip, no clear of the old range";
  EXPECT_NE(m.view().find_clip(11), nullptr);
  ASSERT_TRUE(m.choose("Rename..."));
  // Rename does open for the vanished clip, with an empty name because there is none to read.
  EXPECT_EQ(*m.r.app.dialog, dv::ui::DialogRequest(dialog_request::RenameClip{12, ""}));

  // A refused select clears nothing either.
  MenuRig refused;
  refused.clip = 11;
  // The stub answers in place of the real select command and returns an error. The call is still
  // recorded, which is why one select is counted below although it failed.
  refused.stubs["edit.select"] = [](dv::engine::Engine&, const json&) -> dv::engine::CommandResult {
    return std::unexpected(dv::engine::CommandError::failed("no"));
  };
  ASSERT_TRUE(refused.choose("Delete"));
  EXPECT_EQ(refused.calls_of("edit.select").size(), 1u);
  // Going on after the failed select would clear whatever was selected before, so a refusal has to
  // end the deletion.
  EXPECT_TRUE(refused.calls_of("edit.clear").empty());
  EXPECT_NE(refused.view().find_clip(11), nullptr);
}

}  // namespace edit_window_input_lane_test
