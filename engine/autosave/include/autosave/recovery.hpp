#pragma once
// Recovery after a crash: the start-up scan finds the autosave folders that
// no running program holds and that hold a session, and a restore brings
// one back into the engine as unsaved work, with the takes of a recording
// that was running (their headers repaired to announce the audio on disk).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::autosave {

// One folder offered for recovery.
struct AutosaveEntry {
  std::filesystem::path path;
  std::string name;                   // the session's name, else the folder's
  std::optional<std::string> origin;  // the session file it came from
  std::int64_t modified_secs = 0;     // of its "session.dravel"
  std::int64_t modified_nanos = 0;
  bool has_recording = false;
  bool operator==(const AutosaveEntry&) const = default;
};

inline constexpr std::string_view kNotRegularTake = "not a regular file";
inline constexpr std::string_view kNotRecordFolder = "not in a folder Dravelin records into";
inline constexpr std::string_view kNotOurTake = "not a take Dravelin recorded";
inline constexpr std::string_view kTakeSkipped = "recovery skipped the take {}: {}";

// The folders under `root` that hold "session.dravel" and whose "lock" no
// running program holds, newest first. Nothing is deleted: a folder without
// a lock file, a locked folder and one without a session stay as they are,
// and one whose session file was saved since is offered all the same (only
// the user's discard deletes a folder).
std::vector<AutosaveEntry> recover_autosave(const std::filesystem::path& root);

// Opens the entry's session in the engine as unsaved work (session path: its
// origin) and brings in the takes of its recording. The problem texts (audio
// that did not load, takes skipped), or the open's error with the engine
// unchanged.
[[nodiscard]] std::expected<std::vector<std::string>, engine::CommandError> restore_autosave(
    engine::Engine& engine, const AutosaveEntry& entry);

// Whether a file's first bytes are the header the recorder writes for the
// expected format: "RIFF" or "RF64", "WAVE", the expected "fmt " chunk at its
// place, and "data" 8 bytes before the end.
bool is_recorded_take_header(std::span<const std::uint8_t> existing, std::span<const std::uint8_t> expected);

}  // namespace dravelin::autosave
