/*
 * Renders clips to 24-bit WAV files, one per clip, in a folder that is created if needed.
 * check_clip_lengths is a separate gate that refuses clips longer than a render may be;
 * export_clip_files does not call it, so it has to come before. A clip then goes through render,
 * encode, the choice of a free name and the write, and the number of files written is returned.
 */
#include "io/export.hpp"

#include <fmt/format.h>

#include <system_error>

#include "audio_io/audio_io.hpp"
#include "common/arith.hpp"
#include "common/log.hpp"
#include "engine/engine.hpp"
#include "io/files.hpp"
#include "io/names.hpp"
#include "engine/routines.hpp"
#include "mix/transport.hpp"
#include "model/session.hpp"

namespace dravelin::io {

namespace {

namespace fs = std::filesystem;
using engine::CommandError;

constexpr std::string_view kTooManyNames = "{}: too many files named {}";
constexpr int kMaxNumber = 9999;
constexpr std::string_view kClipExportClipped =
    "{}: {} sample(s) of clip `{}` lie above full scale and were clipped in the 24-bit file (lower the clip's "
    "gain to keep them)";
constexpr std::string_view kClipExportLogTarget = "dravelin_engine::io";

// The samples a fixed-point file cannot hold: beyond full scale.
std::uint64_t count_over_full_scale(const model::AudioBuffer& buffer) {
  // Channels count separately, so a stereo frame beyond full scale on both sides adds 2; a sample
  // at exactly 1.0 or -1.0 adds nothing.
  std::uint64_t n = 0;
  for (const auto& channel : buffer.channels)
    for (const float v : channel) n += (v > 1.0f || v < -1.0f) ? 1 : 0;
  return n;
}

// Anything at the path, a dangling link included.
bool taken(const fs::path& path) {
  // When the status cannot be read for a reason other than absence, the type is none and not
  // not_found, so the path counts as taken.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::expected<void, CommandError> check_clip_lengths(const engine::Engine& engine, std::string_view command,
                                                     std::string_view verb, std::span<const std::uint64_t> clips) {
  const model::Session& session = engine.session();
  for (const std::uint64_t id : clips) {
    auto found = session.find_clip_and_track(id);
    if (!found) continue;
    const model::Track* track = session.track_by_id(found->first);
    if (!track) continue;
    // The limit depends on the track's channel count, so it is worked out anew for each clip.
    const std::uint64_t limit = mix::max_render_frames(track->format.channels());
    // The length is signed: without the test for a positive value, a negative one would turn into
    // a huge unsigned number and be refused as too long.
    if (found->second->length > 0 && std::uint64_t(found->second->length) > limit)
      return std::unexpected(CommandError::bad_params(
          command, engine::too_long_text(found->second->name, verb, limit, session.sample_rate)));
  }
  return {};
}

std::expected<std::uint64_t, CommandError> export_clip_files(const engine::Engine& engine,
                                                             std::span<const std::uint64_t> clips,
                                                             const fs::path& dir) {
  if (auto made = create_output_dir(dir); !made) return std::unexpected(std::move(made.error()));
  const model::Session& session = engine.session();
  std::uint64_t written = 0;
  for (const std::uint64_t id : clips) {
    auto found = session.find_clip_and_track(id);
    // Unknown and muted clips are skipped without an error, so the returned count can be smaller
    // than the number of ids.
    if (!found || found->second->muted) continue;
    const model::Clip& clip = *found->second;
    model::AudioBuffer buffer;
    buffer.sample_rate = session.sample_rate;
    buffer.channels = mix::render_track_range(session, found->first, clip.start, sat_add(clip.start, clip.length));
    audio_io::EncodeOptions options;
    options.format = audio_io::FileFormat::Wav;
    options.bit_depth = audio_io::BitDepth::Int24;
    options.dither = false;
    auto bytes = audio_io::encode(buffer, options);
    if (!bytes) return std::unexpected(CommandError::failed(bytes.error().to_string()));

    const std::string base = sanitize_file_name(clip.name);
    fs::path path = dir / (base + ".wav");
    // With Kick.wav and Kick-2.wav present, a clip named Kick goes to Kick-3.wav. The test runs
    // after the earlier clips are on disk, so two clips of one name in the same call get different
    // files. Numbers end at 9999.
    for (int n = 2; taken(path); ++n) {
      if (n > kMaxNumber)
        return std::unexpected(CommandError::failed(fmt::format(fmt::runtime(kTooManyNames), path_text(dir), base)));
      path = dir / fmt::format("{}-{}.wav", base, n);
    }
    if (auto w = write_output_file(path, *bytes); !w) return std::unexpected(std::move(w.error()));
    if (const std::uint64_t over = count_over_full_scale(buffer); over > 0)
      log::log(log::Level::Warn, kClipExportLogTarget, fmt::runtime(kClipExportClipped), path_text(path), over,
               clip.name);
    ++written;
  }
  return written;
}

}  // namespace dravelin::io
