/*
 * Sample positions are converted to frame numbers in exact integer arithmetic, and time errors are
 * turned into readable text.
 */
#include "model/frame_rate.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/number_text.hpp"

namespace dravelin::model {

std::int64_t samples_to_frames(FrameRate rate, std::int64_t position, std::uint32_t sample_rate) noexcept {
  if (sample_rate == 0) return 0;
  const FrameRateInfo& r = frame_rate_info(rate);
  // The products can exceed 64 bits, hence i128. Flooring keeps frames equally long across zero:
  // at 30/1 and 48000 Hz, position 1599 is frame 0, 1600 is frame 1 and -1 is frame -1.
  const i128 frames = floor_div(i128(position) * i128(r.numerator), i128(sample_rate) * i128(r.denominator));
  if (frames > i128(kI64Max) || frames < i128(kI64Min)) return 0;
  return static_cast<std::int64_t>(frames);
}

std::string TimeError::message() const {
  struct Visitor {
    std::string operator()(const Parse& p) const {
      return fmt::format("cannot parse `{}` as a {} value", p.text, p.format);
    }
    std::string operator()(const InvalidTempo& t) const { return "invalid tempo " + plain_number(t.bpm); }
    std::string operator()(const InvalidMeter& m) const {
      return fmt::format("invalid meter {}/{}", m.numerator, m.denominator);
    }
    std::string operator()(const InvalidSampleRate& s) const { return fmt::format("invalid sample rate {}", s.rate); }
  };
  // Each alternative of `kind` needs an overload in Visitor, or this does not compile.
  return std::visit(Visitor{}, kind);
}

}  // namespace dravelin::model
