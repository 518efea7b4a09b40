// Space clips and snap to the next or previous clip.

#include "cmd/edit_space.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/edit_moves.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::edit {

using engine::CommandError;
using nlohmann::json;

namespace {

// Filled in through `fmt::runtime`, so its one placeholder is not checked while compiling.
constexpr std::string_view kUnknownMode = "unknown mode `{}`";
constexpr std::string_view kSelectTwo = "select two or more clips";

bool listed(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Works track by track: lifts the chosen clips off the playlist, then puts them back in start
// order, each placed relative to the one before.
engine::CommandResult space_clips(engine::Engine& engine, const json& params, std::string_view id) {
  auto ids = engine::params::clip_ids(engine, id, params);
  if (!ids) return std::unexpected(ids.error());
  auto gap_param = engine::params::position(engine, id, params, "gap");
  if (!gap_param) return std::unexpected(gap_param.error());
  // Without a gap the clips are set end to start with no space between them.
  const std::int64_t gap = gap_param->value_or(0);
  bool start_to_start = false;
  if (auto mode = engine::params::string(params, "mode")) {
    if (*mode == "start_to_start")
      start_to_start = true;
    else if (*mode != "end_to_start")
      return std::unexpected(CommandError::bad_params(id, fmt::format(fmt::runtime(kUnknownMode), *mode)));
  }
  // Counts the clips over all tracks. A single track with fewer than two movable clips is merely
  // skipped below.
  if (ids->size() < 2) return std::unexpected(CommandError::bad_params(id, std::string(kSelectTwo)));

  model::Session& s = engine.session_mut();
  std::uint64_t placed = 0;
  for (std::size_t t = 0; t < s.tracks.size(); ++t) {
    const model::Playlist* playlist = s.tracks[t]->active();
    if (playlist == nullptr) continue;
    std::vector<model::Clip> moving;
    // Locked clips are neither lifted nor counted. The copies made here are what makes the erasing
    // below possible.
    for (const model::Clip& c : playlist->clips)
      if (listed(*ids, c.id) && !is_locked(c)) moving.push_back(c);
    if (moving.size() < 2) continue;
    std::stable_sort(moving.begin(), moving.end(), [](const model::Clip& a, const model::Clip& b) {
      return a.start != b.start ? a.start < b.start : a.id < b.id;
    });
    const std::uint64_t track = s.tracks[t]->id;
    // All moving clips leave before the first is placed, so none is placed against another's old
    // position.
    std::erase_if(s.tracks[t].mut().active()->clips,
                  [&](const model::Clip& c) { return listed(*ids, c.id) && !is_locked(c); });

    // The first clip is the anchor. Clips at 0, 500 and 900 with lengths 100, 50 and 30 and a gap
    // of 10 land at 0, 110 and 170; start to start with a gap of 200 they land at 0, 200 and 400.
    std::optional<std::pair<std::int64_t, std::int64_t>> previous;  // placed start, length
    for (model::Clip& c : moving) {
      std::int64_t at = c.start;
      if (previous)
        at = start_to_start ? sat_add(previous->first, gap) : sat_add(sat_add(previous->first, previous->second), gap);
      c.start = std::max<std::int64_t>(at, 0);
      // Recorded before the clip is moved from, and after the clamp to 0, so the next one follows
      // the real position.
      previous = std::pair{c.start, c.length};
      if (auto done = place_clip(s, track, std::move(c)); !done)
        return std::unexpected(CommandError::bad_params(id, std::move(done.error())));
      ++placed;
    }
  }
  return json{{"clips", placed}, {"gap", gap}};
}

engine::CommandResult snap_to_neighbour(engine::Engine& engine, const json& params, bool next, std::string_view id) {
  auto ids = engine::params::clip_ids(engine, id, params);
  if (!ids) return std::unexpected(ids.error());

  model::Session& s = engine.session_mut();
  std::vector<std::pair<std::uint64_t, std::int64_t>> order;  // clip, start
  for (std::uint64_t c : *ids)
    if (const model::Clip* clip = s.find_clip(c)) order.emplace_back(c, clip->start);
  // The clip furthest along in the direction of travel goes first. With A at 0 to 100, B at 200 to
  // 300 and an unlisted clip at 500, B moves to 400 and then A to 300; in the other order A would
  // stop at 100 and a gap would remain.
  std::stable_sort(order.begin(), order.end(),
                   [next](const auto& a, const auto& b) { return next ? a.second > b.second : a.second < b.second; });

  std::uint64_t moved = 0;
  for (const auto& [clip_id, ignored] : order) {
    // Looked up afresh, because earlier moves in this loop may have changed the playlists.
    auto found = s.find_clip_and_track(clip_id);
    if (!found) continue;
    const model::Clip clip = *found->second;
    const model::Playlist* playlist = s.track_by_id(found->first)->active();
    std::optional<std::int64_t> target;
    // The edge that will touch the neighbour: the end when moving forward, the start when moving
    // back.
    const std::int64_t reference = next ? clip_end(clip) : clip.start;
    for (const model::Clip& other : playlist->clips) {
      if (other.id == clip.id) continue;
      // Clips that overlap the reference edge are no candidates. One that already touches it is,
      // which makes the target equal the reference and leaves the clip in place.
      if (next && other.start >= reference && (!target || other.start < *target)) target = other.start;
      if (!next && clip_end(other) <= reference && (!target || clip_end(other) > *target)) target = clip_end(other);
    }
    if (!target || *target == reference) continue;
    const std::uint64_t one[] = {clip_id};
    auto done = relocate_clips(s, one, sat_sub(*target, reference), {});
    if (!done) return std::unexpected(CommandError::bad_params(id, std::move(done.error())));
    moved += *done;
  }
  return json{{"moved", moved}};
}

}  // namespace dravelin::edit
