#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ui/edit_window/header_drags.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_header_test {

using nlohmann::json;
using H = model::TrackHeight;
using K = model::TrackHeight::Kind;
using Ids = std::vector<std::uint64_t>;

TEST(HeaderHeightDrag, NearestPresetOrExactWithCtrl) {
  struct Case {
    float h;
    bool command;
    H want;
  } cases[] = {
      {35, false, H::preset(K::Mini)},     // 110 against 110: the smaller preset
      {110, false, H::preset(K::Medium)},  // 220 against 220
      {118, false, H::preset(K::Large)},   // 140 against 300
      {0, false, H::preset(K::Micro)},
      {1000, false, H::preset(K::Extreme)},
      {87.6f, true, H::preset(K::Medium)},
      {300.4f, true, H::custom(300)},
      {300.5f, true, H::custom(301)},
      {10, true, H::preset(K::Micro)},
      {500, true, H::preset(K::Extreme)},
  };
  for (const Case& c : cases) {
    const H got = dragged_height(H::preset(K::Medium), c.h - 88, c.command);
    EXPECT_EQ(got, c.want) << c.h << " ctrl " << c.command << " got kind " << int(got.kind) << " px " << got.px;
  }
  EXPECT_EQ(dragged_height(H::custom(200), 20, true), H::preset(K::Jumbo));
}

TEST(HeaderHeightDrag, TargetsAndWhetherAnythingChanges) {
  model::Session s;
  const auto a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto folder = *s.add_track(model::TrackKind::Folder, model::ChannelFormat::Stereo);
  const auto inner = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto hidden = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  s.track_by_id_mut(folder)->folder_open = false;
  s.track_by_id_mut(inner)->folder = folder;
  s.track_by_id_mut(hidden)->hidden = true;
  s.edit.selected_tracks = {b, inner};

  EXPECT_EQ(height_drag_targets(s, a, false, false), (Ids{a}));
  EXPECT_EQ(height_drag_targets(s, a, false, true), (Ids{a}));
  EXPECT_EQ(height_drag_targets(s, a, true, false), (Ids{a, folder, b}));  // not inside the closed folder
  EXPECT_EQ(height_drag_targets(s, a, true, true), (Ids{a, inner, b}));

  for (auto id : {a, b}) s.track_by_id_mut(id)->height = H::preset(K::Medium);
  const Ids both{a, b};
  EXPECT_EQ(height_drag_params(s, both, H::preset(K::Medium)), std::nullopt);
  EXPECT_EQ(height_drag_params(s, both, H::preset(K::Large)), (json{{"tracks", {a, b}}, {"height", 132}}));
  s.track_by_id_mut(b)->height = H::custom(300);
  EXPECT_EQ(height_drag_params(s, both, H::preset(K::Medium)), (json{{"tracks", {a, b}}, {"height", 88}}));
  EXPECT_EQ(height_drag_params(s, Ids{b}, H::custom(300)), std::nullopt);
  EXPECT_EQ(height_drag_params(s, Ids{b}, H::custom(301)), (json{{"tracks", {b}}, {"height", 301}}));
}

struct ReorderRig {
  model::Session s;
  std::uint64_t a = 0, hidden = 0, b = 0, c = 0;
  std::vector<TrackRow> rows;
  explicit ReorderRig(bool with_hidden) {
    a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    if (with_hidden) {
      hidden = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
      s.track_by_id_mut(hidden)->hidden = true;
    }
    b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    c = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    rows = {{a, 0, 0, 136, 88}, {b, 0, 89, 136, 177}, {c, 0, 178, 136, 266}};
  }
};

TEST(HeaderReorderDrag, InsertionLine) {
  const ReorderRig r(false);
  EXPECT_EQ(reorder_line_y(r.rows, 44.5f), 0);  // equal distances: the earlier
  EXPECT_EQ(reorder_line_y(r.rows, 44.6f), 89);
  EXPECT_EQ(reorder_line_y(r.rows, 200), 178);
  EXPECT_EQ(reorder_line_y(r.rows, 400), 266);  // the last row's bottom
  EXPECT_EQ(reorder_line_y({}, 123), 123);
}

TEST(HeaderReorderDrag, TargetIndex) {
  using To = std::optional<std::size_t>;
  {
    const ReorderRig r(false);
    EXPECT_EQ(reorder_target(r.s, r.rows, r.a, 20), To{});    // its own upper half
    EXPECT_EQ(reorder_target(r.s, r.rows, r.a, 140), To{1});  // below the next row's centre
    EXPECT_EQ(reorder_target(r.s, r.rows, r.c, 100), To{1});
    EXPECT_EQ(reorder_target(r.s, r.rows, r.c, 300), To{});
  }
  // A hidden track counts in the indices sent.
  const ReorderRig r(true);
  EXPECT_EQ(reorder_target(r.s, r.rows, r.a, 140), To{2});
  EXPECT_EQ(reorder_target(r.s, r.rows, r.a, 300), To{3});  // to the end, past the hidden track
  EXPECT_EQ(reorder_target(r.s, r.rows, r.c, 100), To{2});
  EXPECT_EQ(reorder_target(r.s, r.rows, r.c, 10), To{0});
}

}  // namespace edit_window_header_test
}  // namespace dravelin::ui::edit_window
