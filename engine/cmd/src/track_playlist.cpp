// Playlists of tracks.

#include "cmd/track_playlist.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cmd/placement.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kNew = "track.playlist_new";
constexpr std::string_view kSelect = "track.playlist_select";
constexpr std::string_view kDeleteUnused = "track.playlist_delete_unused";
constexpr std::string_view kPromote = "track.playlist_promote";

// Track name, a dot and a number padded to two digits: a track "Bass" that holds one playlist gets
// "Bass.02" next, and one that holds eleven gets "Bass.12".
constexpr std::string_view kPlaylistName = "{}.{:02}";
constexpr std::string_view kIndexRequired = "`playlist` index required";
constexpr std::string_view kGiveRange = "give `start` and `end`";
constexpr std::string_view kAlreadyActive = "that playlist is already active";

// The playlist the selection asks for on the track, or nothing.
std::optional<std::size_t> chosen_playlist(const model::Track& t, std::optional<std::uint64_t> index,
                                           std::optional<std::string_view> name) {
  // An index takes precedence over a name. One past the end gives nothing at once and does not
  // fall back to the name, so a wrong index cannot quietly select some other playlist.
  if (index) {
    if (*index < t.playlists.size()) return std::size_t(*index);
    return std::nullopt;
  }
  // Names are compared exactly, case included, and the first match wins when several playlists
  // share a name.
  if (name)
    for (std::size_t i = 0; i < t.playlists.size(); ++i)
      if (t.playlists[i].name == *name) return i;
  return std::nullopt;
}

}  // namespace

// Shared body of playlist_new and playlist_duplicate: adds one playlist to each target track and
// makes it active. With copy set, the new playlist starts with the active one's clips; otherwise
// it starts empty. A given `name` is used for every target alike.
CommandResult add_playlist(Engine& engine, const json& params, bool copy) {
  auto targets = engine::params::tracks_or_selection(engine, kNew, params);
  if (!targets) return std::unexpected(targets.error());
  const std::optional<std::string_view> name = engine::params::string(params, "name");
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets) {
    if (s.track_by_id(id) == nullptr) continue;
    model::Playlist playlist;
    if (copy) {
      // A track without an active playlist still gets a new one, which is then empty even when a
      // copy was asked for.
      if (const model::Playlist* active = s.track_by_id(id)->active()) {
        playlist.clips = active->clips;
        for (model::Clip& c : playlist.clips) {
          // The copied clips still carry the ids of the originals, which stay in the old playlist.
          // Each copy needs its own id, or two clips in the session would answer to the same one.
          auto fresh = s.take_id();
          if (!fresh) return std::unexpected(CommandError::failed(fresh.error()));
          c.id = *fresh;
        }
      }
    }
    model::Track& t = *s.track_by_id_mut(id);
    // The size is read before the push, so adding one gives the new playlist's own position
    // counted from 1.
    playlist.name =
        name ? std::string(*name) : fmt::format(fmt::runtime(kPlaylistName), t.name, t.playlists.size() + 1);
    t.playlists.push_back(std::move(playlist));
    // Set after the push, when the last index is that of the new playlist.
    t.active_playlist = t.playlists.size() - 1;
  }
  return json{{"tracks", *targets}};
}

CommandResult playlist_new(Engine& engine, const json& params) { return add_playlist(engine, params, false); }

CommandResult playlist_duplicate(Engine& engine, const json& params) { return add_playlist(engine, params, true); }

// Makes an existing playlist active on each target, found by `index` or else by `name`. The choice
// is worked out per track, because the same name may stand at different positions on different
// tracks.
CommandResult playlist_select(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kSelect, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<std::uint64_t> index;
  // A value that as_id cannot read leaves the index empty, and the name then decides.
  if (const json* v = detail::member(params, "index")) index = engine::params::as_id(*v);
  const std::optional<std::string_view> name = engine::params::string(params, "name");
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets) {
    const model::Track* t = s.track_by_id(id);
    if (t == nullptr) continue;
    auto chosen = chosen_playlist(*t, index, name);
    // Reached for a bad index, for an unknown name, and also when neither parameter was given.
    if (!chosen) return std::unexpected(CommandError::bad_params_str(kSelect, kNoSuchPlaylist));
    // The mutable lookup is made just for tracks whose active playlist really changes.
    if (*chosen != t->active_playlist) s.track_by_id_mut(id)->active_playlist = *chosen;
  }
  return json::object();
}

// Keeps the active playlist of each target and drops the others. The result counts the dropped
// playlists over all targets together.
CommandResult playlist_delete_unused(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kDeleteUnused, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  std::uint64_t deleted = 0;
  for (std::uint64_t id : *targets) {
    const model::Track* t = s.track_by_id(id);
    // A null active() means there is no playlist to keep, so the track is left as it is; with a
    // single playlist there is nothing to drop.
    if (t == nullptr || t->active() == nullptr || t->playlists.size() == 1) continue;
    model::Track& w = *s.track_by_id_mut(id);
    deleted += w.playlists.size() - 1;
    // The active playlist is moved out before the clear, which would otherwise destroy it. With
    // four playlists and index 2 active, three are counted as deleted and the old number 2 becomes
    // number 0.
    model::Playlist kept = std::move(w.playlists[w.active_playlist]);
    w.playlists.clear();
    w.playlists.push_back(std::move(kept));
    // The old index would point past the end of the shortened list.
    w.active_playlist = 0;
  }
  return json{{"deleted", deleted}};
}

// Copies a time range from an alternate playlist into the active one at the same position. Every
// parameter is checked before the session is changed, so a refused call leaves the playlists
// alone.
CommandResult playlist_promote(Engine& engine, const json& params) {
  auto track = engine::params::track_id(engine, kPromote, params, "track");
  if (!track) return std::unexpected(track.error());
  // Two failures are told apart: track_id returns an error for a bad value and an empty optional
  // when no track was named.
  if (!*track) return std::unexpected(CommandError::bad_params_str(kPromote, kTrackRequired));
  const std::uint64_t id = **track;
  const json* index_value = detail::member(params, "playlist");
  const std::optional<std::uint64_t> index = index_value ? engine::params::as_id(*index_value) : std::nullopt;
  if (!index) return std::unexpected(CommandError::bad_params_str(kPromote, kIndexRequired));
  auto range = engine::params::range(engine, kPromote, params);
  if (!range) return std::unexpected(range.error());
  const auto [start, end] = *range;
  // Refuses an empty range as well as a reversed one, as there would be nothing to copy.
  if (start >= end) return std::unexpected(CommandError::bad_params_str(kPromote, kGiveRange));

  model::Session& s = engine.session_mut();
  const model::Track* t = s.track_by_id(id);
  if (t == nullptr) return std::unexpected(CommandError::bad_params_str(kPromote, kNoTrack));
  if (*index >= t->playlists.size()) return std::unexpected(CommandError::bad_params_str(kPromote, kNoSuchPlaylist));
  // The source has to differ from the destination; promoting the active playlist would paste its
  // clips onto themselves.
  if (*index == t->active_playlist) return std::unexpected(CommandError::bad_params_str(kPromote, kAlreadyActive));

  // The copy reads the active playlist: the alternate stands in for it
  // while the range is copied.
  const std::size_t active = t->active_playlist;
  s.track_by_id_mut(id)->active_playlist = std::size_t(*index);
  const std::vector<model::Clip> copies = edit::copy_range(s, id, start, end);
  // Must be put back before the paste, or the clips would land in the alternate they were read
  // from.
  s.track_by_id_mut(id)->active_playlist = active;

  // Pasting at `start` keeps the copied range at its original time.
  auto placed = edit::paste_clips(s, id, start, copies, 0, false);
  if (!placed) return std::unexpected(CommandError::bad_params(kPromote, std::move(placed.error())));
  return json{{"clips", *placed}};
}

}  // namespace dravelin::cmd::track
