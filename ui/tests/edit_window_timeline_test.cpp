/*
 * Checks the arithmetic behind the Edit window's timeline: panel geometry, conversion between x
 * and samples, row layout, grid snapping, and the ranges and clips that drags work on. Each test
 * builds its own session, mostly with the helpers below, and compares returned values, so nothing
 * is drawn and no state passes between tests. Boxes are given as left, top, right, bottom. Grid
 * and bar numbers rest on the tempo of a fresh session, where a quarter note is 24000 samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/edit_window/timeline.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_timeline_test {

constexpr std::int64_t kBar = 96000;  // 4/4 at 120 bpm and 48 kHz

model::Session session_with_tracks(std::size_t n) {
  model::Session s;
  for (std::size_t i = 0; i < n; ++i) (void)s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  return s;
}

// Tracks are read through -> but written through mut(). The reference points into s, so it must
// not outlive the session.
model::Track& track_at(model::Session& s, std::size_t i) { return s.tracks[i].mut(); }

model::Clip clip_at(std::uint64_t id, std::int64_t start, std::int64_t length) {
  model::Clip c;
  c.id = id;
  c.start = start;
  c.length = length;
  return c;
}

TEST(EditTimeline, HeaderColumnAndRulerBand) {
  model::Session s;
  Box panel{0, 0, 1200, 800};
  auto g = frame_geometry(s, panel);
  EXPECT_EQ(g.header_width, 136);
  EXPECT_EQ(g.column_header, 0);
  EXPECT_EQ(g.ruler_height, 91);  // bars_beats, min_secs, tempo, meter, markers
  // The canvas starts after the header and the rulers and stops 12 points before the right edge
  // and 14 before the bottom. The ruler band spans the full width, header included.
  EXPECT_EQ(g.canvas, (Box{136, 91, 1188, 786}));
  EXPECT_EQ(g.ruler_band, (Box{0, 0, 1200, 91}));

  s.edit.flags.insert("edit_view.all");
  s.edit.flags.insert("view.ruler.tempo_editor");
  g = frame_geometry(s, panel);
  EXPECT_EQ(g.header_width, 717);  // 136 + 5 x 75 + 94 + 112
  // The tempo editor adds 56 points to the 91. The view columns also bring a 16-point column
  // header, which pushes the canvas down but is not part of ruler_height.
  EXPECT_EQ(g.ruler_height, 147);
  EXPECT_EQ(g.canvas.top, 147 + 16);
  EXPECT_EQ(g.rulers,
            (std::vector<std::string>{"bars_beats", "min_secs", "tempo", "tempo_editor", "meter", "markers"}));

  s.edit.rulers = {"bars_beats", "markers"};  // without a tempo ruler the flag adds nothing
  EXPECT_EQ(ruler_band_height(ruler_list(s.edit)), 6 + 2 * 17);
  EXPECT_EQ(canvas_min_size(s), (std::pair<float, float>{717 + 64, 134}));
  // The minimum width is the header plus 64 points; without view columns that is 136 + 64.
  EXPECT_EQ(canvas_min_size(model::Session{}).first, 200);
}

TEST(EditTimeline, ViewColumnsKeepTheirTableOrder) {
  model::Session s;
  EXPECT_TRUE(shown_view_columns(s).empty());
  s.edit.flags.insert("edit_view.comments");
  s.edit.flags.insert("edit_view.io");
  const auto shown = shown_view_columns(s);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].id, "io");
  EXPECT_EQ(shown[1].id, "comments");
  // A true first argument shows the column whatever the flags say; with false its own flag
  // decides.
  EXPECT_TRUE(view_column_shown(true, model::Session{}, "sends_fj"));
  EXPECT_FALSE(view_column_shown(false, s, "sends_fj"));
}

TEST(EditTimeline, PositionsAndX) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    float x;
    float origin;
    std::int64_t scroll;
    double spp;
    std::int64_t sample;
  } cases[] = {
      {10.5f, 10, 0, 1, 1},  // half away from zero
      {9.5f, 10, 0, 1, -1},
      {12, 10, 100, 0.001, 100},                                   // 0.002 samples
      {3e18f, 0, 0, 8, std::numeric_limits<std::int64_t>::max()},  // 2^63 and beyond saturate
      {-3e18f, 0, 0, 8, std::numeric_limits<std::int64_t>::min()},
      {std::nanf(""), 0, 77, 1, 77},  // NaN adds 0
      {20, 0, 5, nan, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(sample_at(c.x, c.origin, c.scroll, c.spp), c.sample);
  }
  // sample_at gives -1 for this same input; position_at stops at 0.
  EXPECT_EQ(position_at(9.5f, 10, 0, 1), 0);
  // The divisor never falls below 0.01 samples per point.
  EXPECT_FLOAT_EQ(x_of(std::int64_t{5}, 100, 0, 0.001), 600);
  EXPECT_FLOAT_EQ(x_of(std::int64_t{48000}, 136, 0, 1024), 136 + 46.875f);
  // Large positions stay exact in the difference before the division.
  const std::int64_t far = std::int64_t{1} << 62;
  // Doubles near 2^62 are 1024 apart, so converting before subtracting would turn 1000 into 1024
  // and give 102.4.
  EXPECT_FLOAT_EQ(x_of(far + 1000, 0, far, 10), 100);
}

TEST(EditTimeline, RowLayout) {
  model::Session s = session_with_tracks(6);
  std::vector<std::uint64_t> ids;
  for (const auto& t : s.tracks) ids.push_back(t->id);
  track_at(s, 0).height = model::TrackHeight::custom(500);  // 440
  track_at(s, 1).hidden = true;
  track_at(s, 2).kind = model::TrackKind::Folder;
  track_at(s, 2).folder_open = false;
  track_at(s, 2).height = model::TrackHeight::fit(10);  // 16
  track_at(s, 3).folder = ids[2];                       // inside the closed folder
  track_at(s, 4).folder = 999999;                       // unknown folder: shown
  track_at(s, 5).view = "playlists";
  track_at(s, 5).playlists.resize(3);  // + 2 x 46
  // A 1-point gap follows each shown row, the last included: 100 + 440 = 540, next top 541. Tracks
  // 1 and 3 take neither row nor gap, so four rows add 4 to content_h.
  const RowLayout out = layout_rows(s, 0, 100, 900);
  ASSERT_EQ(out.rows.size(), 4u);
  EXPECT_EQ(out.rows[0], (TrackRow{ids[0], 0, 100, 900, 540}));
  EXPECT_EQ(out.rows[1], (TrackRow{ids[2], 0, 541, 900, 557}));
  EXPECT_EQ(out.rows[2], (TrackRow{ids[4], 0, 558, 900, 646}));
  EXPECT_EQ(out.rows[3], (TrackRow{ids[5], 0, 647, 900, 647 + 88 + 92}));
  EXPECT_EQ(out.content_h, 440 + 16 + 88 + 180 + 4);
  EXPECT_EQ(layout_rows(model::Session{}, 0, 0, 10).content_h, 0);
}

TEST(EditTimeline, FolderChainsLongerThan64LevelsAreShown) {
  for (std::size_t depth : {64u, 65u}) {
    model::Session s = session_with_tracks(depth + 1);
    // The walk up goes by folder ids and folder_open, not by kind, as these are all Audio tracks.
    // Track 64 reaches track 0 in 64 steps and is hidden; track 65 gets only as far as track 1,
    // which is open, and is shown.
    track_at(s, 0).folder_open = false;  // the outermost folder is closed
    for (std::size_t i = 1; i <= depth; ++i) track_at(s, i).folder = s.tracks[i - 1]->id;
    // The innermost track reaches the closed folder within 64 steps only at depth 64.
    EXPECT_EQ(track_shown(s, *s.tracks[depth]), depth > 64) << depth;
  }
}

TEST(EditTimeline, NearestGridLineTiesGoEarlier) {
  model::Session s;
  const model::GridValue quarter{model::grid::Note{model::NoteValue::Quarter, false, false}};
  const std::pair<std::int64_t, std::int64_t> cases[] = {{12000, 0},     {12001, 24000}, {11999, 0},
                                                         {24000, 24000}, {36000, 24000}, {36001, 48000}};
  for (auto [p, line] : cases) EXPECT_EQ(nearest_grid_line(s, quarter, p), line) << p;

  s.edit.grid = quarter;
  s.edit.edit_mode = model::EditMode::Slip;
  EXPECT_EQ(snap_position(s, 30000), 30000);
  s.edit.flags.insert("edit.snap_to_grid");
  EXPECT_EQ(snap_position(s, 30000), 24000);
  // With the flag gone, the snap below comes from the edit mode alone. 30000 is 6000 from 24000
  // and 18000 from 48000.
  s.edit.flags.erase("edit.snap_to_grid");
  for (auto mode : {model::EditMode::Grid, model::EditMode::GridRelative}) {
    s.edit.edit_mode = mode;
    EXPECT_EQ(snap_position(s, 30000), 24000);
  }
}

TEST(EditTimeline, NewClipRange) {
  model::Session s = session_with_tracks(1);
  const std::uint64_t t = s.tracks[0]->id;
  using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
  // From the middle of bar 2 back to the middle of bar 1: bars 1 and 2.
  EXPECT_EQ(new_clip_range(s, t, kBar + kBar / 2, kBar / 2), (Range{{0, 2 * kBar}}));
  // A click without a drag takes one bar; a point on a bar line takes the bar after it.
  EXPECT_EQ(new_clip_range(s, t, kBar / 4, kBar / 4), (Range{{0, kBar}}));
  EXPECT_EQ(new_clip_range(s, t, kBar, kBar), (Range{{kBar, 2 * kBar}}));
  // An upper end that lies on a bar line adds no further bar.
  EXPECT_EQ(new_clip_range(s, t, 0, 2 * kBar), (Range{{0, 2 * kBar}}));

  auto& clips = track_at(s, 0).playlists[0].clips;
  clips.push_back(clip_at(1, 0, kBar / 4));                // ends inside bar 1 before the press
  clips.push_back(clip_at(2, kBar + kBar / 4, kBar / 3));  // contains the press: ignored
  clips.push_back(clip_at(3, kBar + kBar * 3 / 4, kBar));  // starts after the press
  // Without clips this drag gave 0..192000. The press is at 144000, so the range is cut to the end
  // of clip 1 at 24000 and the start of clip 3 at 168000.
  EXPECT_EQ(new_clip_range(s, t, kBar + kBar / 2, kBar / 2), (Range{{kBar / 4, kBar + kBar * 3 / 4}}));

  clips = {clip_at(4, 0, kBar)};  // the whole bar taken: no gap left
  // The clip ends exactly at the press and so counts as lying before it. It raises the start to
  // 96000, which is also the end.
  EXPECT_EQ(new_clip_range(s, t, kBar, kBar / 2), std::nullopt);
  EXPECT_EQ(new_clip_range(s, 424242, 0, 1), std::nullopt);
  track_at(s, 0).active_playlist = 7;  // no active playlist: no obstacles
  EXPECT_EQ(new_clip_range(s, t, kBar, kBar / 2), (Range{{0, kBar}}));
}

TEST(EditTimeline, MovingClipsAndFolderCandidates) {
  model::Session s = session_with_tracks(3);
  auto& a = track_at(s, 0);
  a.playlists[0].clips = {clip_at(1, 0, 10), clip_at(2, 20, 10), clip_at(3, 40, 10)};
  a.playlists[0].clips[1].time_locked = true;
  a.playlists[0].clips[2].edit_locked = true;
  a.playlists.push_back(model::Playlist{"alt", {clip_at(4, 0, 5)}});  // not the active playlist
  track_at(s, 1).playlists[0].clips = {clip_at(5, 7, 3)};
  // Clip 2 is time-locked, 3 is edit-locked and 4 is on an inactive playlist, so 1 and 5 remain,
  // each with its track, start and length.
  EXPECT_EQ(moving_clips(s, {1, 2, 3, 4, 5}),
            (std::vector<MovingClip>{{s.tracks[0]->id, 0, 10}, {s.tracks[1]->id, 7, 3}}));

  track_at(s, 1).kind = model::TrackKind::Folder;
  track_at(s, 1).name = "Drums";
  track_at(s, 2).kind = model::TrackKind::Folder;
  // Tracks in the second argument are left out of the result, so a folder is not offered as its
  // own destination.
  const auto folders = folder_candidates(s, {s.tracks[2]->id});
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0], (std::pair<std::uint64_t, std::string>{s.tracks[1]->id, "Drums"}));
  EXPECT_TRUE(folder_candidates(s, {s.tracks[1]->id, s.tracks[2]->id}).empty());
}

}  // namespace edit_window_timeline_test
}  // namespace dravelin::ui::edit_window
