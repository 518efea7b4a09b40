#include "dsp/eq.hpp"

#include "dsp/builtin_effect.hpp"
#include "dsp/catalog.hpp"
#include "dsp/four.hpp"

#include <algorithm>
#include <cmath>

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

float eq_magnitude_db(std::span<const BiquadCoeffs> sections, float freq, float offset_db,
                      float sample_rate) noexcept {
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
    return eq_response(builtin_info(Builtin::Eq1Band).params, &eq_one_band_section_list, eq1::kOutputGain,
                       std::nullopt, sample_rate, settings, freqs);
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

  for (std::size_t pos = 0; pos < n; pos += kSubBlock) {
    const std::size_t len = std::min(kSubBlock, n - pos);

    bool moving = false;
    for (auto& s : smoothers_) {
      if (s.moving()) {
        s.step_n(len);
        moving = true;
      }
    }
    if (moving) rebuild();

    for (std::size_t k = 0; k < len; ++k) gains[k] = gain_.step();

    // Channels go in pairs, so that two independent cascades keep the
    // processor busy. A pass-through section with empty memories returns
    // its input exactly and stays so for the whole sub-block: a section is
    // skipped when it is such in both channels of the pair (running it on
    // the other is exact too). A skipped first section would still have
    // turned a non-finite input into 0; later sections only ever see finite
    // values.
    for (std::size_t c = 0; c < handled; c += 2) {
      const bool pair = c + 1 < handled;
      auto& s0 = channels_[c];
      auto& s1 = channels_[pair ? c + 1 : c];
      std::size_t count = 0;
      for (std::size_t s = 0; s < section_count_; ++s)
        if (!s0[s].transparent() || (pair && !s1[s].transparent())) active[count++] = s;
      const bool first_skipped = count == 0 || active[0] != 0;
      float* x0 = buffers[c].data() + pos;
      if (count == 0) {
        // Every section passes through: the gain alone, four frames at a
        // time, each sample as the loops below give it.
        for (std::size_t ch = c; ch < c + (pair ? 2 : 1); ++ch) {
          float* __restrict x = buffers[ch].data() + pos;
          const float* __restrict g = gains.data();
          std::size_t k = 0;
          for (; k + 4 <= len; k += 4) store4(x + k, finite_or_zero4(load4(x + k)) * load4(g + k));
          for (; k < len; ++k) x[k] = finite_or_zero(x[k]) * g[k];
        }
      } else if (pair) {
        float* x1 = buffers[c + 1].data() + pos;
        for (std::size_t k = 0; k < len; ++k) {
          float y0 = first_skipped ? finite_or_zero(x0[k]) : x0[k];
          float y1 = first_skipped ? finite_or_zero(x1[k]) : x1[k];
          for (std::size_t a = 0; a < count; ++a) {
            y0 = s0[active[a]].run(y0);
            y1 = s1[active[a]].run(y1);
          }
          x0[k] = y0 * gains[k];
          x1[k] = y1 * gains[k];
        }
      } else {
        for (std::size_t k = 0; k < len; ++k) {
          float y = first_skipped ? finite_or_zero(x0[k]) : x0[k];
          for (std::size_t a = 0; a < count; ++a) y = s0[active[a]].run(y);
          x0[k] = y * gains[k];
        }
      }
    }
  }
}

}  // namespace dravelin::dsp
