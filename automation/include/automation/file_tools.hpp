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
#include "audio_io/file_view.hpp"

namespace dravelin::automation {

// The extension of a file name: the text after the last "." of the last
// path component. None when the component has no ".", when its only "." is
// its first character, when it is "..", or when the text is not UTF-8.
std::optional<std::string> file_extension(std::string_view path);

// The value of --rate: none without the option; a decimal unsigned 32-bit
// number above 0 (a "+" may precede it); anything else is refused.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> parse_rate(
    const std::optional<std::string>& value);

// The value of --bit-depth: 24-bit integer without the option or for "24",
// 16-bit for "16", 32-bit float for "32" and "32f"; anything else is refused.
[[nodiscard]] std::expected<audio_io::BitDepth, std::string> parse_bit_depth(const std::optional<std::string>& value);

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

// An input file. A script (or any file read whole) is read into memory; an
// audio file on disk is kept open and read with plain reads as it is
// decoded, with only its structure held (audio_io/file_view.hpp), so that a
// file cut short meanwhile is a failed read, never a bus error; an audio
// stream from a pipe is read to its end.
class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  ~InputFile();

  // The bytes read in; for an audio file on disk, its view (the structure
  // read in, the rest zeros).
  std::span<const std::uint8_t> bytes() const noexcept;
  std::string_view text() const noexcept;
  // The audio file on disk the samples are read from; -1 when the bytes
  // are the whole file.
  int fd() const noexcept { return fd_; }

 private:
  friend std::expected<InputFile, std::string> read_input_file(const std::string& path, std::uint64_t limit);
  friend std::expected<InputFile, std::string> open_audio_input(const std::string& path, std::uint64_t limit);
  std::optional<audio_io::FileView> view_;
  std::string read_;
  int fd_ = -1;
};

// The whole file at `path` read into memory, refused before it is read when
// it holds more than `limit` bytes ("file too large: …", or "stream too
// large: more than {} bytes" for a pipe, which is read only up to the
// limit). Devices and sockets are refused as "not a regular file"; other
// errors are the system's text.
[[nodiscard]] std::expected<InputFile, std::string> read_input_file(const std::string& path, std::uint64_t limit);

// The audio file at `path`, refused as `read_input_file` refuses: a
// regular file opened for plain reads with its structure read in, a pipe
// read whole.
[[nodiscard]] std::expected<InputFile, std::string> open_audio_input(const std::string& path, std::uint64_t limit);

// Whether `output` can be created or replaced: its folder exists and may be
// written, and it does not name a folder. The error is the system's text.
[[nodiscard]] std::expected<void, std::string> check_output_file(const std::string& output);

}  // namespace dravelin::automation
