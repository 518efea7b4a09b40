#pragma once
// The three waveform shapers of the Harmonic category: `saturator` (drive
// into a normalised tanh curve with an asymmetry offset, a DC blocker and a
// tone low-pass), `rectifier` (half- or full-wave with a DC blocker) and
// `lofi` (sample-and-hold rate reduction, quantisation and added noise). All
// three mix the shaped signal with the dry input; their gains glide with a
// 20 ms time constant.

#include "dsp/blocks.hpp"
#include "dsp/builtin_effect.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravelin::dsp {

class Saturator final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kDrive, kBias, kTone, kMix, kOutput };

  Saturator();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;

 protected:
  void param_changed(std::size_t) noexcept override { derive(); }

 private:
  void derive() noexcept;

  std::vector<DcBlocker> blockers_;
  std::vector<float> tone_memory_;
  float rate_ = kDefaultRate;
  SmoothedParam drive_{1.0f};
  SmoothedParam asymmetry_{0.0f};
  SmoothedParam mix_{1.0f};
  SmoothedParam output_{1.0f};
  float tone_coeff_ = 0.0f;
};

class Rectifier final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kMode, kMix, kOutput };

  Rectifier();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;

 protected:
  void param_changed(std::size_t) noexcept override { derive(); }

 private:
  void derive() noexcept;

  std::vector<DcBlocker> blockers_;
  float rate_ = kDefaultRate;
  SmoothedParam mix_{1.0f};
  SmoothedParam output_{1.0f};
};

class LoFi final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kBits, kSampleRate, kNoise, kMix };
  static constexpr std::uint32_t kNoiseSeed = 77;

  LoFi();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;

 protected:
  void param_changed(std::size_t) noexcept override { derive(); }

 private:
  void derive() noexcept;

  std::vector<float> held_;
  float rate_ = kDefaultRate;
  float hold_phase_ = 1.0f;
  Xorshift32 noise_{kNoiseSeed};
  SmoothedParam mix_{1.0f};
  SmoothedParam noise_level_{0.0f};
};

}  // namespace dravelin::dsp
