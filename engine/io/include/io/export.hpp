#pragma once
// Clip export: each chosen clip written as a 24-bit WAV file of its own,
// the clip's track rendered over the clip's span, the file named after the
// clip with a number added when the name is taken.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io {

// Checks every found clip against the rendering limit of its track (2^29
// samples over the track's channels): bad parameters of `command`,
// "`{}` is too long to {} (at most {:.0} s)" with the clip's name and `verb`.
[[nodiscard]] std::expected<void, engine::CommandError> check_clip_lengths(const engine::Engine& engine,
                                                                           std::string_view command,
                                                                           std::string_view verb,
                                                                           std::span<const std::uint64_t> clips);

// Writes the clips (ids that name no clip, and muted clips, skipped) into
// `dir`, created with its parents; the number of files written.
[[nodiscard]] std::expected<std::uint64_t, engine::CommandError> export_clip_files(const engine::Engine& engine,
                                                                                   std::span<const std::uint64_t> clips,
                                                                                   const std::filesystem::path& dir);

}  // namespace dravelin::io
