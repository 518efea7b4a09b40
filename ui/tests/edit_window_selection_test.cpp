#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "recording_app.hpp"
#include "ui/edit_window/snapping.hpp"
#include "ui/edit_window/track_selection.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_selection_test {

using nlohmann::json;
using Ids = std::vector<std::uint64_t>;

uitk::Modifiers mods_of(bool ctrl, bool shift) {
  uitk::Modifiers m;
  m.command = ctrl;
  m.ctrl = ctrl;
  m.shift = shift;
  return m;
}

TEST(TrackClickSelection, CtrlShiftAndPlainClicks) {
  const Ids shown{1, 2, 3, 4};  // A B C D
  struct Case {
    const char* name;
    Ids selected;
    std::uint64_t clicked;
    bool ctrl, shift;
    Ids want;
  } cases[] = {
      {"plain click selects the track alone", {1, 3}, 2, false, false, {2}},
      {"Ctrl on the only selected track empties the selection", {2}, 2, true, false, {}},
      {"Ctrl removes every occurrence, keeping the rest in order", {3, 2, 1, 2}, 2, true, false, {3, 1}},
      {"Ctrl appends", {3}, 1, true, false, {3, 1}},
      {"Ctrl wins over Shift", {1}, 4, true, true, {1, 4}},
      {"Shift from B to D", {2}, 4, false, true, {2, 3, 4}},
      {"Shift back to A appends A after the range", {2, 3, 4}, 1, false, true, {2, 3, 4, 1}},
      {"equal distances: the anchor first in the selection", {2, 4}, 3, false, true, {2, 4, 3}},
      {"Shift on a track not shown is a plain click", {2}, 9, false, true, {9}},
      {"Shift without a shown selected track is a plain click", {7}, 3, false, true, {3}},
      {"Shift with nothing selected is a plain click", {}, 3, false, true, {3}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tracks_after_click(c.selected, c.clicked, mods_of(c.ctrl, c.shift), shown), c.want) << c.name;
}

TEST(TrackClickSelection, ShownOrdersOfTheThreeCallers) {
  model::Session s;
  const auto a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto folder = *s.add_track(model::TrackKind::Folder, model::ChannelFormat::Stereo);
  const auto inner = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto video = *s.add_track(model::TrackKind::Video, model::ChannelFormat::Mono);
  const auto hidden = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  s.track_by_id_mut(folder)->folder_open = false;
  s.track_by_id_mut(inner)->folder = folder;
  s.track_by_id_mut(hidden)->hidden = true;

  EXPECT_EQ(edit_shown_order(s), (Ids{a, folder, video, b}));
  EXPECT_EQ(mix_shown_order(s), (Ids{a, folder, inner, b}));
  EXPECT_EQ(all_tracks_order(s), (Ids{a, folder, inner, video, hidden, b}));

  // The only selected partner hides in a closed folder: a plain click.
  EXPECT_EQ(tracks_after_click(Ids{inner}, b, mods_of(false, true), edit_shown_order(s)), (Ids{b}));
  // The Mix window's range never takes in a Video or hidden track.
  EXPECT_EQ(tracks_after_click(Ids{inner}, b, mods_of(false, true), mix_shown_order(s)), (Ids{inner, b}));
}

TEST(TrackClickSelection, SendsOneSelectCommand) {
  recording_app::RecordingApp r;
  auto& engine = r.app.engine;
  (void)engine.execute("track.new", json{{"count", 3}});
  const auto& tracks = engine.session().tracks;
  ASSERT_EQ(tracks.size(), 3u);
  const Ids ids{tracks[0]->id, tracks[1]->id, tracks[2]->id};
  select_tracks_by_click(r.app, ids[0], {}, ids);
  select_tracks_by_click(r.app, ids[2], mods_of(false, true), ids);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[1].id, "edit.select");
  EXPECT_EQ(r.calls[1].params, (json{{"tracks", ids}}));
  EXPECT_EQ(engine.session().edit.selected_tracks, ids);
}

TEST(AutomationWriteTargets, ModesHeldTouchedAndLatched) {
  using model::AutomationMode;
  // Columns: held (no, yes) x touched (none, this track, another) x latched
  // (no, yes).
  struct Case {
    AutomationMode mode;
    const char* written;
  } cases[] = {
      {AutomationMode::Off, "000000000000"},   {AutomationMode::Read, "000000000000"},
      {AutomationMode::Trim, "000000000000"},  {AutomationMode::Write, "111111111111"},
      {AutomationMode::Touch, "000000001100"}, {AutomationMode::Latch, "010101011101"},
      {AutomationMode::TouchLatch, "010101011101"},
  };
  model::Session s;
  const auto id = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto other = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  s.track_by_id_mut(id)->mixer.volume_db = -7.5f;
  for (const Case& c : cases) {
    s.track_by_id_mut(id)->mixer.automation_mode = c.mode;
    s.track_by_id_mut(other)->mixer.automation_mode = AutomationMode::Off;
    std::string got;
    for (const bool held : {false, true})
      for (const std::optional<std::uint64_t> touched : {std::optional<std::uint64_t>{}, std::optional{id},
                                                         std::optional{other}})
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
  const auto out = automation_write_targets(s.tracks, false, std::nullopt, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].track, a);
  EXPECT_EQ(out[1].track, c);
}

// Two tracks at 48 kHz and 120 bpm, so the quarter-note grid is 24000 apart.
struct SnapRig {
  model::Session s;
  std::uint64_t a = 0, b = 0, empty = 0;
  SnapRig() {
    a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    empty = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    s.edit.grid = model::GridValue{model::grid::Note{model::NoteValue::Quarter, false, false}};
    add(a, 1, 1000, 1000);
    add(a, 2, 5000, 1000);
    add(b, 3, 0, 1000);
    add(b, 4, 4000, 1000);
  }
  model::Clip& add(std::uint64_t track, std::uint64_t id, std::int64_t start, std::int64_t length) {
    model::Clip c;
    c.id = id;
    c.start = start;
    c.length = length;
    auto& clips = s.track_by_id_mut(track)->playlists[0].clips;
    clips.push_back(c);
    return clips.back();
  }
};

TEST(InsertionPoint, SnappingAndTheThreeParameterShapes) {
  SnapRig r;
  r.s.edit.edit_mode = model::EditMode::Slip;
  EXPECT_EQ(insertion_point_params(r.s, r.a, 30000, false), (json{{"tracks", {r.a}}, {"start", 30000}}));
  r.s.edit.flags.insert("edit.snap_to_grid");
  EXPECT_EQ(insertion_point_params(r.s, r.a, 30000, false), (json{{"tracks", {r.a}}, {"start", 24000}}));
  // Half-way between two lines: the earlier one.
  EXPECT_EQ(insertion_point_params(r.s, r.a, 36000, false), (json{{"tracks", {r.a}}, {"start", 24000}}));
  r.s.edit.flags.clear();
  r.s.edit.edit_mode = model::EditMode::GridRelative;
  EXPECT_EQ(insertion_point_params(r.s, r.a, 40000, false), (json{{"tracks", {r.a}}, {"start", 48000}}));

  r.s.edit.edit_mode = model::EditMode::Slip;
  // Extending with no selected track is a plain click.
  EXPECT_EQ(insertion_point_params(r.s, r.b, 30000, true), (json{{"tracks", {r.b}}, {"start", 30000}}));
  r.s.edit.selected_tracks = {r.a};
  r.s.edit.selection = {10000, 50000};
  struct Case {
    const char* name;
    std::uint64_t track;
    std::int64_t at;
    json want;
  } cases[] = {
      {"inside the range on a selected track moves the end inward", r.a, 30000, {{"start", 10000}, {"end", 30000}}},
      {"after the end moves the end", r.a, 70000, {{"start", 10000}, {"end", 70000}}},
      {"before the start moves the start", r.a, 5000, {{"start", 5000}, {"end", 50000}}},
      {"another track joins at the end and widens the range", r.b, 60000,
       {{"tracks", {r.a, r.b}}, {"start", 10000}, {"end", 60000}}},
      {"another track inside the range keeps it", r.b, 20000,
       {{"tracks", {r.a, r.b}}, {"start", 10000}, {"end", 50000}}},
  };
  for (const Case& c : cases) EXPECT_EQ(insertion_point_params(r.s, c.track, c.at, true), c.want) << c.name;
}

TEST(InsertionPoint, RunsSelectAndRedrawsWhenTheSessionChanged) {
  recording_app::RecordingApp r;
  auto& engine = r.app.engine;
  (void)engine.execute("track.new", json{{"count", 1}});
  const std::uint64_t track = engine.session().tracks[0]->id;
  bool discarded = false, sent = false;
  r.run({}, [&](uitk::Context& ctx) {
    if (sent) return;
    sent = true;
    set_insertion_point(r.app, ctx, track, 4800, false);
    discarded = ctx.will_discard();
  });
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].id, "edit.select");
  EXPECT_EQ(r.calls[0].params, (json{{"tracks", {track}}, {"start", 4800}}));
  EXPECT_EQ(engine.session().edit.selection.start, 4800);
  EXPECT_TRUE(discarded);
}

TEST(ClipDragPlan, TrackMapMovingClipsAndAnchor) {
  SnapRig r;
  r.s.edit.edit_mode = model::EditMode::Shuffle;
  r.s.track_by_id_mut(r.a)->playlists[0].clips[1].edit_locked = true;  // clip 2
  const Ids clips{1, 2};

  const ClipDragPlan same = build_clip_drag_plan(r.s, clips, r.a, r.a, 5500);
  ASSERT_FALSE(same.refused());
  EXPECT_TRUE(same.map->empty());
  // The locked clip neither moves nor anchors, even pressed on.
  EXPECT_EQ(same.moving, (std::vector<MovingClip>{{r.a, 1000, 1000}}));
  ASSERT_TRUE(same.anchor);
  EXPECT_EQ(same.anchor->id, 1u);

  r.s.track_by_id_mut(r.a)->playlists[0].clips[1].edit_locked = false;
  const ClipDragPlan pressed = build_clip_drag_plan(r.s, clips, r.a, r.a, 5500);
  EXPECT_EQ(pressed.anchor->id, 2u);  // the clip under the press

  const ClipDragPlan across = build_clip_drag_plan(r.s, clips, r.a, r.b, 1500);
  ASSERT_FALSE(across.refused());
  ASSERT_EQ(across.shuffle.size(), 1u);
  EXPECT_EQ(across.shuffle[0], (ShuffleTarget{r.b, 1000, {0, 1000, 4000, 5000}}));

  const ClipDragPlan refused = build_clip_drag_plan(r.s, clips, r.a, 999, 1500);
  EXPECT_TRUE(refused.refused());
  EXPECT_TRUE(refused.shuffle.empty());
}

TEST(SnapMoveOffset, ByEditModeAndCtrl) {
  SnapRig r;
  const Ids one{1};  // 1000..2000 on a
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
    const ClipDragPlan plan = build_clip_drag_plan(r.s, one, r.a, c.target, 1500);
    EXPECT_EQ(snap_move_offset(plan, r.s, r.a, c.d, c.command), c.want)
        << int(c.mode) << " cmd " << c.command << " d " << c.d << " to " << c.target;
  }
  // Without an anchor clip nothing snaps.
  r.s.edit.edit_mode = model::EditMode::Grid;
  EXPECT_EQ(snap_move_offset(ClipDragPlan{edit::TrackMap{}, {}, {}, std::nullopt}, r.s, r.a, 30000, false), 30000);
}

}  // namespace edit_window_selection_test
}  // namespace dravelin::ui::edit_window
