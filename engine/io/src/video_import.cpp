// The movie import: the picture becomes a clip on a Video track backed by a
// video source, the sound an audio track; either half may fail alone.

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "import_stream.hpp"
#include "input_file.hpp"
#include "io/audio_cache.hpp"
#include "io/files.hpp"
#include "io/import.hpp"
#include "io/names.hpp"
#include "model/json_forms.hpp"
#include "path_error.hpp"
#include "video/movie.hpp"

namespace dravelin::io {

namespace {

constexpr std::string_view kVideoImportCommand = "file.import_video";
constexpr std::string_view kVideoPathRequired = "`path` required";
// The formats here go through fmt::runtime, so their placeholders are not checked against the
// arguments at compile time. This one takes the path, the movie error and the audio error.
constexpr std::string_view kNeitherUsable = "{}: {}; no usable audio stream ({})";
constexpr std::string_view kAudioOnly = "{}: imported the audio; no picture ({})";
constexpr std::string_view kNotDrawn = "{}: {} pictures cannot be shown yet; the Video track shows the clip only";
constexpr std::string_view kNoAudioStream = "{}: no usable audio stream ({})";
constexpr std::string_view kVideoFallbackStem = "Video";
constexpr std::string_view kMovieFallbackName = "movie";
constexpr std::string_view kDefaultMovieExtension = "mp4";
// A Video clip lasts at most 48 hours.
constexpr std::int64_t kMaxVideoSeconds = 172800;

// The fields are filled by position, so this order must follow the declaration of
// model::MovieInfo.
model::MovieInfo info_of(const video::Movie& m) {
  return {m.width, m.height,       m.pixel_aspect, m.duration,  m.frame_rate, m.frame_count,
          m.codec, m.codec_detail, m.decodable,    m.has_audio, m.quicktime};
}

// Resolves links and relative parts so that the session keeps an absolute path; when that fails,
// the path stays as given.
std::string stored_path(std::string_view path) {
  // A system call would stop at the NUL and could resolve some other, shorter path.
  if (path.find('\0') != std::string_view::npos) return std::string(path);
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(std::filesystem::path(std::string(path)), ec);
  return ec ? std::string(path) : path_text(resolved);
}

// Converts seconds to samples, kept between 1 and the 48-hour limit: 2.5 s at 48000 gives 120000,
// and the limit there is 8294400000.
std::int64_t clip_length(double duration, std::uint32_t rate) {
  const std::int64_t most = sat_mul(std::int64_t(rate), kMaxVideoSeconds);
  if (!std::isfinite(duration)) return 1;
  const double samples = std::round(duration * double(rate));
  // Written as a negation so that anything not known to reach one sample, zero and negative
  // durations included, becomes 1.
  if (!(samples >= 1.0)) return 1;
  // Compared as doubles before the cast, because converting a double too large for the integer
  // type is undefined.
  return samples >= double(most) ? std::max<std::int64_t>(most, 1) : std::int64_t(samples);
}

// The first Video track when it is free over [start, end), else nothing.
std::optional<std::uint64_t> free_video_track(const model::Session& s, std::int64_t start, std::int64_t end) {
  // Only the first Video track is considered: when it is occupied the answer is nothing, even if a
  // later one is free. Ranges are half open, so a clip over [0, 100) does not block a new one at
  // 100.
  for (const auto& t : s.tracks) {
    if (t->kind != model::TrackKind::Video) continue;
    const model::Playlist* p = t->active();
    // A track without an active playlist has no clips in the way.
    if (p == nullptr) return t->id;
    for (const model::Clip& c : p->clips)
      if (c.start < end && sat_add(c.start, c.length) > start) return std::nullopt;
    return t->id;
  }
  return std::nullopt;
}

}  // namespace

// Imports the picture and the sound in turn. The file is probed first, then the sound goes in, and
// the video source, track and clip follow only if the probe gave a description. The call fails
// when both halves are unusable; when just one is, it succeeds, notifies the user and puts the
// reason in the result.
std::expected<nlohmann::json, CommandError> import_video_file(engine::Engine& engine, std::string_view path,
                                                              std::int64_t at) {
  const std::filesystem::path file{std::string(path)};
  auto fd = open_input_file(file);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // Taken before anything is read, as the baseline that changed() compares with.
  const auto before = audio_cache_key_of(fd->get(), std::string(path), 0);
  // Cut short or replaced while it was read, the file gave bytes that are
  // not the movie's: nothing of it is kept.
  auto changed = [&] { return audio_cache_key_of(fd->get(), std::string(path), 0) != before; };

  const auto display = display_file_name(std::filesystem::path(std::string(path)));
  const std::string stem =
      display ? file_stem(*display).value_or(std::string(kVideoFallbackStem)) : std::string(kVideoFallbackStem);
  std::string ext = display ? extension_hint(*display) : std::string();
  if (ext.empty()) ext = kDefaultMovieExtension;
  // The sound of "scene.mov" is imported under the name "scene audio.mp4", and so is that of a
  // file without an extension.
  const std::string sound_hint = ext == "mov" ? std::string(kDefaultMovieExtension) : ext;

  // The movie is only probed: its description is copied and it is let go.
  std::optional<model::MovieInfo> info;
  // Filled only when info stays empty; the probe's failure is not returned yet, since the sound
  // may still be usable.
  std::string movie_error;
  {
    // The probe gets a descriptor of its own, so that fd stays open for the later calls of
    // changed().
    const int probe_fd = ::dup(fd->get());
    if (probe_fd < 0)
      return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kPathError), path, system_error_text(errno))));
    const auto source = std::make_shared<const video::FileSource>(probe_fd);
    if (auto movie = video::Movie::open(source))
      info = info_of(*movie);
    else
      movie_error = movie.error().display();
  }
  // Checked before the session is touched, and before a movie error caused by the change could be
  // reported as the file's own.
  if (changed()) return std::unexpected(CommandError::io(fmt::format(fmt::runtime(detail::kChangedWhileRead), path)));

  // The sound, whatever became of the picture; a refused sound leaves the
  // session as it was.
  const model::Session kept = engine.session();
  // This may alter the session even when it ends in an error, which is why the copy above is put
  // back below.
  auto audio = import_audio_path(engine, fmt::format("{} audio.{}", stem, sound_hint), file, std::nullopt, at);
  if (!audio && changed())
    return std::unexpected(CommandError::io(fmt::format(fmt::runtime(detail::kChangedWhileRead), path)));
  std::optional<std::string> audio_error;
  if (!audio) {
    audio_error = audio.error().display();
    engine.session_mut() = kept;
  }
  const nlohmann::json audio_json = audio ? *audio : nlohmann::json(nullptr);

  // Without a picture no video source, track or clip is made. The result then carries
  // "video_error", a key that the full result does not have.
  if (!info) {
    if (audio_error)
      return std::unexpected(
          CommandError::failed(fmt::format(fmt::runtime(kNeitherUsable), path, movie_error, *audio_error)));
    engine.notify(fmt::format(fmt::runtime(kAudioOnly), stem, movie_error));
    return nlohmann::json{{"audio", audio_json}, {"video", nullptr}, {"video_error", movie_error}};
  }

  const std::string stored = stored_path(path);
  model::Session& session = engine.session_mut();
  // The duration is in seconds, while clips are measured in samples at the session's rate.
  const std::int64_t length = clip_length(info->duration, session.sample_rate);

  auto source_id = session.take_id();
  if (!source_id) return std::unexpected(CommandError::failed(std::move(source_id.error())));
  model::VideoSource vs;
  // The clip made below refers to the source by this id.
  vs.id = *source_id;
  vs.name = file_stem(path_text(std::filesystem::path(std::string(path)).filename()))
                .value_or(std::string(kMovieFallbackName));
  vs.path = stored;
  vs.codec = info->codec;
  vs.frame_rate = info->frame_rate;
  vs.duration = info->duration;
  vs.width = info->width;
  vs.height = info->height;
  session.videos.push_back(std::move(vs));

  std::uint64_t track = 0;
  if (const auto free = free_video_track(session, at, sat_add(at, length))) {
    track = *free;
  } else {
    // Reached when there is no Video track or the first one is occupied over the clip's range.
    auto made = session.add_track(model::TrackKind::Video, model::ChannelFormat::Kind::Mono, stem);
    if (!made) return std::unexpected(CommandError::failed(std::move(made.error())));
    track = *made;
    const auto it =
        std::find_if(session.tracks.begin(), session.tracks.end(), [&](const auto& t) { return t->id == track; });
    // Moves the new track to the front and keeps the order of the others: A, B, V becomes V, A, B.
    // The id in `track` stays valid, whereas positions in the list shift.
    if (it != session.tracks.end()) std::rotate(session.tracks.begin(), it, it + 1);
  }
  auto clip_id = session.take_id();
  if (!clip_id) return std::unexpected(CommandError::failed(std::move(clip_id.error())));
  // The offset of 0 starts the clip at the beginning of the movie.
  model::Clip clip = engine::clip::new_clip(*clip_id, stem, at, length, model::content::Video{*source_id, 0});
  if (auto placed = edit::place_clip(session, track, std::move(clip)); !placed)
    return std::unexpected(CommandError::failed(std::move(placed.error())));

  // Pictures that cannot be decoded still get their clip. Both notices wait until the clip is
  // placed, so a failed placement does not announce them.
  if (!info->decodable) engine.notify(fmt::format(fmt::runtime(kNotDrawn), stem, info->codec_detail));
  if (audio_error) engine.notify(fmt::format(fmt::runtime(kNoAudioStream), stem, *audio_error));

  nlohmann::json video{{"clip", *clip_id},
                       {"info", model::json::to_value(*info)},
                       {"length", length},
                       {"source", *source_id},
                       {"track", track}};
  // "audio" is null exactly when "audio_error" holds a message.
  return nlohmann::json{{"audio", audio_json},
                        {"audio_error", audio_error ? nlohmann::json(*audio_error) : nlohmann::json(nullptr)},
                        {"video", std::move(video)}};
}

engine::CommandResult import_video(engine::Engine& engine, const nlohmann::json& params) {
  const auto path = engine::params::string(params, "path");
  if (!path) return std::unexpected(CommandError::bad_params_str(kVideoImportCommand, kVideoPathRequired));
  auto at = engine::params::position(engine, kVideoImportCommand, params, "at");
  if (!at) return std::unexpected(std::move(at.error()));
  // A missing or negative position becomes 0. The double dereference is reached only for a value
  // above 0, so the optional is known to hold one.
  const std::int64_t position = at->value_or(0) > 0 ? **at : 0;
  return import_video_file(engine, *path, position);
}

}  // namespace dravelin::io
