#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edit_window_fixtures.hpp"
#include "ui/edit_window/spot.hpp"

namespace dravelin::ui {
namespace edit_window_spot_test {

using nlohmann::json;
using Ids = std::vector<std::uint64_t>;
using Command = std::optional<std::pair<std::string, json>>;

constexpr std::int64_t kHour = 3600 * 48000;

struct SpotRig {
  model::Session s;
  std::uint64_t a = 0, b = 0;
  SpotRig() {
    a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    s.timecode_start = kHour;
    s.sources.push_back(model::Source{.id = 50, .name = "take", .frames = 96000, .time_reference = kHour});
    add(a, 1, 1000, 1000).content = model::content::Audio{50, 2 * 48000};
    add(a, 2, 5000, 1000).sync_point = 300;
    add(b, 3, 0, 1000).time_locked = true;
  }
  model::Clip& add(std::uint64_t track, std::uint64_t id, std::int64_t start, std::int64_t length) {
    return edit_window_fixtures::put_clip(s, track, id, start, length);
  }
};

TEST(SpotDialogValue, ForSelectionLeadClip) {
  SpotRig r;
  r.s.edit.main_counter = model::TimeFormat::Samples;
  // The earliest movable clip leads, whatever the order of the list; the
  // locked clip and the unknown id are passed over.
  const auto d = SpotDialog::for_selection(r.s, {9, 3, 2, 1}, spot_action::Move{}, 500);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start, 1500);
  EXPECT_EQ(d->length, 1000);
  EXPECT_EQ(d->sync_offset, 0);
  EXPECT_EQ(d->clips, (Ids{9, 3, 2, 1}));
  EXPECT_TRUE(d->fresh);
  EXPECT_EQ(d->time_scale, 4u);
  EXPECT_EQ(kSpotTimeScales[d->time_scale], "Samples");
  // Recorded an hour in, in a session whose timecode starts at one hour,
  // 2 seconds into the source: 2 seconds.
  EXPECT_EQ(d->recorded_time, 2 * 48000);

  const auto second = SpotDialog::for_selection(r.s, {2}, spot_action::Move{}, -200);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->start, 4800);
  EXPECT_EQ(second->sync_offset, 300);
  EXPECT_EQ(second->recorded_time, std::nullopt);  // not audio from a known source

  EXPECT_EQ(SpotDialog::for_selection(r.s, {3, 9}, spot_action::Move{}, 0), std::nullopt);
  EXPECT_EQ(SpotDialog::for_selection(r.s, {}, spot_action::Move{}, 0), std::nullopt);
}

TEST(SpotDialogValue, MoveCommands) {
  SpotRig r;
  // clang-format off
  struct Case {
    const char* name;
    Ids clips;
    std::optional<std::uint64_t> track;
    std::int64_t offset;
    Command want;
  } cases[] = {
      {"by 0 without a track does nothing", {1, 2}, std::nullopt, 0, std::nullopt},
      {"by 0 to another track moves", {1}, r.b, 0,
       Command{{"edit.move_clips", json{{"clips", {1}}, {"by", 0}, {"track", r.b}}}}},
      {"by the offset, every listed clip", {2, 1, 3}, std::nullopt, -700,
       Command{{"edit.move_clips", json{{"clips", {2, 1, 3}}, {"by", -700}}}}},
      {"with a track", {2, 1}, r.b, 2500,
       Command{{"edit.move_clips", json{{"clips", {2, 1}}, {"by", 2500}, {"track", r.b}}}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const auto d = SpotDialog::for_selection(r.s, c.clips, spot_action::Move{c.track}, c.offset);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->command(r.s), c.want) << c.name;
  }
  // A typed start moves by the distance from the lead clip.
  auto d = *SpotDialog::for_selection(r.s, {1, 2}, spot_action::Move{}, 0);
  d.start = 48000;
  EXPECT_EQ(d.command(r.s), (Command{{"edit.move_clips", json{{"clips", {1, 2}}, {"by", 47000}}}}));
  // Clips that became locked meanwhile give no command.
  for (auto& t : r.s.tracks)
    for (auto& c : t.mut().playlists[0].clips) c.edit_locked = true;
  EXPECT_EQ(d.command(r.s), std::nullopt);
}

TEST(SpotDialogValue, TrimBothEdges) {
  SpotRig r;  // clip 1: 1000..2000
  struct Case {
    bool start_edge;
    std::int64_t p;
    std::int64_t start, length;
    json params;
  } cases[] = {
      {true, 1200, 1200, 800, {{"clip", 1}, {"start", 1200}}},
      {true, 400, 400, 1600, {{"clip", 1}, {"start", 400}}},
      {true, 9000, 1999, 1, {{"clip", 1}, {"start", 1999}}},  // never past the end
      {false, 1500, 1000, 500, {{"clip", 1}, {"end", 1500}}},
      {false, 0, 1000, 1, {{"clip", 1}, {"end", 1001}}},  // never before the start
  };
  for (const Case& c : cases) {
    const auto d = SpotDialog::for_clip_edge(r.s, 1, c.start_edge, c.p);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->action, (SpotAction{spot_action::Trim{1, c.start_edge}}));
    EXPECT_EQ(d->start, c.start) << c.p;
    EXPECT_EQ(d->length, c.length) << c.p;
    EXPECT_EQ(d->recorded_time, std::nullopt);
    EXPECT_EQ(d->command(r.s), (Command{{"edit.trim_clip", c.params}})) << c.p;
  }
  EXPECT_EQ(SpotDialog::for_clip_edge(r.s, 77, true, 0), std::nullopt);
  // A clip on a playlist that is not the active one gives no trim.
  auto* t = r.s.track_by_id_mut(r.b);
  t->playlists.push_back(t->playlists[0]);
  t->playlists[0].clips.clear();
  EXPECT_EQ(SpotDialog::for_clip_edge(r.s, 3, false, 500), std::nullopt);
}

TEST(SpotDialogValue, PlaceSource) {
  SpotRig r;
  r.s.edit.main_counter = model::TimeFormat::Timecode;
  const auto d = SpotDialog::for_place(r.s, 50, r.b, 7000);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start, 7000);
  EXPECT_EQ(d->length, 96000);
  EXPECT_EQ(d->sync_offset, 0);
  EXPECT_EQ(d->recorded_time, 0);
  EXPECT_EQ(d->time_scale, 2u);
  EXPECT_EQ(d->command(r.s), (Command{{"clip.place_source", json{{"source", 50}, {"track", r.b}, {"at", 7000}}}}));
  // "Use" puts the start at the recorded time.
  auto used = *d;
  used.start = *used.recorded_time;
  EXPECT_EQ(used.command(r.s)->second["at"], 0);
  EXPECT_EQ(SpotDialog::for_place(r.s, 51, r.b, 0), std::nullopt);
}

}  // namespace edit_window_spot_test
}  // namespace dravelin::ui
