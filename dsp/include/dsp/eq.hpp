#pragma once
// The two built-in equalisers, `eq_1band` (one section of a chosen kind) and
// `eq_7band` (high pass, low shelf, three peaks, high shelf, low pass, input
// and output gain), as one processor type; their section builders; and the
// response curve that the user interface draws from the same builders.
//
// Continuous parameters glide with a 20 ms time constant and the sections are
// redesigned every 32 samples while any of them moves; toggles and choices
// switch at once. The flat gain is smoothed per sample.

#include "dsp/biquad.hpp"
#include "dsp/blocks.hpp"
#include "dsp/processor.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace dravelin::dsp {

// Parameter indices of `eq_7band`, in descriptor order.
namespace eq7 {
enum : std::size_t {
  kInputGain,
  kHpfOn,
  kHpfFreq,
  kHpfSlope,
  kLowShelfFreq,
  kLowShelfGain,
  kLowShelfQ,
  kLowMidFreq,
  kLowMidGain,
  kLowMidQ,
  kMidFreq,
  kMidGain,
  kMidQ,
  kHighMidFreq,
  kHighMidGain,
  kHighMidQ,
  kHighShelfFreq,
  kHighShelfGain,
  kHighShelfQ,
  kLpfOn,
  kLpfFreq,
  kLpfSlope,
  kOutputGain,
  kCount
};
}  // namespace eq7

// Parameter indices of `eq_1band`.
namespace eq1 {
enum : std::size_t { kType, kFreq, kGain, kQ, kOutputGain, kCount };
}  // namespace eq1

// The section of `eq_1band` from its values (type, freq, gain, q,
// output_gain). Type is rounded; 1..6 are low shelf, high shelf, high pass,
// low pass, notch and band pass whatever the gain; 0 (and anything outside
// 0..6) is a peak, or pass-through when |gain| < 0.0001 dB.
BiquadCoeffs eq_one_band_section(std::span<const float> values, float sample_rate) noexcept;
std::vector<BiquadCoeffs> eq_one_band_section_list(std::span<const float> values, float sample_rate);

// The nine sections of `eq_7band` from its values: high pass (two), low
// shelf, low-mid, mid, high-mid, high shelf, low pass (two). Sections that
// are off or at 0 dB are pass-through.
std::array<BiquadCoeffs, 9> eq_seven_band_sections(std::span<const float> values, float sample_rate) noexcept;
std::vector<BiquadCoeffs> eq_seven_band_section_list(std::span<const float> values, float sample_rate);

// The two-section cascade of a slope choice (0: 6, 1: 12, 2: 18, 3: 24 dB/oct;
// rounded, any other value 12 dB/oct), high or low pass, at `freq`.
std::array<BiquadCoeffs, 2> eq_pass_filter(float slope, bool high_pass, float freq, float sample_rate) noexcept;

using SectionListBuilder = std::vector<BiquadCoeffs> (*)(std::span<const float> values, float sample_rate);

// One equaliser setting: a parameter identifier with a value.
using ParamSetting = std::pair<std::string_view, float>;

// The magnitude, in dB, of a cascade at one frequency plus a flat offset
// (each section floored at -300 dB; the sum kept in single precision).
float eq_magnitude_db(std::span<const BiquadCoeffs> sections, float freq, float offset_db, float sample_rate) noexcept;

// The response curve of an equaliser: the descriptor's defaults with the
// settings applied (unknown identifiers ignored, values clamped), its
// sections from `builder`, and the values of the gain parameters at
// `gain_first` and `gain_second` (an index outside the list counts as 0)
// added flat. One dB value per frequency.
std::vector<float> eq_response(std::span<const ParamInfo> params, SectionListBuilder builder, std::size_t gain_first,
                               std::optional<std::size_t> gain_second, float sample_rate,
                               std::span<const ParamSetting> settings, std::span<const float> freqs);

// The same for a built-in equaliser named by identifier (`eq_1band` with its
// output gain, `eq_7band` with its input and output gains); an empty list for
// any other identifier.
std::vector<float> eq_response(std::string_view eq_id, float sample_rate, std::span<const ParamSetting> settings,
                               std::span<const float> freqs);

// Whether the cascades of one or two channels may run eight lanes to a
// vector where the processor has them (the default); both widths give the
// same samples. For tests that compare the two.
void eq_allow_eight_lanes(bool allowed) noexcept;

class EqProcessor final : public Processor {
 public:
  static EqProcessor one_band();
  static EqProcessor seven_band();

  const PluginInfo& info() const noexcept override { return *info_; }
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  std::optional<float> param(std::string_view id) const noexcept override { return params_.get(id); }
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;

  // For a holder that embeds the equaliser (the channel strip): the stored
  // values, to be changed through ParamValues::set and followed by update().
  ParamValues& params() noexcept { return params_; }
  const ParamValues& params() const noexcept { return params_; }
  // Takes over changed parameter values into the smoothers and the gain.
  void update() noexcept;
  // Redesigns the sections from the smoothers' current values and copies
  // them into every channel, keeping the memories.
  void rebuild() noexcept;

  std::span<const BiquadCoeffs> sections() const noexcept { return {sections_.data(), section_count_}; }
  float sample_rate() const noexcept { return rate_; }
  std::size_t prepared_channels() const noexcept { return channels_.size(); }

 private:
  static constexpr std::size_t kMaxSections = 9;
  static constexpr std::size_t kSubBlock = 32;
  static constexpr std::size_t kLanes = 4;
  // Up to four channels of one stretch of frames, run through the cascade
  // together.
  struct CascadeGroup {
    ChannelBuffers buffers;
    std::size_t first;  // the group's first channel
    std::size_t lanes;
    std::size_t pos, len;
    const float* gains;
    std::size_t gain_step;  // 1: a gain per frame; 0: gains[0] for every frame
    bool first_skipped;     // the first section is not run: non-finite input reads as 0
  };
  // Three or four channels: a lane per channel.
  template <std::size_t N>
  void run_cascade(const CascadeGroup& group, const std::size_t* active) noexcept;
  // One or two channels (L): a lane per section and channel, each section
  // a frame behind the one before it.
  template <std::size_t L, std::size_t N>
  void run_pipeline(const CascadeGroup& group, const std::size_t* active) noexcept;
  template <std::size_t L>
  void run_pipeline_of(std::size_t count, const CascadeGroup& group, const std::size_t* active) noexcept;
  using Builder = void (*)(std::span<const float> values, float rate, std::span<BiquadCoeffs> out) noexcept;

  EqProcessor(const PluginInfo& info, std::size_t section_count, Builder builder,
              std::array<std::size_t, 2> gain_params, std::size_t gain_param_count);

  const PluginInfo* info_;
  ParamValues params_;
  std::vector<SmoothedParam> smoothers_;
  std::vector<float> applied_;
  std::vector<std::array<FilterSection, kMaxSections>> channels_;
  std::size_t section_count_;
  Builder builder_;
  std::array<std::size_t, 2> gain_params_;
  std::size_t gain_param_count_;
  std::array<BiquadCoeffs, kMaxSections> sections_{};
  SmoothedParam gain_{1.0f};
  float rate_ = kDefaultRate;
};

}  // namespace dravelin::dsp
