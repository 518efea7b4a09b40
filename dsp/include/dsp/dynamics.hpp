#pragma once
// The two downward dynamics processors: `compressor` (soft knee, optional
// side-chain high-pass, limiter switch, look-ahead, wet/dry mix) and
// `expander_gate` (reduction below a threshold with range and hold). Both
// report the largest gain reduction of their last block.

#include "dsp/blocks.hpp"
#include "dsp/builtin_effect.hpp"
#include "dsp/four.hpp"

#include <cstddef>
#include <vector>

namespace dravelin::dsp {

class Compressor final : public BuiltinEffect {
 public:
  // Value indices, in descriptor order.
  enum Param : std::size_t {
    kThreshold,
    kRatio,
    kAttack,
    kRelease,
    kKnee,
    kMakeup,
    kScHpfOn,
    kScHpfFreq,
    kLimiter,
    kLookahead,
    kMix,
  };
  // The ratio that the limiter switch forces.
  static constexpr float kLimiterRatio = 1000.0f;

  Compressor();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  // The look-ahead delay in samples.
  std::size_t latency() const noexcept override { return lookahead_; }
  float gain_reduction() const noexcept override { return meter_; }

  // The static gain reduction in dB for a detector level in dB, with the
  // current threshold, ratio, knee and limiter values.
  float static_reduction(float level) const noexcept;
  // The same for four levels at once.
  Four static_reduction4(Four level) const noexcept;

 protected:
  void param_changed(std::size_t index) noexcept override;

 private:
  void derive() noexcept;

  std::vector<FilterSection> sidechain_;
  std::vector<DelayLine> lines_;
  std::size_t lookahead_ = 0;
  float rate_ = kDefaultRate;
  // The envelope and its coefficients in double precision, so that every
  // step of a long release moves it.
  double envelope_ = 0.0;
  double attack_coeff_ = 0.0;
  double release_coeff_ = 0.0;
  SmoothedParam makeup_{1.0f};
  SmoothedParam mix_{1.0f};
  float meter_ = 0.0f;
  // 1 - 1/ratio, with the limiter's ratio when it is on.
  float slope_ = 0.75f;
  // Detector magnitudes at or below this lie clearly under the knee and
  // need no reduction; they skip the logarithm.
  float quiet_below_ = 0.0f;
};

class ExpanderGate final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kThreshold, kRatio, kRange, kAttack, kHold, kRelease };

  ExpanderGate();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  float gain_reduction() const noexcept override { return meter_; }

  // The hold length in samples at the stored rate.
  std::size_t hold_length() const noexcept { return hold_length_; }

 protected:
  void param_changed(std::size_t index) noexcept override;

 private:
  void derive() noexcept;

  std::size_t channels_ = 0;
  std::size_t hold_length_ = 0;
  std::size_t hold_counter_ = 0;
  float rate_ = kDefaultRate;
  float detector_ = 0.0f;
  float detector_coeff_ = 0.0f;
  // The reduction and its coefficients in double precision (as the
  // compressor's envelope).
  double reduction_ = 0.0;
  double attack_coeff_ = 0.0;
  double release_coeff_ = 0.0;
  float meter_ = 0.0f;
  // Detector magnitudes above this lie clearly over the threshold and need
  // no reduction; they skip the logarithm.
  float open_above_ = 0.0f;
};

}  // namespace dravelin::dsp
