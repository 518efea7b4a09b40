#pragma once
// Guarded file reads and writes: every file a command reads or writes on a
// user's behalf passes the automation gates first, and every failure is one
// message that names the file. The gate hands back the path to open; that
// path, and only that one, is opened, so a name changed into a link after the
// check cannot lead outside the roots.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/mapped_file.hpp"
#include "engine/command.hpp"

namespace dravelin::io {

using engine::CommandError;
using Bytes = std::vector<std::uint8_t>;

// A path as shown in messages: its bytes with every sequence that is not
// UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);
// The system's description of an error number.
std::string system_error_text(int err);

// The whole file: the read gate, then a regular file (links followed), then
// its bytes. "{}: not a regular file", "{}: {}" (path, system error) or the
// gate's refusal.
[[nodiscard]] std::expected<Bytes, CommandError> read_input_file(const std::filesystem::path& path);

// The whole file as UTF-8 text (nothing stripped or converted); invalid
// bytes give "{}: {}" with the path and the position of the first invalid
// sequence.
[[nodiscard]] std::expected<std::string, CommandError> read_text_file(const std::filesystem::path& path);
[[nodiscard]] inline std::expected<std::string, CommandError> read_input_text(const std::filesystem::path& path) {
  return read_text_file(path);
}

// Creates or truncates the file and writes all bytes (direct, not atomic:
// a failed write leaves the file cut short; folders on the way are not
// created). The write gate first. Documents that must survive a failed
// write go through `write_file_atomic` (io/atomic.hpp).
[[nodiscard]] std::expected<void, CommandError> write_output_file(const std::filesystem::path& path,
                                                                  std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<void, CommandError> write_output_file(const std::filesystem::path& path,
                                                                  std::string_view bytes);

// Makes sure a folder and its parents exist (mode 777 less the umask). The
// write gate first.
[[nodiscard]] std::expected<void, CommandError> create_output_dir(const std::filesystem::path& folder);

// The text of the first invalid UTF-8 sequence of `bytes` ("invalid utf-8
// sequence of {} bytes from index {}" or "incomplete utf-8 byte sequence
// from index {}"), or nothing when the bytes are valid.
std::optional<std::string> utf8_error(std::string_view bytes);

// The rest of `path` below `prefix`, compared component by component;
// nothing when `prefix` is not a leading part of it or nothing is left.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace dravelin::io
