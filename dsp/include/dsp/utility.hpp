#pragma once
// Small utility inserts: `gain` and `trim` (click-free scaling, `trim` with
// a polarity switch), `invert` (immediate polarity flip) and
// `dc_offset_removal` (first-order high-pass).

#include "dsp/blocks.hpp"
#include "dsp/builtin_effect.hpp"

#include <cstddef>
#include <vector>

namespace dravelin::dsp {

// Scaling by a linear gain that ramps toward its target one smoothing step
// per frame; shared by `gain` and `trim`.
class RampedGainEffect : public BuiltinEffect {
 public:
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;

  // The gain applied to the last processed frame.
  float current_gain() const noexcept { return gain_.current; }

 protected:
  RampedGainEffect(Builtin which, double ramp_seconds);
  // The linear gain the stored values ask for.
  virtual float wanted_gain() const noexcept = 0;
  void param_changed(std::size_t) noexcept override { gain_.set_target(wanted_gain()); }

 private:
  double ramp_seconds_;
  std::size_t channels_ = 0;
  SmoothedParam gain_{1.0f};
};

class Gain final : public RampedGainEffect {
 public:
  enum Param : std::size_t { kGain };
  Gain();

 protected:
  float wanted_gain() const noexcept override;
};

class Trim final : public RampedGainEffect {
 public:
  enum Param : std::size_t { kGain, kInvert };
  Trim();

 protected:
  float wanted_gain() const noexcept override;
};

class Invert final : public BuiltinEffect {
 public:
  Invert();
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override {}
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;

 protected:
  void param_changed(std::size_t) noexcept override {}

 private:
  std::size_t channels_ = 0;
};

class DcOffsetRemoval final : public BuiltinEffect {
 public:
  enum Param : std::size_t { kCutoff };
  DcOffsetRemoval();

  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;

  // The pole exp(-2 pi fc / rate), fc being the cutoff limited to
  // [0.1, 1000] Hz (5 Hz when not finite).
  float pole() const noexcept { return pole_; }

 protected:
  void param_changed(std::size_t) noexcept override;

 private:
  void derive() noexcept;

  std::vector<DcBlocker> channels_;
  float rate_ = kDefaultRate;
  float pole_ = 0.0f;
};

}  // namespace dravelin::dsp
