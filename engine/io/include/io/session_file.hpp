#pragma once
// Sessions on disk: opening a session file with its audio, the blank
// session, and saving (the session file, its "Audio Files" and "Backups"
// folders beside it), with the rules that turn a requested path into the
// session file's path and that protect other files from being replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io {

using engine::CommandError;

// "dravel", and the temporary sibling a save writes first.
inline constexpr std::string_view kSessionExtension = "dravel";
inline constexpr std::string_view kTemporaryExtension = "dravel.tmp";

// ---- Opening ---------------------------------------------------------------

// The outcomes of loading audio files during one open, by file: two sources
// naming one file share one decode and one failure text.
struct LoadCache {
  std::map<std::string, std::variant<model::SharedAudio, std::string>> entries;
};

// Reads, decodes and converts one source's audio file: the shared audio or
// the failure text (the path alone when the file cannot be read).
[[nodiscard]] std::expected<model::SharedAudio, std::string> load_source_audio(LoadCache& cache,
                                                                               const std::filesystem::path& path,
                                                                               std::uint32_t target_rate);

// Loads the files into the cache in parallel, each once, as
// `load_source_audio` would one after the other; the paths the read gate
// refuses are left to it.
void preload_source_audio(LoadCache& cache, std::span<const std::filesystem::path> paths, std::uint32_t target_rate);

// Finds the movie file of each video source (at its path, then beside the
// session, then in "Video Files" beside it), rewriting the stored path of
// the ones found elsewhere; "{} (video)" for each one found nowhere.
std::vector<std::string> locate_media(model::Session& session, const std::filesystem::path& folder);

// Reads the session file, loads its media and installs it as the engine's
// session (path set, undo cleared). The texts of the media that did not
// load. Nothing of the engine changes when the file cannot be read.
[[nodiscard]] std::expected<std::vector<std::string>, CommandError> open_session(engine::Engine& engine,
                                                                                 std::string_view path);

// The default session with that name and rate, pre- and post-roll two
// seconds at the rate.
model::Session new_blank_session(std::string name, std::uint32_t sample_rate);

// ---- Saving ----------------------------------------------------------------

// The path as passed when it names an existing regular file (and the write
// gate admits it), its file name has an extension, or it has no file name
// (empty, ending in "/", "." or ".."); otherwise with ".dravel" appended.
std::filesystem::path session_file_path(const std::filesystem::path& path);

// The temporary sibling a session file is written to first: the target with
// the extension of its file name replaced by "dravel.tmp" (added when it has
// none): song.dravel and song.json both give song.dravel.tmp.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Whether the command would replace an existing file at the target that it
// must not replace without `replace: true`.
bool save_would_replace(const engine::Engine& engine, std::string_view command, const std::filesystem::path& target);

// Byte-equal texts, equal components, or the same canonical path.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// What `write_session` wrote: the updated copy of the session, the session
// file and the number of audio files written.
struct WrittenSession {
  model::Session session;
  std::filesystem::path target;
  std::uint64_t audio_files_written = 0;
};

// Writes the session's audio that is not yet on disk beside the target, a
// backup of the old file when its content changes, and the session file
// atomically. Works on a copy; the session passed is never changed. A path
// without a file name is refused: "{}: the path names a folder, not a
// session file". Saved into another folder, a source without audio in memory
// keeps pointing at its old file (through the old folder when that is
// absolute, else by a path relative to the new folder).
[[nodiscard]] std::expected<WrittenSession, CommandError> write_session(const model::Session& session,
                                                                        std::string_view path);

// `write_session`, then the engine holds the written copy, its path is the
// target and it reports no unsaved changes. The number of audio files
// written.
[[nodiscard]] std::expected<std::uint64_t, CommandError> save_session(engine::Engine& engine, std::string_view path);

// Keeps the tracks whose id is listed and every Master track, in order.
void keep_selected_tracks(std::vector<model::Cow<model::Track>>& tracks, std::span<const std::uint64_t> ids);

}  // namespace dravelin::io
