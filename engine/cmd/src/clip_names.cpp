// Clip names and sync points, and placing a whole audio file on a track.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cmd/clip_basic.hpp"
#include "cmd/edit_moves.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"

namespace dravelin::clip {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kRename = "clip.rename";
constexpr std::string_view kCapture = "clip.capture";
constexpr std::string_view kSyncPoint = "clip.identify_sync_point";
constexpr std::string_view kPlaceSource = "clip.place_source";
constexpr std::string_view kNameRequired = "`name` required";
constexpr std::string_view kCapturedName = "Captured";
constexpr std::string_view kSourceRequired = "`source` id required";
constexpr std::string_view kNoSuchFile = "no such audio file";
constexpr std::string_view kAudioTracksOnly = "audio files go on audio tracks";

// Shared by `rename` and `capture`; `command` only decides which name an id error carries. The
// count returned covers the ids asked for, even if some have no clip.
CommandResult name_clips(Engine& engine, const json& params, std::string_view command, const std::string& name) {
  auto ids = engine::params::clip_ids(engine, command, params);
  if (!ids) return std::unexpected(ids.error());
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *ids)
    if (model::Clip* c = find_clip_mut(s, id)) c->name = name;
  return json{{"clips", ids->size()}};
}

}  // namespace

CommandResult rename(Engine& engine, const json& params) {
  const auto text = engine::params::string(params, "name");
  // Text of nothing but blanks trims to empty and is refused just like a missing name.
  const std::string_view name = text ? trim(*text) : std::string_view{};
  if (name.empty()) return std::unexpected(CommandError::bad_params_str(kRename, kNameRequired));
  return name_clips(engine, params, kRename, std::string(name));
}

CommandResult capture(Engine& engine, const json& params) {
  const auto text = engine::params::string(params, "name");
  // Unlike `rename`, the text is neither trimmed nor checked for being empty; the default applies
  // only when there is no `name` string.
  return name_clips(engine, params, kCapture, std::string(text.value_or(kCapturedName)));
}

// Stores the given position, or else the start of the edit selection, as each clip's sync point.
CommandResult identify_sync_point(Engine& engine, const json& params) {
  auto at = engine::params::position(engine, kSyncPoint, params, "at");
  if (!at) return std::unexpected(at.error());
  const std::int64_t p = at->value_or(engine.session().edit.selection.start);
  auto ids = engine::params::clip_ids(engine, kSyncPoint, params);
  if (!ids) return std::unexpected(ids.error());
  model::Session& s = engine.session_mut();
  // The sync point is an offset from the clip's start, held inside the clip. For a clip at 1000
  // with length 500, position 1200 gives 200, 900 gives 0 and 2000 gives 500.
  for (std::uint64_t id : *ids)
    if (model::Clip* c = find_clip_mut(s, id))
      c->sync_point = std::clamp<std::int64_t>(sat_sub(p, c->start), 0, c->length);
  return json::object();
}

// Places a whole audio file as one new clip, on the given track or on a new one named after the
// file. Source, position and track parameters are read and checked before the session is opened
// for change, so a bad one adds no track.
CommandResult place_source(Engine& engine, const json& params) {
  const json* source_param = params.is_object() && params.contains("source") ? &params["source"] : nullptr;
  const std::optional<std::uint64_t> source_id =
      source_param != nullptr ? engine::params::as_id(*source_param) : std::nullopt;
  if (!source_id) return std::unexpected(CommandError::bad_params_str(kPlaceSource, kSourceRequired));
  auto at = engine::params::position(engine, kPlaceSource, params, "at");
  if (!at) return std::unexpected(at.error());
  auto track_param = engine::params::track_id(engine, kPlaceSource, params, "track");
  if (!track_param) return std::unexpected(track_param.error());
  const auto& sources = engine.session().sources;
  const auto found = std::ranges::find(sources, *source_id, &model::Source::id);
  if (found == sources.end()) return std::unexpected(CommandError::bad_params_str(kPlaceSource, kNoSuchFile));
  // Copied out, because the session is changed below while the name, frame count and id are still
  // needed.
  const model::Source source = *found;
  const std::int64_t requested = at->value_or(engine.session().edit.selection.start);

  model::Session& s = engine.session_mut();
  std::uint64_t track = 0;
  if (*track_param) {
    track = **track_param;
    const model::Track* t = s.track_by_id(track);
    // A given track must exist and be an audio track; it is not replaced by a new one.
    if (t == nullptr || t->kind != model::TrackKind::Audio)
      return std::unexpected(CommandError::bad_params_str(kPlaceSource, kAudioTracksOnly));
  } else {
    // The format is asked for at most 2 channels, so a 6-channel file still gets a 2-channel
    // request.
    const auto format = model::ChannelFormat::for_channel_count(std::min<std::size_t>(source.channels, 2));
    auto added = s.add_track(model::TrackKind::Audio, format, source.name);
    if (!added) return std::unexpected(CommandError::failed(added.error()));
    track = *added;
  }

  // Frame counts above the signed maximum are pinned to it before the cast, which would otherwise
  // turn them negative.
  const std::int64_t length = clamp_len(source.frames > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(source.frames));
  std::int64_t position = std::max<std::int64_t>(requested, 0);
  // In shuffle mode the position first moves to a clip boundary and room for the full length is
  // made there, before the clip itself is placed. The order matters: room has to be made at the
  // boundary, not at the requested position.
  if (s.edit.edit_mode == model::EditMode::Shuffle) {
    position = edit::nearest_boundary(s, track, position, {});
    if (auto room = edit::make_room(s, track, position, length); !room)
      return std::unexpected(CommandError::bad_params(kPlaceSource, room.error()));
  }

  auto id = s.take_id();
  if (!id) return std::unexpected(CommandError::failed(id.error()));
  // Offset 0 and the full length make the clip play the file from its first frame.
  model::Clip clip = engine::clip::new_clip(*id, source.name, position, length, model::content::Audio{source.id, 0});
  if (auto placed = edit::place_clip(s, track, std::move(clip)); !placed)
    return std::unexpected(CommandError::bad_params(kPlaceSource, placed.error()));
  return json{{"clip", *id}, {"track", track}};
}

}  // namespace dravelin::clip
