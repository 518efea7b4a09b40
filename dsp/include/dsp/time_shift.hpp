#pragma once
// `time_shift`: delays the signal by milliseconds plus samples and
// cross-fades over 256 samples when the delay changes. Delaying is its
// purpose, so it reports the delay as tail, not as latency.

#include "dsp/blocks.hpp"
#include "dsp/builtin_effect.hpp"

#include <cstddef>
#include <vector>

namespace dravelin::dsp {

class TimeShift final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kDelayMs, kDelaySamples };
  static constexpr std::size_t kFadeLength = 256;

  TimeShift();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  // The delay being moved to, in samples.
  std::size_t tail() const noexcept override { return target_; }

  // The longest delay the lines hold: capacity - 5 (0 before `prepare`).
  std::size_t max_delay() const noexcept;
  // The capacity of each line (0 before `prepare`).
  std::size_t line_capacity() const noexcept { return lines_.empty() ? 0 : lines_.front().capacity(); }

 protected:
  void param_changed(std::size_t index) noexcept override;

 private:
  std::size_t wanted_delay() const noexcept;

  std::vector<DelayLine> lines_;
  float rate_ = kDefaultRate;
  std::size_t current_ = 0;
  std::size_t target_ = 0;
  std::size_t fade_ = 0;
};

}  // namespace dravelin::dsp
