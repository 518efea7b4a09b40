#pragma once
// `maximizer`: a look-ahead brick-wall limiter. The signal is driven up by
// the amount the threshold lies below 0 dB; the gain each frame needs to stay
// under the ceiling is minimised over a 1.5 ms window, released smoothly,
// averaged over the window, applied to the delayed signal, and the result is
// finally clipped at the ceiling.

#include "dsp/blocks.hpp"
#include "dsp/builtin_effect.hpp"

#include <cstddef>
#include <vector>

namespace dravelin::dsp {

class Maximizer final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kThreshold, kCeiling, kRelease };

  Maximizer();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  std::size_t latency() const noexcept override { return window_ - 1; }
  float gain_reduction() const noexcept override { return meter_; }

  // The look-ahead window L in samples: max(round(0.0015 x rate), 1).
  std::size_t window() const noexcept { return window_; }

 protected:
  void param_changed(std::size_t index) noexcept override;

 private:
  void derive() noexcept;

  std::vector<DelayLine> lines_;
  std::size_t window_ = 1;
  std::vector<float> gain_ring_;
  std::vector<float> average_ring_;
  std::size_t position_ = 0;
  double sum_ = 1.0;
  float rate_ = kDefaultRate;
  float envelope_ = 1.0f;
  float release_coeff_ = 0.0f;
  SmoothedParam drive_{1.0f};
  SmoothedParam ceiling_{1.0f};
  float meter_ = 0.0f;
};

}  // namespace dravelin::dsp
