#pragma once
// Clip groups between sessions: the export writes chosen clips as a
// ".dvgrp" document with the audio they play as WAV files in "<name> Audio"
// beside it; the import reads such a document back, adds its audio as new
// sources and places its lanes on tracks as one new clip group.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io {

// The path with every link, "." and ".." resolved when the file system can
// resolve it, else the path itself. Never fails.
std::filesystem::path canonical_path(const std::filesystem::path& path);

namespace clip_groups {

inline constexpr std::string_view kExtension = "dvgrp";
// Most clips (an empty lane counting as one) and most audio entries one
// document may hold.
inline constexpr std::size_t kMaxClips = 10000;
inline constexpr std::size_t kMaxAudio = 10000;

// The document path for a requested path: ".dvgrp" added when the last
// component has no extension (no "." after its first character).
std::filesystem::path document_path(const std::filesystem::path& requested);

// The audio folder's name, "{} Audio", from the document path's stem
// ("Clip Group" when it has none or it is not UTF-8), cleaned as a file name.
std::string audio_folder_name(const std::filesystem::path& document);

// Writes the clips (ids naming no clip on an active playlist skipped) as a
// clip-group document at `path` (see `document_path`); the number of clips
// written. The session is only read.
[[nodiscard]] std::expected<std::uint64_t, engine::CommandError> export_group(const engine::Engine& engine,
                                                                              std::span<const std::uint64_t> clips,
                                                                              std::string_view path);

// Reads the document at `path` and places its lanes from `first_track` on
// (new tracks past the last one, or for all lanes without it) at `at`; the
// new clip ids in placement order. Nothing changes when it fails.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, engine::CommandError> import_group(
    engine::Engine& engine, const std::filesystem::path& path, std::optional<std::uint64_t> first_track,
    std::int64_t at);

}  // namespace clip_groups

}  // namespace dravelin::io
