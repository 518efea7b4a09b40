#pragma once
// Video and timecode frame rates, each an exact fraction of frames per
// second, and `TimeError`, the one error of time parsing and tempo-map edits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace dravelin::model {

enum class FrameRate : std::uint8_t {
  Fps23_976,
  Fps24,
  Fps25,
  Fps29_97,
  Fps29_97Drop,
  Fps30,
  Fps47_952,
  Fps48,
  Fps50,
  Fps59_94,
  Fps59_94Drop,
  Fps60,
  Fps100,
  Fps119_88,
  Fps120,
};

// One row of the frame-rate table.
struct FrameRateInfo {
  std::uint32_t numerator;  // frames per second = numerator / denominator
  std::uint16_t denominator;
  std::uint32_t nominal;   // whole frames per second by which timecode counts
  std::uint32_t dropped;   // frame numbers skipped per minute (0 when not drop-frame)
  std::string_view label;  // the name under which setup commands and dialogs show the rate
};

inline constexpr std::array<FrameRateInfo, 15> kFrameRateTable = {{
    {24000, 1001, 24, 0, "23.976"},
    {24, 1, 24, 0, "24"},
    {25, 1, 25, 0, "25"},
    {30000, 1001, 30, 0, "29.97"},
    {30000, 1001, 30, 2, "29.97 Drop"},
    {30, 1, 30, 0, "30"},
    {48000, 1001, 48, 0, "47.952"},
    {48, 1, 48, 0, "48"},
    {50, 1, 50, 0, "50"},
    {60000, 1001, 60, 0, "59.94"},
    {60000, 1001, 60, 4, "59.94 Drop"},
    {60, 1, 60, 0, "60"},
    {100, 1, 100, 0, "100"},
    {120000, 1001, 120, 0, "119.88"},
    {120, 1, 120, 0, "120"},
}};

// Every frame rate in declaration order.
inline constexpr std::array<FrameRate, 15> kFrameRates = {
    FrameRate::Fps23_976,    FrameRate::Fps24,     FrameRate::Fps25,  FrameRate::Fps29_97,  FrameRate::Fps29_97Drop,
    FrameRate::Fps30,        FrameRate::Fps47_952, FrameRate::Fps48,  FrameRate::Fps50,     FrameRate::Fps59_94,
    FrameRate::Fps59_94Drop, FrameRate::Fps60,     FrameRate::Fps100, FrameRate::Fps119_88, FrameRate::Fps120};

constexpr const FrameRateInfo& frame_rate_info(FrameRate r) noexcept {
  return kFrameRateTable[static_cast<std::size_t>(r)];
}
constexpr std::uint32_t numerator(FrameRate r) noexcept { return frame_rate_info(r).numerator; }
constexpr std::uint16_t denominator(FrameRate r) noexcept { return frame_rate_info(r).denominator; }
constexpr std::uint32_t nominal_fps(FrameRate r) noexcept { return frame_rate_info(r).nominal; }
// Frame numbers skipped at each minute but every tenth: 2 or 4 at the drop-frame rates, else 0.
constexpr std::uint32_t dropped_frame_numbers(FrameRate r) noexcept { return frame_rate_info(r).dropped; }
constexpr bool is_drop_frame(FrameRate r) noexcept { return frame_rate_info(r).dropped != 0; }
constexpr std::string_view label(FrameRate r) noexcept { return frame_rate_info(r).label; }

// Whole frames in a sample count: floor(position * numerator / (sample_rate *
// denominator)), exact (sample -1 is frame -1). A sample rate of 0 gives 0,
// and so does a result that does not fit in 64 bits.
std::int64_t samples_to_frames(FrameRate rate, std::int64_t position, std::uint32_t sample_rate) noexcept;

// The kinds of `TimeError`, declared outside it so that the variant sees them
// complete; use them as `TimeError::Parse` and so on.
namespace time_error {
// A text that could not be read in a counter format; `format` is the name of
// the format it was read as.
struct Parse {
  std::string text;
  std::string format;
  bool operator==(const Parse&) const = default;
};
struct InvalidTempo {
  double bpm = 0.0;
  bool operator==(const InvalidTempo&) const = default;
};
struct InvalidMeter {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  bool operator==(const InvalidMeter&) const = default;
};
struct InvalidSampleRate {
  std::uint32_t rate = 0;
  bool operator==(const InvalidSampleRate&) const = default;
};
}  // namespace time_error

// The error of time parsing and of tempo-map edits.
struct TimeError {
  using Parse = time_error::Parse;
  using InvalidTempo = time_error::InvalidTempo;
  using InvalidMeter = time_error::InvalidMeter;
  using InvalidSampleRate = time_error::InvalidSampleRate;
  using Kind = std::variant<Parse, InvalidTempo, InvalidMeter, InvalidSampleRate>;

  Kind kind;

  static TimeError parse(std::string_view text, std::string_view format) {
    return TimeError{Parse{std::string(text), std::string(format)}};
  }
  static TimeError invalid_tempo(double bpm) { return TimeError{InvalidTempo{bpm}}; }
  static TimeError invalid_meter(std::uint32_t n, std::uint32_t d) { return TimeError{InvalidMeter{n, d}}; }
  static TimeError invalid_sample_rate(std::uint32_t rate) { return TimeError{InvalidSampleRate{rate}}; }

  // The display text shown to users and wrapped by the commands.
  std::string message() const;

  bool operator==(const TimeError&) const = default;
};

inline std::string to_string(const TimeError& e) { return e.message(); }

}  // namespace dravelin::model
