/*
 * Keeps the online state of video as a session flag, shifts a Video track's clips so that the
 * earliest one starts at a given position, and lists the session's movies with their clip counts
 * and whether their files can be found. The offset works in two phases: it validates and computes
 * on the read-only session, and takes write access only when some clip would really move. The
 * listing changes nothing in the session but asks the file system about each movie. video_specs
 * registers the three handlers with their journaling and undo flags.
 */
#include "cmd/video.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "cmd/track_row.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "file_access/file_access.hpp"
#include "engine/params.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

// The flag is present while video is offline, so a session without it counts as online.
constexpr std::string_view kOffline = "video.offline";
constexpr std::string_view kOffset = "video.offset";
// 2^40, the latest start that a moved clip can get.
constexpr std::int64_t kStartLimit = std::int64_t{1} << 40;

// Null for a clip with other content, so callers can test and read in one step.
const model::content::Video* video_of(const model::Clip& c) { return std::get_if<model::content::Video>(&c.content); }

CommandResult online(Engine& engine, const json& params) {
  auto& flags = engine.session_mut().edit.flags;
  const json* value = engine::params::member(params, "value");
  const bool was_online = !flags.contains(std::string(kOffline));
  // A `value` that is missing or not a boolean toggles the state.
  const bool now_online = value != nullptr && value->is_boolean() ? value->get<bool>() : !was_online;
  if (now_online) {
    flags.erase(std::string(kOffline));
  } else {
    flags.insert(std::string(kOffline));
  }
  return json{{"value", now_online}};
}

CommandResult offset(Engine& engine, const json& params) {
  auto at = engine::params::position(engine, kOffset, params, "at");
  if (!at) return std::unexpected(at.error());
  if (!*at) return std::unexpected(CommandError::bad_params_str(kOffset, "`at` required"));
  auto named = engine::params::track_id(engine, kOffset, params, "track");
  if (!named) return std::unexpected(named.error());

  const model::Session& session = engine.session();
  std::uint64_t id = 0;
  if (*named) {
    id = **named;
  } else {
    // With no track named, the first Video track in session order is taken.
    const auto it =
        std::ranges::find_if(session.tracks, [](const auto& t) { return t->kind == model::TrackKind::Video; });
    if (it == session.tracks.end())
      return std::unexpected(CommandError::bad_params_str(kOffset, "the session has no Video track"));
    id = (*it)->id;
  }

  // Everything is judged on the session as it is, so that a move by nothing
  // takes no write access and leaves no undo step.
  const model::Track* track = session.track_by_id(id);
  if (track == nullptr) return std::unexpected(CommandError::bad_params_str(kOffset, "no such track"));
  if (track->kind != model::TrackKind::Video)
    return std::unexpected(CommandError::bad_params(kOffset, fmt::format("`{}` is not a Video track", track->name)));
  const model::Playlist* playlist = track->active();
  if (playlist == nullptr) return std::unexpected(CommandError::bad_params_str(kOffset, "the track has no playlist"));
  // Only clips with video content set the reference point, although the shift below applies to
  // each clip in the playlist.
  std::optional<std::int64_t> earliest;
  for (const model::Clip& c : playlist->clips)
    if (video_of(c) != nullptr && (!earliest || c.start < *earliest)) earliest = c.start;
  if (!earliest) return std::unexpected(CommandError::bad_params_str(kOffset, "the Video track has no clips"));

  const std::int64_t start = std::max<std::int64_t>(**at, 0);
  // With the earliest video clip at 1000 and `at` at 5000 the distance is 4000, so a clip at 3000
  // goes to 7000 and the gaps between clips stay the same.
  const std::int64_t distance = sat_sub(start, *earliest);
  // The lower limit matters for a clip without video content that lies before the reference clip:
  // a move to the left could take it below 0.
  const auto moved = [distance](const model::Clip& c) {
    return std::clamp<std::int64_t>(sat_add(c.start, distance), 0, kStartLimit);
  };
  const bool changes = std::ranges::any_of(playlist->clips, [&](const model::Clip& c) { return moved(c) != c.start; });
  if (changes) {
    // Looked up again through the mutable session, since the pointers above are read-only. The
    // same track and playlist were tested just before, so both lookups are expected to succeed.
    model::Playlist& target = *engine.session_mut().track_by_id_mut(id)->active();
    for (model::Clip& c : target.clips) c.start = moved(c);
    // A common shift keeps the order, but the clamp can bring several clips to the same start, so
    // the playlist is sorted again.
    target.sort_clips();
  }
  return json{{"moved_by", distance}, {"start", start}, {"track", id}};
}

// True when the read gate admits the movie's path and it names a regular file
// (links followed); any refusal or file-system error counts as not found.
bool file_found(const Engine& engine, const std::string& stored) {
  // A relative path is stored relative to the session document's folder, as
  // the session's audio files are.
  std::filesystem::path path(stored);
  // For a document /work/song/doc, the stored path movies/a.mov becomes /work/song/movies/a.mov.
  // While the session has no document path, a relative path is used as it stands.
  if (path.is_relative() && engine.path) path = std::filesystem::path(*engine.path).parent_path() / path;
  // The gate judges the resolved path, and the file test below uses the path it returns, not the
  // stored one.
  const auto admitted = file_access::check_read(path.string());
  if (!admitted) return false;
  // The overload with an error code does not throw on a file-system error, so one unreachable
  // movie cannot end the whole listing.
  std::error_code ec;
  return std::filesystem::is_regular_file(*admitted, ec) && !ec;
}

// JSON has no notation for infinity or NaN, so such values are reported as null.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

CommandResult list(Engine& engine, const json&) {
  const model::Session& session = engine.session();
  json videos = json::array();
  for (const model::VideoSource& v : session.videos) {
    // Counts clips in the active playlists only; a movie used just in an inactive playlist shows
    // 0.
    std::uint64_t clips = 0;
    for (const auto& t : session.tracks) {
      const model::Playlist* p = t->active();
      if (p == nullptr) continue;
      for (const model::Clip& c : p->clips) {
        const auto* video = video_of(c);
        if (video != nullptr && video->source == v.id) ++clips;
      }
    }
    videos.push_back(json{{"clips", clips},
                          {"codec", v.codec},
                          {"duration", finite_or_null(v.duration)},
                          {"file_found", file_found(engine, v.path)},
                          {"frame_rate", finite_or_null(v.frame_rate)},
                          {"height", v.height},
                          {"id", v.id},
                          {"name", v.name},
                          {"path", v.path},
                          {"width", v.width}});
  }
  return json{{"online", !session.edit.flags.contains(std::string(kOffline))}, {"videos", std::move(videos)}};
}

}  // namespace

std::vector<engine::CommandSpec> video_specs() {
  const CheckFn always = &engine::check::always;
  std::vector<engine::CommandSpec> rows;
  rows.push_back(make_row(std::nullopt, "video.online", "Video Track Online", {"Options"},
                          "{value?: bool} (toggles when omitted) — when offline the Video window and the Video track "
                          "stop decoding pictures",
                          always, &online, kNotUndoable));
  // The only undoable row here, as it is the one that changes clips.
  rows.push_back(make_row(std::nullopt, kOffset, "Set Video Start", {},
                          "{track?: video track (default: the first), at: position} — moves the track's video clips "
                          "so the picture starts at `at` (e.g. '01:00:00:00')",
                          always, &offset, kUndoable));
  rows.push_back(make_row(std::nullopt, "video.list", "Movies", {},
                          "{} — movies used by Video tracks (path, size, rate, codec, online file)", always, &list,
                          kNotJournaled));
  return rows;
}

}  // namespace dravelin::cmd
