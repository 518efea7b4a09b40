#pragma once
// Small pieces shared by the built-in processors: the sanitised sample rate,
// the channel limit and block length, one-pole smoothing of parameters,
// decibel conversions, flushing of tiny values, a power-of-two delay line
// with whole, linear and cubic reads, one second-order filter section, a
// DC blocker, the xorshift noise generator, envelope decay factors and the
// polynomial band-limited step. Everything here is allocation-free except
// DelayLine construction.

#include "dsp/biquad.hpp"
#include "dsp/processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace dravelin::dsp {

inline constexpr std::size_t kMaxChannels = 64;
inline constexpr float kDefaultRate = 48000.0f;
inline constexpr float kMaxRate = 1536000.0f;
// -144 dB stands for silence wherever levels are reported.
inline constexpr float kSilenceDb = -144.0f;

// A finite rate of at least 1000 is kept, capped at 1,536,000; any other
// rate becomes 48000.
constexpr float sanitize_rate(float rate) noexcept {
  if (!(rate >= 1000.0f) || rate == std::numeric_limits<float>::infinity()) return kDefaultRate;
  return rate > kMaxRate ? kMaxRate : rate;
}

constexpr std::size_t limit_channels(std::size_t channels) noexcept {
  return channels < kMaxChannels ? channels : kMaxChannels;
}

// The number of buffers `process` handles: min(buffers, prepared).
constexpr std::size_t handled_channels(ChannelBuffers buffers, std::size_t prepared) noexcept {
  return buffers.size() < prepared ? buffers.size() : prepared;
}

// min(frames, the shortest of the first `handled` buffers); `frames` when
// none is handled.
inline std::size_t block_length(ChannelBuffers buffers, std::size_t handled, std::size_t frames) noexcept {
  std::size_t n = frames;
  for (std::size_t c = 0; c < handled && c < buffers.size(); ++c) n = std::min(n, buffers[c].size());
  return n;
}

// One-pole coefficient for a time constant of `seconds`:
// exp(-1 / (T x rate)), or 0 (no smoothing) when T x rate is not finite or
// below 0.001.
inline float smoothing_coeff(double seconds, float sample_rate) noexcept {
  const double t = seconds * double(sample_rate);
  if (!std::isfinite(t) || t < 0.001) return 0.0f;
  return float(std::exp(-1.0 / t));
}
inline float smoothing_coeff_ms(double ms, float sample_rate) noexcept {
  return smoothing_coeff(ms / 1000.0, sample_rate);
}
// The same coefficient in double precision, for the envelopes of the
// dynamics processors: near 1 (long release times) a single-precision
// coefficient is off by up to half a percent of its distance from 1.
inline double envelope_coeff_ms(double ms, float sample_rate) noexcept {
  const double t = ms / 1000.0 * double(sample_rate);
  if (!std::isfinite(t) || t < 0.001) return 0.0;
  return std::exp(-1.0 / t);
}

// Factor by which an envelope falls 60 dB in `seconds`:
// exp(-ln 1000 / max(T x rate, 1)), 0.0009999999 when T x rate is not finite.
inline float decay_factor(double seconds, float sample_rate) noexcept {
  const double t = seconds * double(sample_rate);
  if (!std::isfinite(t)) return 0.0009999999f;
  return float(std::exp(-6.9077554 / std::max(t, 1.0)));
}

// True when |current - target| is within the snapping distance.
inline bool near_target(float current, float target) noexcept {
  return std::fabs(current - target) <= (std::fabs(target) + 1.0f) * 1e-6f;
}

// One step of a one-pole glide from `current` toward `target`:
// target + (current - target) x c, landing exactly on the target once within
// the snapping distance, and also when the step no longer moves the value
// (single-precision rounding can hold it a few units in the last place short
// of the target, 79.98 instead of 80), so every glide ends on its target.
inline float glide(float current, float target, float coeff) noexcept {
  if (current == target) return current;
  const float next = target + (current - target) * coeff;
  return (near_target(next, target) || next == current) ? target : next;
}

// An envelope step in double precision: target + (current - target) x c,
// landing exactly on the target once within the snapping distance. Every
// step moves the value (a single-precision step toward a target near 20 dB
// stops moving 0.05 dB short with a 1 s release), so no jump is needed.
inline double glide(double current, double target, double coeff) noexcept {
  if (current == target) return current;
  const double next = target + (current - target) * coeff;
  return std::fabs(next - target) <= (std::fabs(target) + 1.0) * 1e-6 ? target : next;
}

// A parameter value that glides toward its target.
struct SmoothedParam {
  float current = 0.0f;
  float target = 0.0f;
  float coeff = 0.0f;

  SmoothedParam() = default;
  constexpr SmoothedParam(float value, float c = 0.0f) noexcept : current(value), target(value), coeff(c) {}

  // Takes a new target when it is finite; a non-finite one keeps the old.
  void set_target(float value) noexcept {
    if (std::isfinite(value)) target = value;
  }
  void snap() noexcept { current = target; }
  bool moving() const noexcept { return !(current == target); }

  // One smoothing step (glide above): exactly the target once within
  // (|target| + 1) x 1e-6 or once a step no longer moves the value.
  float step() noexcept {
    current = glide(current, target, coeff);
    return current;
  }
  // n steps at once: current = target + (current - target) x c^n.
  float step_n(std::size_t n) noexcept;
};

// c^n by repeated squaring in single precision.
float powi(float c, std::size_t n) noexcept;

// 10^(min(dB, 200)/20); 0 for NaN and for levels at or below `floor_db`.
inline float db_to_gain(float db, float floor_db = kSilenceDb) noexcept {
  if (std::isnan(db) || db <= floor_db) return 0.0f;
  return float(std::pow(10.0, double(std::min(db, 200.0f)) / 20.0));
}

// The factor of a gain reduction of `r` dB: 0 when r >= 144 or NaN,
// otherwise 10^(min(-r, 200)/20).
inline float reduction_to_gain(float r) noexcept {
  if (std::isnan(r) || r >= 144.0f) return 0.0f;
  return float(std::pow(10.0, double(std::min(-r, 200.0f)) / 20.0));
}

// 20 log10 |x| limited below at -144; NaN gives -144; an infinite magnitude
// gives the largest finite float.
inline float level_db(float x) noexcept {
  if (std::isnan(x)) return kSilenceDb;
  const float m = std::fabs(x);
  if (std::isinf(m)) return std::numeric_limits<float>::max();
  if (m == 0.0f) return kSilenceDb;
  return std::max(float(20.0 * std::log10(double(m))), kSilenceDb);
}

// A value written into recursive state: 0 when not finite or at most 1e-25
// in magnitude.
inline float flush(float x) noexcept { return (std::isfinite(x) && std::fabs(x) > 1e-25f) ? x : 0.0f; }
inline double flush(double x) noexcept { return (std::isfinite(x) && std::fabs(x) > 1e-25) ? x : 0.0; }
// An input sample: non-finite reads as 0.
inline float finite_or_zero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

// The smallest power of two at least min(n + margin, 2^26); the addition
// saturates.
std::size_t delay_capacity(std::size_t n, std::size_t margin = 4) noexcept;

// A ring of past samples whose length is a power of two.
class DelayLine {
 public:
  static constexpr std::size_t kMaxCapacity = std::size_t{1} << 26;

  // An empty line; only lines made by the other constructor may be used.
  DelayLine() = default;
  // Room to look back `n` samples plus `margin` (4 for most users, 6 for the
  // maximizer, 12 for the pitch shifter). Allocates; call in `prepare`.
  explicit DelayLine(std::size_t n, std::size_t margin = 4);

  std::size_t capacity() const noexcept { return buf_.size(); }
  std::size_t mask() const noexcept { return mask_; }
  std::size_t write_index() const noexcept { return w_; }

  void write(float x) noexcept {
    buf_[w_] = x;
    w_ = (w_ + 1) & mask_;
  }
  // The n samples of `x` in turn, as n single writes leave the line.
  void write(const float* x, std::size_t n) noexcept;
  // After the write of the current sample: delay 0 is the sample just written.
  float read(std::size_t delay) const noexcept { return buf_[(w_ - 1 - delay) & mask_]; }
  // Linear read at position p, limited to [1, capacity - 3] (non-finite reads
  // as 1); position 1 is the sample just written, so p lies p - 1 samples in
  // the past.
  float read_frac(float p) const noexcept;
  // Catmull-Rom read at a fractional delay d (0 = the sample just written)
  // over the whole-sample reads d-1 .. d+2; callers keep d within the
  // capacity (a non-finite or negative d reads as 0).
  float read_cubic(float d) const noexcept;
  // Zero-fills the buffer; the write index stays.
  void clear() noexcept { std::fill(buf_.begin(), buf_.end(), 0.0f); }

 private:
  std::vector<float> buf_;
  std::size_t mask_ = 0;
  std::size_t w_ = 0;
};

// Replaces `lines` with min(channels, 64) delay lines of the same length.
void make_delay_lines(std::vector<DelayLine>& lines, std::size_t channels, std::size_t n, std::size_t margin = 4);

// One second-order section with its two memories, run in transposed direct
// form II. A non-finite output becomes 0 and clears both memories; new
// memories are flushed. Pass-through is the default.
struct FilterSection {
  BiquadCoeffs c;
  float z1 = 0.0f;
  float z2 = 0.0f;

  // New coefficients; the memories are kept.
  void set(const BiquadCoeffs& coeffs) noexcept { c = coeffs; }
  void clear() noexcept { z1 = z2 = 0.0f; }
  // True when running the section would return its input unchanged.
  bool transparent() const noexcept { return z1 == 0.0f && z2 == 0.0f && c.is_identity(); }

  float run(float x) noexcept {
    float y = c.b0 * x + z1;
    if (!std::isfinite(y)) {
      z1 = z2 = 0.0f;
      return 0.0f;
    }
    const float n1 = c.b1 * x - c.a1 * y + z2;
    const float n2 = c.b2 * x - c.a2 * y;
    z1 = flush(n1);
    z2 = flush(n2);
    return y;
  }
};

// First-order DC blocker: y = c y1 + (x - x1), with y flushed.
struct DcBlocker {
  float c = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;

  // The coefficient of a 10 Hz high-pass at the rate: exp(-2 pi 10 / rate).
  static float coeff_10hz(float sample_rate) noexcept { return float(std::exp(-62.831856 / double(sample_rate))); }
  void clear() noexcept { x1 = y1 = 0.0f; }
  float run(float x) noexcept {
    const float y = flush(c * y1 + (x - x1));
    x1 = x;
    y1 = y;
    return y;
  }
};

// The 32-bit xorshift generator (shifts 13, 17, 5) shared by the noise
// sources of the built-ins.
struct Xorshift32 {
  std::uint32_t state = 1;

  std::uint32_t next() noexcept {
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
  }
  // One step, then a uniform value in [-1, 1): (x >> 8) x 2^-23 - 1.
  float uniform() noexcept { return float(next() >> 8) * (1.0f / 8388608.0f) - 1.0f; }
};

// Polynomial band-limited step correction at phase t for increment dt:
// 2u - u^2 - 1 with u = t/dt for t < dt; u^2 + 2u + 1 with u = (t - 1)/dt for
// t > 1 - dt; 0 otherwise (and 0 when dt is 0).
inline float poly_blep(float t, float dt) noexcept {
  if (!(dt > 0.0f)) return 0.0f;
  if (t < dt) {
    const float u = t / dt;
    return 2.0f * u - u * u - 1.0f;
  }
  if (t > 1.0f - dt) {
    const float u = (t - 1.0f) / dt;
    return u * u + 2.0f * u + 1.0f;
  }
  return 0.0f;
}

// Round half away from zero to a whole number in float.
inline float round_half_away(float x) noexcept { return std::round(x); }

}  // namespace dravelin::dsp
