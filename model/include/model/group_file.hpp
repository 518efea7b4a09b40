#pragma once
// The clip-group document (`.dvgrp`): clips carried out of one session and
// into another, in lanes by the track they came from, with the WAV files of
// their audio named relative to the folder of the document. Only the
// document is here; the export and import that fill and use it belong to
// session storage.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/clip.hpp"

namespace dravelin::model {

// The kind tag of the document and the version written.
inline constexpr std::string_view kGroupFileFormat = "dravelin.clipgroup";
inline constexpr std::uint32_t kGroupFileVersion = 1;

struct GroupFile {
  std::string format{kGroupFileFormat};
  std::uint32_t version = kGroupFileVersion;  // not looked at on reading
  // Rate of the exporting session; every position, length and offset in
  // `lanes` counts samples at it.
  std::uint32_t sample_rate = 0;
  // The latest clip end minus the earliest clip start (not used on reading).
  std::int64_t length = 0;
  // One list per exporting track that held exported clips, in track order.
  std::vector<std::vector<Clip>> lanes;
  // Audio source identifier -> WAV file path relative to the document's
  // folder, with "/" between the parts.
  std::map<std::uint64_t, std::string> audio;

  bool operator==(const GroupFile&) const = default;

  // Reads the document straight from its bytes: keys in file order, a
  // repeated key refused, only white space after the value, the text UTF-8.
  // The error is the reader's message with " at line {} column {}".
  [[nodiscard]] static std::expected<GroupFile, std::string> from_json(std::string_view bytes);
  // Pretty-printed, keys in declaration order, no line break at the end.
  // Clips holding numbers that are not finite are written repaired
  // (`Clip::sanitize`), so that the text always reads back.
  std::string to_json() const;
  // Writes the document through a temporary file beside `path` and a rename,
  // so a failed write never destroys the previous file; "{path}: {message}".
  [[nodiscard]] std::expected<void, std::string> write_file(const std::filesystem::path& path) const;
};

}  // namespace dravelin::model
