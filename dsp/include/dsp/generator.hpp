#pragma once
// `signal_generator`: replaces its input with a test signal (sine,
// band-limited square or saw, triangle, white or pink noise) whose level and
// frequency glide to new settings with a 20 ms time constant. The noise
// comes from a fixed-seed generator that `reset` does not restart.

#include "dsp/blocks.hpp"
#include "dsp/builtin_effect.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace dravelin::dsp {

class SignalGenerator final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kWaveform, kFreq, kLevel };
  enum class Waveform : std::uint8_t { Sine, Square, Saw, Triangle, WhiteNoise, PinkNoise };
  static constexpr std::uint32_t kNoiseSeed = 12648430;

  SignalGenerator();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;

  // The waveform a stored value selects: rounded half away from zero when a
  // positive finite number of at most 5, otherwise the sine.
  static Waveform waveform_of(float value) noexcept;

 protected:
  void param_changed(std::size_t index) noexcept override;

 private:
  void derive() noexcept;
  float next_sample(Waveform w, float dt) noexcept;

  std::size_t channels_ = 0;
  float rate_ = kDefaultRate;
  double phase_ = 0.0;
  Xorshift32 noise_{kNoiseSeed};
  std::array<float, 7> pink_{};
  SmoothedParam level_{0.1f};
  SmoothedParam freq_{1000.0f};
};

}  // namespace dravelin::dsp
