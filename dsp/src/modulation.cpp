/*
 * Three modulation effects that mix a dry signal with a swept copy of it share one LFO phase and
 * one way of handling parameters. set_param stores a value and update_targets turns the stored
 * values into targets, which process approaches one step per frame. In each frame the smoothers
 * and the LFO advance once, before the channel loop, so all channels see the same values and
 * differ only by an LFO offset. prepare must set the rate first, since coefficients and line
 * lengths depend on it, and it ends in reset, which clears the audio state and snaps the smoothers
 * to their targets.
 */
#include "dsp/modulation.hpp"

#include "dsp/catalog.hpp"
#include "inst_util.hpp"

#include <cmath>
#include <numbers>

namespace dravelin::dsp {

namespace {

// In LFO cycles: a quarter cycle puts odd channels 90 degrees ahead of even ones.
constexpr float kOddChannelOffset = 0.25f;

// Feedback multiplier of a tail: 1 + min(500, -3 / log10 g) for
// g = min(|feedback| / 100, 0.99) of at least 0.001, else 1.
double feedback_tail_factor(float feedback_percent) noexcept {
  // -3 / log10 g counts the passes until the signal has fallen by 60 dB. At 50 percent that is
  // about 9.97, a factor of 10.97; at 99 percent the count of about 687 is cut to 500. The sign of
  // the feedback does not affect decay, hence the fabs.
  const double g = std::min(std::fabs(double(feedback_percent)) / 100.0, 0.99);
  // Written as a negation so that a NaN also ends here instead of reaching the logarithm.
  if (!(g >= 0.001)) return 1.0;
  return 1.0 + std::min(500.0, -3.0 / std::log10(g));
}

std::size_t ms_to_samples(double ms, float rate) noexcept {
  const double n = ms * double(rate) / 1000.0;
  return std::isfinite(n) ? detail::to_samples(n) : 0;
}

void snap_all(std::initializer_list<SmoothedParam*> params) noexcept {
  for (auto* p : params) p->snap();
}

}  // namespace

// ---------------------------------------------------------------- shared

ModulationBase::ModulationBase(const PluginInfo& info) : values_(info.params) {}

// The phase is counted in cycles and wrapped to a fraction, so it keeps its precision however long
// the effect runs. A non-finite increment freezes the LFO for that frame, and half a cycle per
// frame is the upper limit.
void ModulationBase::advance_lfo(float rate_hz) noexcept {
  float inc = rate_hz / rate_;
  inc = std::isfinite(inc) ? std::clamp(inc, 0.0f, 0.5f) : 0.0f;
  phase_ = detail::frac(phase_ + inc);
}

// Reads the sine without moving the phase, so channels can ask for different offsets within one
// frame.
float ModulationBase::lfo(float offset) const noexcept {
  return std::sin(detail::kTwoPi * detail::frac(phase_ + offset));
}

// ---------------------------------------------------------------- chorus and flanger

namespace cf {
// Positions in values_, which is built from the PluginInfo's parameters, so this order has to
// match that list.
enum Index : std::size_t { kRate, kDepth, kDelay, kFeedback, kMix, kSpread };
}

ChorusFlanger::ChorusFlanger(bool flanger)
    : ModulationBase(builtin_info(flanger ? Builtin::Flanger : Builtin::Chorus)), flanger_(flanger) {
  for (auto* p : {&delay_ms_, &depth_, &feedback_, &mix_}) p->coeff = smoothing_coeff_ms(30.0, rate_);
  update_targets();
  snap_all({&delay_ms_, &depth_, &feedback_, &mix_});
}

const PluginInfo& ChorusFlanger::info() const noexcept {
  return builtin_info(flanger_ ? Builtin::Flanger : Builtin::Chorus);
}

// Percentages become fractions while the delay stays in milliseconds. Rate and spread have no
// smoother: process reads them once per block.
void ChorusFlanger::update_targets() noexcept {
  delay_ms_.set_target(values_.at(cf::kDelay));
  depth_.set_target(values_.at(cf::kDepth) / 100.0f);
  feedback_.set_target(values_.at(cf::kFeedback) / 100.0f);
  mix_.set_target(values_.at(cf::kMix) / 100.0f);
}

void ChorusFlanger::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  // 45 ms plus a margin of 8, about 2168 samples at 48 kHz. process clamps its delay to the
  // capacity, so a longer delay setting needs a longer line here.
  make_delay_lines(lines_, channels_, std::size_t(0.045f * rate_) + 8);
  feedback_state_.assign(channels_, 0.0f);
  for (auto* p : {&delay_ms_, &depth_, &feedback_, &mix_}) p->coeff = smoothing_coeff_ms(30.0, rate_);
  // Must precede reset, which snaps the smoothers to whatever targets are set.
  update_targets();
  reset();
}

void ChorusFlanger::reset() noexcept {
  for (auto& line : lines_) line.clear();
  std::fill(feedback_state_.begin(), feedback_state_.end(), 0.0f);
  phase_ = 0.0f;
  snap_all({&delay_ms_, &depth_, &feedback_, &mix_});
}

bool ChorusFlanger::set_param(std::string_view id, float value) noexcept {
  if (!values_.set(id, value)) return false;
  update_targets();
  return true;
}

std::size_t ChorusFlanger::tail() const noexcept {
  double t = values_.at(cf::kDelay);
  // The longest delay the chorus sweep reaches, at an LFO value of +1; the flanger only sweeps
  // downwards from its delay. With 20 ms, 50 percent depth and 50 percent feedback, 23 ms times
  // 10.97 gives about 252 ms.
  if (!flanger_) t += 6.0 * double(values_.at(cf::kDepth)) / 100.0;
  t *= feedback_tail_factor(values_.at(cf::kFeedback));
  return ms_to_samples(std::max(t, 200.0), rate_);
}

void ChorusFlanger::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, lines_.size());
  if (handled == 0) return;
  const std::size_t n = block_length(buffers, handled, frames);
  // The flanger's channel offset is fixed; the chorus scales it, so a spread of 0 moves all
  // channels together and 100 gives the quarter cycle.
  const float odd_offset = flanger_ ? kOddChannelOffset : values_.at(cf::kSpread) / 100.0f * kOddChannelOffset;
  const float rate_hz = values_.at(cf::kRate);
  const float max_v = float(lines_[0].capacity()) - 4.0f;

  for (std::size_t f = 0; f < n; ++f) {
    const float delay = delay_ms_.step();
    const float depth = depth_.step();
    const float fb = feedback_.step();
    const float mix = mix_.step();
    advance_lfo(rate_hz);

    for (std::size_t c = 0; c < handled; ++c) {
      const float l = lfo((c & 1u) ? odd_offset : 0.0f);
      // The flanger at 5 ms and full depth runs from 5 ms down to the 0.05 ms floor. The chorus at
      // 20 ms and half depth runs from 20 ms up to 23 ms.
      const float ms =
          flanger_ ? std::max(0.05f, delay * (1.0f - depth * (1.0f - l) / 2.0f)) : delay + 3.0f * depth * (1.0f + l);
      const float x = finite_or_zero(buffers[c][f]);
      DelayLine& line = lines_[c];
      // The feedback is the wet sample of the previous frame, because this frame's is only read
      // after the write.
      line.write(flush(x + feedback_state_[c] * fb));
      float v = ms * rate_ / 1000.0f;
      // The lower bound keeps the read position at 1 or more and the upper one keeps it short of
      // the line's end, leaving the cubic read its neighbours on both sides. The finite test comes
      // first because clamp would let a NaN through.
      v = std::isfinite(v) ? std::clamp(v, 2.0f, max_v) : 2.0f;
      const float y = line.read_cubic(v - 1.0f);
      feedback_state_[c] = flush(y);
      buffers[c][f] = mix * y + (1.0f - mix) * x;
    }
  }
}

// ---------------------------------------------------------------- phaser

namespace ph {
enum Index : std::size_t { kRate, kDepth, kStages, kFeedback, kCenter, kMix };
constexpr std::array<std::size_t, 5> kStageTable = {2, 4, 6, 8, 12};
}  // namespace ph

Phaser::Phaser() : ModulationBase(builtin_info(Builtin::Phaser)) {
  for (auto* p : {&depth_, &feedback_, &center_, &mix_}) p->coeff = smoothing_coeff_ms(30.0, rate_);
  update_targets();
  snap_all({&depth_, &feedback_, &center_, &mix_});
}

const PluginInfo& Phaser::info() const noexcept { return builtin_info(Builtin::Phaser); }

void Phaser::update_targets() noexcept {
  depth_.set_target(values_.at(ph::kDepth) / 100.0f);
  feedback_.set_target(values_.at(ph::kFeedback) / 100.0f);
  center_.set_target(values_.at(ph::kCenter));
  mix_.set_target(values_.at(ph::kMix) / 100.0f);
}

// Maps the rounded parameter to a table entry: 3 gives 8 stages. NaN, infinite and negative values
// take entry 0, which is 2 stages, and an index past the table gives 6.
std::size_t Phaser::stage_count() const noexcept {
  const float v = values_.at(ph::kStages);
  std::size_t index = 0;
  if (std::isfinite(v) && v > 0.0f) index = std::size_t(std::round(v));
  return index < ph::kStageTable.size() ? ph::kStageTable[index] : 6;
}

void Phaser::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  state_.assign(channels_, Channel{});
  for (auto* p : {&depth_, &feedback_, &center_, &mix_}) p->coeff = smoothing_coeff_ms(30.0, rate_);
  update_targets();
  reset();
}

void Phaser::reset() noexcept {
  std::fill(state_.begin(), state_.end(), Channel{});
  phase_ = 0.0f;
  snap_all({&depth_, &feedback_, &center_, &mix_});
}

bool Phaser::set_param(std::string_view id, float value) noexcept {
  if (!values_.set(id, value)) return false;
  update_targets();
  return true;
}

std::size_t Phaser::tail() const noexcept { return detail::to_samples(0.1 * double(rate_)); }

void Phaser::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, state_.size());
  if (handled == 0) return;
  const std::size_t n = block_length(buffers, handled, frames);
  const std::size_t stages = stage_count();
  const float rate_hz = values_.at(ph::kRate);
  // Stays below half the rate, where the tangent taken below has its pole.
  const float f_max = 0.45f * rate_;

  for (std::size_t f = 0; f < n; ++f) {
    const float depth = depth_.step();
    const float fb = feedback_.step();
    const float center = center_.step();
    const float mix = mix_.step();
    advance_lfo(rate_hz);

    for (std::size_t c = 0; c < handled; ++c) {
      const float l = lfo((c & 1u) ? kOddChannelOffset : 0.0f);
      // Full depth sweeps two octaves each way: a centre of 1000 Hz moves between 250 and 4000 Hz,
      // before the clamp.
      float freq = center * std::exp2(2.0f * depth * l);
      freq = std::isfinite(freq) ? std::clamp(freq, 20.0f, f_max) : 20.0f;
      const float k = std::tan(std::numbers::pi_v<float> * freq / rate_);
      // Coefficient of a first-order all-pass that shifts the phase by 90 degrees at freq. As k is
      // positive, a stays between -1 and 1, which keeps each stage stable; at a quarter of the
      // rate k is 1 and a is 0.
      const float a = (k - 1.0f) / (k + 1.0f);

      Channel& st = state_[c];
      const float x = finite_or_zero(buffers[c][f]);
      float u = x + st.feedback * fb;
      // Each stage leaves the level alone and turns only the phase, with one state value per
      // stage. The notches appear when the result is mixed with the dry input.
      for (std::size_t s = 0; s < stages; ++s) {
        const float y = a * u + st.z[s];
        st.z[s] = flush(u - a * y);
        u = y;
      }
      st.feedback = flush(u);
      buffers[c][f] = mix * u + (1.0f - mix) * x;
    }
  }
}

// ---------------------------------------------------------------- modulated delay

namespace md {
enum Index : std::size_t { kTime, kFeedback, kMix, kModRate, kModDepth, kLpf };
}

ModDelay::ModDelay() : ModulationBase(builtin_info(Builtin::ModDelay)) {
  // The time glides more slowly than the other parameters, since changing it moves the read
  // position through the recorded sound.
  time_ms_.coeff = smoothing_coeff_ms(120.0, rate_);
  for (auto* p : {&feedback_, &mix_, &depth_ms_}) p->coeff = smoothing_coeff_ms(20.0, rate_);
  update_targets();
  snap_all({&time_ms_, &feedback_, &mix_, &depth_ms_});
}

const PluginInfo& ModDelay::info() const noexcept { return builtin_info(Builtin::ModDelay); }

void ModDelay::update_targets() noexcept {
  time_ms_.set_target(values_.at(md::kTime));
  feedback_.set_target(values_.at(md::kFeedback) / 100.0f);
  mix_.set_target(values_.at(md::kMix) / 100.0f);
  depth_ms_.set_target(values_.at(md::kModDepth) / 100.0f * 5.0f);
  // One-pole low-pass coefficient for a cutoff in Hz: 4000 Hz at 48 kHz gives about 0.59. It
  // depends on rate_, so it must be recomputed after a rate change; a non-finite result leaves the
  // previous coefficient in place.
  const float a = float(std::exp(-2.0 * std::numbers::pi * double(values_.at(md::kLpf)) / double(rate_)));
  if (std::isfinite(a)) lowpass_ = a;
}

void ModDelay::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  // Room for about 2 seconds, the limit that process clamps the delay to.
  make_delay_lines(lines_, channels_, std::size_t(2.01f * rate_) + 8);
  lowpass_state_.assign(channels_, 0.0f);
  time_ms_.coeff = smoothing_coeff_ms(120.0, rate_);
  for (auto* p : {&feedback_, &mix_, &depth_ms_}) p->coeff = smoothing_coeff_ms(20.0, rate_);
  update_targets();
  reset();
}

void ModDelay::reset() noexcept {
  for (auto& line : lines_) line.clear();
  std::fill(lowpass_state_.begin(), lowpass_state_.end(), 0.0f);
  phase_ = 0.0f;
  snap_all({&time_ms_, &feedback_, &mix_, &depth_ms_});
}

bool ModDelay::set_param(std::string_view id, float value) noexcept {
  if (!values_.set(id, value)) return false;
  update_targets();
  return true;
}

std::size_t ModDelay::tail() const noexcept {
  const double ms = double(values_.at(md::kTime)) * feedback_tail_factor(values_.at(md::kFeedback));
  return ms_to_samples(ms, rate_);
}

void ModDelay::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, lines_.size());
  if (handled == 0) return;
  const std::size_t n = block_length(buffers, handled, frames);
  const float rate_hz = values_.at(md::kModRate);
  const float max_d = float(lines_[0].capacity()) - 4.0f;
  const float a = lowpass_;

  for (std::size_t f = 0; f < n; ++f) {
    const float time = time_ms_.step();
    const float fb = feedback_.step();
    const float mix = mix_.step();
    const float depth = depth_ms_.step();
    advance_lfo(rate_hz);

    for (std::size_t c = 0; c < handled; ++c) {
      const float l = lfo((c & 1u) ? kOddChannelOffset : 0.0f);
      // The LFO only lengthens the delay: 100 ms with a depth of 5 ms swings between 4800 and 5040
      // samples at 48 kHz.
      float d = (time + depth * (1.0f + l) / 2.0f) * rate_ / 1000.0f;
      if (!std::isfinite(d) || d < 0.0f) d = 0.0f;
      d = std::clamp(d, 2.0f, max_d);
      DelayLine& line = lines_[c];
      // Read before the write: read(D - 1) lies D samples behind this input.
      const float v = line.read_cubic(d - 1.0f);
      float& lp = lowpass_state_[c];
      // An a nearer 1 darkens the sound. The filter sits inside the feedback loop, so every repeat
      // is filtered once more than the one before.
      lp = flush(v + (lp - v) * a);
      const float x = finite_or_zero(buffers[c][f]);
      line.write(flush(x + lp * fb));
      buffers[c][f] = mix * lp + (1.0f - mix) * x;
    }
  }
}

}  // namespace dravelin::dsp
