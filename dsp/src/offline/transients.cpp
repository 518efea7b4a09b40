/*
 * Finds where sudden sounds begin and answers their sample positions in rising order.
 * onset_function turns overlapping frames into a flux curve, the rise in log band level since the
 * frame before, along with each frame's power. detail::detect_transients picks peaks that stand
 * above their surroundings, has Placer turn each peak's frame into a sample position from the raw
 * signal, and drops those without a rise in energy. The sizes from transient_sizes govern all
 * these steps and follow the sample rate.
 */
#include "dsp/offline/transients.hpp"

#include "dsp/blocks.hpp"
#include "dsp/fft.hpp"
#include "transients_detail.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace dravelin::dsp::offline {

namespace {

constexpr float kBandStep = 1.0293022f;  // 2^(1/24): quarter tones
constexpr float kLowestBandHz = 30.0f;

// One triangular band: (bin, weight) pairs whose weights sum to 1.
struct Band {
  std::vector<std::pair<std::size_t, float>> taps;
};

std::vector<Band> filterbank(float rate, std::size_t fft_size, float max_hz) {
  std::vector<std::size_t> edges;
  const float bin_hz = rate / float(fft_size);
  for (float f = kLowestBandHz; f <= max_hz; f *= kBandStep) {
    // Low quarter-tone steps can be narrower than a bin, so edges that round to the same bin are
    // kept once. With 1024 points at 48000 a bin is 46.875 Hz wide, and both 30 and 60 Hz land on
    // bin 1.
    const auto bin = std::size_t(std::round(f / bin_hz));
    if (edges.empty() || bin > edges.back()) edges.push_back(bin);
  }
  std::vector<Band> bands;
  for (std::size_t i = 0; i + 2 < edges.size(); ++i) {
    const std::size_t lo = edges[i], mid = edges[i + 1], hi = edges[i + 2];
    const float rise = mid > lo ? float(mid - lo) : 1.0f;
    const float fall = hi > mid ? float(hi - mid) : 1.0f;
    Band band;
    float sum = 0.0f;
    // Edges 100, 103 and 106 give 1/3, 2/3, 1, 2/3, 1/3 on bins 101 to 105; the sum is 3, so the
    // middle tap ends at 1/3.
    for (std::size_t k = lo; k <= hi; ++k) {
      const float w = k <= mid ? float(k - lo) / rise : float(hi - k) / fall;
      if (w == 0.0f) continue;
      band.taps.emplace_back(k, w);
      sum += w;
    }
    if (!(sum > 0.0f)) continue;
    for (auto& tap : band.taps) tap.second /= sum;
    bands.push_back(std::move(band));
  }
  return bands;
}

// The analysed channels, read with non-finite samples and samples past a
// channel's end as 0.
struct Signal {
  std::span<const std::vector<float>> channels;
  float at(std::size_t c, std::int64_t i) const noexcept {
    const auto& ch = channels[c];
    return i >= 0 && std::size_t(i) < ch.size() ? finite_or_zero(ch[std::size_t(i)]) : 0.0f;
  }
};

// The onset function D and the frame power E of every frame.
struct OnsetFunction {
  std::vector<float> flux;
  std::vector<float> power;
};

// The transform must be usable and of the analysis size: its buffers are
// written and read N points at a time.
std::expected<OnsetFunction, std::string> onset_function(const Signal& sig, const TransientSizes& sz,
                                                         std::size_t frames, float rate, detail::FftMaker make_fft) {
  const std::size_t n = sz.fft_size, half = n / 2;
  ForwardFft fft = make_fft(n);
  if (!fft.valid() || fft.size() != n || fft.input().size() != n || fft.output().size() != n)
    return std::unexpected(fmt::format("transient detection: no Fourier transform of {} points could be planned", n));
  const std::vector<Band> bands = filterbank(rate, n, sz.max_band_hz);
  std::vector<float> window(n);
  for (std::size_t k = 0; k < n; ++k)
    window[k] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(k) / double(n)));
  std::vector<float> spectrum(half + 1), magnitude(half + 1);
  std::vector<float> band(bands.size()), previous(bands.size());
  // With an unscaled transform, a sine of amplitude 1 centred on a bin peaks at n / 4 under this
  // window, so the scale takes it to 10000 and its log level to about 4.
  const float scale = 10000.0f / (0.25f * float(n));
  const float count = float(sig.channels.size());

  OnsetFunction out{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t m = 0; m < frames; ++m) {
    const std::size_t start = m * sz.hop;
    std::fill(spectrum.begin(), spectrum.end(), 0.0f);
    for (std::size_t c = 0; c < sig.channels.size(); ++c) {
      auto in = fft.input();
      const auto& ch = sig.channels[c];
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = start + k;
        const float x = i < ch.size() ? finite_or_zero(ch[i]) : 0.0f;
        in[k] = {x * window[k], 0.0f};
      }
      fft.forward();
      const auto spec = fft.output();
      // Powers are added rather than samples, so channels of opposite sign cannot cancel.
      for (std::size_t k = 0; k <= half; ++k) spectrum[k] += std::norm(spec[k]);
    }
    float power = 0.0f;
    for (std::size_t k = 0; k <= half; ++k) {
      spectrum[k] /= count;
      power += spectrum[k];
      magnitude[k] = std::sqrt(spectrum[k]);
    }
    out.power[m] = power;
    for (std::size_t j = 0; j < bands.size(); ++j) {
      float sum = 0.0f;
      for (const auto& [bin, w] : bands[j].taps) sum += w * (bin <= half ? magnitude[bin] : 0.0f);
      band[j] = std::log10(1.0f + scale * sum);
    }
    float flux = 0.0f;
    for (std::size_t j = 0; j < bands.size(); ++j) {
      // The floor is the highest previous level among the band and its neighbours, so a tone
      // drifting into the next band does not count as new: after levels 1.0, 2.0 and 0.5, a third
      // band now at 1.8 adds nothing. Frame 0 has floor 0, so a loud start shows up as flux.
      float floor = 0.0f;
      if (m > 0) {
        floor = std::max(floor, previous[j]);
        if (j > 0) floor = std::max(floor, previous[j - 1]);
        if (j + 1 < bands.size()) floor = std::max(floor, previous[j + 1]);
      }
      flux += std::max(0.0f, band[j] - floor);
    }
    out.flux[m] = flux;
    std::swap(band, previous);
  }
  return out;
}

// Places one onset to the sample, from the energy of the first difference
// around the frame start.
class Placer {
 public:
  // Both arguments are kept by reference and must outlive the Placer.
  Placer(const Signal& sig, const TransientSizes& sz) : sig_(sig), sz_(sz) {}

  struct Placement {
    std::uint64_t position = 0;
    double log_ratio = 0.0;  // ln r at the position the search chose
  };

  Placement place(std::size_t frame_start) {
    const auto t0 = std::int64_t(frame_start);
    const auto span = std::int64_t(sz_.fft_size + sz_.fft_size / 2);  // 1.5 N
    const auto s6 = std::int64_t(sz_.before), s3 = std::int64_t(sz_.after), s05 = std::int64_t(sz_.rise);
    r0_ = std::max<std::int64_t>(0, t0 - s6);
    const std::int64_t r1 = t0 + span + s3;
    // Running sums turn each window mean into one subtraction, whatever the window's length.
    sums_.assign(std::size_t(r1 - r0_) + 1, 0.0);
    for (std::int64_t i = r0_; i < r1; ++i) {
      double e = 0.0;
      for (std::size_t c = 0; c < sig_.channels.size(); ++c) {
        const double d = double(sig_.at(c, i)) - double(sig_.at(c, i - 1));
        e += d * d;
      }
      sums_[std::size_t(i - r0_) + 1] = sums_[std::size_t(i - r0_)] + e;
    }
    std::int64_t best = t0;
    double best_log = -std::numeric_limits<double>::infinity();
    for (std::int64_t t = t0; t < t0 + span; ++t) {
      const double l = std::log((mean(t, t + s3) + 1e-12) / (mean(t - s6, t) + 1e-12));
      // Equal ratios go to the latest position. If silence steps to a constant at sample 500, all
      // starts whose window reaches 500 with only silence before them score alike, and the latest
      // of them is 500 itself.
      if (l >= best_log) {
        best_log = l;
        best = t;
      }
    }
    std::int64_t onset = best;
    if (best > 0) {
      // The threshold is the geometric mean of the levels on both sides: 0.01 before and 1.0 after
      // give 0.1. The first short window above it, at most s3 samples earlier, moves the onset
      // back towards the start of the rise; if none passes, best stands.
      const double threshold = std::sqrt(mean(best, best + s3) * mean(best - s6, best));
      for (std::int64_t q = std::max<std::int64_t>(0, best - s3); q < best; ++q)
        if (mean(q, q + s05) > threshold) {
          onset = q;
          break;
        }
    }
    return {std::uint64_t(onset), best_log};
  }

 private:
  // The mean of the difference energy over [a, b), the window cut at the
  // start of the range.
  double mean(std::int64_t a, std::int64_t b) const noexcept {
    a = std::max(a, r0_);
    // At position 0 the window before is empty; dividing its sum of 0 by 1 gives a mean of 0.
    const std::int64_t len = b - a;
    const double sum = sums_[std::size_t(b - r0_)] - sums_[std::size_t(a - r0_)];
    return sum / double(len > 0 ? len : 1);
  }

  const Signal& sig_;
  const TransientSizes& sz_;
  std::int64_t r0_ = 0;
  std::vector<double> sums_;
};

}  // namespace

TransientSizes transient_sizes(float sample_rate, float sensitivity) noexcept {
  const double rate = sanitize_rate(sample_rate);
  TransientSizes sz;
  std::size_t n = std::size_t(0.012 * rate);
  n = std::clamp<std::size_t>(n, 64, 8192);
  // At 48000 this rounds up to 1024 points, so the hop is 256 and the peak window 5 frames.
  sz.fft_size = std::bit_ceil(n);
  sz.hop = sz.fft_size / 4;
  sz.peak_window = std::max<std::size_t>(1, std::size_t(0.03 * rate) / sz.hop);
  sz.mean_before = std::max<std::size_t>(1, std::size_t(0.1 * rate) / sz.hop);
  // The added 1 counts the peak's own frame, which is why the upper end of the mean is y +
  // mean_after - 1.
  sz.mean_after = std::max<std::size_t>(1, std::size_t(0.07 * rate) / sz.hop) + 1;
  sz.before = std::max<std::size_t>(1, std::size_t(0.006 * rate));
  sz.after = std::max<std::size_t>(1, std::size_t(0.003 * rate));
  sz.rise = std::max<std::size_t>(1, std::size_t(0.0005 * rate));
  const float s = std::isnan(sensitivity) ? 0.5f : std::clamp(sensitivity, 0.0f, 1.0f);
  // Sensitivities 0, 0.5 and 1 give thresholds 10, 2.5 and 0.625.
  sz.delta = 2.5f * std::exp2((0.5f - s) * 4.0f);
  sz.max_band_hz = std::min(0.45f * float(rate), 20000.0f);
  return sz;
}

std::expected<std::vector<std::uint64_t>, std::string> detect_transients(std::span<const std::vector<float>> channels,
                                                                         float sample_rate, float sensitivity) {
  return detail::detect_transients(channels, sample_rate, sensitivity, [](std::size_t n) { return ForwardFft(n); });
}

namespace detail {

std::expected<std::vector<std::uint64_t>, std::string> detect_transients(std::span<const std::vector<float>> channels,
                                                                         float sample_rate, float sensitivity,
                                                                         FftMaker make_fft) {
  const Signal sig{channels.first(std::min(channels.size(), kMaxChannels))};
  const float rate = sanitize_rate(sample_rate);
  const TransientSizes sz = transient_sizes(rate, sensitivity);
  std::size_t length = 0;
  for (const auto& ch : sig.channels) length = std::max(length, ch.size());
  // Input shorter than one frame gives an empty answer, not an error; the test also keeps the
  // subtraction below from wrapping.
  if (sig.channels.empty() || length < sz.fft_size) return {};
  const std::size_t frames = (length - sz.fft_size) / sz.hop + 1;

  const auto analysed = onset_function(sig, sz, frames, rate, make_fft);
  if (!analysed) return std::unexpected(analysed.error());
  const OnsetFunction& d = *analysed;
  Placer placer(sig, sz);
  std::vector<std::uint64_t> onsets;
  std::optional<std::size_t> last;
  for (std::size_t y = 0; y < frames; ++y) {
    const float value = d.flux[y];
    if (!(value > 0.0f)) continue;
    const std::size_t lo = y >= sz.peak_window ? y - sz.peak_window : 0;
    const std::size_t hi = std::min(frames - 1, y + sz.peak_window);
    // Only a strictly larger neighbour rules a frame out, so two equal peaks both pass here, and
    // the spacing test further down separates them.
    if (std::any_of(d.flux.begin() + std::ptrdiff_t(lo), d.flux.begin() + std::ptrdiff_t(hi) + 1,
                    [value](float v) { return v > value; }))
      continue;
    const std::size_t mlo = y >= sz.mean_before ? y - sz.mean_before : 0;
    const std::size_t mhi = std::min(frames - 1, y + sz.mean_after - 1);
    double sum = 0.0;
    for (std::size_t k = mlo; k <= mhi; ++k) sum += d.flux[k];
    const float mean = float(sum / double(mhi - mlo + 1));
    if (!(value >= mean + sz.delta)) continue;
    // A peak rejected by the energy test below does not move last, so it cannot block the next
    // one.
    if (last && y - *last < sz.peak_window) continue;

    const Placer::Placement p = placer.place(y * sz.hop);
    // Frame 0 is compared with itself, so it needs a stronger frame 1, or a difference energy that
    // at least doubles at the chosen position.
    const float before = d.power[y >= 1 ? y - 1 : 0];
    const bool rises = d.power[y] > before || (y + 1 < frames && d.power[y + 1] > before);
    if (!rises && !(p.log_ratio >= std::numbers::ln2)) continue;
    // Search ranges of nearby frames overlap and can yield the same or an earlier position;
    // dropping it keeps the answer strictly increasing, while the frame still counts for spacing.
    if (onsets.empty() || p.position > onsets.back()) onsets.push_back(p.position);
    last = y;
  }
  return onsets;
}

}  // namespace detail

}  // namespace dravelin::dsp::offline
