/*
 * Brings audio files into the session as sources and clips. import_audio reads the command's
 * parameters and hands each file to import_audio_path, which streams it through the audio cache or
 * else decodes it in memory and resamples it. Both ways end in place_import, which adds the
 * source, a track if none was given, and the clip. The session is not changed before that step, so
 * a file that cannot be read or decoded adds nothing. add_audio_source is a separate way in for
 * audio already in memory, and makes a source without a clip.
 */
#include "io/import.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <limits>

#include "audio_io/audio_io.hpp"
#include "common/arith.hpp"
#include "dsp/offline/resample.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "path_error.hpp"
#include "import_stream.hpp"
#include "input_file.hpp"
#include "io/atomic.hpp"
#include "io/audio_cache.hpp"
#include "io/files.hpp"
#include "io/names.hpp"
#include "cmd/placement.hpp"

namespace dravelin::io {

namespace {

constexpr std::string_view kImportCommand = "file.import_audio";
constexpr std::string_view kPathsRequired = "`path` or `paths` required";
constexpr std::string_view kNoSelectedAudioTrack = "`new_tracks: false` needs `track` or a selected audio track";
constexpr std::string_view kDecodeFailed = "{}: {}";
constexpr std::string_view kTooLarge = "{}: file is too large to import";
constexpr std::string_view kNoAudio = "{}: no audio";
constexpr std::string_view kFallbackName = "Audio";
constexpr std::string_view kGeneratedPath = "Audio Files/{}.wav";
constexpr std::string_view kGeneratedNumberedPath = "Audio Files/{}-{}.wav";

// The number n for which `path` is "Audio Files/<s>-<n>.wav" with n (at least
// 2) in plain decimal, 1 for "Audio Files/<s>.wav", else nothing.
std::optional<std::uint64_t> generated_number(std::string_view path, std::string_view s) {
  constexpr std::string_view head = "Audio Files/";
  constexpr std::string_view tail = ".wav";
  if (!path.starts_with(head) || !path.ends_with(tail)) return std::nullopt;
  // The prefix and the suffix cannot overlap, as the prefix contains no dot, so the length never
  // goes below zero.
  path = path.substr(head.size(), path.size() - head.size() - tail.size());
  if (!path.starts_with(s)) return std::nullopt;
  path.remove_prefix(s.size());
  // The result depends on the name asked about: "Audio Files/Kick-2.wav" is number 2 of "Kick",
  // but number 1 of "Kick-2".
  if (path.empty()) return 1;
  if (path.front() != '-') return std::nullopt;
  path.remove_prefix(1);
  if (path.empty() || path.front() == '0') return std::nullopt;  // no leading zeros
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), n);
  // Trailing characters, a number too large for 64 bits, and "-1" are refused: free_generated_path
  // never produces such paths, so they do not occupy a number.
  if (ec != std::errc() || end != path.data() + path.size() || n < 2) return std::nullopt;
  return n;
}

// Finds the lowest number that no source in the session uses for this name. Only the session's
// sources are looked at, not the disk.
std::string free_generated_path(const model::Session& session, std::string_view name) {
  const std::string s = sanitize_file_name(name);
  std::vector<std::uint64_t> taken;
  for (const model::Source& src : session.sources)
    if (auto n = generated_number(src.path, s)) taken.push_back(*n);
  // Sorting lets one pass find the first gap. Taken numbers 1, 2, 2, 4 raise n to 3; the second 2
  // is below n and is passed over, and 4 ends the search, so the path ends in "-3.wav". If just 2
  // is taken, n stays 1 and the plain name is free.
  std::sort(taken.begin(), taken.end());
  std::uint64_t n = 1;
  for (std::uint64_t t : taken) {
    if (t == n)
      ++n;
    else if (t > n)
      break;
  }
  if (n == 1) return fmt::format(fmt::runtime(kGeneratedPath), s);
  return fmt::format(fmt::runtime(kGeneratedNumberedPath), s, n);
}

// A broadcast-wave time reference moved from the file's rate to the
// session's, rounding half up, saturating.
std::uint64_t convert_time_reference(std::uint64_t tr, std::uint32_t file_rate, std::uint32_t session_rate) {
  if (file_rate == 0 || file_rate == session_rate) return tr;
  using u128 = unsigned __int128;
  // The product of a 64-bit position and a 32-bit rate may need 96 bits, hence the wider type.
  // Position 3 at 96000 Hz becomes (3 * 48000 + 48000) / 96000 = 2 at 48000 Hz, the exact 1.5
  // rounded up.
  const u128 v = (u128(tr) * session_rate + file_rate / 2) / file_rate;
  return v > u128(std::numeric_limits<std::uint64_t>::max()) ? std::numeric_limits<std::uint64_t>::max()
                                                             : std::uint64_t(v);
}

}  // namespace

// Zero channels or more than eight fall back to stereo. This sets the format of the new track
// only; the source keeps the channel count of its audio.
model::ChannelFormat import_channel_format(std::size_t channels) noexcept {
  using K = model::ChannelFormat::Kind;
  switch (channels) {
    case 1: return K::Mono;
    case 2: return K::Stereo;
    case 3: return K::Lcr;
    case 4: return K::Quad;
    case 5: return K::Surround50;
    case 6: return K::Surround51;
    case 7: return K::Surround70;
    case 8: return K::Surround71;
    default: return K::Stereo;
  }
}

// Brings a buffer to the target rate, or returns nothing when the result would hold more than
// `limit` samples, counted over all channels.
std::optional<model::AudioBuffer> resample_buffer(model::AudioBuffer audio, std::uint32_t target_rate,
                                                  std::uint64_t limit) {
  const std::uint32_t source_rate = audio.sample_rate == 0 ? 1 : audio.sample_rate;
  // The size is estimated before converting, so an oversized file is refused without the memory
  // for its result being claimed. 441000 stereo frames going from 44100 to 48000 Hz count as
  // 960000 samples. Working in double keeps the product from wrapping around.
  const double estimate =
      double(audio.frames()) * double(audio.num_channels()) * double(target_rate) / double(source_rate);
  if (estimate > double(limit)) return std::nullopt;
  if (source_rate != target_rate) {
    // A channel that cannot be converted whole is refused like an oversized
    // file, never cut short.
    auto converted = dsp::offline::resample(audio.channels, audio.sample_rate, target_rate);
    if (!converted) return std::nullopt;
    audio.channels = std::move(*converted);
    audio.sample_rate = target_rate;
  }
  return audio;
}

namespace {

// Adds audio already at the session's rate as a new unsaved source.
std::expected<std::uint64_t, std::string> add_shared_source(model::Session& session, std::string_view name,
                                                            model::SharedAudio audio, std::optional<std::string> origin,
                                                            model::FileFormat format) {
  // The id is taken before anything is added, so a failure here leaves no half-made source in the
  // session.
  auto id = session.take_id();
  if (!id) return std::unexpected(std::move(id.error()));

  model::Source source;
  source.id = *id;
  source.name = file_stem(name).value_or(std::string(name));
  // Audio from a file keeps that file's path; audio without an origin gets a generated path that
  // no other source uses.
  source.path = origin ? std::move(*origin) : free_generated_path(session, source.name);
  // The field has 16 bits, so the count is capped and does not wrap to a small number.
  source.channels = std::uint16_t(std::min<std::size_t>(audio->num_channels(), 65535));
  source.frames = audio->frames();
  source.sample_rate = session.sample_rate;
  source.format = format;
  source.time_reference = 0;
  // The source record and its samples live in two places joined by the id: `sources` holds the
  // description and `source_audio` the audio. Both have to be filled for the same id.
  source.unsaved = true;
  session.sources.push_back(std::move(source));
  session.source_audio[*id] = std::move(audio);
  return *id;
}

// The session half of an import: the audio (at the session's rate) as a
// new source, on `track` or a new audio track named after the file, at
// `at`.
std::expected<nlohmann::json, CommandError> place_import(engine::Engine& engine, std::string_view display_name,
                                                         model::SharedAudio audio, const audio_io::AudioInfo& info,
                                                         std::size_t channels, std::string_view origin,
                                                         std::optional<std::uint64_t> track, std::int64_t at) {
  const std::uint32_t rate = engine.session().sample_rate;
  // Checked before the session is opened for change, so a file without samples leaves it as it
  // was.
  if (!audio || audio->frames() == 0)
    return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kNoAudio), display_name)));

  // From here on the session changes; a failure is undone by `execute`.
  model::Session& session = engine.session_mut();
  auto source = add_shared_source(session, display_name, std::move(audio), std::string(origin), info.format);
  if (!source) return std::unexpected(CommandError::io(std::move(source.error())));
  // add_shared_source appends, so the new source is the last one. What is needed later is copied
  // out of it before a track or a clip is added.
  model::Source& added = session.sources.back();
  // The time reference counts samples at the file's own rate, so `info` has to carry the rate from
  // before resampling.
  if (info.bwf) added.time_reference = convert_time_reference(info.bwf->time_reference, info.sample_rate, rate);
  // Clip lengths are signed while source lengths are not; the cap keeps a huge count from turning
  // negative.
  const std::int64_t frames = added.frames > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(added.frames);
  const std::string clip_name = added.name;

  std::uint64_t target = 0;
  if (track) {
    target = *track;
  } else {
    // The track's format follows the file's channel count, and its name the file name without its
    // extension.
    auto made = session.add_track(model::TrackKind::Audio, import_channel_format(channels),
                                  file_stem(display_name).value_or(std::string(kFallbackName)));
    if (!made) return std::unexpected(CommandError::io(std::move(made.error())));
    target = *made;
  }
  auto clip_id = session.take_id();
  if (!clip_id) return std::unexpected(CommandError::io(std::move(clip_id.error())));
  model::Clip clip = engine::clip::new_clip(*clip_id, clip_name, at, frames, model::content::Audio{*source, 0});
  if (auto placed = edit::place_clip(session, target, std::move(clip)); !placed)
    return std::unexpected(CommandError::io(std::move(placed.error())));

  // The reply gives the channel count of the file, but the frames after conversion to the
  // session's rate, so they can differ from the file's own count.
  return nlohmann::json{{"channels", channels},
                        {"clip", *clip_id},
                        {"frames", std::uint64_t(frames < 0 ? 0 : frames)},
                        {"source", *source},
                        {"track", target}};
}

// The import of a file decoded in memory.
std::expected<nlohmann::json, CommandError> import_decoded(engine::Engine& engine, std::string_view display_name,
                                                           audio_io::Result<audio_io::Decoded> decoded,
                                                           std::string_view origin, std::optional<std::uint64_t> track,
                                                           std::int64_t at) {
  if (!decoded)
    return std::unexpected(
        CommandError::io(fmt::format(fmt::runtime(kDecodeFailed), display_name, decoded.error().to_string())));
  // Both values are taken before the buffer is moved away. `info` keeps the file's rate, which
  // place_import needs for the time reference.
  const audio_io::AudioInfo info = decoded->info;
  const std::size_t channels = decoded->buffer.num_channels();
  const std::uint32_t rate = engine.session().sample_rate;
  auto audio = resample_buffer(std::move(decoded->buffer), rate, kImportSampleLimit);
  // An empty result also covers a failed conversion, so that is reported as too large as well.
  if (!audio) return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kTooLarge), display_name)));
  if (audio->frames() == 0) return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kNoAudio), display_name)));
  return place_import(engine, display_name, model::share_audio(std::move(*audio)), info, channels, origin, track, at);
}

// The file open on `fd` decoded into memory a block at a time: the samples
// of a whole-file decode without holding the file's bytes.
audio_io::Result<audio_io::Decoded> decode_in_memory(int fd, std::string_view extension) {
  audio_io::Decoded d;
  auto info = audio_io::decode_file_blocks(
      fd, extension, [&](std::span<const std::vector<float>> block, std::size_t frames, std::uint64_t) {
        // Channels are created when the first block arrives, since its width gives their number.
        if (d.buffer.channels.size() < block.size()) d.buffer.channels.resize(block.size());
        // Just the first `frames` samples of each channel belong to this block; the vectors may be
        // longer than that.
        for (std::size_t c = 0; c < block.size(); ++c)
          d.buffer.channels[c].insert(d.buffer.channels[c].end(), block[c].begin(),
                                      block[c].begin() + std::ptrdiff_t(frames));
        return true;
      });
  if (!info) return std::unexpected(std::move(info.error()));
  d.info = *info;
  d.buffer.sample_rate = info->sample_rate;
  // A file that delivers no block still gets its channels, all empty, so that the channel count is
  // right and import_decoded can report it as having no audio.
  if (d.buffer.channels.empty()) d.buffer.channels.resize(info->channels);
  return d;
}

}  // namespace

// Adds audio from memory and converts it to the session's rate if needed. There is no size limit
// here, unlike in resample_buffer, and the error is plain text for the caller to wrap.
std::expected<std::uint64_t, std::string> add_audio_source(model::Session& session, std::string_view name,
                                                           model::AudioBuffer audio, std::optional<std::string> origin,
                                                           model::FileFormat format) {
  // A rate of 0 means that none is known; such samples are taken to be at the session's rate
  // already.
  if (audio.sample_rate != session.sample_rate && audio.sample_rate != 0) {
    auto converted = dsp::offline::resample(audio.channels, audio.sample_rate, session.sample_rate);
    if (!converted) return std::unexpected(std::move(converted.error()));
    audio.channels = std::move(*converted);
  }
  audio.sample_rate = session.sample_rate;
  return add_shared_source(session, name, model::share_audio(std::move(audio)), std::move(origin), format);
}

// Imports one file and gives back the JSON that describes what was added. The same open descriptor
// serves the cache key, the decoding and the final check, so they all concern one file even if its
// name is reused meanwhile.
std::expected<nlohmann::json, CommandError> import_audio_path(engine::Engine& engine, std::string_view display_name,
                                                              const std::filesystem::path& path,
                                                              std::optional<std::uint64_t> track, std::int64_t at) {
  auto fd = open_input_file(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  const std::uint32_t rate = engine.session().sample_rate;
  std::error_code ec;
  // Resolving links lets different names of one file lead to the same cache key. If this fails,
  // the plain path still goes into a key for the change check, but the cache is not used.
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  // This key is taken before any audio is read and compared with a second one after decoding; a
  // difference means that the samples may mix two states of the file, and the import is refused.
  const auto before = audio_cache_key_of(fd->get(), ec ? path.native() : canonical.native(), rate);
  const std::string origin = path.native();
  auto changed = [&] { return CommandError::io(fmt::format(fmt::runtime(detail::kChangedWhileRead), display_name)); };
  (void)fault::injected(fault::Step::Read, path);

  const auto disk = audio_cache();
  // One process makes the entry; another importing the same file waits for
  // it a while, then decodes without the cache this time.
  std::optional<AudioCache::EntryLock> making;
  bool busy = false;
  if (disk && before && !ec) {
    auto held = disk->lock(*before);
    if (held) making.emplace(std::move(*held));
    // Only a busy entry turns the cache off for this import. After any other refusal, `making`
    // stays empty and the file is still streamed into the cache, without the lock.
    busy = !held && held.error() == AudioCache::LockRefusal::Busy;
  }
  if (disk && before && !ec && !busy) {
    auto streamed =
        detail::stream_into_cache(*disk, *before, fd->get(), extension_hint(display_name), kImportSampleLimit);
    if (streamed) {
      // Checked before the outcome is looked at: a file rewritten halfway can look damaged, and
      // then the change is the true cause to report, not the decode error.
      if (audio_cache_key_of(fd->get(), before->path, rate) != before) return std::unexpected(changed());
      // A refusal is final and does not fall through to decoding in memory. Without a decode error
      // inside, it means that the file is over the sample limit.
      if (auto* refused = std::get_if<detail::StreamRefusal>(&*streamed)) {
        if (!refused->decode)
          return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kTooLarge), display_name)));
        return std::unexpected(
            CommandError::io(fmt::format(fmt::runtime(kDecodeFailed), display_name, refused->decode->to_string())));
      }
      auto& done = std::get<detail::StreamedAudio>(*streamed);
      // The lock is given up as soon as the entry is finished, so another process waiting for it
      // is not held up by the trim or by the work on the session.
      making.reset();
      disk->trim();
      return place_import(engine, display_name, std::move(done.audio), done.info, done.channels, origin, track, at);
    }
  }
  // Without a cache that can take it, the file is decoded in memory (its
  // bytes still read a block at a time).
  making.reset();
  // Reached when there is no cache, no key or no canonical path, when the entry is busy, or when
  // streaming into the cache gave no result.
  auto decoded = decode_in_memory(fd->get(), extension_hint(display_name));
  // If no key could be made at the start, the check passes only when none can be made now either.
  // As above, it comes before the decode result is judged.
  if (audio_cache_key_of(fd->get(), before ? before->path : std::string(), rate) != before)
    return std::unexpected(changed());
  // The samples are in memory by now, so the file need not stay open during the resampling.
  fd->reset();
  return import_decoded(engine, display_name, std::move(decoded), origin, track, at);
}

// Runs the import command for one or more files. It stops at the first file that fails and returns
// that error alone, without the results of the files before it.
engine::CommandResult import_audio(engine::Engine& engine, const nlohmann::json& params) {
  std::vector<std::string> files;
  if (params.is_object()) {
    // Entries that are not strings are dropped silently. `path` is added after `paths`, so a file
    // named in both is imported twice.
    if (auto it = params.find("paths"); it != params.end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_string()) files.push_back(p.get<std::string>());
    if (auto p = engine::params::string(params, "path")) files.emplace_back(*p);
  }
  if (files.empty()) return std::unexpected(CommandError::bad_params_str(kImportCommand, kPathsRequired));

  auto at = engine::params::position(engine, kImportCommand, params, "at");
  if (!at) return std::unexpected(std::move(at.error()));
  // A missing or negative position becomes 0, so clips never start before the beginning of the
  // session.
  const std::int64_t position = at->value_or(0) > 0 ? **at : 0;

  auto track = engine::params::track_id(engine, kImportCommand, params, "track");
  if (!track) return std::unexpected(std::move(track.error()));
  // An explicit `track` wins, and `new_tracks` is then not looked at. With no target at all,
  // place_import makes a new track for each file.
  std::optional<std::uint64_t> target = *track;
  if (!target && params.is_object()) {
    auto nt = params.find("new_tracks");
    // Only an explicit false asks for an existing track; a missing value or one of another type
    // leaves the default, new tracks.
    if (nt != params.end() && nt->is_boolean() && !nt->get<bool>()) {
      const model::Session& s = engine.session();
      // The first audio track in the order of the selection is taken. Ids that no longer belong to
      // a track, and tracks of other kinds, are passed over.
      for (std::uint64_t id : s.edit.selected_tracks) {
        const model::Track* t = s.track_by_id(id);
        if (t != nullptr && t->kind == model::TrackKind::Audio) {
          target = id;
          break;
        }
      }
      if (!target) return std::unexpected(CommandError::bad_params_str(kImportCommand, kNoSelectedAudioTrack));
    }
  }

  nlohmann::json imported = nlohmann::json::array();
  for (const std::string& file : files) {
    const std::string display = display_file_name(file).value_or(std::string(kFallbackName));
    // All files get the same target and position, so with one target track their clips all begin
    // at the same place on it.
    auto one = import_audio_path(engine, display, file, target, position);
    if (!one) return std::unexpected(std::move(one.error()));
    imported.push_back(std::move(*one));
  }
  return nlohmann::json{{"imported", std::move(imported)}};
}

}  // namespace dravelin::io
