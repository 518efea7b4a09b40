/*
 * A delay effect that crossfades between two read positions when its delay changes, so that the
 * jump isn't heard as a click. param_changed() sets target_ and starts the fade, process() mixes
 * the reads at current_ and target_ while fade_ counts down, and current_ catches up when it
 * reaches zero. prepare() and reset() adopt the wanted delay at once, without a fade.
 */
#include "dsp/time_shift.hpp"

#include <algorithm>
#include <cmath>

namespace dravelin::dsp {

TimeShift::TimeShift() : BuiltinEffect(Builtin::TimeShift) {}

std::size_t TimeShift::max_delay() const noexcept {
  const std::size_t capacity = line_capacity();
  // The comparison keeps the unsigned subtraction from wrapping when the capacity is 5 or less.
  return capacity > 5 ? capacity - 5 : 0;
}

std::size_t TimeShift::wanted_delay() const noexcept {
  double ms_part = double(value(kDelayMs)) / 1000.0 * double(rate_);
  ms_part = std::isfinite(ms_part) ? std::max(ms_part, 0.0) : 0.0;
  const float samples = value(kDelaySamples);
  const double sample_part = std::isfinite(samples) ? std::max(double(samples), 0.0) : 0.0;
  // The parts are summed before rounding: 1.5 ms at 44100 is 66.15, plus 10 samples makes 76.15,
  // so 76.
  const double total = std::round(ms_part + sample_part);  // halves away from zero
  const double limit = double(max_delay());
  return std::size_t(std::min(total, limit));
}

void TimeShift::param_changed(std::size_t) noexcept {
  const std::size_t d = wanted_delay();
  if (d == target_) return;
  // A running fade keeps its count and is redirected to the newest delay.
  if (fade_ == 0) fade_ = kFadeLength;
  target_ = d;
}

void TimeShift::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  // Room for the longest settings: 1000 ms plus 10000 samples, and a margin.
  const std::size_t length = std::size_t(rate_) + 10000 + 8;
  make_delay_lines(lines_, channels, length, 4);
  // Must follow the creation of the lines, whose capacity limits the result.
  current_ = target_ = wanted_delay();
  fade_ = 0;
}

void TimeShift::reset() noexcept {
  for (auto& l : lines_) l.clear();
  current_ = target_ = wanted_delay();
  fade_ = 0;
}

void TimeShift::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, lines_.size());
  const std::size_t n = block_length(buffers, handled, frames);

  if (fade_ == 0) {
    // Steady delay: channel by channel.
    for (std::size_t ch = 0; ch < handled; ++ch) {
      DelayLine& line = lines_[ch];
      float* data = buffers[ch].data();
      for (std::size_t i = 0; i < n; ++i) {
        // Written before reading, so the line already holds the current sample.
        line.write(finite_or_zero(data[i]));
        data[i] = line.read(target_);
      }
    }
    return;
  }

  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = fade_;
    // Falls from 1 on the first frame of a full fade to 1 / kFadeLength on the last.
    const float old_weight = float(e) / float(kFadeLength);
    for (std::size_t ch = 0; ch < handled; ++ch) {
      DelayLine& line = lines_[ch];
      float& sample = buffers[ch][i];
      line.write(finite_or_zero(sample));
      const float fresh = line.read(target_);
      sample = e > 0 ? fresh * (1.0f - old_weight) + line.read(current_) * old_weight : fresh;
    }
    // Counted per frame, not per channel, and kept between blocks, so a fade may span several of
    // them.
    if (fade_ > 0 && --fade_ == 0) current_ = target_;
  }
}

}  // namespace dravelin::dsp
