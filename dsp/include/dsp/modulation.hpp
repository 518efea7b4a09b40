#pragma once
// The modulation effects: a sine LFO sweeping a short delay (chorus and
// flanger, one type with a flanger flag; the modulated delay) or a chain of
// first-order all-pass filters (phaser). The LFO phase is shared by all
// channels; odd channels read it with an offset for stereo movement.

#include "dsp/blocks.hpp"
#include "dsp/processor.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelin::dsp {

// State shared by the three types: parameter values, rate, prepared
// channels and the LFO.
class ModulationBase : public Processor {
 public:
  std::optional<float> param(std::string_view id) const noexcept override { return values_.get(id); }

  float sample_rate() const noexcept { return rate_; }
  std::size_t prepared_channels() const noexcept { return channels_; }
  float lfo_phase() const noexcept { return phase_; }

 protected:
  explicit ModulationBase(const PluginInfo& info);

  // Advances the shared phase by clamp(rate / sample rate, 0, 0.5).
  void advance_lfo(float rate_hz) noexcept;
  // sin(2 pi frac(phase + offset)).
  float lfo(float offset) const noexcept;

  ParamValues values_;
  float rate_ = kDefaultRate;
  std::size_t channels_ = 0;
  float phase_ = 0.0f;
};

// Chorus (flanger flag clear) and flanger (flag set).
class ChorusFlanger final : public ModulationBase {
 public:
  explicit ChorusFlanger(bool flanger);

  const PluginInfo& info() const noexcept override;
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  std::size_t tail() const noexcept override;

  bool flanger() const noexcept { return flanger_; }
  std::size_t line_capacity() const noexcept { return lines_.empty() ? 0 : lines_[0].capacity(); }

 private:
  void update_targets() noexcept;

  bool flanger_;
  std::vector<DelayLine> lines_;
  std::vector<float> feedback_state_;
  SmoothedParam delay_ms_;
  SmoothedParam depth_;
  SmoothedParam feedback_;
  SmoothedParam mix_;
};

class Phaser final : public ModulationBase {
 public:
  static constexpr std::size_t kMaxStages = 12;

  Phaser();

  const PluginInfo& info() const noexcept override;
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  // trunc(0.1 x rate).
  std::size_t tail() const noexcept override;

  // The number of all-pass stages the `stages` value selects.
  std::size_t stage_count() const noexcept;

 private:
  struct Channel {
    std::array<float, kMaxStages> z{};
    float feedback = 0.0f;
  };
  void update_targets() noexcept;

  std::vector<Channel> state_;
  SmoothedParam depth_;
  SmoothedParam feedback_;
  SmoothedParam center_;
  SmoothedParam mix_;
};

class ModDelay final : public ModulationBase {
 public:
  ModDelay();

  const PluginInfo& info() const noexcept override;
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  std::size_t tail() const noexcept override;

  std::size_t line_capacity() const noexcept { return lines_.empty() ? 0 : lines_[0].capacity(); }
  float lowpass_coeff() const noexcept { return lowpass_; }

 private:
  void update_targets() noexcept;

  std::vector<DelayLine> lines_;
  std::vector<float> lowpass_state_;
  SmoothedParam time_ms_;
  SmoothedParam feedback_;
  SmoothedParam mix_;
  SmoothedParam depth_ms_;
  float lowpass_ = 0.0f;
};

}  // namespace dravelin::dsp
