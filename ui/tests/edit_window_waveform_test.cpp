#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/edit_window/waveform.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_waveform_test {

using uitk::Color32;
using uitk::Rect;

constexpr Color32 kWave{200, 210, 220, 255};
const Rect kBody = Rect::from_min_max({0, 0}, {200, 100});

model::SharedAudio sine_audio(std::size_t channels, std::size_t frames, float amplitude, double period = 64) {
  model::AudioBuffer a;
  a.sample_rate = 48000;
  a.channels.assign(channels, std::vector<float>(frames));
  for (auto& ch : a.channels)
    for (std::size_t i = 0; i < frames; ++i)
      ch[i] = amplitude * float(std::sin(2 * std::numbers::pi * double(i) / period));
  return model::share_audio(std::move(a));
}

struct WaveRig {
  model::EditState edit;
  model::Clip clip;
  model::SharedAudio audio;
  std::size_t format_channels = 1;

  explicit WaveRig(model::SharedAudio a, double spp = 256) : audio(std::move(a)) {
    edit.zoom.samples_per_px = spp;
    clip.start = 0;
    clip.length = std::int64_t(audio->frames());
  }
  WaveformDrawing draw(float ppp = 1, Rect visible = kBody) const {
    return build_waveform({&edit, 0, &clip, audio.get(), format_channels, kBody, kWave}, visible, ppp);
  }
};

// The y range of the vertices drawn in `c`.
std::pair<float, float> y_range(const uitk::Mesh& m, Color32 c) {
  float lo = 1e9f, hi = -1e9f;
  for (const uitk::Vertex& v : m.vertices)
    if (v.color == c) {
      lo = std::min(lo, v.pos.y);
      hi = std::max(hi, v.pos.y);
    }
  return {lo, hi};
}

TEST(WaveformPainter, LineAtOneSamplePerPixelSpansBeyond) {
  struct Case {
    double spp;
    float ppp;
    bool line;
  } cases[] = {{1, 1, true}, {1.01, 1, false}, {2, 2, true}, {2.1, 2, false}, {0.05, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spp);
    const WaveRig rig(sine_audio(1, 100000, 0.5f), c.spp);
    const WaveformDrawing d = rig.draw(c.ppp);
    EXPECT_EQ(d.lines.size(), c.line ? 1u : 0u);
    EXPECT_EQ(d.meshes.size(), c.line ? 0u : 1u);
    if (c.line) {
      EXPECT_FLOAT_EQ(d.line_width, std::max(std::round(c.ppp), 1.0f) / c.ppp);
    }
  }
}

TEST(WaveformPainter, LanesFollowTheSourceAndTheTrackFormat) {
  struct Case {
    std::size_t source, format, lanes;
  } cases[] = {{1, 2, 1}, {2, 2, 2}, {6, 2, 2}, {2, 6, 2}};
  for (const Case& c : cases) {
    WaveRig rig(sine_audio(c.source, 20000, 1.0f));
    rig.format_channels = c.format;
    const WaveformDrawing d = rig.draw();
    ASSERT_EQ(d.meshes.size(), c.lanes) << c.source << " on " << c.format;
    // Full scale reaches 0.46 of the lane height on each side of its centre.
    const float lh = 100.0f / float(c.lanes);
    const auto [lo, hi] = y_range(d.meshes[0], kWave);
    EXPECT_NEAR(hi - lo, 0.92f * lh, 1.5f);
  }
  // A channel without samples leaves its lane empty while the other draws.
  model::DecodedAudio partial = *sine_audio(2, 20000, 1.0f);
  partial.channels.resize(1);
  WaveRig rig(std::make_shared<const model::DecodedAudio>(std::move(partial)));
  rig.format_channels = 2;
  const WaveformDrawing d = rig.draw();
  ASSERT_EQ(d.meshes.size(), 1u);
  EXPECT_LT(y_range(d.meshes[0], kWave).second, 50);
}

TEST(WaveformPainter, SilenceAndGainDrawTheCentreLine) {
  const float mid = 50.5f;  // round(50 - 0.5) + 0.5: a crisp pixel row
  WaveRig silent(sine_audio(1, 20000, 0.0f));
  auto d = silent.draw();
  ASSERT_EQ(d.meshes.size(), 1u);
  EXPECT_EQ(y_range(d.meshes[0], kWave), (std::pair{mid, mid}));
  EXPECT_EQ(y_range(d.meshes[0], Color32{}), (std::pair{mid - 1, mid + 1}));

  silent.edit.flags.insert("waveform.rectified");
  d = silent.draw();
  EXPECT_EQ(y_range(d.meshes[0], kWave), (std::pair{mid + 46, mid + 46}));  // the baseline

  WaveRig muted(sine_audio(1, 20000, 1.0f));
  muted.clip.gain_db = -200;
  EXPECT_EQ(y_range(muted.draw().meshes[0], kWave), (std::pair{mid, mid}));

  WaveRig quiet(sine_audio(1, 20000, std::pow(10.0f, -12.0f / 20)));
  quiet.edit.zoom.waveform_zoom = 4;
  const auto [lo, hi] = y_range(quiet.draw().meshes[0], kWave);
  EXPECT_NEAR(lo, mid - 46 + 0.5f, 0.6f);
  EXPECT_NEAR(hi, mid + 46 - 0.5f, 0.6f);
}

TEST(WaveformPainter, PowerRectifiedAndOutlines) {
  const float mid = 50.5f;
  WaveRig rig(sine_audio(1, 40000, 1.0f));
  rig.edit.flags.insert("waveform.power");
  auto [lo, hi] = y_range(rig.draw().meshes[0], kWave);
  EXPECT_NEAR(mid - lo + 0.5f, 0.7071f * 46, 1.0f);  // the opaque edge lies half a pixel inside the top

  rig.edit.flags = {"waveform.outlines"};
  auto d = rig.draw();
  ASSERT_EQ(d.meshes.size(), 1u);
  const Color32 body = kWave.faded(0.55f);
  EXPECT_NEAR(y_range(d.meshes[0], body).first, mid - 46 + 0.5f, 0.6f);
  std::tie(lo, hi) = y_range(d.meshes[0], kWave);
  EXPECT_LT(lo, mid - 40);  // the top contour
  EXPECT_GT(hi, mid + 40);  // and the bottom one

  rig.edit.flags.insert("waveform.rectified");
  d = rig.draw();
  std::tie(lo, hi) = y_range(d.meshes[0], kWave);
  EXPECT_LT(lo, mid - 40);
  EXPECT_LT(hi, mid - 40);  // rectified: the top contour only
}

TEST(WaveformPainter, OnlyTheVisibleColumnsAreBuilt) {
  WaveRig rig(sine_audio(1, 48000 * 600, 1.0f), 100000);  // a long clip, far out
  const Rect visible = Rect::from_min_max({50, 0}, {70, 100});
  const auto d = rig.draw(1, visible);
  ASSERT_EQ(d.meshes.size(), 1u);
  float left = 1e9f, right = -1e9f;
  for (const auto& v : d.meshes[0].vertices) {
    left = std::min(left, v.pos.x);
    right = std::max(right, v.pos.x);
  }
  EXPECT_EQ(left, 50);
  EXPECT_EQ(right, 70);
  EXPECT_TRUE(rig.draw(1, Rect::from_min_max({300, 0}, {400, 100})).meshes.empty());
}

TEST(WaveformPainter, SpanStripsSkipFlatColumns) {
  uitk::Mesh mesh;
  std::vector<WaveSpan> spans(5, WaveSpan{true, 10, 20});
  add_span_strips(mesh, spans, 0, 1, 1, kWave);
  EXPECT_EQ(mesh.vertices.size(), 4u * 4);  // both ends with their outer edges, no inner sections
  EXPECT_EQ(mesh.indices.size(), 3u * 6 * 3);
  EXPECT_NEAR(uitk::testing::solid_area(mesh), 5 * 9, 1e-3);  // opaque between top + 0.5 and bottom - 0.5

  mesh = {};
  spans = {{true, 10, 10.2f}, {false, 0, 0}, {true, 30, 40}};  // two runs; a thin span is widened
  add_span_strips(mesh, spans, 0, 1, 1, kWave);
  EXPECT_EQ(mesh.vertices.size(), 2u * 3 * 4);
  EXPECT_EQ(mesh.vertices[1].pos.y, 10.1f - 0.5f + 0.5f);
}

// The alpha a mesh leaves at a point: that of the triangle holding the
// point, interpolated between its corners, or 0 outside every triangle. The
// triangles are sorted into one-point-wide slices of x.
class Coverage {
 public:
  explicit Coverage(const uitk::Mesh& m) : m_(m) {
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
      float lo = 1e9f, hi = -1e9f;
      for (std::size_t i = 0; i < 3; ++i) {
        lo = std::min(lo, m.vertices[m.indices[t + i]].pos.x);
        hi = std::max(hi, m.vertices[m.indices[t + i]].pos.x);
      }
      for (int x = int(std::floor(lo)); x <= int(std::floor(hi)); ++x) {
        if (x < 0) continue;
        if (slices_.size() <= std::size_t(x)) slices_.resize(std::size_t(x) + 1);
        slices_[std::size_t(x)].push_back(t);
      }
    }
  }
  float alpha_at(float x, float y) const {
    if (x < 0 || std::size_t(x) >= slices_.size()) return 0;
    for (const std::size_t t : slices_[std::size_t(x)]) {
      const uitk::Vertex& a = m_.vertices[m_.indices[t]];
      const uitk::Vertex& b = m_.vertices[m_.indices[t + 1]];
      const uitk::Vertex& c = m_.vertices[m_.indices[t + 2]];
      const float det = (b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y);
      if (std::fabs(det) < 1e-9f) continue;
      const float u = ((x - a.pos.x) * (c.pos.y - a.pos.y) - (c.pos.x - a.pos.x) * (y - a.pos.y)) / det;
      const float v = ((b.pos.x - a.pos.x) * (y - a.pos.y) - (x - a.pos.x) * (b.pos.y - a.pos.y)) / det;
      if (u < -1e-5f || v < -1e-5f || u + v > 1 + 1e-5f) continue;
      return (1 - u - v) * float(a.color.a) + u * float(b.color.a) + v * float(c.color.a);
    }
    return 0;
  }

 private:
  const uitk::Mesh& m_;
  std::vector<std::vector<std::size_t>> slices_;
};

// Span lists of `n` columns: a slowly swelling tone, noise, steps with gaps,
// and silence (spans thinner than a pixel).
std::vector<WaveSpan> span_shape(int shape, std::size_t n) {
  std::vector<WaveSpan> spans(n);
  std::uint32_t seed = 12345;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = double(k);
    const float env = float(20 * (0.5 + 0.5 * std::sin(t / 40)));
    seed = seed * 1664525u + 1013904223u;
    const float noise = float(seed >> 8) / float(1u << 24);
    switch (shape) {
      case 0: spans[k] = {true, 50 - env, 50 + env}; break;
      case 1: spans[k] = {true, 50 - 30 * noise, 50 + 30 * (1 - noise)}; break;
      case 2: spans[k] = {k % 37 != 5, 50 - float(k / 9 % 4) * 6, 52 + float(k / 13 % 3) * 5}; break;
      default: spans[k] = {true, 50.2f + 0.01f * float(k % 7), 50.3f + 0.01f * float(k % 7)}; break;
    }
  }
  return spans;
}

TEST(WaveformPainter, ColumnsThatDifferByLessThanAPixelShareTriangles) {
  // A thousand columns of a slowly swelling tone take a few dozen cross-
  // sections instead of one per column, at one and at two pixels a point.
  for (const float pp : {1.0f, 0.5f}) {
    SCOPED_TRACE(pp);
    uitk::Mesh mesh;
    add_span_strips(mesh, span_shape(0, 1000), 0, pp, pp, kWave, 0.2f * pp);
    EXPECT_LT(mesh.indices.size() / 3, 1000u);
  }
  // So does a clip's waveform from its peaks: a tone of 4 periods a column
  // whose loudness swells and fades over the clip.
  model::AudioBuffer swell;
  swell.sample_rate = 48000;
  swell.channels.assign(1, std::vector<float>(1000 * 256));
  for (std::size_t i = 0; i < swell.channels[0].size(); ++i)
    swell.channels[0][i] =
        float(0.8 * std::sin(2 * std::numbers::pi * double(i) / 64) * (0.5 + 0.5 * std::sin(double(i) / 20000)));
  WaveRig rig(model::share_audio(std::move(swell)));
  const Rect wide = Rect::from_min_max({0, 0}, {1000, 100});
  const auto d = build_waveform({&rig.edit, 0, &rig.clip, rig.audio.get(), 1, wide, kWave}, wide, 1);
  ASSERT_EQ(d.meshes.size(), 1u);
  EXPECT_LT(d.meshes[0].indices.size() / 3, 600u);
}

TEST(WaveformPainter, MergedColumnsCoverThePixelsTheColumnsCover) {
  // Against one cross-section per column, a point of the merged strips is
  // never more than the tolerance's share of a pixel more or less covered.
  for (int shape = 0; shape < 4; ++shape) {
    for (const float pp : {1.0f, 0.5f}) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << " at " << pp);
      const auto spans = span_shape(shape, 120);
      uitk::Mesh exact, merged;
      add_span_strips(exact, spans, 3, pp, pp, kWave, 0);
      add_span_strips(merged, spans, 3, pp, pp, kWave, 0.2f * pp);
      EXPECT_LE(merged.indices.size(), exact.indices.size());
      const Coverage want(exact), got(merged);
      float worst = 0;
      for (float x = 3 - pp; x < 3 + 121 * pp; x += pp / 4)
        for (float y = 15; y < 85; y += pp / 4)
          worst = std::max(worst, std::fabs(got.alpha_at(x, y) - want.alpha_at(x, y)));
      EXPECT_LE(worst, 0.2f * 255 + 0.5f);
    }
  }
}

TEST(WaveformPainter, LiveTakeDrawsWherePairsExist) {
  model::EditState edit;
  edit.zoom.samples_per_px = 1024;
  const std::vector<std::vector<std::pair<float, float>>> channels = {
      std::vector<std::pair<float, float>>(80 * 8, {-0.5f, 0.5f})};  // 80 columns of 1024 samples
  const LiveWaveform live{&edit, 0, channels, 1, kBody, 0, 128, kWave};
  const auto d = build_live_waveform(live, kBody, 1);
  ASSERT_EQ(d.meshes.size(), 1u);
  float right = 0;
  for (const auto& v : d.meshes[0].vertices) right = std::max(right, v.pos.x);
  EXPECT_EQ(right, 80);
  const auto [lo, hi] = y_range(d.meshes[0], kWave);
  EXPECT_NEAR(hi - lo, 46 - 1, 1e-3f);  // +-0.5 of full scale, less the fringe
}

TEST(WaveformPainter, PaintsIntoThePainter) {
  uitk::testing::Harness h;
  const WaveRig rig(sine_audio(2, 20000, 1.0f));
  const auto out = h.frame([&](uitk::Context& ctx) {
    auto p = ctx.layer_painter(uitk::LayerId::background()).with_clip_rect(Rect::from_min_max({0, 0}, {100, 100}));
    paint_waveform(p, {&rig.edit, 0, &rig.clip, rig.audio.get(), 2, kBody, kWave});
  });
  std::size_t meshes = 0;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
    if (std::holds_alternative<uitk::Mesh>(shape->v)) ++meshes;
  EXPECT_EQ(meshes, 2u);
}

}  // namespace edit_window_waveform_test
}  // namespace dravelin::ui::edit_window
