/*
 * Changes the length of audio by overlap-add: Hann-windowed segments are laid half a segment apart
 * in the output, each read from near its time-scaled input position, at the spot that best
 * continues the segment before. The search runs on a mono mix, so one position serves all channels
 * and they stay aligned. time_stretch settles the ratio and checks the output size before calling
 * stretch, which does neither itself. pitch_shift uses the same stretch, then resamples the result
 * to undo the change in duration.
 */
#include "dsp/offline/stretch.hpp"

#include "common/arith.hpp"
#include "dsp/blocks.hpp"
#include "dsp/offline/resample.hpp"
#include "offline/simd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace dravelin::dsp::offline {

namespace {

double sanitize_ratio(double ratio) noexcept {
  if (!std::isfinite(ratio)) return 1.0;
  return std::clamp(ratio, 0.1, 10.0);
}

std::uint64_t stretched_length(std::size_t length, double ratio) noexcept {
  return f64_to_u64(round_half_away(double(length) * ratio));
}

// The mean of all channels, split into its even and its odd samples, so
// that every second sample of a run starting anywhere is contiguous. Both
// halves carry zeros past the end of the signal.
class Guide {
 public:
  // The padding must cover the furthest read past length, since every_second_from hands out a raw
  // pointer with no bounds check. A channel that has ended still counts in the divisor, so the
  // others keep their level in the mix.
  Guide(std::span<const std::vector<float>> channels, std::size_t length, std::size_t padding) {
    const std::size_t half = (length + padding) / 2 + 1;
    even_.assign(half, 0.0f);
    odd_.assign(half, 0.0f);
    const float count = float(channels.size());
    for (std::size_t l = 0; l < length; ++l) {
      float sum = 0.0f;
      for (const auto& ch : channels)
        if (l < ch.size()) sum += ch[l];
      (l & 1 ? odd_ : even_)[l / 2] = sum / count;
    }
  }
  // g(p), g(p + 2), g(p + 4), ...
  const float* every_second_from(std::size_t p) const noexcept { return (p & 1 ? odd_ : even_).data() + p / 2; }

 private:
  std::vector<float> even_;
  std::vector<float> odd_;
};

Channels padded_copies(std::span<const std::vector<float>> channels, std::size_t length) {
  Channels out;
  out.reserve(channels.size());
  for (const auto& ch : channels) {
    out.emplace_back(ch.begin(), ch.begin() + std::ptrdiff_t(std::min(ch.size(), length)));
    out.back().resize(length, 0.0f);
  }
  return out;
}

Channels stretch(std::span<const std::vector<float>> channels, double ratio, float sample_rate,
                 std::size_t out_length) {
  const std::size_t length = longest(channels);
  if (std::fabs(ratio - 1.0) < 1e-9) return padded_copies(channels, out_length);

  const StretchSizes sz = stretch_sizes(sample_rate);
  const std::size_t n = sz.segment, h = sz.hop, radius = sz.radius;
  std::vector<float> window(n);
  // Since n is even, this window and its copy shifted by n / 2 add up to 1, which suits the hop of
  // half a segment.
  for (std::size_t k = 0; k < n; ++k)
    window[k] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(k) / double(n)));

  // Candidates reach P + radius + h with P at most the input length; the
  // template reaches one hop further.
  const Guide guide(channels, length, radius + 2 * h + 8);
  const std::size_t pairs = (h + 1) / 2;  // y = 0, 2, 4 ... below h
  // Dividing by the candidate's norm keeps loud passages from winning by level alone. The
  // template's norm is the same for every candidate and can be left out; 1e-9 gives a silent
  // candidate 0 instead of 0 / 0.
  auto score = [&](const float* templ, std::size_t c) {
    float tc = 0.0f, cc = 0.0f;
    detail::dot_and_energy(templ, guide.every_second_from(c), pairs, tc, cc);
    return tc / std::sqrt(1e-9f + cc);
  };

  // The extra n samples let the last segment be written whole; the resize at the end cuts them
  // off.
  Channels out(channels.size(), std::vector<float>(out_length + n, 0.0f));
  std::vector<float> weight(out_length + n, 0.0f);
  const auto r = std::int64_t(radius);
  std::size_t prev = 0;
  for (std::size_t u = 0; u < out_length; u += h) {
    std::size_t s = 0;
    if (u > 0) {
      const std::int64_t p = round_i64(double(u) / ratio);
      // The template is the input that followed the previous segment's first half, which the new
      // segment will overlap. With h = 960, radius 480 and ratio 2, u = 960 gives p = 480 and
      // candidates 0 to 960, so after a segment read from 0 the exact continuation at 960 is in
      // reach.
      const float* templ = guide.every_second_from(prev + h);
      const std::int64_t start = std::max<std::int64_t>(0, p - r);
      std::int64_t best = std::max<std::int64_t>(0, p);
      float best_score = -std::numeric_limits<float>::infinity();
      for (std::int64_t c = start; c <= p + r; c += 4)
        if (const float v = score(templ, std::size_t(c)); v > best_score) {
          best_score = v;
          best = c;
        }
      // The bounds are fixed around the coarse winner before best can move; 3 on each side fills
      // the gaps left by steps of 4.
      const std::int64_t lo = std::max({p - r, best - 3, start}), hi = std::min(p + r, best + 3);
      const std::int64_t coarse_best = best;
      for (std::int64_t c = lo; c <= hi; ++c) {
        if (c == coarse_best) continue;  // already scored
        if (const float v = score(templ, std::size_t(c)); v > best_score) {
          best_score = v;
          best = c;
        }
      }
      s = std::size_t(best);
    }
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const auto& in = channels[c];
      if (s >= in.size()) continue;
      const std::size_t count = std::min(n, in.size() - s);
      float* dst = out[c].data() + u;
      const float* src = in.data() + s;
      for (std::size_t k = 0; k < count; ++k) dst[k] += src[k] * window[k];
    }
    // The weight grows even where a channel has ended, so that channel simply falls silent.
    for (std::size_t k = 0; k < n; ++k) weight[u + k] += window[k];
    prev = s;
  }
  for (auto& ch : out) {
    // The window starts at 0, so sample 0 has weight 0 and the guard avoids 0 / 0. Elsewhere in
    // the first hop the division undoes the fade-in of the single window there.
    for (std::size_t i = 0; i < out_length; ++i)
      if (weight[i] > 0.001f) ch[i] /= weight[i];
    ch.resize(out_length);
  }
  return out;
}

}  // namespace

StretchSizes stretch_sizes(float sample_rate) noexcept {
  const float rate = sanitize_rate(sample_rate);
  const auto segment = std::clamp<std::size_t>(std::size_t(0.04 * double(rate)) & ~std::size_t{1}, 64, 8192);
  const auto radius = std::clamp<std::size_t>(std::size_t(0.01 * double(rate)), 8, 2048);
  return {segment, segment / 2, radius};
}

std::expected<Channels, std::string> time_stretch(std::span<const std::vector<float>> channels, double ratio,
                                                  float sample_rate) {
  ratio = sanitize_ratio(ratio);
  const std::uint64_t out_length = stretched_length(longest(channels), ratio);
  if (auto fits = check_size("time stretch", channels.size(), out_length); !fits)
    return std::unexpected(std::move(fits.error()));
  if (channels.empty()) return Channels{};
  if (longest(channels) == 0) return Channels(channels.size());
  return stretch(channels, ratio, sample_rate, std::size_t(out_length));
}

std::expected<Channels, std::string> pitch_shift(std::span<const std::vector<float>> channels, float semitones,
                                                 float sample_rate) {
  const float shift = std::isnan(semitones) ? 0.0f : std::clamp(semitones, -48.0f, 48.0f);
  if (std::fabs(shift) < 1e-4f) return Channels(channels.begin(), channels.end());
  const double factor = std::pow(2.0, double(shift) / 12.0);
  const bool one_pass = factor >= 0.1 && factor <= 10.0;
  // At 48 semitones the factor is 16, too large for one pass, so it becomes two passes of 4.
  const double pass_ratio = one_pass ? factor : std::sqrt(factor);

  const std::size_t in_length = longest(channels);
  // Both pass lengths are known before any work, so a shift that cannot be
  // held is refused before anything is allocated.
  const std::uint64_t first_length = stretched_length(in_length, pass_ratio);
  const std::uint64_t final_length =
      one_pass ? first_length : stretched_length(std::size_t(std::min(first_length, kMaxFrames + 1)), pass_ratio);
  if (auto fits = check_size("pitch shift", channels.size(), std::max(first_length, final_length)); !fits)
    return std::unexpected(std::move(fits.error()));
  // One sample at factor 0.25 rounds to length 0; such input is returned unshifted.
  if (in_length == 0 || final_length == 0) return Channels(channels.begin(), channels.end());

  Channels stretched = stretch(channels, pass_ratio, sample_rate, std::size_t(first_length));
  if (!one_pass) stretched = stretch(stretched, pass_ratio, sample_rate, std::size_t(final_length));
  const std::size_t stretched_len = longest(stretched);
  if (stretched_len == 0) return Channels(channels.begin(), channels.end());

  auto out = change_rate(stretched, in_length, double(in_length) / double(stretched_len));
  if (!out) return out;
  // Stretching brings every channel to one length; this cuts shorter ones back to at most their
  // own.
  for (std::size_t c = 0; c < out->size(); ++c) (*out)[c].resize(std::min((*out)[c].size(), channels[c].size()));
  return out;
}

}  // namespace dravelin::dsp::offline
