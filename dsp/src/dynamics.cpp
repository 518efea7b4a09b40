#include "dsp/dynamics.hpp"
#include "dsp/fast_math.hpp"
#include "dsp/four.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dravelin::dsp {

namespace {

// Relative margin that keeps the linear shortcuts strictly inside the region
// where the exact computation gives no reduction.
constexpr float kShortcutMargin = 1e-4f;

float linear_of_db(float db) noexcept { return float(std::pow(10.0, double(db) / 20.0)); }

}  // namespace

// ---------------------------------------------------------------------------
// Compressor

Compressor::Compressor() : BuiltinEffect(Builtin::Compressor) {
  derive();
  makeup_.snap();
  mix_.snap();
}

void Compressor::derive() noexcept {
  attack_coeff_ = envelope_coeff_ms(value(kAttack), rate_);
  release_coeff_ = envelope_coeff_ms(value(kRelease), rate_);
  makeup_.set_target(db_to_gain(value(kMakeup)));
  mix_.set_target(value(kMix) / 100.0f);

  const float ratio = value(kLimiter) >= 0.5f ? kLimiterRatio : std::max(value(kRatio), 1.0f);
  slope_ = 1.0f - 1.0f / ratio;
  const float knee = value(kKnee);
  const float quiet_db = knee > 0.001f ? value(kThreshold) - knee / 2.0f : value(kThreshold);
  quiet_below_ = linear_of_db(quiet_db) * (1.0f - kShortcutMargin);

  const BiquadCoeffs hp = design_biquad(FilterKind::HighPass, value(kScHpfFreq), kButterworthQ, 0.0f, rate_);
  for (auto& s : sidechain_) s.set(hp);

  double la = double(value(kLookahead)) / 1000.0 * double(rate_);
  if (!std::isfinite(la)) la = 0.0;
  la = std::round(std::max(la, 0.0));
  const std::size_t limit = lines_.empty() ? 0 : lines_.front().capacity() - 3;
  lookahead_ = std::min(std::size_t(la), limit);
}

void Compressor::param_changed(std::size_t) noexcept { derive(); }

void Compressor::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  const std::size_t count = limit_channels(channels);
  sidechain_.assign(count, FilterSection{});
  const double ten_ms = std::ceil(0.01 * double(rate_));
  const std::size_t length = std::isfinite(ten_ms) ? std::size_t(ten_ms) + 2 : 2;
  make_delay_lines(lines_, count, length, 4);
  const float c = smoothing_coeff_ms(20.0, rate_);
  makeup_.coeff = c;
  mix_.coeff = c;
  derive();
  reset();
}

void Compressor::reset() noexcept {
  for (auto& s : sidechain_) s.clear();
  for (auto& l : lines_) l.clear();
  envelope_ = 0.0;
  meter_ = 0.0f;
  makeup_.snap();
  mix_.snap();
}

float Compressor::static_reduction(float level) const noexcept {
  const float over = level - value(kThreshold);
  const float knee = value(kKnee);
  if (knee > 0.001f && knee >= 2.0f * std::fabs(over)) {
    const float t = over + knee / 2.0f;
    return slope_ * t * t * (1.0f / (2.0f * knee));
  }
  if (over > 0.0f) return over * slope_;
  return 0.0f;
}

namespace {

// The static curve of four detector levels, with the threshold, knee and
// slope as read once per block (the knee's parabola scaled by a reciprocal
// worked out once: a division per four levels would cost more than the
// rest of the curve).
inline Four static_curve4(Four level, float threshold, float knee, float slope) noexcept {
  const Four over = level - threshold;
  const Four above = Four(FourBits(over * slope) & FourBits(over > splat4(0.0f)));
  if (!(knee > 0.001f)) return above;
  const Four t = over + knee / 2.0f;
  const Four in_knee = slope * t * t * (1.0f / (2.0f * knee));
  const Four magnitude = Four(FourBits(over) & 0x7FFFFFFF);
  const FourBits inside = splat4(knee) >= 2.0f * magnitude;
  return Four((FourBits(in_knee) & inside) | (FourBits(above) & ~inside));
}

}  // namespace

namespace {

// The compressor's envelope over `count` reductions (at most kEnvelopeRun),
// from `env` on: each sample steps to r + (env - r) x c, c the attack
// coefficient while the envelope lies under the reduction r and the release
// coefficient otherwise, or lands on r once that step would stay within
// (r + 1) x 1e-6 of it. The chain from one sample to the next bounds the
// whole loop, so it is kept short: both steps are taken (as env x c +
// r x (1 - c)) and the right one is the larger, or the smaller when the
// attack is the slower; the landing test is a range of the envelope worked
// out from r alone: |(env - r) x c| <= (r + 1) x 1e-6 where env lies in
// [r - (r + 1) x 1e-6 / attack, r + (r + 1) x 1e-6 / release] (a
// coefficient of 0 lands every step: its side is unbounded). Everything
// that depends on r alone (the range and both r x (1 - c)) is worked out
// first, two samples at a time, so that a step is two products, two sums,
// the choice and the range test. Landing is rare while the envelope moves,
// and the rule while it rests, so the processor foresees that branch and it
// stays off the chain.
constexpr std::size_t kEnvelopeRun = 64;

template <bool AttackFaster>
void envelope_steps(double& env, const float* reductions, float* envelopes, std::size_t count, double attack,
                    double release) noexcept {
  const double inf = std::numeric_limits<double>::infinity();
  const double below = attack > 0.0 ? 1e-6 / attack : inf;
  const double above = release > 0.0 ? 1e-6 / release : inf;
  const double attack_rest = 1.0 - attack, release_rest = 1.0 - release;
#if defined(__SSE2__)
  // The same in the processor's own terms: the compiler would test the
  // range in two branches.
  alignas(16) double r[kEnvelopeRun], lo[kEnvelopeRun], hi[kEnvelopeRun], by_attack[kEnvelopeRun],
      by_release[kEnvelopeRun], out[kEnvelopeRun];
  const auto fixed = [&](__m128d v, std::size_t k) __attribute__((always_inline)) {
    const __m128d margin = _mm_add_pd(v, _mm_set1_pd(1.0));
    _mm_store_pd(r + k, v);
    _mm_store_pd(lo + k, _mm_sub_pd(v, _mm_mul_pd(margin, _mm_set1_pd(below))));
    _mm_store_pd(hi + k, _mm_add_pd(v, _mm_mul_pd(margin, _mm_set1_pd(above))));
    _mm_store_pd(by_attack + k, _mm_mul_pd(v, _mm_set1_pd(attack_rest)));
    _mm_store_pd(by_release + k, _mm_mul_pd(v, _mm_set1_pd(release_rest)));
  };
  std::size_t k = 0;
  for (; k + 2 <= count; k += 2)
    fixed(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(reductions + k)))), k);
  if (k < count) fixed(_mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(reductions + k)), k);

  const __m128d ca = _mm_set_sd(attack), cr = _mm_set_sd(release);
  __m128d e = _mm_set_sd(env);
  for (k = 0; k < count; ++k) {
    const __m128d step_attack = _mm_add_sd(_mm_mul_sd(e, ca), _mm_load_sd(by_attack + k));
    const __m128d step_release = _mm_add_sd(_mm_mul_sd(e, cr), _mm_load_sd(by_release + k));
    const __m128d step = AttackFaster ? _mm_max_sd(step_attack, step_release) : _mm_min_sd(step_attack, step_release);
    e = __builtin_expect(_mm_comige_sd(e, _mm_load_sd(lo + k)) & _mm_comile_sd(e, _mm_load_sd(hi + k)), 0)
            ? _mm_load_sd(r + k)
            : step;
    _mm_store_sd(out + k, e);
  }
  env = _mm_cvtsd_f64(e);
  for (k = 0; k + 2 <= count; k += 2)
    _mm_storel_epi64(reinterpret_cast<__m128i_u*>(envelopes + k), _mm_castps_si128(_mm_cvtpd_ps(_mm_load_pd(out + k))));
  if (k < count) envelopes[k] = float(out[k]);
#else
  double e = env;
  for (std::size_t k = 0; k < count; ++k) {
    const double r = double(reductions[k]);
    const double margin = r + 1.0;
    const double lo = r - margin * below, hi = r + margin * above;
    const double by_attack = e * attack + r * attack_rest, by_release = e * release + r * release_rest;
    const double step = AttackFaster ? std::max(by_attack, by_release) : std::min(by_attack, by_release);
    e = __builtin_expect(e >= lo && e <= hi, 0) ? r : step;
    envelopes[k] = float(e);
  }
  env = e;
#endif
}

void envelope_run(double& env, const float* reductions, float* envelopes, std::size_t count, double attack,
                  double release) noexcept {
  if (attack <= release) {
    envelope_steps<true>(env, reductions, envelopes, count, attack, release);
  } else {
    envelope_steps<false>(env, reductions, envelopes, count, attack, release);
  }
}

}  // namespace

// The static curve of four detector levels (as static_reduction does one).
Four Compressor::static_reduction4(Four level) const noexcept {
  return static_curve4(level, value(kThreshold), value(kKnee), slope_);
}

namespace {

// One sample of the compressor's output from its input (or, with
// look-ahead, the delayed input): the part `mix` of it through the gain
// `wet` (reduction and make-up), the rest `dry` as it is. Every loop below
// writes its samples through this, four at a time or one.
template <class T>
inline T compressed_sample(T input, T wet, T mix, T dry) noexcept {
  return wet * input * mix + dry * input;
}

constexpr std::size_t kCompressorGroup = 4;

// What one block of the compressor reads once: its channels' samples, the
// settings of the static curve and whether the side-chain filters and the
// look-ahead line take part.
struct CompressorBlock {
  std::array<float*, kMaxChannels> data{};
  std::size_t handled = 0;
  bool filtered = false;
  std::size_t lookahead = 0;
  float threshold = 0.0f;
  float knee = 0.0f;
  float slope = 0.0f;
  Four quiet{};
};

// The static curve's reduction for four detector magnitudes, into
// `reductions` at `g`; magnitudes clearly under the knee need none. Tells
// whether any of them is reduced.
inline bool compressor_curve(const CompressorBlock& b, Four detect, float* reductions, std::size_t g) noexcept {
  const FourBits loud = detect > b.quiet;
  Four reduction = splat4(0.0f);
  const bool reduced = any4(loud);
  if (reduced) {
    // Flushed here, so that the envelope needs no flush of its own.
    reduction = flush4(Four(FourBits(static_curve4(level_db4(detect), b.threshold, b.knee, b.slope)) & loud));
  }
  store4(reductions + g, reduction);
  return reduced;
}

// Steps 1-3 over the whole groups of four of a chunk without side-chain
// filters, straight from the buffers (a stereo pair without the loop over
// channels): the detector is the largest finite magnitude over the
// channels. Answers the number of frames done.
std::size_t compressor_detect_groups(const CompressorBlock& b, std::size_t start, std::size_t chunk, float* reductions,
                                     bool& any) noexcept {
  const auto magnitude = [](const float* x) __attribute__((always_inline)) {
    return finite_or_zero4(Four(FourBits(load4(x)) & 0x7FFFFFFF));
  };
  std::size_t g = 0;
  if (b.handled == 2) {
    const float* left = b.data[0] + start;
    const float* right = b.data[1] + start;
    for (; g + kCompressorGroup <= chunk; g += kCompressorGroup)
      any |= compressor_curve(b, max4(magnitude(right + g), max4(magnitude(left + g), splat4(0.0f))), reductions, g);
  } else {
    for (; g + kCompressorGroup <= chunk; g += kCompressorGroup) {
      Four detect = splat4(0.0f);
      for (std::size_t ch = 0; ch < b.handled; ++ch) detect = max4(magnitude(b.data[ch] + start + g), detect);
      any |= compressor_curve(b, detect, reductions, g);
    }
  }
  return g;
}

// Steps 1-3 from frame `g` of the chunk on, four at a time, through the
// side-chain filters sample by sample per channel when they are on; a
// shorter last group has empty lanes.
void compressor_detect_rest(const CompressorBlock& b, std::span<FilterSection> sidechain, std::size_t start,
                            std::size_t chunk, std::size_t g, float* reductions, bool& any) noexcept {
  for (; g < chunk; g += kCompressorGroup) {
    const std::size_t len = std::min(kCompressorGroup, chunk - g);
    Four detect = splat4(0.0f);
    for (std::size_t ch = 0; ch < b.handled; ++ch) {
      const float* x = b.data[ch] + start + g;
      Four v = splat4(0.0f);
      if (b.filtered) {
        for (std::size_t k = 0; k < len; ++k) v[k] = sidechain[ch].run(x[k]);
      } else if (len == kCompressorGroup) {
        v = load4(x);
      } else {
        for (std::size_t k = 0; k < len; ++k) v[k] = x[k];
      }
      detect = max4(finite_or_zero4(Four(FourBits(v) & 0x7FFFFFFF)), detect);
    }
    any |= compressor_curve(b, detect, reductions, g);
  }
}

// Steps 1-3 of a chunk: every frame's static reduction (0 where the
// detector lies clearly under the knee). Tells whether any frame is reduced.
bool compressor_reductions(const CompressorBlock& b, std::span<FilterSection> sidechain, std::size_t start,
                           std::size_t chunk, float* reductions) noexcept {
  bool any = false;
  const std::size_t g = b.filtered ? 0 : compressor_detect_groups(b, start, chunk, reductions, any);
  compressor_detect_rest(b, sidechain, start, chunk, g, reductions, any);
  return any;
}

// Step 4 of a chunk: attack while the reduction grows, release otherwise,
// landing on the reduction once the step left is within the snapping
// distance. The reductions are finite and either 0 or above 1e-25, and
// each step lands between the envelope and the reduction (both at least 0,
// the coefficients in [0, 1)), so the envelope stays finite and a step that
// would leave it at or under 1e-25 lands on the reduction: flushing it would
// change nothing. An envelope at rest under no reduction stays at 0.
void compressor_envelopes(double& env, bool any, const float* reductions, float* envelopes, std::size_t chunk,
                          double attack, double release) noexcept {
  if (!any && env == 0.0) {
    std::fill_n(envelopes, chunk, 0.0f);
  } else {
    envelope_run(env, reductions, envelopes, chunk, attack, release);
  }
}

// Steps 5-7 over the whole groups of four of a chunk while make-up and mix
// hold still and there is no look-ahead: one straight loop, a stereo pair
// without the loop over channels. Answers the number of frames done.
std::size_t compressor_steady_groups(const CompressorBlock& b, float makeup_gain, float mix_share, std::size_t start,
                                     std::size_t chunk, const float* envelopes, Four& meter) noexcept {
  const Four makeup = splat4(makeup_gain);
  const Four mix = splat4(mix_share);
  const Four dry = 1.0f - mix;
  const auto out = [&](float* x, Four wet) __attribute__((always_inline)) {
    store4(x, compressed_sample(load4(x), wet, mix, dry));
  };
  std::size_t g = 0;
  if (b.handled == 2) {
    float* left = b.data[0] + start;
    float* right = b.data[1] + start;
    for (; g + kCompressorGroup <= chunk; g += kCompressorGroup) {
      const Four envelope = load4(envelopes + g);
      meter = max4(envelope, meter);
      const Four wet = reduction_gain4(envelope) * makeup;
      out(left + g, wet);
      out(right + g, wet);
    }
  } else {
    for (; g + kCompressorGroup <= chunk; g += kCompressorGroup) {
      const Four envelope = load4(envelopes + g);
      meter = max4(envelope, meter);
      const Four wet = reduction_gain4(envelope) * makeup;
      for (std::size_t ch = 0; ch < b.handled; ++ch) out(b.data[ch] + start + g, wet);
    }
  }
  return g;
}

// Steps 5-7 from frame `g` of the chunk on, four at a time: the gain, the
// make-up and mix (stepped sample by sample while they move), and the output
// through the look-ahead line (the dry part is delayed as well).
void compressor_output_rest(const CompressorBlock& b, std::span<DelayLine> lines, SmoothedParam& makeup_param,
                            SmoothedParam& mix_param, bool still, std::size_t start, std::size_t chunk, std::size_t g,
                            const float* envelopes, Four& meter) noexcept {
  const std::size_t la = b.lookahead;
  for (; g < chunk; g += kCompressorGroup) {
    const std::size_t len = std::min(kCompressorGroup, chunk - g);
    Four envelope = splat4(0.0f);
    if (len == kCompressorGroup) {
      envelope = load4(envelopes + g);
    } else {
      for (std::size_t k = 0; k < len; ++k) envelope[k] = envelopes[g + k];
    }
    meter = max4(envelope, meter);
    const Four gain = reduction_gain4(envelope);
    Four makeup, mix;
    if (still) {
      makeup = splat4(makeup_param.current);
      mix = splat4(mix_param.current);
    } else {
      makeup = mix = splat4(0.0f);
      for (std::size_t k = 0; k < len; ++k) {
        makeup[k] = makeup_param.step();
        mix[k] = mix_param.step();
      }
    }
    const Four wet = gain * makeup;
    const Four dry = 1.0f - mix;
    if (la == 0 && len == kCompressorGroup) {
      for (std::size_t ch = 0; ch < b.handled; ++ch) {
        float* x = b.data[ch] + start + g;
        store4(x, compressed_sample(load4(x), wet, mix, dry));
      }
      continue;
    }
    for (std::size_t ch = 0; ch < b.handled; ++ch) {
      float* x = b.data[ch] + start + g;
      if (la > 0) {
        DelayLine& line = lines[ch];
        for (std::size_t k = 0; k < len; ++k) {
          line.write(x[k]);
          x[k] = compressed_sample(line.read(la), wet[k], mix[k], dry[k]);
        }
      } else {
        for (std::size_t k = 0; k < len; ++k) x[k] = compressed_sample(x[k], wet[k], mix[k], dry[k]);
      }
    }
  }
}

}  // namespace

void Compressor::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  CompressorBlock b;
  b.handled = handled_channels(buffers, sidechain_.size());
  const std::size_t n = block_length(buffers, b.handled, frames);
  b.filtered = value(kScHpfOn) >= 0.5f;
  b.lookahead = lookahead_;
  b.threshold = value(kThreshold);
  b.knee = value(kKnee);
  b.slope = slope_;
  b.quiet = splat4(quiet_below_);
  for (std::size_t ch = 0; ch < b.handled; ++ch) b.data[ch] = buffers[ch].data();
  double env = envelope_;
  Four meter = splat4(0.0f);

  // Chunks of up to 64 frames in three passes: the static curve of every
  // frame four at a time, then the envelope sample by sample, then the gains
  // and outputs four at a time. A shorter last group of four runs the same
  // code with empty lanes, so the block length never changes a sample. The
  // meter is the largest envelope.
  constexpr std::size_t kChunk = kEnvelopeRun;
  alignas(16) float reductions[kChunk];
  alignas(16) float envelopes[kChunk];
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t chunk = std::min(kChunk, n - start);
    const bool any = compressor_reductions(b, sidechain_, start, chunk, reductions);
    compressor_envelopes(env, any, reductions, envelopes, chunk, attack_coeff_, release_coeff_);
    // Without look-ahead the line only keeps the input for a later
    // look-ahead: the chunk goes in at once.
    if (b.lookahead == 0)
      for (std::size_t ch = 0; ch < b.handled; ++ch) lines_[ch].write(b.data[ch] + start, chunk);
    const bool still = !makeup_.moving() && !mix_.moving();
    const std::size_t g = still && b.lookahead == 0 ? compressor_steady_groups(b, makeup_.current, mix_.current, start,
                                                                               chunk, envelopes, meter)
                                                    : 0;
    compressor_output_rest(b, lines_, makeup_, mix_, still, start, chunk, g, envelopes, meter);
  }
  envelope_ = env;
  meter_ = std::max(std::max(meter[0], meter[1]), std::max(meter[2], meter[3]));
}

// ---------------------------------------------------------------------------
// Expander/gate

ExpanderGate::ExpanderGate() : BuiltinEffect(Builtin::ExpanderGate) { derive(); }

void ExpanderGate::derive() noexcept {
  attack_coeff_ = envelope_coeff_ms(value(kAttack), rate_);
  release_coeff_ = envelope_coeff_ms(value(kRelease), rate_);
  detector_coeff_ = smoothing_coeff_ms(5.0, rate_);
  const double hold = double(value(kHold)) / 1000.0 * double(rate_);
  hold_length_ = std::isfinite(hold) ? std::size_t(std::max(hold, 0.0)) : 0;
  open_above_ = linear_of_db(value(kThreshold)) * (1.0f + kShortcutMargin);
}

void ExpanderGate::param_changed(std::size_t) noexcept { derive(); }

void ExpanderGate::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  derive();
  reset();
}

void ExpanderGate::reset() noexcept {
  detector_ = 0.0f;
  reduction_ = 0.0;
  hold_counter_ = 0;
  meter_ = 0.0f;
}

void ExpanderGate::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  const std::size_t n = block_length(buffers, handled, frames);
  const float threshold = value(kThreshold);
  const float depth = value(kRatio) - 1.0f;
  const float range = value(kRange);
  float meter = 0.0f;

  // Chunks of up to 64 frames in passes, as the compressor's: the detector
  // sample by sample, its level four at a time (only where some detector
  // lies under the threshold), the hold and the reduction sample by sample,
  // then the gains four at a time. A shorter last group of four runs the
  // same code with empty lanes, so the block length never changes a sample.
  constexpr std::size_t kGroup = 4;
  constexpr std::size_t kChunk = 64;
  alignas(16) float detectors[kChunk];
  alignas(16) float levels[kChunk];
  alignas(16) float reductions[kChunk];
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t chunk = std::min(kChunk, n - start);
    // 1-2. Peak detector with a 5 ms fall.
    bool any_quiet = false;
    for (std::size_t k = 0; k < chunk; ++k) {
      float peak = 0.0f;
      for (std::size_t ch = 0; ch < handled; ++ch) {
        const float m = std::fabs(buffers[ch][start + k]);
        if (m > peak) peak = m;  // NaN never compares greater
      }
      if (!std::isfinite(peak)) peak = 0.0f;
      const float fallen = detector_ * detector_coeff_;
      detector_ = flush(std::isnan(fallen) ? peak : std::max(fallen, peak));
      detectors[k] = detector_;
      any_quiet = any_quiet || !(detector_ > open_above_);
    }
    std::fill(detectors + chunk, detectors + kChunk, 0.0f);

    // 3. Levels of the detectors that may lie under the threshold.
    if (any_quiet)
      for (std::size_t g = 0; g < chunk; g += kGroup) store4(levels + g, level_db4(load4(detectors + g)));

    // 4-5. Wanted reduction, held open for the hold length; attack while the
    // gate opens (reduction falls), release while it closes.
    bool reducing = reduction_ != 0.0;
    for (std::size_t k = 0; k < chunk; ++k) {
      float wanted = 0.0f;
      if (!(detectors[k] > open_above_)) {
        const float level = levels[k];
        if (threshold > level) wanted = std::min((threshold - level) * depth, range);
      }
      double target = wanted;
      if (wanted <= 0.0f) {
        target = 0.0;
        hold_counter_ = hold_length_;
      } else if (target > reduction_ && hold_counter_ > 0) {
        --hold_counter_;
        target = reduction_;
      }
      const double coeff = reduction_ > target ? attack_coeff_ : release_coeff_;
      reduction_ = flush(glide(reduction_, target, coeff));
      reductions[k] = float(reduction_);
      meter = std::max(meter, reductions[k]);
      reducing = reducing || reduction_ != 0.0;
    }
    if (!reducing) continue;

    // 6. Gain (exactly 1 where nothing is reduced).
    for (std::size_t g = 0; g < chunk; g += kGroup) {
      const std::size_t len = std::min(kGroup, chunk - g);
      Four reduction = splat4(0.0f);
      for (std::size_t k = 0; k < len; ++k) reduction[k] = reductions[g + k];
      const Four gain = reduction_gain4(reduction);
      for (std::size_t ch = 0; ch < handled; ++ch) {
        float* x = buffers[ch].data() + start + g;
        if (len == kGroup) {
          store4(x, load4(x) * gain);
        } else {
          for (std::size_t k = 0; k < len; ++k) x[k] *= gain[k];
        }
      }
    }
  }
  meter_ = meter;
}

}  // namespace dravelin::dsp
