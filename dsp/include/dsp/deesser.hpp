#pragma once
// `de_esser`: a high-pass detector measures the sibilant band; when its
// envelope exceeds the threshold, a high shelf cuts the high frequencies by
// the excess, up to the range. The shelf is redesigned at most every 16
// frames and only in steps above 0.05 dB. The listen switch outputs the
// detector band instead.

#include "dsp/blocks.hpp"
#include "dsp/builtin_effect.hpp"

#include <cstddef>
#include <vector>

namespace dravelin::dsp {

class DeEsser final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kFreq, kRange, kThreshold, kListen };
  // Frames between two looks at the detector envelope.
  static constexpr std::size_t kSubBlock = 16;

  DeEsser();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  float gain_reduction() const noexcept override { return meter_; }

  // The cut, in dB, currently designed into the shelf (0 = pass-through).
  float applied_cut() const noexcept { return applied_cut_; }

 protected:
  void param_changed(std::size_t index) noexcept override;

 private:
  void derive() noexcept;
  void design_shelves() noexcept;

  std::vector<FilterSection> detectors_;
  std::vector<FilterSection> shelves_;
  float rate_ = kDefaultRate;
  // The envelope and its coefficients in double precision, as the
  // compressor's.
  double envelope_ = 0.0;
  double attack_coeff_ = 0.0;
  double release_coeff_ = 0.0;
  float applied_cut_ = 0.0f;
  float meter_ = 0.0f;
};

}  // namespace dravelin::dsp
