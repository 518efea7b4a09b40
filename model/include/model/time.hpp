#pragma once
// The five counter formats in which sample positions are shown and typed,
// and timecode arithmetic at the frame rates of frame_rate.hpp. Pure
// functions: formatting never fails, parsing fails with `TimeError::Parse`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/frame_rate.hpp"
#include "model/tempo.hpp"

namespace dravelin::model {

enum class TimeFormat : std::uint8_t { BarsBeats, MinSecs, Timecode, FeetFrames, Samples };

inline constexpr std::array<TimeFormat, 5> kTimeFormats = {
    TimeFormat::BarsBeats, TimeFormat::MinSecs, TimeFormat::Timecode, TimeFormat::FeetFrames, TimeFormat::Samples};

// "bars_beats", "min_secs", "timecode", "feet_frames", "samples".
std::string_view text_id(TimeFormat f) noexcept;
// "Bars|Beats", "Min:Secs", "Timecode", "Feet+Frames", "Samples".
std::string_view label(TimeFormat f) noexcept;
// The name a parse error gives the format: its label, but "timecode" in lower case.
std::string_view error_name(TimeFormat f) noexcept;
// The text id exactly, or the label in any ASCII case; nothing otherwise.
std::optional<TimeFormat> parse_time_format(std::string_view text) noexcept;

// A timecode value. Made from samples, minutes and seconds lie in 0..59 and
// frames below the nominal rate; hours are not wrapped at 24. Made by
// `parse`, the fields hold whatever was typed.
struct Timecode {
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  std::int64_t frames = 0;
  bool negative = false;  // the value lies before the timecode origin

  bool operator==(const Timecode&) const = default;

  // Optional leading '-', then one to four non-negative integer fields
  // separated by ':', ';' or '.', filled from the right (frames first).
  [[nodiscard]] static std::expected<Timecode, TimeError> parse(std::string_view text);
  // The nearest sample of the timecode (halves rounded up); drop-frame rates
  // skip their dropped frame numbers.
  std::int64_t to_samples(FrameRate rate, std::uint32_t sample_rate) const noexcept;
  static Timecode from_samples(std::int64_t position, FrameRate rate, std::uint32_t sample_rate) noexcept;
};

namespace time {

// The counter text of a position. `timecode_start` is the timecode of sample
// 0 in samples; `feet_frames_origin` the frame count shown at sample 0.
std::string format_position(std::int64_t position, TimeFormat format, std::uint32_t sample_rate, const TempoMap& map,
                            FrameRate rate, std::int64_t timecode_start, std::int64_t feet_frames_origin);

// The text of a duration, as the length fields show it.
std::string format_length(std::int64_t start, std::int64_t length, TimeFormat format, std::uint32_t sample_rate,
                          const TempoMap& map, FrameRate rate);

// A typed position; the error carries the trimmed text and the format's name.
[[nodiscard]] std::expected<std::int64_t, TimeError> parse_position(std::string_view text, TimeFormat format,
                                                                    std::uint32_t sample_rate, const TempoMap& map,
                                                                    FrameRate rate, std::int64_t timecode_start,
                                                                    std::int64_t feet_frames_origin);

}  // namespace time

}  // namespace dravelin::model
