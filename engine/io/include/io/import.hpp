#pragma once
// New audio in a session: `add_audio_source` is the one way audio enters a
// session (imports, renders, recorded takes, sampler loads, offline
// processing); `resample_buffer` is the guarded rate conversion that the
// imports and the session open share; `import_audio_path` imports one file,
// `import_video_file` one movie.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/audio_buffer.hpp"
#include "model/channel_format.hpp"
#include "model/file_format.hpp"
#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io {

// The most samples (all channels together, at the session rate) an import
// or a loaded source may hold: 2^30.
inline constexpr std::uint64_t kImportSampleLimit = std::uint64_t{1} << 30;

// Adds the audio as a new unsaved source: converted to the session rate when
// its rate differs (a rate of 0 counts as the session rate), an id from the
// session's counter, the name's file stem as name, the origin path or a free
// "Audio Files/<name>.wav" / "Audio Files/<name>-<n>.wav", and the audio in
// the session's source-audio map. Refused only when the identifiers are
// exhausted or the audio cannot be converted whole; nothing changes then.
[[nodiscard]] std::expected<std::uint64_t, std::string> add_audio_source(model::Session& session, std::string_view name,
                                                                         model::AudioBuffer audio,
                                                                         std::optional<std::string> origin,
                                                                         model::FileFormat format);

// The audio at the target rate, or nothing when the estimated result
// (frames x channels x target / source rate, a rate of 0 counting as 1)
// passes `limit` or a channel is too long to be converted whole. The
// estimate is made before anything is converted.
std::optional<model::AudioBuffer> resample_buffer(model::AudioBuffer audio, std::uint32_t target_rate,
                                                  std::uint64_t limit);

// The track format an import gives a file of that many channels.
model::ChannelFormat import_channel_format(std::size_t channels) noexcept;

// The import of the file at `path` (through the read gate), shown as
// `display_name`: decoded, converted to the session rate, added as a source,
// put on `track` (or a new audio track named after the file) at `at`. The
// result {channels, clip, frames, source, track}; the session is not touched
// before the audio is ready. With the process's decoded-audio cache the file is
// decoded and converted a block at a time straight into its entry, whose
// mapping becomes the source's audio, so hours of audio take no memory;
// without one (or when it has no room) it is decoded in memory. The same
// audio and refusals either way, and "{}: the file changed while it was
// read" when it did.
[[nodiscard]] std::expected<nlohmann::json, engine::CommandError> import_audio_path(engine::Engine& engine,
                                                                                    std::string_view display_name,
                                                                                    const std::filesystem::path& path,
                                                                                    std::optional<std::uint64_t> track,
                                                                                    std::int64_t at);

// The handler of `file.import_audio`.
[[nodiscard]] engine::CommandResult import_audio(engine::Engine& engine, const nlohmann::json& params);

// The import of one movie (`path` as passed, through the read gate; read
// with plain reads, never mapped or read whole): its picture as a clip on
// the first Video track free at `at` (or a new one at the top), backed by a
// new video source, and its sound as `import_audio_path` brings it onto a
// new audio track. Fails only when neither half can be used, or with "{}:
// the file changed while it was read".
[[nodiscard]] std::expected<nlohmann::json, engine::CommandError> import_video_file(engine::Engine& engine,
                                                                                    std::string_view path,
                                                                                    std::int64_t at);

// The handler of `file.import_video`.
[[nodiscard]] engine::CommandResult import_video(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::io
