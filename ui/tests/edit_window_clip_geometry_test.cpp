/*
 * Checks the numbers behind the drawing of clips: fade curves, note ranges, waveform outlines and
 * sample points, theme colours and the status line. The functions are called with plain values and
 * their results compared, so nothing is painted. Many rows feed in NaN, infinity or out-of-range
 * values, because the results go straight into coordinates and colours and have to stay usable.
 * The tests share no state, and their expected values can be worked out by hand from the inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "ui/edit_window/clip_geometry.hpp"
#include "ui/edit_window/colors.hpp"
#include "ui/edit_window/status.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_clip_geometry_test {

using uitk::Color32;

// The length is the same for each fade because these tests vary shape and curvature only; the
// curve functions get their horizontal extent as arguments.
model::Fade fade_of(model::FadeShape shape, float curvature) {
  model::Fade f;
  f.len = 100;
  f.shape = shape;
  f.curvature = curvature;
  return f;
}

TEST(FadeLaw, GainsOfTheRenderersLaw) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // g is the position within the fade from 0 to 1. The shape is applied first and the curvature
  // then bends its result: equal power gives 0.7071 at 0.5, and curvature 0.5 lifts it to 0.9062.
  // That fits y k / (y k + 1 - y) with k = 16 to the power of the curvature, here 4.
  struct Case {
    model::FadeShape shape;
    float curvature;
    float g;
    float gain;
  } cases[] = {
      {model::FadeShape::EqualPower, 0, 0.5f, 0.70710677f},
      {model::FadeShape::EqualPower, 0.5f, 0.5f, 0.90616f},
      {model::FadeShape::Exponential, 0, 0.5f, 0.125f},
      {model::FadeShape::Logarithmic, 0, 0.5f, 0.875f},
      {model::FadeShape::SCurve, 0, 0.25f, 0.14644662f},
      {model::FadeShape::Linear, 2, 0.5f, 16.0f / 17.0f},  // 2 acts as 1
      {model::FadeShape::Linear, nan, 0.5f, 0.5f},         // unwarped
      {model::FadeShape::Linear, 1, 0, 0},                 // the ends are never warped
      {model::FadeShape::Exponential, -1, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(fade_gain(fade_of(c.shape, c.curvature), c.g), c.gain, 2e-5f)
        << int(c.shape) << " " << c.curvature << " " << c.g;
  // The handle sits at the gain half-way through the fade. Exponential gives 0.125 there, and full
  // curvature makes it 2 / 2.875 = 0.6957.
  EXPECT_NEAR(fade_handle_gain(fade_of(model::FadeShape::Exponential, 1)), 0.6957f, 1e-4f);
  EXPECT_FLOAT_EQ(fade_handle_gain(fade_of(model::FadeShape::Logarithmic, 0)), 0.875f);
}

TEST(FadeLaw, CurvePoints) {
  // Top is 20 and bottom 120, so a gain of 1 lies at y 20, a gain of 0 at y 120, and 0.25 of gain
  // is 25 points.
  const Box body{0, 20, 100, 120};
  const auto in = fade_curve_points(4, 10, 50, body, fade_of(model::FadeShape::Linear, 0), true, 0, 4);
  // Four segments need five points, since both ends are included.
  ASSERT_EQ(in.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(in[i].x, 10 + 10 * float(i));
    EXPECT_FLOAT_EQ(in[i].y, 120 - 25 * float(i));  // 0, 0.25, 0.5, 0.75, 1
  }
  const auto out = fade_curve_points(4, 10, 50, body, fade_of(model::FadeShape::EqualPower, 0.7f), false, 0, 4);
  EXPECT_FLOAT_EQ(out.front().y, 20);  // a fade-out starts at the top
  EXPECT_FLOAT_EQ(out.back().y, 120);  // and ends at the bottom
  // Only segment ends 2 to 3 out of 8 are asked for, and both are returned, so a caller can build
  // just the part it needs.
  EXPECT_EQ(fade_curve_points(8, 0, 8, body, fade_of(model::FadeShape::Linear, 0), true, 2, 3).size(), 2u);
}

TEST(FadeLaw, SegmentCounts) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    // The larger of the span's size and the body height is multiplied by the scale, and the result
    // is kept between 64 and 4096. A NaN scale counts as 1, while 0.1 gives 100 x 0.1 = 10, which
    // the lower limit raises to 64.
    float span, body, scale;
    std::size_t n;
  } cases[] = {
      {0, 20, 1, 64},  // a fade of one sample still draws 64 segments
      {100, 20, 1, 100},
      {100.2f, 20, 1, 102},  // ceil 101, then even
      {-99, 20, 1, 100},     // spans count by their size
      {10, 80, 2, 160},      // the body height counts too, times the display scale
      {3000, 20, 10, 4096},  // scale at most 4, segments at most 4096
      {100, 20, std::nanf(""), 100},
      {100, 20, 0.1f, 64},
      {inf, 20, 1, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(fade_segments(c.span, c.body, c.scale), c.n) << c.span;
}

TEST(ClipNotes, PitchSpan) {
  model::Sequence seq;
  // Without notes there is still a range of 24 from pitch 48, so the span is never zero here.
  EXPECT_EQ(note_span(seq), (NoteSpan{48, 24}));
  seq.notes.push_back({.pitch = 60});
  // The range leaves two pitches free on each side: 58 to 62, a span of 4.
  EXPECT_EQ(note_span(seq), (NoteSpan{58, 4}));
  seq.notes.push_back({.pitch = 0});
  // The margin below cannot go under pitch 0, so 0 and 60 give 0 to 62.
  EXPECT_EQ(note_span(seq), (NoteSpan{0, 62}));
}

TEST(GridColours, TranslucentLinesGiveTheTargetGrey) {
  EXPECT_EQ(bar_line_color(true), (Color32{0, 0, 0, 55}));
  EXPECT_EQ(bar_line_color(false), (Color32{36, 36, 36, 36}));
  EXPECT_EQ(grid_line_color(true), (Color32{0, 0, 0, 25}));
  EXPECT_EQ(grid_line_color(false), (Color32{19, 19, 19, 19}));
  // When both colours are the same there is no difference to show, and the line comes out fully
  // transparent.
  EXPECT_EQ(grid_line_color(model::Rgb{0, 0, 0}, model::Rgb{0, 0, 0}), (Color32{0, 0, 0, 0}));
}

TEST(WaveformGeometry, OutlineBand) {
  using Col = std::optional<WaveColumn>;
  // Each column is a low and a high value, and an absent one breaks the outline. With width 1 the
  // band reaches half a point beyond the line: column 3 runs from its high 4 to 8, half-way to 12,
  // giving 3.5..8.5. Column 4 covers 8..12 in the same way, so the two meet without a gap.
  const std::vector<Col> cols = {std::nullopt, WaveColumn{10, 20}, std::nullopt, WaveColumn{0, 4}, WaveColumn{8, 12}};
  const auto hi = waveform_outline_band(cols, WaveEdge::High, 1);
  ASSERT_EQ(hi.size(), 5u);
  EXPECT_FALSE(hi[0] || hi[2]);
  EXPECT_EQ(hi[1], (WaveColumn{19.5f, 20.5f}));  // alone between absent columns
  EXPECT_EQ(hi[3], (WaveColumn{3.5f, 8.5f}));    // joined halfway to its neighbour at 12
  EXPECT_EQ(hi[4], (WaveColumn{7.5f, 12.5f}));
  const auto lo = waveform_outline_band(cols, WaveEdge::Low, 2);
  EXPECT_EQ(lo[1], (WaveColumn{9, 11}));
  EXPECT_EQ(lo[4], (WaveColumn{3, 9}));
  const std::vector<Col> odd = {WaveColumn{std::nanf(""), std::nanf("")}, WaveColumn{5, 5}};
  EXPECT_EQ(waveform_outline_band(odd, WaveEdge::High, 0)[1], (WaveColumn{5, 5}));  // NaN neighbours are ignored
}

TEST(WaveformGeometry, SamplePointsCarryTheClipGain) {
  model::Session s;
  model::Clip c;
  c.start = 100;
  c.length = 10;
  // This many decibels is a factor of 2, which keeps the expected heights easy to follow.
  c.gain_db = 20 * std::log10(2.0f);
  c.fade_in = {4, model::FadeShape::Linear, 0};
  // x is (position - 90) / 0.5, so timeline 96 lands at 12. Amplitude 0 is drawn at y 50 and full
  // scale 40 points above it.
  const WaveView view{90, 0.5, 0, 50, 40};
  const std::vector<float> samples = {0.25f, 0.25f, 0.8f, 0.25f};
  // Source sample 0 plays at timeline 96: the samples sit at 96..99 (before the clip) and at 100 +.
  auto pts = waveform_sample_points(samples, 0, 96, c, s, view);
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_FLOAT_EQ(pts[0].x, 12);
  EXPECT_FLOAT_EQ(pts[0].y, 50);  // before the start: the gain at offset 0 (fade-in silent)
  // Sample 0 now plays 2 samples into the 4-sample fade, at gain 0.5, and sample 2 plays at offset
  // 4, where the fade has ended.
  pts = waveform_sample_points(samples, 0, 102, c, s, view);
  EXPECT_NEAR(pts[0].y, 50 - 0.25f * 2 * 0.5f * 40, 1e-3f);   // half-way up the fade-in
  EXPECT_FLOAT_EQ(pts[2].y, 10);                              // 0.8 x 2 is limited to the top
  pts = waveform_sample_points(samples, 0, 500, c, s, view);  // after the end: the gain at the end
  EXPECT_NEAR(pts[0].y, 50 - 0.5f * 40, 1e-3f);
  // The waveform zoom scales the height, and an infinite product falls back to the centre line
  // instead of reaching the painter.
  s.edit.zoom.waveform_zoom = std::numeric_limits<float>::infinity();
  EXPECT_FLOAT_EQ(waveform_sample_points(samples, 0, 500, c, s, view)[0].y, 50);  // not finite: 0
}

TEST(ClipColours, ByThemeAndSelection) {
  using theme::clip_colors;
  EXPECT_EQ(clip_colors(false, {0, 0, 0}, false),
            (theme::ClipColors{{0, 0, 0, 255}, {0, 0, 0, 255}, {89, 89, 89, 255}}));
  EXPECT_EQ(clip_colors(true, {255, 255, 255}, true),
            (theme::ClipColors{{255, 255, 255, 255}, {229, 229, 229, 255}, {56, 56, 56, 255}}));
  // In the light theme the first colour moves 45 % towards white: 100 + 0.45 x 155 = 169.75, cut
  // to 169. The second is 90 % of the clip colour in both themes.
  EXPECT_EQ(clip_colors(true, {100, 200, 10}, false),
            (theme::ClipColors{{169, 224, 120, 255}, {90, 180, 9, 255}, {32, 64, 3, 255}}));
  // The dark theme darkens the first colour to 70 % instead: 100, 200, 10 becomes 70, 140, 7.
  EXPECT_EQ(clip_colors(false, {100, 200, 10}, true),
            (theme::ClipColors{{70, 140, 7, 255}, {90, 180, 9, 255}, {16, 16, 18, 255}}));
}

TEST(TrackRowColours, TintAndSelection) {
  using theme::track_row_colors;
  // At full tint the dark header's red is 0.45 x 44 + 0.55 x 200 = 129.8, which rounds to 130; the
  // lane's is 0.8 x 36 + 0.2 x 200 = 68.8, which rounds to 69.
  const model::Rgb red{200, 40, 40};
  EXPECT_EQ(track_row_colors(true, red, true, 0), (theme::TrackRowColors{{184, 200, 224, 255}, {202, 204, 208, 255}}));
  // A negative tint leaves no trace of the red, only the theme's greys.
  EXPECT_EQ(track_row_colors(false, red, false, -3), (theme::TrackRowColors{{44, 44, 45, 255}, {36, 36, 37, 255}}));
  // Full tint: 55 % of the colour in the header, 20 % in the lane.
  EXPECT_EQ(track_row_colors(false, red, false, 1), (theme::TrackRowColors{{130, 42, 42, 255}, {69, 37, 38, 255}}));
  // Tints above 1 give the same colours as 1.
  EXPECT_EQ(track_row_colors(false, red, false, 7), track_row_colors(false, red, false, 1));
  // Selected with a tint: the tinted header lightened by 10 %, the lane over the selected base.
  EXPECT_EQ(track_row_colors(false, red, true, 1), (theme::TrackRowColors{{142, 63, 64, 255}, {72, 40, 41, 255}}));
}

TEST(StatusLine, Texts) {
  model::Session s;
  EXPECT_EQ(status_left_text(s, ""), "Untitled \u00b7 48000 Hz \u00b7 24-bit \u00b7 0 tracks \u00b7 ");
  s.bit_depth = model::BitDepthSetting::Float32;
  s.sample_rate = 44100;
  EXPECT_EQ(status_left_text(s, "saved"), "Untitled \u00b7 44100 Hz \u00b7 32-bit float \u00b7 0 tracks \u00b7 saved");
  // The limit of 1024 applies to the whole line, so a long name pushes out the rate, the depth and
  // the message.
  s.name = std::string(2000, 'a');
  std::string cut = status_left_text(s, "");
  EXPECT_EQ(cut, std::string(1024, 'a'));
  // This letter takes two bytes in UTF-8, so a limit counted in bytes would keep fewer than 1024
  // characters.
  s.name = "\u00e9";
  const std::string long_message(3000, 'x');
  cut = status_left_text(s, "\u00e9\u00e9" + long_message);
  EXPECT_EQ(char_count(cut), 1024u);  // characters, not bytes

  // The frame time keeps its three leading spaces even without an undo name before them.
  EXPECT_EQ(status_right_text(std::nullopt, 16.66f), "   16.7 ms/frame");
  EXPECT_EQ(status_right_text("Move Clips", 4), "Undo Move Clips   4.0 ms/frame");
  // At 50 ms the frame time is left out and only the undo text remains.
  EXPECT_EQ(status_right_text("Move Clips", 50), "Undo Move Clips");
  EXPECT_EQ(status_right_text(std::nullopt, std::nanf("")), "");
}

}  // namespace edit_window_clip_geometry_test
}  // namespace dravelin::ui::edit_window
