#pragma once
// Replace a file without ever leaving a half-written one: the bytes go to a
// temporary file beside the target, are flushed to disk, and the temporary
// file is renamed over the target.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dravelin {

// Writes `bytes` to `path` atomically. On failure the previous file is left
// untouched and the temporary file removed; the error text is the system's
// message.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   std::string_view bytes);

// Reads a whole file; the error text is the system's message.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace dravelin
