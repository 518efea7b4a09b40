/*
 * Pins how clicks and drags in the edit window become track selections, insertion points and clip
 * offsets, and which tracks receive automation. Rules that only compute are called directly on a
 * model::Session built in the test. Those that send a command run against RecordingApp, where
 * calls shows what was sent and the engine's session shows what it did. Commands run straight on
 * the engine as setup do not show up in calls, so the counts cover only the code under test. Most
 * expectations are tables, and a failing row prints its name or values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "edit_window_fixtures.hpp"
#include "recording_app.hpp"
#include "ui/edit_window/drag_plan.hpp"
#include "ui/edit_window/selection.hpp"
#include "ui/edit_window/snapping.hpp"
#include "ui/edit_window/track_selection.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_click_rules_test {

using nlohmann::json;
using Ids = std::vector<std::uint64_t>;

// command and ctrl are set together, so a Ctrl click looks the same whichever of the two fields
// the code reads.
uitk::Modifiers mods_of(bool ctrl, bool shift) {
  uitk::Modifiers m;
  m.command = ctrl;
  m.ctrl = ctrl;
  m.shift = shift;
  return m;
}

TEST(TrackClickSelection, RepeatedAndEmptySelections) {
  // This is the order a Shift range runs along. A Ctrl click keeps the order of the selection
  // instead, which is why 3 stays ahead of 1 below.
  const Ids shown{1, 2, 3, 4};
  // Ctrl removes every occurrence and keeps the rest in order.
  EXPECT_EQ(tracks_after_name_click({3, 2, 1, 2}, 2, true, false, shown), (Ids{3, 1}));
  // Shift with nothing selected is a plain click.
  EXPECT_EQ(tracks_after_name_click({}, 3, false, true, shown), (Ids{3}));
}

TEST(TrackClickSelection, ShownOrdersOfTheThreeCallers) {
  model::Session s;
  const auto a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto folder = *s.add_track(model::TrackKind::Folder, model::ChannelFormat::Stereo);
  const auto inner = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto video = *s.add_track(model::TrackKind::Video, model::ChannelFormat::Mono);
  const auto hidden = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  // The closed folder, the track inside it, the Video track and the hidden track are the four
  // things on which the three orders may differ. Tracks a and b are plain ones at both ends.
  s.track_by_id_mut(folder)->folder_open = false;
  s.track_by_id_mut(inner)->folder = folder;
  s.track_by_id_mut(hidden)->hidden = true;

  // The edit order drops inner, whose folder is closed, and the hidden track, but keeps the Video
  // track.
  EXPECT_EQ(edit_shown_tracks(s), (Ids{a, folder, video, b}));
  // The mix order ignores whether a folder is open, so inner stays, while the Video and hidden
  // tracks go.
  EXPECT_EQ(mix_shown_order(s), (Ids{a, folder, inner, b}));
  EXPECT_EQ(all_tracks_order(s), (Ids{a, folder, inner, video, hidden, b}));

  // The only selected partner hides in a closed folder: a plain click.
  EXPECT_EQ(tracks_after_name_click(Ids{inner}, b, false, true, edit_shown_tracks(s)), (Ids{b}));
  // The Mix window's range never takes in a Video or hidden track.
  EXPECT_EQ(tracks_after_name_click(Ids{inner}, b, false, true, mix_shown_order(s)), (Ids{inner, b}));
}

TEST(TrackClickSelection, SendsOneSelectCommand) {
  recording_app::RecordingApp r;
  auto& engine = r.app.engine;
  (void)engine.execute("track.new", json{{"count", 3}});
  const auto& tracks = engine.session().tracks;
  ASSERT_EQ(tracks.size(), 3u);
  const Ids ids{tracks[0]->id, tracks[1]->id, tracks[2]->id};
  // The first click has to take effect in the session, because the Shift click after it extends
  // from the selection it left.
  select_tracks_by_click(r.app, ids[0], {}, ids);
  select_tracks_by_click(r.app, ids[2], mods_of(false, true), ids);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[1].id, "edit.select");
  // The command carries the complete new selection, not just the tracks that were added.
  EXPECT_EQ(r.calls[1].params, (json{{"tracks", ids}}));
  EXPECT_EQ(engine.session().edit.selected_tracks, ids);
}

TEST(AutomationWriteTargets, ModesHeldTouchedAndLatched) {
  using model::AutomationMode;
  // Columns: held (no, yes) x touched (none, this track, another) x latched
  // (no, yes).
  struct Case {
    AutomationMode mode;
    // One digit per combination, 1 where something is written. The position is held x 6 + touched
    // x 2 + latched, so Touch has its ones at 8 and 9: held, this track touched, latched or not.
    // Latch adds the odd positions, where the track is latched.
    const char* written;
  } cases[] = {
      {AutomationMode::Off, "000000000000"},        {AutomationMode::Read, "000000000000"},
      {AutomationMode::Trim, "000000000000"},       {AutomationMode::Write, "111111111111"},
      {AutomationMode::Touch, "000000001100"},      {AutomationMode::Latch, "010101011101"},
      {AutomationMode::TouchLatch, "010101011101"},
  };
  model::Session s;
  const auto id = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto other = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  // An unusual level, so that a default volume in the output cannot pass for the track's own.
  s.track_by_id_mut(id)->mixer.volume_db = -7.5f;
  for (const Case& c : cases) {
    s.track_by_id_mut(id)->mixer.automation_mode = c.mode;
    // The other track stays Off, so touching it yields no write of its own and a 1 can only come
    // from the track under test.
    s.track_by_id_mut(other)->mixer.automation_mode = AutomationMode::Off;
    std::string got;
    for (const bool held : {false, true})
      for (const std::optional<std::uint64_t> touched :
           {std::optional<std::uint64_t>{}, std::optional{id}, std::optional{other}})
        for (const bool latched : {false, true}) {
          const std::set<std::uint64_t> latch = latched ? std::set<std::uint64_t>{id} : std::set<std::uint64_t>{};
          const auto out = automation_write_targets(s.tracks, held, touched, latch);
          got += out.empty() ? '0' : '1';
          if (!out.empty()) {
            EXPECT_EQ(out[0], (AutomationWrite{id, -7.5f}));
          }
        }
    EXPECT_EQ(got, c.written) << model::name(c.mode);
  }
}

TEST(AutomationWriteTargets, SessionOrder) {
  model::Session s;
  const auto a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto c = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  for (auto id : {a, b, c}) s.track_by_id_mut(id)->mixer.automation_mode = model::AutomationMode::Write;
  s.track_by_id_mut(b)->mixer.automation_mode = model::AutomationMode::Read;
  // Nothing is held, touched or latched: Write mode alone is enough. The Read track between the
  // other two drops out without disturbing the session order.
  const auto out = automation_write_targets(s.tracks, false, std::nullopt, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].track, a);
  EXPECT_EQ(out[1].track, c);
}

// Two tracks at 48 kHz and 120 bpm, so the quarter-note grid is 24000 apart.
struct SnapRig {
  model::Session s;
  // empty keeps no clips, which gives a Shuffle move a destination without an allowed start.
  std::uint64_t a = 0, b = 0, empty = 0;
  SnapRig() {
    a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    empty = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    s.edit.grid = model::GridValue{model::grid::Note{model::NoteValue::Quarter, false, false}};
    // Track a holds 1000..2000 and 5000..6000, track b holds 0..1000 and 4000..5000. The clip
    // edges on b are the four Shuffle starts listed in the SnapMoveOffset table.
    add(a, 1, 1000, 1000);
    add(a, 2, 5000, 1000);
    add(b, 3, 0, 1000);
    add(b, 4, 4000, 1000);
  }
  model::Clip& add(std::uint64_t track, std::uint64_t id, std::int64_t start, std::int64_t length) {
    return edit_window_fixtures::put_clip(s, track, id, start, length);
  }
};

TEST(InsertionPoint, SnapsWhenSnappingIsOn) {
  recording_app::RecordingApp r;
  auto& engine = r.app.engine;
  (void)engine.execute("track.new", json{{"count", 1}});
  const std::uint64_t track = engine.session().tracks[0]->id;
  // Grid lines lie at multiples of 24000. 30000 is 6000 past one and goes back to 24000; 40000 is
  // only 8000 short of 48000 and goes forward. The flag is off in both Grid rows, so there the
  // mode alone causes the snap.
  struct Case {
    const char* name;
    model::EditMode mode;
    bool flag;
    std::int64_t at, want;
  } cases[] = {
      {"Slip without the snap flag", model::EditMode::Slip, false, 30000, 30000},
      {"Slip with the snap flag", model::EditMode::Slip, true, 30000, 24000},
      {"half-way between two lines: the earlier", model::EditMode::Slip, true, 36000, 24000},
      {"Grid always snaps", model::EditMode::Grid, false, 40000, 48000},
      {"GridRelative always snaps", model::EditMode::GridRelative, false, 40000, 48000},
  };
  for (const Case& c : cases) {
    model::EditState& edit = engine.session_mut().edit;
    edit.grid = model::GridValue{model::grid::Note{model::NoteValue::Quarter, false, false}};
    edit.edit_mode = c.mode;
    // The engine is shared by the rows, so the flag has to be erased as well as set, or it would
    // carry over from the row before.
    if (c.flag)
      edit.flags.insert("edit.snap_to_grid");
    else
      edit.flags.erase("edit.snap_to_grid");
    r.calls.clear();
    // The frame body may run more than once, and the check on calls keeps it to a single command.
    r.run({}, [&](uitk::Context& ctx) {
      if (r.calls.empty()) set_insertion_point(r.app, ctx, track, c.at, false);
    });
    ASSERT_EQ(r.calls.size(), 1u) << c.name;
    EXPECT_EQ(r.calls[0].params, (json{{"tracks", {track}}, {"start", c.want}})) << c.name;
  }
}

TEST(InsertionPoint, RunsSelectAndRedrawsWhenTheSessionChanged) {
  recording_app::RecordingApp r;
  auto& engine = r.app.engine;
  (void)engine.execute("track.new", json{{"count", 1}});
  const std::uint64_t track = engine.session().tracks[0]->id;
  bool discarded = false, sent = false;
  r.run({}, [&](uitk::Context& ctx) {
    // sent is set before the call, so a further run of the body leaves at once and cannot
    // overwrite discarded.
    if (sent) return;
    sent = true;
    set_insertion_point(r.app, ctx, track, 4800, false);
    // will_discard is read in the same run as the click, straight after the command has changed
    // the session.
    discarded = ctx.will_discard();
  });
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].id, "edit.select");
  EXPECT_EQ(r.calls[0].params, (json{{"tracks", {track}}, {"start", 4800}}));
  EXPECT_EQ(engine.session().edit.selection.start, 4800);
  EXPECT_TRUE(discarded);
}

TEST(SnapMoveOffset, ByEditModeAndCtrl) {
  SnapRig r;
  const Ids one{1};  // 1000..2000 on a
  // d is the raw offset of a clip that starts at 1000. In Grid mode 1000 + 30000 = 31000 snaps to
  // 24000, an offset of 23000. Ctrl turns snapping off in Grid and on in Slip and Spot, and
  // changes nothing in Shuffle. The Shuffle tie is 1000 + 1500 = 2500, half-way between 1000 and
  // 4000.
  struct Case {
    model::EditMode mode;
    bool command;
    std::int64_t d;
    std::uint64_t target;
    std::int64_t want;
  } cases[] = {
      {model::EditMode::Grid, false, 30000, r.a, 23000},  // the clip lands on 24000
      {model::EditMode::Grid, true, 30000, r.a, 30000},
      {model::EditMode::GridRelative, false, 30000, r.a, 24000},  // whole grid steps
      {model::EditMode::Slip, false, 30000, r.a, 30000},
      {model::EditMode::Slip, true, 30000, r.a, 23000},
      {model::EditMode::Spot, true, 30000, r.a, 23000},
      // Shuffle onto b, allowed starts 0, 1000, 4000, 5000: the nearest wins.
      {model::EditMode::Shuffle, false, 2400, r.b, 3000},
      {model::EditMode::Shuffle, true, 2400, r.b, 3000},
      {model::EditMode::Shuffle, false, 1500, r.b, 0},  // a tie keeps the lower start
      {model::EditMode::Shuffle, false, 90000, r.b, 4000},
      {model::EditMode::Shuffle, false, -900, r.b, -1000},
      // No allowed start on the destination: the clips go to position 0.
      {model::EditMode::Shuffle, false, 2400, r.empty, -1000},
      // A refused move has no shuffle targets: the raw offset stands.
      {model::EditMode::Shuffle, false, 2400, 999, 2400},
  };
  for (const Case& c : cases) {
    r.s.edit.edit_mode = c.mode;
    // The plan depends on both mode and destination, so it is rebuilt for each row, with the
    // session's mode set to match. Track 999 does not exist, yet a plan still comes back and is
    // dereferenced below.
    const auto plan = build_clip_drag_plan(r.s, ClipDragKey{one, 1, c.mode, r.a, c.target, 1500});
    EXPECT_EQ(snap_move_offset(*plan, r.s, r.a, c.d, c.command), c.want)
        << int(c.mode) << " cmd " << c.command << " d " << c.d << " to " << c.target;
  }
  // Without an anchor clip nothing snaps.
  r.s.edit.edit_mode = model::EditMode::Grid;
  // The first row of the table turned the same offset into 23000 in Grid mode. Here it comes back
  // as 30000, since there is no clip start to line up with the grid.
  ClipDragPlan without_anchor;
  without_anchor.track_map = edit::TrackMap{};
  EXPECT_EQ(snap_move_offset(without_anchor, r.s, r.a, 30000, false), 30000);
}

}  // namespace edit_window_click_rules_test
}  // namespace dravelin::ui::edit_window
