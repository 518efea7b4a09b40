#pragma once
// Real-time pitch shifter of up to two octaves either way, by the two-tap
// delay-line method: two read taps sweep through a 50 ms window at a speed
// set by the pitch ratio, half a window apart, cross-faded with sine-squared
// weights so that each tap is silent while it jumps back. The dry path is
// delayed by half a window to stay aligned, and that delay is the latency.

#include "dsp/blocks.hpp"
#include "dsp/processor.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelin::dsp {

class PitchShifter final : public Processor {
 public:
  PitchShifter();

  const PluginInfo& info() const noexcept override;
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  std::optional<float> param(std::string_view id) const noexcept override { return values_.get(id); }
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  // round(W / 2 + 1) samples: 1201 at 48 kHz.
  std::size_t latency() const noexcept override;

  // The window length in samples, max(0.05 x rate, 16).
  float window() const noexcept { return window_; }
  float phase() const noexcept { return phase_; }
  float shift_semitones() const noexcept { return shift_.current; }
  float shift_target() const noexcept { return shift_.target; }

 private:
  void update_targets() noexcept;

  ParamValues values_;
  std::vector<DelayLine> lines_;
  float rate_ = kDefaultRate;
  float window_ = 0.05f * kDefaultRate;
  float phase_ = 0.0f;
  SmoothedParam shift_;
  SmoothedParam mix_;
};

}  // namespace dravelin::dsp
