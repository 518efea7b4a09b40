#pragma once
// `dither`: triangular dither of one step and quantisation to 16, 20 or 24
// bits, with optional first-order error-feedback noise shaping. Digital
// silence stays silent and the output never exceeds the largest value of
// the target depth. The noise comes from a fixed-seed generator that
// `reset` does not restart.

#include "dsp/blocks.hpp"
#include "dsp/builtin_effect.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravelin::dsp {

class Dither final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kBits, kNoiseShaping };
  static constexpr std::uint32_t kNoiseSeed = 53630;

  Dither();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;

  // The target depth of a stored `bits` value: 16, 20 or 24 for 0, 1, 2
  // (rounded half away from zero), 16 for anything else.
  static int depth_of(float bits) noexcept;

 protected:
  void param_changed(std::size_t) noexcept override {}

 private:
  std::vector<float> errors_;
  Xorshift32 noise_{kNoiseSeed};
};

}  // namespace dravelin::dsp
