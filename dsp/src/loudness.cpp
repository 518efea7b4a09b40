#include "dsp/loudness.hpp"

#include "common/arith.hpp"
#include "dsp/blocks.hpp"
#include "dsp/fast_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace dravelin::dsp {

namespace {

using model::Speaker;

// BS.1770 weights by speaker position: the LFE is left out, ear-level
// speakers from 60 to 120 degrees off the front count +1.5 dB, all others 1.
float speaker_weight(Speaker s) noexcept {
  switch (s) {
    case Speaker::LFE: return 0.0f;
    case Speaker::Ls:  // +-110 degrees
    case Speaker::Rs:
    case Speaker::Lss:  // +-90
    case Speaker::Rss:
    case Speaker::Lw:  // +-60
    case Speaker::Rw: return 1.41f;
    default: return 1.0f;
  }
}

// The result of one second-order section in transposed direct form II; a
// non-finite output (the filter overflowed: its input is always finite)
// clears the state, reads as 0 and sets `overflow`.
inline float section(float b0, float b1, float b2, float a1, float a2, float x, float& s1, float& s2,
                     bool& overflow) noexcept {
  const float y = b0 * x + s1;
  if (!std::isfinite(y)) {
    s1 = s2 = 0.0f;
    overflow = true;
    return 0.0f;
  }
  const float n1 = b1 * x - a1 * y + s2;
  const float n2 = b2 * x - a2 * y;
  s1 = flush(n1);
  s2 = flush(n2);
  return y;
}

float to_lufs(double power) noexcept { return float(10.0 * std::log10(power) - 0.691); }

}  // namespace

LoudnessMeter::LoudnessMeter(std::size_t channels, float sample_rate, const model::ChannelFormat& layout)
    : rate_(sanitize_rate(sample_rate)),
      channels_(std::clamp<std::size_t>(channels, 1, kMaxChannels)),
      bin_count_(kHistogramBins, 0),
      bin_power_(kHistogramBins, 0.0) {
  const auto speakers = layout.speaker_order();
  for (std::size_t c = 0; c < channels_.size() && c < speakers.size(); ++c)
    channels_[c].weight = speaker_weight(speakers[c]);

  step_ = std::max<std::size_t>(1, std::size_t(round_half_away(0.1 * double(rate_))));

  const double rate = rate_;
  {
    const double f = std::min(1681.974450955533, 0.49 * rate);
    const double q = 0.7071752369554196;
    const double vh = 1.5848647011308556;
    const double vb = 1.2587209302325617;
    const double k = std::tan(std::numbers::pi * f / rate);
    const double a0 = 1.0 + k / q + k * k;
    shelf_ = {float((vh + vb * k / q + k * k) / a0), float(2.0 * (k * k - vh) / a0),
              float((vh - vb * k / q + k * k) / a0), float(2.0 * (k * k - 1.0) / a0),
              float((1.0 - k / q + k * k) / a0)};
  }
  {
    const double f = std::min(38.13547087602444, 0.49 * rate);
    const double q = 0.5003270373238773;
    const double k = std::tan(std::numbers::pi * f / rate);
    const double d = 1.0 + k / q + k * k;
    high_pass_ = {1.0f, -2.0f, 1.0f, float(2.0 * (k * k - 1.0) / d), float((1.0 - k / q + k * k) / d)};
  }

  // 48-tap Blackman-windowed sinc for 4x oversampling, split into phases,
  // each normalised to unit gain at DC.
  std::array<float, kTaps * kPhases> h{};
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double t = (double(i) - 23.5) * 0.25;
    const double s = std::fabs(t) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / 47.0) +
                     0.08 * std::cos(4.0 * std::numbers::pi * double(i) / 47.0);
    h[i] = float(w * s);
  }
  for (std::size_t p = 0; p < kPhases; ++p) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < kTaps; ++k) {
      phases_[p][k] = h[4 * k + p];
      sum += phases_[p][k];
    }
    if (std::fabs(sum) > 1e-6f)
      for (float& tap : phases_[p]) tap /= sum;
  }
  for (std::size_t k = 0; k < kTaps; ++k) taps_[k] = Four{phases_[0][k], phases_[1][k], phases_[2][k], phases_[3][k]};
}

// The true-peak candidate of a channel's next input: the sample's magnitude
// or the largest of its four interpolated values.
float LoudnessMeter::peak_candidate(Channel& ch, float x) const noexcept {
  // The history, newest first, is ring[head .. head + kTaps): each sample
  // goes in twice, kTaps apart, so the window never wraps.
  ch.head = ch.head == 0 ? kTaps - 1 : ch.head - 1;
  ch.ring[ch.head] = x;
  ch.ring[ch.head + kTaps] = x;
  const float* history = ch.ring.data() + ch.head;
  // The four phases side by side, each summed tap after tap.
  Four v = splat4(0.0f);
  for (std::size_t k = 0; k < kTaps; ++k) v = v + taps_[k] * splat4(history[k]);
  const Four magnitude = Four(FourBits(v) & 0x7FFFFFFF);
  // A NaN never wins.
  return std::max({std::fabs(x), magnitude[0], magnitude[1], magnitude[2], magnitude[3]});
}

void LoudnessMeter::run(Channel& ch, const float* in, std::size_t n) noexcept {
  const Section& a = shelf_;
  const Section& b = high_pass_;
  float peak = true_peak_;
  double sum = 0.0;
  bool overflow = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = finite_or_zero(in[i]);
    const float y = section(a.b0, a.b1, a.b2, a.a1, a.a2, x, ch.s1, ch.s2, overflow);
    const float z = section(b.b0, b.b1, b.b2, b.a1, b.a2, y, ch.h1, ch.h2, overflow);
    sum += double(z) * double(z);
    const float candidate = peak_candidate(ch, x);
    if (candidate > peak) peak = candidate;
  }
  ch.sum += sum;
  true_peak_ = peak;
  overflowed_ = overflowed_ || overflow;
}

namespace {

// Two channels' sections side by side (lanes 0 and 1), each lane as
// `section` gives it: a non-finite output clears the lane's states, reads as
// 0 and sets `overflow`.
inline Four section2(const Four& b0, const Four& b1, const Four& b2, const Four& a1, const Four& a2, Four x, Four& s1,
                     Four& s2, bool& overflow) noexcept {
  const Four y = b0 * x + s1;
  const FourBits finite = Four(FourBits(y) & 0x7FFFFFFF) <= splat4(std::numeric_limits<float>::max());
  // Where y is not finite both new states are not either: flushing clears them.
  s1 = flush4(b1 * x - a1 * y + s2);
  s2 = flush4(b2 * x - a2 * y);
  overflow = overflow || any4(~finite & FourBits{-1, -1, 0, 0});
  return Four(FourBits(y) & finite);
}

}  // namespace

void LoudnessMeter::run_pair(Channel& c0, Channel& c1, const float* in0, const float* in1, std::size_t n) noexcept {
  const Section& a = shelf_;
  const Section& b = high_pass_;
  const Four ab0 = splat4(a.b0), ab1 = splat4(a.b1), ab2 = splat4(a.b2), aa1 = splat4(a.a1), aa2 = splat4(a.a2);
  const Four bb0 = splat4(b.b0), bb1 = splat4(b.b1), bb2 = splat4(b.b2), ba1 = splat4(b.a1), ba2 = splat4(b.a2);
  Four s1 = {c0.s1, c1.s1, 0.0f, 0.0f}, s2 = {c0.s2, c1.s2, 0.0f, 0.0f};
  Four h1 = {c0.h1, c1.h1, 0.0f, 0.0f}, h2 = {c0.h2, c1.h2, 0.0f, 0.0f};
  float peak = true_peak_;
  double sum0 = 0.0, sum1 = 0.0;
  bool overflow = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float x0 = finite_or_zero(in0[i]), x1 = finite_or_zero(in1[i]);
    const Four y = section2(ab0, ab1, ab2, aa1, aa2, Four{x0, x1, 0.0f, 0.0f}, s1, s2, overflow);
    const Four z = section2(bb0, bb1, bb2, ba1, ba2, y, h1, h2, overflow);
    sum0 += double(z[0]) * double(z[0]);
    sum1 += double(z[1]) * double(z[1]);
    const float candidate0 = peak_candidate(c0, x0);
    if (candidate0 > peak) peak = candidate0;
    const float candidate1 = peak_candidate(c1, x1);
    if (candidate1 > peak) peak = candidate1;
  }
  c0.s1 = s1[0], c1.s1 = s1[1], c0.s2 = s2[0], c1.s2 = s2[1];
  c0.h1 = h1[0], c1.h1 = h1[1], c0.h2 = h2[0], c1.h2 = h2[1];
  c0.sum += sum0;
  c1.sum += sum1;
  true_peak_ = peak;
  overflowed_ = overflowed_ || overflow;
}

void LoudnessMeter::close_block() noexcept {
  double power = 0.0;
  for (Channel& ch : channels_) {
    power += double(ch.weight) * ch.sum / double(step_);
    ch.sum = 0.0;
  }
  counter_ = 0;
  recent_[blocks_ % kShortTermBlocks] = power;
  ++blocks_;
  if (blocks_ < 4) return;
  double sum = 0.0;
  for (std::uint64_t k = 1; k <= 4; ++k) sum += recent_[(blocks_ - k) % kShortTermBlocks];
  const double momentary = sum / 4.0;
  if (momentary <= 1e-20) return;
  const float lufs = to_lufs(momentary);
  if (!(lufs > -70.0f)) return;
  const auto bin = std::min<std::size_t>(std::size_t((lufs + 70.0f) / 0.05f), kHistogramBins - 1);
  ++bin_count_[bin];
  bin_power_[bin] += momentary;
}

template <class Channels>
void LoudnessMeter::push_impl(const Channels& channels, std::size_t frames) noexcept {
  const std::size_t used = std::min(channels.size(), channels_.size());
  if (used == 0) return;
  std::size_t n = frames;
  for (std::size_t c = 0; c < used; ++c) n = std::min<std::size_t>(n, channels[c].size());
  for (std::size_t done = 0; done < n;) {
    const std::size_t chunk = std::min(n - done, step_ - counter_);
    std::size_t c = 0;
    for (; c + 2 <= used; c += 2)
      run_pair(channels_[c], channels_[c + 1], channels[c].data() + done, channels[c + 1].data() + done, chunk);
    for (; c < used; ++c) run(channels_[c], channels[c].data() + done, chunk);
    done += chunk;
    counter_ += chunk;
    if (counter_ == step_) close_block();
  }
}

void LoudnessMeter::push(std::span<const std::vector<float>> channels, std::size_t frames) noexcept {
  push_impl(channels, frames);
}

void LoudnessMeter::push(std::span<const std::span<const float>> channels, std::size_t frames) noexcept {
  push_impl(channels, frames);
}

float LoudnessMeter::integrated() const noexcept {
  if (overflowed_) return std::numeric_limits<float>::quiet_NaN();
  std::uint64_t count = 0;
  double energy = 0.0;
  for (std::size_t j = 0; j < kHistogramBins; ++j) {
    count += bin_count_[j];
    energy += bin_power_[j];
  }
  if (count == 0) return kSilenceDb;
  const double mean = energy / double(count);
  const float gate = mean <= 1e-20 ? -154.0f : to_lufs(mean) - 10.0f;
  std::uint64_t kept = 0;
  double kept_energy = 0.0;
  for (std::size_t j = 0; j < kHistogramBins; ++j) {
    const float centre = (float(j) + 0.5f) * 0.05f - 70.0f;
    // The last bin also holds every louder block: its centre says nothing
    // of them, its own mean loudness does (a +30 LUFS signal gates at +20,
    // above every centre).
    const bool open_top =
        j == kHistogramBins - 1 && bin_count_[j] > 0 && to_lufs(bin_power_[j] / double(bin_count_[j])) > gate;
    if (!(centre > gate) && !open_top) continue;
    kept += bin_count_[j];
    kept_energy += bin_power_[j];
  }
  if (kept == 0 || kept_energy / double(kept) <= 1e-20) return kSilenceDb;
  return to_lufs(kept_energy / double(kept));
}

float LoudnessMeter::short_term() const noexcept {
  if (blocks_ < kShortTermBlocks) return kSilenceDb;
  double sum = 0.0;
  for (double p : recent_) sum += p;
  const double mean = sum / double(kShortTermBlocks);
  return mean <= 1e-20 ? kSilenceDb : to_lufs(mean);
}

}  // namespace dravelin::dsp
