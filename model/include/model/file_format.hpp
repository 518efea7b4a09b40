#pragma once
// The container format of an audio file, as a source of the session stores it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dravelin::model {

enum class FileFormat : std::uint8_t { Wav, Aiff, Flac, Mp3, Ogg, Aac, Alac, Caf, Other };

inline constexpr std::array<std::string_view, 9> kFileFormatNames = {"Wav", "Aiff", "Flac", "Mp3",  "Ogg",
                                                                     "Aac", "Alac", "Caf",  "Other"};

constexpr std::string_view name(FileFormat f) noexcept { return kFileFormatNames[static_cast<std::size_t>(f)]; }
// Exact variant name to value; nothing for any other text.
constexpr std::optional<FileFormat> file_format_from_name(std::string_view s) noexcept {
  for (std::size_t i = 0; i < kFileFormatNames.size(); ++i)
    if (kFileFormatNames[i] == s) return static_cast<FileFormat>(i);
  return std::nullopt;
}

}  // namespace dravelin::model
