#pragma once
// The file a command reads on a user's behalf, opened rather than read
// whole: for readers that take it a block at a time.

#include <expected>
#include <filesystem>

#include "engine/command.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

// The read gate, then a regular file (links followed) opened for blocking
// reads; the refusals of `read_input_file`.
[[nodiscard]] std::expected<posix::Fd, engine::CommandError> open_input_file(const std::filesystem::path& path);

}  // namespace dravelin::io
