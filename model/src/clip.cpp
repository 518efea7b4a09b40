#include "model/clip.hpp"
#include "model/clip_gains.hpp"
#include "model/gain_line.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "common/arith.hpp"
#include "common/text.hpp"

namespace dravelin::model {

namespace {

// The curves are evaluated in 32-bit floats with these constants so that a
// fade sounds and draws the same everywhere.
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

// Gains above this level are held there.
constexpr double kCeilingDb = 48.0;

struct ShapeInfo {
  std::string_view display;
  // The display name lower-cased with spaces and hyphens removed.
  std::string_view key;
  float midpoint;
};

constexpr std::array<ShapeInfo, 5> kShapes = {{
    {"Linear", "linear", 0.5f},
    {"Equal Power", "equalpower", 0.70710677f},
    {"S-Curve", "scurve", 0.5f},
    {"Exponential", "exponential", 0.125f},
    {"Logarithmic", "logarithmic", 0.875f},
}};

const ShapeInfo& info(FadeShape shape) noexcept {
  auto i = static_cast<std::size_t>(shape);
  return kShapes[i < kShapes.size() ? i : 0];
}

// x within 0..1, not-a-number as 0.
float unit(float x) noexcept { return clamp_finite(x, 0.0f, 1.0f, 0.0f); }

void clamp_fade(Fade& f, std::int64_t length) noexcept {
  f.len = std::clamp<std::int64_t>(f.len, 0, std::max<std::int64_t>(length, 0));
}

void clamp_sync_point(Clip& c) noexcept {
  if (c.sync_point < 0 || c.sync_point >= c.length) c.sync_point = 0;
}

}  // namespace

std::string_view fade_shape_name(FadeShape shape) noexcept { return info(shape).display; }

std::optional<FadeShape> parse_fade_shape(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '-' || c == '_') continue;
    key.push_back(ascii_lower(c));
  }
  for (FadeShape s : kFadeShapes)
    if (info(s).key == key) return s;
  return std::nullopt;
}

float fade_curve(FadeShape shape, float x) noexcept {
  switch (shape) {
    case FadeShape::Linear: return x;
    case FadeShape::EqualPower: return std::sin(x * kHalfPi);
    case FadeShape::SCurve: return 0.5f - 0.5f * std::cos(kPi * x);
    case FadeShape::Exponential: return x * x * x;
    case FadeShape::Logarithmic: {
      float t = 1.0f - x;
      return 1.0f - t * t * t;
    }
  }
  return x;
}

float fade_midpoint(FadeShape shape) noexcept { return info(shape).midpoint; }

float fade_warp(float g, float k) noexcept {
  if (!std::isfinite(k) || k == 0.0f || g <= 0.0f || g >= 1.0f) return g;
  k = std::clamp(k, -1.0f, 1.0f);
  float l = std::exp2(4.0f * k);
  return l * g / (1.0f + l * g - g);
}

float Fade::value_at(float x) const noexcept { return fade_warp(fade_curve(shape, x), curvature); }

float Fade::curvature_for_midpoint(float wanted) const noexcept {
  const float b = fade_midpoint(shape);
  const float m = std::isfinite(wanted) ? std::clamp(wanted, 0.001f, 0.999f) : fade_warp(b, curvature);
  const float k = (std::log2(m / (1.0f - m)) - std::log2(b / (1.0f - b))) * 0.25f;
  return clamp_finite(k, -1.0f, 1.0f, 0.0f);
}

std::optional<float> Clip::envelope_db_at(std::int64_t a) const noexcept {
  const auto& p = gain_env;
  if (p.empty()) return std::nullopt;
  if (p.size() == 1 || a <= p.front().offset) return p.front().db;
  if (a > p.back().offset) return p.back().db;
  // First point at or after a. Written out rather than std::partition_point
  // so that an envelope that is not sorted still gives an index in range:
  // p[0] lies before a and p[n-1] at or after it, so the result is in 1..n-1.
  std::size_t lo = 0, hi = p.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (p[mid].offset < a)
      lo = mid + 1;
    else
      hi = mid;
  }
  const GainPoint& p0 = p[lo - 1];
  const GainPoint& p1 = p[lo];
  if (!(p0.offset < p1.offset)) return p1.db;
  const float t = static_cast<float>(sat_sub(a, p0.offset)) / static_cast<float>(sat_sub(p1.offset, p0.offset));
  return p0.db + t * (p1.db - p0.db);
}

namespace {

// A gain at offset `a` of a clip of `length` times its fades.
float with_fades(float gain, std::int64_t length, std::int64_t a, const Fade& fi, const Fade& fo) noexcept {
  if (gain == 0.0f) return 0.0f;
  if (fi.len > 0 && a < fi.len) {
    float x = unit(static_cast<float>(a) / static_cast<float>(fi.len));
    gain *= fi.value_at(x);
  }
  const std::int64_t r = sat_sub(length, a);
  if (fo.len > 0 && r <= fo.len) {
    float x = unit(static_cast<float>(r) / static_cast<float>(fo.len));
    gain *= fo.value_at(x);
  }
  return gain;
}

// The straight piece of a clip's level (its gain plus its envelope, whose
// points are joined by straight lines in dB) that offset `a` lies on, as
// envelope_db_at reads the envelope: each piece runs from just past a point
// up to and including the next; up to the first point and past the last the
// level is held. An envelope out of order gives the level at `a` alone.
GainLine level_line(const Clip& c, std::int64_t a) noexcept {
  const auto& p = c.gain_env;
  const double base = c.gain_db;
  GainLine line;
  if (p.empty()) {
    line.db = base;
    return line;
  }
  if (p.size() == 1 || a <= p.front().offset) {
    line.db = base + double(p.front().db);
    if (p.size() > 1) line.end = sat_add(p.front().offset, 1);
    return line;
  }
  if (a > p.back().offset) {
    line.at = sat_add(p.back().offset, 1);
    line.db = base + double(p.back().db);
    return line;
  }
  // The first point at or after a, and the one before it.
  const auto after =
      std::lower_bound(p.begin(), p.end(), a, [](const GainPoint& g, std::int64_t x) { return g.offset < x; });
  const auto i = static_cast<std::size_t>(after - p.begin());
  if (i == 0 || i >= p.size() || p[i - 1].offset >= a || p[i].offset < a) {
    line.db = base + double(c.envelope_db_at(a).value_or(0.0f));
    line.at = a;
    line.end = sat_add(a, 1);
    return line;
  }
  const GainPoint& p0 = p[i - 1];
  const GainPoint& p1 = p[i];
  line.at = p0.offset;
  line.end = sat_add(p1.offset, 1);
  line.db = base + double(p0.db);
  line.slope = (double(p1.db) - double(p0.db)) / static_cast<double>(sat_sub(p1.offset, p0.offset));
  return line;
}

}  // namespace

float Clip::gain_at(std::int64_t a, const Fade& fi, const Fade& fo) const noexcept {
  float gain = 0.0f;
  model::line_gains(level_line(*this, a), a, std::span<float>(&gain, 1), kCeilingDb);
  return with_fades(gain, length, a, fi, fo);
}

void clip_gains(const Clip& clip, std::int64_t offset, std::span<float> out) noexcept {
  const auto& p = clip.gain_env;
  const bool sorted =
      std::is_sorted(p.begin(), p.end(), [](const GainPoint& x, const GainPoint& y) { return x.offset < y.offset; });
  // A sorted envelope is walked piece by piece, each piece's gains worked
  // out in one run; the values are gain_at's.
  for (std::size_t j = 0; j < out.size();) {
    const std::int64_t a = sat_add(offset, static_cast<std::int64_t>(j));
    if (!sorted) {
      out[j++] = clip.gain_at(a);
      continue;
    }
    const GainLine line = level_line(clip, a);
    const std::size_t m =
        line.end > a ? std::min<std::size_t>(out.size() - j, static_cast<std::uint64_t>(line.end - a)) : 1;
    line_gains(line, a, out.subspan(j, m), kCeilingDb);
    j += m;
  }
  // The fades, over the offsets they reach: before the end of the fade-in
  // and from the start of the fade-out.
  const std::int64_t in_end = clip.fade_in.len > 0 ? clip.fade_in.len : std::numeric_limits<std::int64_t>::min();
  const std::int64_t out_start = clip.fade_out.len > 0 ? sat_sub(clip.length, clip.fade_out.len) : kI64Max;
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::int64_t a = sat_add(offset, static_cast<std::int64_t>(j));
    if (a < in_end || a >= out_start) {
      out[j] = with_fades(out[j], clip.length, a, clip.fade_in, clip.fade_out);
    } else if (a < out_start && out_start != kI64Max) {
      // Nothing to fade until the fade-out starts.
      j = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), std::uint64_t(sat_sub(out_start, offset)))) - 1;
    } else {
      break;
    }
  }
}

void Clip::trim_end_to(std::int64_t position) noexcept {
  const std::int64_t new_end = std::max(position, sat_add(start, 1));
  length = sat_sub(new_end, start);
  clamp_sync_point(*this);
  clamp_fade(fade_in, length);
  clamp_fade(fade_out, length);
}

void Clip::trim_start_to(std::int64_t position) {
  const std::int64_t end = sat_add(start, length);
  const std::int64_t new_start = std::min(position, sat_sub(end, 1));
  const std::int64_t delta = sat_sub(new_start, start);

  if (auto* a = std::get_if<content::Audio>(&content)) a->offset = sat_add(a->offset, delta);
  if (auto* v = std::get_if<content::Video>(&content)) v->offset = sat_add(v->offset, delta);

  length = sat_sub(length, delta);
  start = new_start;

  if (sync_point != 0) sync_point = sat_sub(sync_point, delta);
  clamp_sync_point(*this);
  clamp_fade(fade_in, length);
  clamp_fade(fade_out, length);

  // Cut the envelope at the new start. A point is put there when the cut
  // falls between points, so the gain at the new start keeps its value.
  const bool some_before =
      std::any_of(gain_env.begin(), gain_env.end(), [&](const GainPoint& p) { return p.offset < delta; });
  const bool one_at =
      std::any_of(gain_env.begin(), gain_env.end(), [&](const GainPoint& p) { return p.offset == delta; });
  std::optional<float> at_cut;
  if (some_before && !one_at) at_cut = envelope_db_at(delta);
  std::erase_if(gain_env, [&](const GainPoint& p) { return p.offset < delta; });
  if (at_cut) gain_env.insert(gain_env.begin(), GainPoint{delta, *at_cut});
  for (GainPoint& p : gain_env) p.offset = sat_sub(p.offset, delta);
}

void Clip::sanitize() {
  start = clamp_pos(start);
  length = clamp_len(length);
  sync_point = clamp_pos(sync_point);
  for (GainPoint& p : gain_env) {
    p.offset = clamp_pos(p.offset);
    // A non-finite level could not be stored (it would be written as null
    // and the session would no longer load), so it becomes 0 dB.
    if (!std::isfinite(p.db)) p.db = 0.0f;
  }
  std::visit(
      [](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, content::Midi>)
          c.sequence.sanitize();
        else
          c.offset = clamp_pos(c.offset);
      },
      content);
  clamp_fade(fade_in, length);
  clamp_fade(fade_out, length);
  for (Fade* f : {&fade_in, &fade_out})
    f->curvature = std::isfinite(f->curvature) ? std::clamp(f->curvature, -1.0f, 1.0f) : 0.0f;
  truncate_chars_in_place(name, kNameChars);
  if (!std::isfinite(gain_db)) gain_db = 0.0f;
  if (!(std::isfinite(stretch) && stretch > 0.0)) stretch = 1.0;
}

}  // namespace dravelin::model
