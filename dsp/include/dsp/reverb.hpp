#pragma once
// The room and plate reverbs: one stereo feedback-delay-network processor
// built with two designs. Each input passes a smoothed pre-delay and four
// all-pass diffusers, then feeds eight delay lines mixed by a scaled
// Hadamard matrix, damped by one-pole low-pass filters and decayed by gains
// set from the decay time; the lines are slowly modulated by a sine. The wet
// output is taken from the lines, high-passed by the low-cut filter, shaped
// by the width control and mixed with the dry signal.

#include "dsp/blocks.hpp"
#include "dsp/processor.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelin::dsp {

// The fixed tuning of one reverb variant; times in milliseconds.
struct ReverbDesign {
  std::array<float, 8> line_ms;
  std::array<float, 4> diffuser_ms;
  float mod_depth_ms;
  float mod_rate_hz;
};

inline constexpr ReverbDesign kRoomDesign{
    {23.13f, 27.71f, 31.87f, 36.29f, 41.33f, 45.67f, 51.09f, 56.93f}, {4.71f, 3.59f, 12.73f, 9.31f}, 0.25f, 0.7f};
inline constexpr ReverbDesign kPlateDesign{
    {13.71f, 17.93f, 21.07f, 24.73f, 28.31f, 32.89f, 36.13f, 40.31f}, {3.13f, 4.27f, 7.93f, 11.29f}, 0.4f, 1.1f};

class Reverb final : public Processor {
 public:
  // Built for a descriptor (room_reverb or plate_reverb) and its design.
  Reverb(const PluginInfo& info, const ReverbDesign& design);

  // The two catalogue entries.
  static std::unique_ptr<Reverb> make_room();
  static std::unique_ptr<Reverb> make_plate();

  const PluginInfo& info() const noexcept override { return *info_; }
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  std::optional<float> param(std::string_view id) const noexcept override { return values_.get(id); }
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  // (pre_delay / 1000 + 1.3 x decay + 0.1) x rate samples.
  std::size_t tail() const noexcept override;

  // Inspection, for tests and meters.
  float sample_rate() const noexcept { return rate_; }
  std::size_t prepared_channels() const noexcept { return channels_; }
  // Diffuser i: 0..3 left, 4..7 right. 0 before `prepare`.
  std::size_t diffuser_length(std::size_t i) const noexcept { return i < 8 ? diffusers_[i].cells.size() : 0; }
  float decay_gain(std::size_t line) const noexcept { return line < 8 ? gains_[line] : 0.0f; }

 private:
  struct Diffuser {
    std::vector<float> cells;
    std::size_t pos = 0;
  };

  void derive() noexcept;
  void update_decay_gains() noexcept;
  float value(std::size_t index) const noexcept { return values_.at(index); }

  ParamValues values_;
  std::array<DelayLine, 2> pre_delay_lines_;
  std::array<Diffuser, 8> diffusers_;
  std::array<DelayLine, 8> lines_;
  const PluginInfo* info_;
  ReverbDesign design_;
  std::size_t channels_ = 0;
  float rate_ = kDefaultRate;
  std::array<float, 8> damp_state_{};
  std::array<FilterSection, 2> low_cut_{};
  std::array<float, 8> gains_{};
  float damping_ = 0.0f;
  SmoothedParam mix_;
  SmoothedParam size_;
  SmoothedParam pre_delay_;
  SmoothedParam width_;
  float phase_ = 0.0f;
};

}  // namespace dravelin::dsp
