#pragma once
// File-name rules: the one way a user's text (a source, track, session or
// group name) becomes a file or folder name, the numbered audio file names
// of a save, and the stems and extensions read off names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/track.hpp"

namespace dravelin::io {

// Letters and digits of any script (Unicode Alphabetic and the numeric
// categories), space, "-", "." and "_" are kept, everything else becomes
// "_"; then spaces are trimmed, leading dots removed, an empty result is
// "untitled", and at most 100 characters are kept.
std::string sanitize_file_name(std::string_view text);
inline constexpr std::string_view kUntitledFileName = "untitled";
inline constexpr std::size_t kMaxFileNameChars = 100;

// "<base>.wav".
std::string audio_file_name(std::string_view base);
// "<base>_NN.wav", the number with at least two digits.
std::string numbered_audio_file_name(std::string_view base, std::uint64_t number);
// <folder>/Audio Files/<numbered name of the sanitized track name>.
std::filesystem::path numbered_audio_path(const std::filesystem::path& folder, const model::Track& track,
                                          std::uint64_t number);

inline constexpr std::string_view kAudioFolder = "Audio Files";
inline constexpr std::string_view kBackupFolder = "Backups";

// The stem of a name's last path component: up to its last ".", or the whole
// component when it has no dot or its only dot comes first; ".." is its own
// stem; nothing for an empty component, "/" or ".".
std::optional<std::string> file_stem(std::string_view name);

// The extension hint of a display name: the text after its last ".",
// lower-cased (ASCII); empty when there is no dot, the only dot comes first,
// or the name is "..".
std::string extension_hint(std::string_view name);

// The last component of a path when it is a normal name in valid UTF-8.
std::optional<std::string> display_file_name(const std::filesystem::path& path);

}  // namespace dravelin::io
