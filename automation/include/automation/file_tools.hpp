#pragma once
// `info` and `convert`: the summary of an audio or session file, and the
// conversion of an audio file into the format its output name asks for.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "audio_io/types.hpp"

namespace dravelin::automation {

// The extension of a file name: the text after the last "." of the last
// path component. None when the component has no ".", when its only "." is
// its first character, when it is "..", or when the text is not UTF-8.
std::optional<std::string> file_extension(std::string_view path);

// The value of --rate: none without the option; a decimal unsigned 32-bit
// number above 0 (a "+" may precede it); anything else is refused.
std::expected<std::optional<std::uint32_t>, std::string> parse_rate(const std::optional<std::string>& value);

// The value of --bit-depth: 24-bit integer without the option or for "24",
// 16-bit for "16", 32-bit float for "32" and "32f"; anything else is refused.
std::expected<audio_io::BitDepth, std::string> parse_bit_depth(const std::optional<std::string>& value);

// The names JSON output uses for a sample format.
std::string_view sample_format_name(audio_io::SampleFormat f) noexcept;

// The summary `info` prints: keys bwf, channels, format, frames,
// sample_format, sample_rate, seconds.
nlohmann::json audio_info_json(const audio_io::AudioInfo& info);

// A whole file's bytes; the error is the system's text.
std::expected<std::string, std::string> read_whole_file(const std::string& path);

}  // namespace dravelin::automation
