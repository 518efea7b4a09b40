#pragma once
// The backup of a session file whose old content the caller has already read.

#include <cstdint>
#include <filesystem>
#include <span>

namespace dravelin::io::detail {
void write_backup_of(const std::filesystem::path& session_file, std::span<const std::uint8_t> old_content);
}  // namespace dravelin::io::detail
