#pragma once
// `channel_strip`: input gain, expander/gate, compressor, equaliser and
// output gain in one insert. Gate and compressor are complete inner
// processors driven through their own parameters; the strip forwards its
// parameters to them through a fixed table.

#include "dsp/biquad.hpp"
#include "dsp/blocks.hpp"
#include "dsp/builtin_effect.hpp"
#include "dsp/dynamics.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace dravelin::dsp {

// The strip's equaliser: a 12 dB/oct high-pass, a low shelf, a peaking mid
// band and a high shelf, behaving as the seven-band equaliser does with its
// remaining bands flat, its low-pass off and its gains at 0 dB (shelf Qs
// from that equaliser's defaults). Continuous values glide with a 20 ms
// time constant, the sections being redesigned every 32 samples while any
// of them moves; the high-pass switch acts at once.
class StripEqualiser {
 public:
  enum Param : std::size_t {
    kHpfOn,
    kHpfFreq,
    kLowGain,
    kLowFreq,
    kMidGain,
    kMidFreq,
    kMidQ,
    kHighGain,
    kHighFreq,
    kParamCount,
  };
  static constexpr std::size_t kSectionCount = 4;  // high-pass, low shelf, mid, high shelf
  static constexpr std::size_t kSubBlock = 32;

  // The seven-band equaliser's defaults: high-pass off at 80 Hz, low shelf
  // 0 dB at 100 Hz, mid 0 dB at 1000 Hz with Q 1, high shelf 0 dB at 8000 Hz.
  StripEqualiser();

  // A new value (already clamped by the strip); a non-finite one is ignored.
  void set(Param p, float value) noexcept;
  void prepare(std::size_t channels, float sample_rate);
  // Clears the filter memories, lets every value reach its target and
  // redesigns the sections.
  void reset() noexcept;
  // Filters the first min(buffers, prepared channels) buffers over
  // min(frames, their lengths) samples, in place.
  void process(ChannelBuffers buffers, std::size_t frames) noexcept;

  // The sections designed from the values reached so far.
  const std::array<BiquadCoeffs, kSectionCount>& sections() const noexcept { return sections_; }

 private:
  void rebuild() noexcept;

  std::array<SmoothedParam, kParamCount> values_;
  std::array<float, kParamCount> applied_{};
  std::array<BiquadCoeffs, kSectionCount> sections_{};
  std::vector<std::array<FilterSection, kSectionCount>> channels_;
  float low_q_ = 0.707f;
  float high_q_ = 0.707f;
  float rate_ = kDefaultRate;
};

class ChannelStrip final : public BuiltinEffect {
 public:
  enum Param : std::size_t {
    kInputGain,
    kGateOn,
    kGateThreshold,
    kGateRange,
    kGateRelease,
    kCompOn,
    kCompThreshold,
    kCompRatio,
    kCompAttack,
    kCompRelease,
    kCompMakeup,
    kEqOn,
    kHpfOn,
    kHpfFreq,
    kLowGain,
    kLowFreq,
    kMidGain,
    kMidFreq,
    kMidQ,
    kHighGain,
    kHighFreq,
    kOutputGain,
  };

  ChannelStrip();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  // The gate's reduction when it is on plus the compressor's when it is on.
  float gain_reduction() const noexcept override;

  const ExpanderGate& gate() const noexcept { return gate_; }
  const Compressor& compressor() const noexcept { return compressor_; }
  const StripEqualiser& equaliser() const noexcept { return equaliser_; }

 protected:
  void param_changed(std::size_t index) noexcept override;

 private:
  void forward(std::size_t index) noexcept;
  void update_gains() noexcept;

  ExpanderGate gate_;
  Compressor compressor_;
  StripEqualiser equaliser_;
  std::size_t channels_ = 0;
  SmoothedParam input_{1.0f};
  SmoothedParam output_{1.0f};
};

}  // namespace dravelin::dsp
