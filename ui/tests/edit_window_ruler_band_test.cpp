#include <gtest/gtest.h>

#include "ui/edit_window/ruler_band.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_ruler_band_test {

TEST(RulerBand, RulersByName) {
  // clang-format off
  struct Case {
    std::string_view name, label;
    RulerKind kind;
    float height;
  } cases[] = {
      {"bars_beats", "Bars|Beats", RulerKind::Time, 17},  {"timecode2", "Timecode 2", RulerKind::SecondTimecode, 17},
      {"feet_frames", "Feet+Frames", RulerKind::Time, 17}, {"markers4", "Markers 4", RulerKind::Markers, 17},
      {"chords", "Chords", RulerKind::Markers, 17},        {"tempo_editor", "", RulerKind::TempoEditor, 56},
      {"bogus", "", RulerKind::Unknown, 17},
  };
  // clang-format on
  for (const Case& c : cases) {
    const RulerInfo info = ruler_info(c.name);
    EXPECT_EQ(info.label, c.label) << c.name;
    EXPECT_EQ(info.kind, c.kind) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
  }
  EXPECT_EQ(ruler_info("chords").marker_ruler, 2);
  EXPECT_EQ(ruler_info("markers").marker_ruler, 1);

  const auto rows = ruler_rows({"bars_beats", "tempo", "tempo_editor", "nope"}, 10);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].top, 13);
  EXPECT_EQ(rows[2].top, 47);
  EXPECT_EQ(rows[2].bottom, 103);
  EXPECT_EQ(rows[3].bottom, 120);

  // Only the time ruler of the main counter's format carries the mark; never the second timecode.
  EXPECT_TRUE(shows_main_counter_mark(ruler_info("timecode"), model::TimeFormat::Timecode));
  EXPECT_FALSE(shows_main_counter_mark(ruler_info("timecode2"), model::TimeFormat::Timecode));
  EXPECT_FALSE(shows_main_counter_mark(ruler_info("samples"), model::TimeFormat::MinSecs));
}

TEST(RulerBand, TempoLabelsAndTempoAtTick) {
  const std::pair<double, std::string_view> labels[] = {
      {120, "120"}, {97.5, "97.5"}, {97.505, "97.51"}, {99.999, "100"}, {33.333333, "33.33"}};
  for (auto [bpm, text] : labels) EXPECT_EQ(tempo_label(bpm), text) << bpm;
  // Two events 40 points apart: only the first is labelled; a third 50 after the first is.
  EXPECT_EQ(tempo_labels_shown({10, 50, 60}), (std::vector<bool>{true, false, true}));

  model::TempoMap map;
  map.tempos = {{960, 100}, {3840, 140}};
  EXPECT_EQ(tempo_at_tick(map, 0), 100);  // before every event: the first
  EXPECT_EQ(tempo_at_tick(map, 3839), 100);
  EXPECT_EQ(tempo_at_tick(map, 3840), 140);
  map.tempos.clear();
  EXPECT_EQ(tempo_at_tick(map, 5), 120);
}

TEST(RulerBand, MarkersByRuler) {
  std::vector<model::MemoryLocation> markers(3);
  markers[0].ruler = 0;
  markers[1].ruler = 2;
  markers[2].ruler = 1;
  markers[2].color = model::Rgb{255, 101, 0};
  EXPECT_TRUE(marker_on_ruler(markers[0], 1));  // ruler 0 shows on "Markers"
  EXPECT_FALSE(marker_on_ruler(markers[0], 2));
  EXPECT_TRUE(marker_on_ruler(markers[1], 2));  // "Markers 2" and "Chords"
  const std::vector<float> xs = {100, 104, 105};
  EXPECT_EQ(marker_hit(markers, xs, 1, 107), 0u);  // the first in list order
  EXPECT_EQ(marker_hit(markers, xs, 1, 109), 2u);  // 9 points from the first: too far
  EXPECT_EQ(marker_hit(markers, xs, 2, 110), 1u);
  EXPECT_EQ(marker_hit(markers, xs, 3, 100), std::nullopt);
  EXPECT_EQ(marker_color(markers[0]), (uitk::Color32{232, 200, 64, 255}));
  EXPECT_EQ(half_strength(marker_color(markers[2])), (uitk::Color32{128, 51, 0, 128}));
}

}  // namespace edit_window_ruler_band_test
}  // namespace dravelin::ui::edit_window
