#include "ui/edit_window/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/arith.hpp"
#include "ui/edit_window/clip_geometry.hpp"

namespace dravelin::ui::edit_window {

namespace {

constexpr float kAmplitudeShare = 0.46f;
constexpr float kOutlineBodyFade = 0.55f;
// How far (in physical pixels) a merged strip's edge may pass from a column's
// own top or bottom: a fifth of a pixel moves an anti-aliased edge pixel by
// at most a fifth of its coverage.
constexpr float kSpanTolerance = 0.2f;

// The geometry shared by every lane of one drawing.
struct WaveGrid {
  double spp = 0.01;  // samples per point
  float ppp = 1;      // physical pixels per point
  float pp = 1;       // points per physical pixel
  double spx = 0.01;  // samples per physical pixel
  float w = 1;        // one physical pixel (at least), in points
  double slack = 0;
  std::int64_t scroll = 0;
  float canvas_left = 0;
  float xa = 0, xb = 0;
  std::int64_t px_a = 0;
  std::size_t count = 0;
  std::int64_t col0 = 0;
};

std::optional<WaveGrid> wave_grid(const model::EditState& edit, float canvas_left, float left, float right,
                                  uitk::Rect visible, float ppp) {
  WaveGrid g;
  g.spp = edit.zoom.samples_per_px >= 0.01 ? edit.zoom.samples_per_px : 0.01;
  g.ppp = std::isfinite(ppp) && ppp > 0 ? ppp : 1;
  g.pp = 1 / g.ppp;
  g.spx = g.spp * g.pp;
  g.w = std::max(std::round(g.ppp), 1.0f) * g.pp;
  g.slack = std::max(g.spp - g.spx, 0.0);
  g.scroll = edit.zoom.scroll;
  g.canvas_left = canvas_left;
  g.xa = std::max(left, visible.min.x);
  g.xb = std::min(right, visible.max.x);
  if (!(g.xb > g.xa)) return std::nullopt;
  g.px_a = floor_i64(double(g.xa) * g.ppp);
  const std::int64_t end = f64_to_i64(std::ceil(double(g.xb) * g.ppp));
  g.count = std::size_t(std::max<std::int64_t>(0, sat_sub(end, g.px_a)));
  g.count = std::min(g.count, model::Peaks::kMaxColumns);
  const double centre = (double(g.px_a) + 0.5) * g.pp;
  g.col0 = floor_i64(((centre - canvas_left) * g.spp + double(g.scroll)) / g.spx);
  return g;
}

// A cross-section of a span strip: its column and its top and bottom.
struct KeptSection {
  std::uint32_t column;
  float top;
  float bottom;
};

// The column answers and spans of one lane, kept for the next lane and clip:
// the painters run on the window's thread, frame after frame.
struct WaveScratch {
  std::vector<std::optional<std::pair<float, float>>> peaks;
  std::vector<std::optional<float>> rms;
  std::vector<WaveSpan> spans;
  std::vector<KeptSection> kept;  // the strips' cross-sections
};
WaveScratch& wave_scratch() {
  thread_local WaveScratch scratch;
  return scratch;
}

constexpr std::uint32_t kUnkept = std::numeric_limits<std::uint32_t>::max();

float lane_mid(float yt, float yb, const WaveGrid& g) noexcept {
  return std::round(((yt + yb) / 2 - g.w / 2) * g.ppp) * g.pp + g.w / 2;
}

float clamp_unit(float v) noexcept { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

// The span of a column whose samples run from `lowest` to `highest`.
inline WaveSpan column_wave_span(float lowest, float highest, float gain, float mid, float amp,
                                 bool rectified) noexcept {
  WaveSpan s{true, 0, 0};
  if (rectified) {
    const float p = clamp_unit(std::max(std::fabs(lowest), std::fabs(highest)) * gain);
    s.bottom = mid + amp;
    s.top = s.bottom - 2 * amp * p;
  } else {
    s.top = mid - clamp_unit(highest * gain) * amp;
    s.bottom = mid - clamp_unit(lowest * gain) * amp;
  }
  return s;
}

// One cross-section: transparent, coloured, coloured, transparent.
uitk::Vertex* write_section(uitk::Vertex* v, float x, float top, float bottom, float pp, uitk::Color32 color) {
  const uitk::Vec2 uv{0, 0};
  v[0] = {{x, top - pp / 2}, uv, uitk::Color32{}};
  v[1] = {{x, top + pp / 2}, uv, color};
  v[2] = {{x, bottom - pp / 2}, uv, color};
  v[3] = {{x, bottom + pp / 2}, uv, uitk::Color32{}};
  return v + 4;
}

// Three quads between two cross-sections written one after the other: the
// second one's vertices follow the first's, so the 18 indices are the first
// vertex plus a fixed pattern.
std::uint32_t* write_join(std::uint32_t* out, std::uint32_t a) {
  alignas(16) static constexpr std::uint32_t kPattern[20] = {0, 1, 4, 1, 5, 4, 1, 2, 5, 2, 6, 5, 2, 3, 6, 3, 7, 6};
#if defined(__SSE2__)
  const __m128i base = _mm_set1_epi32(int(a));
  for (int i = 0; i < 16; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(kPattern + i)), base));
  out[16] = a + kPattern[16];
  out[17] = a + kPattern[17];
#else
  for (int i = 0; i < 18; ++i) out[i] = a + kPattern[i];
#endif
  return out + 18;
}

// The column spans of one lane into one mesh, with the outline edges when asked.
void paint_lane_spans(uitk::Mesh& mesh, const std::vector<WaveSpan>& spans, const WaveGrid& g, uitk::Color32 color,
                      bool outlines, bool rectified) {
  const float x0 = float(double(g.px_a) * g.pp);
  const float tol = kSpanTolerance * g.pp;
  if (!outlines) {
    add_span_strips(mesh, spans, x0, g.pp, g.w, color, tol);
    return;
  }
  add_span_strips(mesh, spans, x0, g.pp, g.w, color.faded(kOutlineBodyFade), tol);
  std::vector<std::optional<WaveColumn>> cols(spans.size());
  for (std::size_t k = 0; k < spans.size(); ++k)
    if (spans[k].valid) cols[k] = WaveColumn{spans[k].top, spans[k].bottom};
  const auto edge_spans = [&](WaveEdge edge) {
    const auto band = waveform_outline_band(cols, edge, g.w);
    std::vector<WaveSpan> out(band.size());
    for (std::size_t k = 0; k < band.size(); ++k)
      if (band[k]) out[k] = {true, band[k]->lo, band[k]->hi};
    add_span_strips(mesh, out, x0, g.pp, g.w, color, tol);
  };
  edge_spans(WaveEdge::Low);  // the top edge (smaller y)
  if (!rectified) edge_spans(WaveEdge::High);
}

}  // namespace

void add_span_strips(uitk::Mesh& mesh, std::span<const WaveSpan> spans, float x0, float pp, float w,
                     uitk::Color32 color, float tolerance) {
  // A span thinner than w, widened about its middle.
  const auto wide = [&](std::size_t j) {
    WaveSpan s = spans[j];
    if (s.valid && s.bottom - s.top < w) {
      const float m = (s.top + s.bottom) / 2;
      s.top = m - w / 2;
      s.bottom = m + w / 2;
    }
    return s;
  };
  const float tol = std::isfinite(tolerance) && tolerance > 0 ? tolerance : 0.0f;
  // First the cross-sections to keep, each run's ended by a mark: the room
  // for the vertices and indices is then made once, at its size.
  std::vector<KeptSection>& kept = wave_scratch().kept;
  kept.clear();
  std::size_t runs = 0;
  std::size_t k = 0;
  while (k < spans.size()) {
    if (!spans[k].valid) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < spans.size() && spans[end].valid) ++end;
    // Straight joins between kept cross-sections stand for the columns
    // between them while they pass within `tol` of every column's top and
    // bottom. From the last cross-section kept, the slopes (per column) that
    // do so narrow with each column; when a column leaves none, the join ends
    // at the column before it, with the middle slope of those left, and the
    // next one starts there. The run's first column keeps its own span.
    const WaveSpan head = wide(k);
    kept.push_back({std::uint32_t(k), head.top, head.bottom});
    constexpr float kOpen = std::numeric_limits<float>::infinity();
    std::size_t anchor = k;
    float from_top = head.top, from_bottom = head.bottom;
    float top_lo = -kOpen, top_hi = kOpen, bottom_lo = -kOpen, bottom_hi = kOpen;
    for (std::size_t j = k + 1; j < end; ++j) {
      const WaveSpan s = wide(j);
      for (;;) {
        const float d = float(j - anchor), per = 1 / d;
        const float tl = std::max(top_lo, (s.top - tol - from_top) * per);
        const float th = std::min(top_hi, (s.top + tol - from_top) * per);
        const float bl = std::max(bottom_lo, (s.bottom - tol - from_bottom) * per);
        const float bh = std::min(bottom_hi, (s.bottom + tol - from_bottom) * per);
        if ((tl <= th && bl <= bh) || d == 1) {
          top_lo = tl, top_hi = th, bottom_lo = bl, bottom_hi = bh;
          break;
        }
        const float back = d - 1;
        from_top += (top_lo + top_hi) / 2 * back;
        from_bottom += (bottom_lo + bottom_hi) / 2 * back;
        anchor = j - 1;
        kept.push_back({std::uint32_t(anchor), from_top, from_bottom});
        top_lo = bottom_lo = -kOpen;
        top_hi = bottom_hi = kOpen;
      }
    }
    if (end - k > 1) {
      const float d = float(end - 1 - anchor);
      kept.push_back({std::uint32_t(end - 1), from_top + (top_lo + top_hi) / 2 * d,
                      from_bottom + (bottom_lo + bottom_hi) / 2 * d});
    }
    kept.push_back({kUnkept, 0, 0});  // the run's end
    ++runs;
    k = end;
  }
  if (runs == 0) return;

  // Each run: its kept cross-sections at their columns' centres, and flat
  // half columns out to the run's outer edges.
  const std::size_t sections = kept.size() - runs + 2 * runs;
  const std::size_t first_vertex = mesh.vertices.size();
  const std::size_t first_index = mesh.indices.size();
  mesh.vertices.resize(first_vertex + sections * 4);
  mesh.indices.resize(first_index + (sections - runs) * 18);
  uitk::Vertex* v = mesh.vertices.data() + first_vertex;
  std::uint32_t* idx = mesh.indices.data() + first_index;
  const auto centre = [&](std::size_t j) { return x0 + (float(j) + 0.5f) * pp; };
  bool joined = false;
  const auto section = [&](float x, float top, float bottom) {
    const auto at = std::uint32_t(v - mesh.vertices.data());
    v = write_section(v, x, top, bottom, pp, color);
    if (joined) idx = write_join(idx, at - 4);
    joined = true;
  };
  const KeptSection* before = nullptr;
  for (const KeptSection& c : kept) {
    if (c.column == kUnkept) {
      section(centre(before->column) + pp / 2, before->top, before->bottom);
      joined = false;
    } else {
      if (!joined) section(centre(c.column) - pp / 2, c.top, c.bottom);
      section(centre(c.column), c.top, c.bottom);
    }
    before = &c;
  }
}

WaveformDrawing build_waveform(const WaveformSource& src, uitk::Rect visible, float ppp) {
  WaveformDrawing out;
  if (src.edit == nullptr || src.clip == nullptr || src.audio == nullptr) return out;
  const model::EditState& edit = *src.edit;
  const model::Clip& clip = *src.clip;
  const model::DecodedAudio& audio = *src.audio;
  const auto grid = wave_grid(edit, src.canvas_left, src.body.min.x, src.body.max.x, visible, ppp);
  if (!grid) return out;
  const WaveGrid& g = *grid;
  out.line_width = g.w;

  std::int64_t offset = 0;
  if (const auto* a = std::get_if<model::content::Audio>(&clip.content)) offset = a->offset;
  const std::int64_t base = sat_sub(clip.start, offset);
  const float zoom = edit.zoom.waveform_zoom;
  const std::int64_t clip_len = std::max<std::int64_t>(clip.length, 0);
  // Without fades and envelope the gain is the same all along the clip.
  const bool flat_gain = clip.gain_env.empty() && clip.fade_in.len <= 0 && clip.fade_out.len <= 0;
  const float flat = clip.gain_at(0) * zoom;
  const auto gain_at = [&](std::int64_t timeline) {
    if (flat_gain) return flat;
    return clip.gain_at(std::clamp<std::int64_t>(sat_sub(timeline, clip.start), 0, clip_len)) * zoom;
  };

  const std::size_t lanes = std::max<std::size_t>(1, std::min(audio.peaks.size(), src.format_channels));
  const float lh = src.body.height() / float(lanes);
  const bool rectified = edit.flag("waveform.rectified");
  const bool power = edit.flag("waveform.power");
  const bool outlines = edit.flag("waveform.outlines");

  for (std::size_t i = 0; i < lanes; ++i) {
    const float yt = src.body.min.y + float(i) * lh;
    const float yb = yt + lh;
    if (i >= audio.channels.size() || i >= audio.peaks.size()) continue;
    if (yb < visible.min.y || yt > visible.max.y) continue;
    const std::span<const float> samples = audio.channels[i];
    const float mid = lane_mid(yt, yb, g);
    const float amp = kAmplitudeShare * lh;

    if (g.spx <= 1) {
      // Sample mode: a line through the samples.
      const auto timeline_at = [&](float x) { return double(g.scroll) + (double(x) - g.canvas_left) * g.spp; };
      const std::int64_t from = std::max<std::int64_t>(floor_i64(timeline_at(g.xa) - double(base)) - 1, 0);
      const std::int64_t to = std::min<std::int64_t>(f64_to_i64(std::ceil(timeline_at(g.xb) - double(base))) + 2,
                                                     std::int64_t(samples.size()) - 1);
      std::vector<uitk::Vec2> line;
      for (std::int64_t k = from; k <= to; ++k) {
        const std::int64_t timeline = sat_add(k, base);
        const float v = clamp_unit(samples[std::size_t(k)] * gain_at(timeline));
        const auto x = float(double(sat_sub(timeline, g.scroll)) / g.spp + g.canvas_left);
        line.emplace_back(x, mid - v * amp);
      }
      if (line.size() >= 2 && g.w > 0 && src.color != uitk::Color32{}) out.lines.push_back(std::move(line));
      continue;
    }

    // Column mode: one span per physical pixel column from the pyramid, the
    // column answers and spans in buffers kept from one call to the next.
    const double first = g.spx * double(g.col0) - 0.5 * g.slack - double(base);
    WaveScratch& scratch = wave_scratch();
    std::vector<WaveSpan>& spans = scratch.spans;
    spans.assign(g.count, WaveSpan{});
    const auto gain_of = [&](std::size_t k) {
      return flat_gain ? flat : gain_at(floor_i64((double(g.col0) + double(k) + 0.5) * g.spx));
    };
    if (power) {
      if (scratch.rms.size() < g.count) scratch.rms.resize(g.count);
      const std::span<std::optional<float>> cols(scratch.rms.data(), g.count);
      audio.peaks[i].columns_rms(samples, first, g.spx, g.slack, cols);
      for (std::size_t k = 0; k < cols.size(); ++k)
        if (cols[k]) spans[k] = column_wave_span(-*cols[k], *cols[k], gain_of(k), mid, amp, rectified);
    } else {
      if (scratch.peaks.size() < g.count) scratch.peaks.resize(g.count);
      const std::span<std::optional<std::pair<float, float>>> cols(scratch.peaks.data(), g.count);
      audio.peaks[i].columns(samples, first, g.spx, g.slack, cols);
      for (std::size_t k = 0; k < cols.size(); ++k)
        if (cols[k]) spans[k] = column_wave_span(cols[k]->first, cols[k]->second, gain_of(k), mid, amp, rectified);
    }
    uitk::Mesh mesh = uitk::take_spare_mesh();
    paint_lane_spans(mesh, spans, g, src.color, outlines, rectified);
    if (mesh.is_empty()) {
      uitk::give_spare_mesh(std::move(mesh));
    } else {
      out.meshes.push_back(std::move(mesh));
    }
  }
  return out;
}

void paint_waveform(uitk::Painter& painter, const WaveformSource& src) {
  WaveformDrawing d = build_waveform(src, painter.clip_rect(), painter.ctx().pixels_per_point());
  for (auto& line : d.lines) painter.line(std::move(line), uitk::Stroke{d.line_width, src.color});
  for (auto& mesh : d.meshes) painter.mesh(std::move(mesh));
}

WaveformDrawing build_live_waveform(const LiveWaveform& live, uitk::Rect visible, float ppp) {
  WaveformDrawing out;
  if (live.edit == nullptr) return out;
  const auto grid = wave_grid(*live.edit, live.canvas_left, live.rect.min.x, live.rect.max.x, visible, ppp);
  if (!grid) return out;
  const WaveGrid& g = *grid;
  out.line_width = g.w;
  const double step = live.samples_per_pair > 0 ? live.samples_per_pair : 1;
  const float zoom = live.edit->zoom.waveform_zoom;
  const std::size_t lanes = std::max<std::size_t>(1, live.channel_count);
  const float lh = live.rect.height() / float(lanes);
  for (std::size_t i = 0; i < lanes && i < live.channels.size(); ++i) {
    const float yt = live.rect.min.y + float(i) * lh;
    const float yb = yt + lh;
    if (yb < visible.min.y || yt > visible.max.y) continue;
    const auto& pairs = live.channels[i];
    const float mid = lane_mid(yt, yb, g);
    const float amp = kAmplitudeShare * lh;
    std::vector<WaveSpan> spans(g.count);
    for (std::size_t k = 0; k < g.count; ++k) {
      const double e = (double(g.col0) + double(k)) * g.spx - 0.5 * g.slack - double(live.start);
      const std::int64_t a = std::max<std::int64_t>(floor_i64(e / step), 0);
      const std::int64_t b =
          std::min<std::int64_t>(f64_to_i64(std::ceil((e + g.spx + g.slack) / step)), std::int64_t(pairs.size()));
      if (a >= b) continue;
      float lo = pairs[std::size_t(a)].first, hi = pairs[std::size_t(a)].second;
      for (std::int64_t j = a + 1; j < b; ++j) {
        lo = std::min(lo, pairs[std::size_t(j)].first);
        hi = std::max(hi, pairs[std::size_t(j)].second);
      }
      if (!(hi >= lo)) continue;
      spans[k] = {true, mid - clamp_unit(hi * zoom) * amp, mid - clamp_unit(lo * zoom) * amp};
    }
    uitk::Mesh mesh;
    paint_lane_spans(mesh, spans, g, live.color, false, false);
    if (!mesh.is_empty()) out.meshes.push_back(std::move(mesh));
  }
  return out;
}

void paint_live_waveform(uitk::Painter& painter, const LiveWaveform& live) {
  WaveformDrawing d = build_live_waveform(live, painter.clip_rect(), painter.ctx().pixels_per_point());
  for (auto& mesh : d.meshes) painter.mesh(std::move(mesh));
}

}  // namespace dravelin::ui::edit_window
