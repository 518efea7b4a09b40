#pragma once
// `info` and `convert`: the summary of an audio or session file, and the
// conversion of an audio file into the format its output name asks for.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio_io/types.hpp"
#include "common/mapped_file.hpp"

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

// The most bytes an audio input may have: the decode limit's samples at the
// widest sample a file stores (64-bit float), and room for the headers and
// metadata around them. A larger file could not be decoded anyway.
inline constexpr std::uint64_t kAudioInputLimit = audio_io::kDecodeLimit * 8 + (std::uint64_t{64} << 20);
// The most bytes a script may have.
inline constexpr std::uint64_t kScriptInputLimit = std::uint64_t{256} << 20;

// A whole input file: a regular file is mapped (nothing is copied, and only
// the pages a reader touches are read); a pipe is read to its end.
class InputFile {
 public:
  std::span<const std::uint8_t> bytes() const noexcept;
  std::string_view text() const noexcept;
  // Mapped from the file (not read from a pipe into memory).
  bool mapped() const noexcept;

 private:
  friend std::expected<InputFile, std::string> read_input_file(const std::string& path, std::uint64_t limit);
  MappedFile mapped_;
  std::string read_;
  bool is_read_ = false;
};

// The whole file at `path`, refused before it is read when it holds more
// than `limit` bytes ("file too large: …", or "stream too large: more than {}
// bytes" for a pipe, which is read only up to the limit). Devices and
// sockets are refused as "not a regular file"; other errors are the
// system's text.
std::expected<InputFile, std::string> read_input_file(const std::string& path, std::uint64_t limit);

// Whether `output` can be created or replaced: its folder exists and may be
// written, and it does not name a folder. The error is the system's text.
std::expected<void, std::string> check_output_file(const std::string& output);

}  // namespace dravelin::automation
