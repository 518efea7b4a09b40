#include "dsp/eq.hpp"

#include "dsp/builtin_effect.hpp"
#include "dsp/catalog.hpp"
#include "dsp/four.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace dravelin::dsp {

namespace {

// A value of the list, 0 when missing.
float value_at(std::span<const float> values, std::size_t i) noexcept { return i < values.size() ? values[i] : 0.0f; }

void one_band_into(std::span<const float> values, float rate, std::span<BiquadCoeffs> out) noexcept {
  out[0] = eq_one_band_section(values, rate);
}

void seven_band_into(std::span<const float> values, float rate, std::span<BiquadCoeffs> out) noexcept {
  const auto s = eq_seven_band_sections(values, rate);
  std::copy(s.begin(), s.end(), out.begin());
}

}  // namespace

BiquadCoeffs eq_one_band_section(std::span<const float> values, float sample_rate) noexcept {
  const float type = std::round(value_at(values, eq1::kType));
  const float freq = value_at(values, eq1::kFreq);
  const float gain = value_at(values, eq1::kGain);
  const float q = value_at(values, eq1::kQ);
  static constexpr FilterKind kKinds[] = {FilterKind::LowShelf, FilterKind::HighShelf, FilterKind::HighPass,
                                          FilterKind::LowPass,  FilterKind::Notch,     FilterKind::BandPass};
  if (type >= 1.0f && type <= 6.0f) return design_biquad(kKinds[std::size_t(type) - 1], freq, q, gain, sample_rate);
  if (std::fabs(gain) < 0.0001f) return BiquadCoeffs::identity();
  return design_biquad(FilterKind::Peak, freq, q, gain, sample_rate);
}

std::vector<BiquadCoeffs> eq_one_band_section_list(std::span<const float> values, float sample_rate) {
  return {eq_one_band_section(values, sample_rate)};
}

std::array<BiquadCoeffs, 2> eq_pass_filter(float slope, bool high_pass, float freq, float sample_rate) noexcept {
  const FilterKind second = high_pass ? FilterKind::HighPass : FilterKind::LowPass;
  const FilterKind first = high_pass ? FilterKind::FirstOrderHighPass : FilterKind::FirstOrderLowPass;
  const float r = std::round(slope);
  if (r == 0.0f) return {design_biquad(first, freq, kButterworthQ, 0.0f, sample_rate), BiquadCoeffs::identity()};
  if (r == 2.0f)
    return {design_biquad(first, freq, kButterworthQ, 0.0f, sample_rate),
            design_biquad(second, freq, 1.0f, 0.0f, sample_rate)};
  if (r == 3.0f)
    return {design_biquad(second, freq, 0.5411961f, 0.0f, sample_rate),
            design_biquad(second, freq, 1.306563f, 0.0f, sample_rate)};
  return {design_biquad(second, freq, kButterworthQ, 0.0f, sample_rate), BiquadCoeffs::identity()};
}

std::array<BiquadCoeffs, 9> eq_seven_band_sections(std::span<const float> values, float sample_rate) noexcept {
  using namespace eq7;
  std::array<BiquadCoeffs, 9> s{};
  auto v = [&](std::size_t i) { return value_at(values, i); };
  if (v(kHpfOn) >= 0.5f) {
    const auto hp = eq_pass_filter(v(kHpfSlope), true, v(kHpfFreq), sample_rate);
    s[0] = hp[0];
    s[1] = hp[1];
  }
  auto band = [&](std::size_t slot, FilterKind kind, std::size_t freq, std::size_t gain, std::size_t q) {
    if (std::fabs(v(gain)) > 0.0001f) s[slot] = design_biquad(kind, v(freq), v(q), v(gain), sample_rate);
  };
  band(2, FilterKind::LowShelf, kLowShelfFreq, kLowShelfGain, kLowShelfQ);
  band(3, FilterKind::Peak, kLowMidFreq, kLowMidGain, kLowMidQ);
  band(4, FilterKind::Peak, kMidFreq, kMidGain, kMidQ);
  band(5, FilterKind::Peak, kHighMidFreq, kHighMidGain, kHighMidQ);
  band(6, FilterKind::HighShelf, kHighShelfFreq, kHighShelfGain, kHighShelfQ);
  if (v(kLpfOn) >= 0.5f) {
    const auto lp = eq_pass_filter(v(kLpfSlope), false, v(kLpfFreq), sample_rate);
    s[7] = lp[0];
    s[8] = lp[1];
  }
  return s;
}

std::vector<BiquadCoeffs> eq_seven_band_section_list(std::span<const float> values, float sample_rate) {
  const auto s = eq_seven_band_sections(values, sample_rate);
  return {s.begin(), s.end()};
}

float eq_magnitude_db(std::span<const BiquadCoeffs> sections, float freq, float offset_db, float sample_rate) noexcept {
  return cascade_response_db(sections, freq, offset_db, sample_rate);
}

std::vector<float> eq_response(std::span<const ParamInfo> params, SectionListBuilder builder, std::size_t gain_first,
                               std::optional<std::size_t> gain_second, float sample_rate,
                               std::span<const ParamSetting> settings, std::span<const float> freqs) {
  ParamValues values(params);
  for (const auto& [id, value] : settings) values.set(id, value);
  const std::vector<BiquadCoeffs> sections =
      builder ? builder(values.values(), sample_rate) : std::vector<BiquadCoeffs>{};
  float offset = values.at(gain_first);
  if (gain_second) offset += values.at(*gain_second);
  std::vector<float> out;
  out.reserve(freqs.size());
  for (float f : freqs) out.push_back(eq_magnitude_db(sections, f, offset, sample_rate));
  return out;
}

std::vector<float> eq_response(std::string_view eq_id, float sample_rate, std::span<const ParamSetting> settings,
                               std::span<const float> freqs) {
  if (eq_id == "eq_1band")
    return eq_response(builtin_info(Builtin::Eq1Band).params, &eq_one_band_section_list, eq1::kOutputGain, std::nullopt,
                       sample_rate, settings, freqs);
  if (eq_id == "eq_7band")
    return eq_response(builtin_info(Builtin::Eq7Band).params, &eq_seven_band_section_list, eq7::kInputGain,
                       eq7::kOutputGain, sample_rate, settings, freqs);
  return {};
}

// ---------------------------------------------------------------------------

EqProcessor::EqProcessor(const PluginInfo& info, std::size_t section_count, Builder builder,
                         std::array<std::size_t, 2> gain_params, std::size_t gain_param_count)
    : info_(&info),
      params_(info.params),
      section_count_(section_count),
      builder_(builder),
      gain_params_(gain_params),
      gain_param_count_(gain_param_count) {
  smoothers_.reserve(params_.size());
  for (float v : params_.values()) smoothers_.emplace_back(v);
  applied_.assign(params_.values().begin(), params_.values().end());
  builder_(applied_, rate_, std::span(sections_).first(section_count_));
}

EqProcessor EqProcessor::one_band() {
  return EqProcessor(builtin_info(Builtin::Eq1Band), 1, &one_band_into, {eq1::kOutputGain, 0}, 1);
}

EqProcessor EqProcessor::seven_band() {
  return EqProcessor(builtin_info(Builtin::Eq7Band), 9, &seven_band_into, {eq7::kInputGain, eq7::kOutputGain}, 2);
}

void EqProcessor::update() noexcept {
  const auto infos = params_.params();
  const std::size_t n = std::min(smoothers_.size(), infos.size());
  bool rebuild_now = false;
  for (std::size_t i = 0; i < n; ++i) {
    SmoothedParam& s = smoothers_[i];
    s.set_target(params_.at(i));
    if (infos[i].stepped()) {
      s.snap();
      if (!(s.current == applied_[i])) rebuild_now = true;
    }
  }
  float sum_db = 0.0f;
  for (std::size_t k = 0; k < gain_param_count_; ++k) sum_db += params_.at(gain_params_[k]);
  gain_.set_target(db_to_gain(sum_db, kSilenceDb));
  if (rebuild_now) rebuild();
}

void EqProcessor::rebuild() noexcept {
  for (std::size_t i = 0; i < smoothers_.size() && i < applied_.size(); ++i) applied_[i] = smoothers_[i].current;
  builder_(applied_, rate_, std::span(sections_).first(section_count_));
  for (auto& channel : channels_)
    for (std::size_t s = 0; s < section_count_; ++s) channel[s].set(sections_[s]);
}

void EqProcessor::prepare(std::size_t /*max_block*/, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  const float c = smoothing_coeff(0.02, rate_);
  for (auto& s : smoothers_) s.coeff = c;
  gain_.coeff = c;
  channels_.assign(limit_channels(channels), std::array<FilterSection, kMaxSections>{});
  update();
  for (auto& s : smoothers_) s.snap();
  gain_.snap();
  rebuild();
}

void EqProcessor::reset() noexcept {
  for (auto& channel : channels_)
    for (auto& section : channel) section.clear();
  for (auto& s : smoothers_) s.snap();
  gain_.snap();
  rebuild();
}

bool EqProcessor::set_param(std::string_view id, float value) noexcept {
  if (!params_.set(id, value)) return false;
  update();
  return true;
}

void EqProcessor::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_.size());
  if (handled == 0) return;
  const std::size_t n = block_length(buffers, handled, frames);
  std::array<float, kSubBlock> gains;
  std::array<std::size_t, kMaxSections> active;

  for (std::size_t pos = 0; pos < n;) {
    bool moving = false;
    for (const auto& s : smoothers_) moving = moving || s.moving();
    // While nothing glides, the sub-blocks that remain would all run the
    // same sections at the same gain: they run as one stretch.
    const bool still = !moving && !gain_.moving();
    const std::size_t len = still ? n - pos : std::min(kSubBlock, n - pos);

    if (moving) {
      for (auto& s : smoothers_)
        if (s.moving()) s.step_n(len);
      rebuild();
    }

    if (gain_.moving()) {
      for (std::size_t k = 0; k < len; ++k) gains[k] = gain_.step();
    } else {
      std::fill_n(gains.begin(), still ? 1 : len, gain_.current);
    }
    const std::size_t gain_step = still ? 0 : 1;

    // Up to four channels at once. A pass-through section with empty
    // memories returns its input exactly and stays so for the whole
    // stretch: a section is skipped when it is such in every channel of the
    // group (running it on the others is exact too). A skipped first
    // section would still have turned a non-finite input into 0; later
    // sections only ever see finite values.
    for (std::size_t c = 0; c < handled; c += kLanes) {
      const std::size_t lanes = std::min(kLanes, handled - c);
      std::size_t count = 0;
      for (std::size_t s = 0; s < section_count_; ++s) {
        bool transparent = true;
        for (std::size_t l = 0; l < lanes; ++l) transparent = transparent && channels_[c + l][s].transparent();
        if (!transparent) active[count++] = s;
      }
      if (count == 0) {
        // Every section passes through: the gain alone, four frames at a
        // time, each sample as the cascade gives it.
        for (std::size_t ch = c; ch < c + lanes; ++ch) {
          float* __restrict x = buffers[ch].data() + pos;
          if (still) {
            const Four g = splat4(gains[0]);
            std::size_t k = 0;
            for (; k + 4 <= len; k += 4) store4(x + k, finite_or_zero4(load4(x + k)) * g);
            for (; k < len; ++k) x[k] = finite_or_zero(x[k]) * gains[0];
            continue;
          }
          const float* __restrict g = gains.data();
          std::size_t k = 0;
          for (; k + 4 <= len; k += 4) store4(x + k, finite_or_zero4(load4(x + k)) * load4(g + k));
          for (; k < len; ++k) x[k] = finite_or_zero(x[k]) * g[k];
        }
        continue;
      }
      const CascadeGroup group{buffers, c, lanes, pos, len, gains.data(), gain_step, active[0] != 0};
      if (lanes == 1) {
        run_pipeline_of<1>(count, group, active.data());
        continue;
      }
      if (lanes == 2) {
        run_pipeline_of<2>(count, group, active.data());
        continue;
      }
      switch (count) {
        case 1: run_cascade<1>(group, active.data()); break;
        case 2: run_cascade<2>(group, active.data()); break;
        case 3: run_cascade<3>(group, active.data()); break;
        case 4: run_cascade<4>(group, active.data()); break;
        case 5: run_cascade<5>(group, active.data()); break;
        case 6: run_cascade<6>(group, active.data()); break;
        case 7: run_cascade<7>(group, active.data()); break;
        case 8: run_cascade<8>(group, active.data()); break;
        default: run_cascade<9>(group, active.data()); break;
      }
    }
    pos += len;
  }
}

// The sections `active[0 .. N)` of the group's channels over the sub-block,
// each lane one channel: every lane goes through the operations of
// FilterSection::run, so each sample is the one-channel cascade's bit for
// bit. A non-finite output makes both new memories non-finite (no operation
// here turns an infinity or NaN back into a finite value), so flushing them
// clears them, as the section does.
template <std::size_t N>
void EqProcessor::run_cascade(const CascadeGroup& g, const std::size_t* active) noexcept {
  Four b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
  for (std::size_t a = 0; a < N; ++a) {
    const BiquadCoeffs& co = sections_[active[a]];
    b0[a] = splat4(co.b0), b1[a] = splat4(co.b1), b2[a] = splat4(co.b2);
    a1[a] = splat4(co.a1), a2[a] = splat4(co.a2);
    z1[a] = z2[a] = splat4(0.0f);
    for (std::size_t l = 0; l < g.lanes; ++l) {
      const FilterSection& f = channels_[g.first + l][active[a]];
      z1[a][l] = f.z1;
      z2[a][l] = f.z2;
    }
  }
  // A lane without a channel (the fourth of three) filters the first
  // channel's frames and is stored before it, so that the first channel's
  // own result stands: every frame is four plain loads and stores (a vector
  // built lane by lane through memory would stall each frame).
  float* lane[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) lane[l] = g.buffers[g.first + (l < g.lanes ? l : 0)].data() + g.pos;
  for (std::size_t k = 0; k < g.len; ++k) {
    Four x = {lane[0][k], lane[1][k], lane[2][k], lane[3][k]};
    if (g.first_skipped) x = finite_or_zero4(x);
#pragma GCC unroll 9
    for (std::size_t a = 0; a < N; ++a) {
      const Four y = b0[a] * x + z1[a];
      z1[a] = flush4(b1[a] * x - a1[a] * y + z2[a]);
      z2[a] = flush4(b2[a] * x - a2[a] * y);
      x = finite_or_zero4(y);
    }
    x = x * g.gains[k * g.gain_step];
    lane[3][k] = x[3];
    lane[2][k] = x[2];
    lane[1][k] = x[1];
    lane[0][k] = x[0];
  }
  for (std::size_t a = 0; a < N; ++a)
    for (std::size_t l = 0; l < g.lanes; ++l) {
      FilterSection& f = channels_[g.first + l][active[a]];
      f.z1 = z1[a][l];
      f.z2 = z2[a][l];
    }
}

template <std::size_t L>
void EqProcessor::run_pipeline_of(std::size_t count, const CascadeGroup& g, const std::size_t* active) noexcept {
  switch (count) {
    case 1: run_pipeline<L, 1>(g, active); break;
    case 2: run_pipeline<L, 2>(g, active); break;
    case 3: run_pipeline<L, 3>(g, active); break;
    case 4: run_pipeline<L, 4>(g, active); break;
    case 5: run_pipeline<L, 5>(g, active); break;
    case 6: run_pipeline<L, 6>(g, active); break;
    case 7: run_pipeline<L, 7>(g, active); break;
    case 8: run_pipeline<L, 8>(g, active); break;
    default: run_pipeline<L, 9>(g, active); break;
  }
}

namespace {

// The pipelined cascade's lanes, W of them to a vector: four everywhere, and
// eight where the processor has them. Both widths run every lane through
// the same single-precision operations, so they give the same samples.
template <std::size_t W>
struct LaneTypes;
template <>
struct LaneTypes<4> {
  using Values = float __attribute__((vector_size(16)));
  using Bits = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<8> {
  using Values = float __attribute__((vector_size(32)));
  using Bits = std::int32_t __attribute__((vector_size(32)));
};
template <std::size_t W>
using Lanes = typename LaneTypes<W>::Values;
template <std::size_t W>
using LaneBits = typename LaneTypes<W>::Bits;

// Coefficients and memories of every (section, channel) lane, as plain
// arrays: the width-specific code takes them by reference, never a vector.
struct PipelineLanes {
  static constexpr std::size_t kMax = 24;  // 9 sections of 2 channels, rounded up to whole vectors of 8
  float b0[kMax], b1[kMax], b2[kMax], a1[kMax], a2[kMax], z1[kMax], z2[kMax];
  std::int32_t section[kMax];
};

struct PipelineRun {
  float* out[2];
  std::size_t len;
  const float* gains;
  std::size_t gain_step;
  bool first_skipped;
};

// Lane i of the result: lane i - L of `b` past the first L lanes, else lane
// `from + i` of `a`; the shift that moves each section's frame on.
template <std::size_t W, std::size_t L, std::size_t From, std::size_t... I>
[[gnu::always_inline]] inline void shift_in(Lanes<W>& to, const Lanes<W>& a, const Lanes<W>& b,
                                            std::index_sequence<I...>) noexcept {
  to = __builtin_shufflevector(a, b, (I < L ? From + I : W + I - L)...);
}

template <std::size_t W, std::size_t L, std::size_t N>
[[gnu::always_inline]] inline void pipeline_body(PipelineLanes& p, const PipelineRun& r) noexcept {
  using V4 = Lanes<W>;
  using Bits = LaneBits<W>;
  constexpr std::size_t kUnits = N * L;
  constexpr std::size_t V = (kUnits + W - 1) / W;
  V4 b0[V], b1[V], b2[V], a1[V], a2[V], z1[V], z2[V], x[V];
  Bits section[V];
  for (std::size_t v = 0; v < V; ++v) {
    std::memcpy(&b0[v], p.b0 + v * W, sizeof(V4));
    std::memcpy(&b1[v], p.b1 + v * W, sizeof(V4));
    std::memcpy(&b2[v], p.b2 + v * W, sizeof(V4));
    std::memcpy(&a1[v], p.a1 + v * W, sizeof(V4));
    std::memcpy(&a2[v], p.a2 + v * W, sizeof(V4));
    std::memcpy(&z1[v], p.z1 + v * W, sizeof(V4));
    std::memcpy(&z2[v], p.z2 + v * W, sizeof(V4));
    std::memcpy(&section[v], p.section + v * W, sizeof(Bits));
    x[v] = V4{} + 0.0f;
  }
  const V4 zero = V4{} + 0.0f;
  const V4 tiny = zero + 1e-25f;
  const V4 largest = zero + std::numeric_limits<float>::max();
  // As finite_or_zero4 and flush4, lane by lane, in place.
  const auto finite_or_zero = [&](V4 & v) __attribute__((always_inline)) {
    const V4 magnitude = V4(Bits(v) & 0x7FFFFFFF);
    v = V4(Bits(v) & Bits(magnitude <= largest));
  };
  const auto flush = [&](V4 & v) __attribute__((always_inline)) {
    const V4 magnitude = V4(Bits(v) & 0x7FFFFFFF);
    v = V4(Bits(v) & ((magnitude > tiny) & (magnitude <= largest)));
  };
  // The last section's lanes.
  constexpr std::size_t kLast = (N - 1) * L;
  const std::size_t len = r.len;
  const std::size_t steps = len + N - 1;
  constexpr auto kIndices = std::make_index_sequence<W>{};

  // One step: every lane filters its frame; with `Masked` (the first and
  // last N - 1 steps) only the lanes whose frame lies in the stretch keep
  // their new memories.
  auto step = [&]<bool Masked>(std::size_t t) __attribute__((always_inline)) {
    // The new frame enters the first section's lanes. Lanes are read and
    // written as vector elements, so that the compiler moves them between
    // registers; a vector put together through memory would wait every
    // step for its parts to be stored.
    V4 in = zero;
    if (!Masked || t < len)
      for (std::size_t l = 0; l < L; ++l) in[l] = r.out[l][t];
    if (r.first_skipped) finite_or_zero(in);
    shift_in<W, L, 0>(x[0], in, x[0], kIndices);
#pragma GCC unroll 5
    for (std::size_t v = 0; v < V; ++v) {
      V4 y = b0[v] * x[v] + z1[v];
      V4 n1 = b1[v] * x[v] - a1[v] * y + z2[v];
      V4 n2 = b2[v] * x[v] - a2[v] * y;
      flush(n1);
      flush(n2);
      if constexpr (Masked) {
        const std::int32_t newest = std::int32_t(t), oldest = std::int32_t(t) - std::int32_t(len);
        const Bits live = (section[v] <= newest) & (section[v] > oldest);
        z1[v] = V4((Bits(n1) & live) | (Bits(z1[v]) & ~live));
        z2[v] = V4((Bits(n2) & live) | (Bits(z2[v]) & ~live));
      } else {
        z1[v] = n1;
        z2[v] = n2;
      }
      finite_or_zero(y);
      x[v] = y;
    }
    // The last section's frame leaves.
    if (!Masked || t + 1 >= N) {
      const std::size_t k = t + 1 - N;
      const float gain = r.gains[k * r.gain_step];
      for (std::size_t l = 0; l < L; ++l) r.out[l][k] = x[(kLast + l) / W][(kLast + l) % W] * gain;
    }
    // Each section's output moves on to the next section's lanes.
#pragma GCC unroll 5
    for (std::size_t v = V - 1; v > 0; --v) shift_in<W, L, W - L>(x[v], x[v - 1], x[v], kIndices);
  };
  std::size_t t = 0;
  for (; t < std::min(N - 1, len); ++t) step.template operator()<true>(t);
  for (; t < len; ++t) step.template operator()<false>(t);
  for (; t < steps; ++t) step.template operator()<true>(t);

  for (std::size_t v = 0; v < V; ++v) {
    std::memcpy(p.z1 + v * W, &z1[v], sizeof(V4));
    std::memcpy(p.z2 + v * W, &z2[v], sizeof(V4));
  }
}

template <std::size_t L, std::size_t N>
void pipeline4(PipelineLanes& p, const PipelineRun& r) noexcept {
  pipeline_body<4, L, N>(p, r);
}

#if defined(__x86_64__)
template <std::size_t L, std::size_t N>
__attribute__((target("avx"))) void pipeline8(PipelineLanes& p, const PipelineRun& r) noexcept {
  pipeline_body<8, L, N>(p, r);
}

// Four lanes in the instructions of three operands, which spare the copies
// of registers the two-operand ones need.
template <std::size_t L, std::size_t N>
__attribute__((target("avx"))) void pipeline4_avx(PipelineLanes& p, const PipelineRun& r) noexcept {
  pipeline_body<4, L, N>(p, r);
}

bool has_avx() noexcept {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

// Eight lanes where the processor runs them at full width: the first Zen
// cores split every 256-bit operation in two and shuffle across the halves
// slowly, so four lanes to a vector run faster there.
bool has_eight_lanes() noexcept {
  static const bool eight = has_avx() && !__builtin_cpu_is("znver1");
  return eight;
}
#endif

std::atomic<bool> eight_lanes_allowed{true};

}  // namespace

void eq_allow_eight_lanes(bool allowed) noexcept { eight_lanes_allowed.store(allowed, std::memory_order_relaxed); }

// The sections `active[0 .. N)` of one or two channels, one lane per
// section and channel: lane (a, l) holds section a of channel l, and at
// step t it filters frame t - a, which section a - 1 filtered at step t - 1
// (so a cascade of N sections takes len + N - 1 steps, the first and last
// N - 1 of them with some lanes idle and their memories kept). Each lane
// goes through the operations of run_cascade, so every sample is the
// one-channel cascade's bit for bit.
template <std::size_t L, std::size_t N>
void EqProcessor::run_pipeline(const CascadeGroup& g, const std::size_t* active) noexcept {
  static_assert(L == 1 || L == 2);
  constexpr std::size_t kUnits = N * L;
  static_assert(kUnits <= PipelineLanes::kMax);
  // Lanes past the last section have zero coefficients and never run.
  PipelineLanes p{};
  for (std::size_t u = 0; u < PipelineLanes::kMax; ++u) p.section[u] = 1 << 20;
  for (std::size_t u = 0; u < kUnits; ++u) {
    const std::size_t a = u / L, l = u % L;
    const BiquadCoeffs& co = sections_[active[a]];
    p.b0[u] = co.b0, p.b1[u] = co.b1, p.b2[u] = co.b2;
    p.a1[u] = co.a1, p.a2[u] = co.a2;
    const FilterSection& f = channels_[g.first + l][active[a]];
    p.z1[u] = f.z1;
    p.z2[u] = f.z2;
    p.section[u] = std::int32_t(a);
  }
  PipelineRun r{};
  for (std::size_t l = 0; l < L; ++l) r.out[l] = g.buffers[g.first + l].data() + g.pos;
  r.len = g.len;
  r.gains = g.gains;
  r.gain_step = g.gain_step;
  r.first_skipped = g.first_skipped;
#if defined(__x86_64__)
  if (has_eight_lanes() && eight_lanes_allowed.load(std::memory_order_relaxed)) {
    pipeline8<L, N>(p, r);
  } else if (has_avx()) {
    pipeline4_avx<L, N>(p, r);
  } else {
    pipeline4<L, N>(p, r);
  }
#else
  pipeline4<L, N>(p, r);
#endif
  for (std::size_t u = 0; u < kUnits; ++u) {
    FilterSection& f = channels_[g.first + u % L][active[u / L]];
    f.z1 = p.z1[u];
    f.z2 = p.z2[u];
  }
}

}  // namespace dravelin::dsp
