#pragma once
// The recording record (`recording.json`) that the autosave keeps in its
// recovery folder while a recording runs: where the recording began, the
// loop pass and punch range, and the take files being written, so that a
// recovery after a crash can turn them into clips. Only the document is
// here; writing it during autosave and the recovery belong to session
// storage.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/clip.hpp"

namespace dravelin::model {

// One take file being written.
struct Take {
  std::uint64_t track = 0;     // the track recording into it
  std::string path;            // as the recorder opened it
  std::uint64_t channels = 0;  // interleaved 32-bit float channels
  bool operator==(const Take&) const = default;
};

struct Recording {
  std::int64_t start = 0;            // timeline position at the session rate
  std::optional<std::int64_t> pass;  // loop pass length while loop recording
  std::optional<Range> punch;        // punch range while punch recording
  std::uint32_t rate = 0;            // sample rate of the take files
  std::vector<Take> takes;

  bool operator==(const Recording&) const = default;

  // Reads the record straight from its bytes (as `GroupFile::from_json`).
  [[nodiscard]] static std::expected<Recording, std::string> from_json(std::string_view bytes);
  // One line without white space, keys in declaration order; a path that is
  // not UTF-8 has its bad bytes written as U+FFFD.
  std::string to_json() const;
  // Writes the record through a temporary file beside `path` and a rename;
  // "{path}: {message}".
  [[nodiscard]] std::expected<void, std::string> write_file(const std::filesystem::path& path) const;
};

}  // namespace dravelin::model
