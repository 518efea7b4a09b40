// Regroup and unloop.

#include "cmd/clip_more.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/clip_effects.hpp"
#include "cmd/edit_iter.hpp"
#include "cmd/placement.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::clip {

using engine::CommandError;
using nlohmann::json;

namespace {

constexpr std::string_view kRegroupId = "clip.regroup";
constexpr std::string_view kUnloopId = "clip.unloop";
constexpr std::string_view kSelectTwo = "select two or more clips";
constexpr std::string_view kUnknownMode = "unknown mode `{}`";
constexpr std::string_view kNotLooped = "the selection is not a looped clip";

// Holds positions, not identity: a `Place` goes stale once tracks or clips are added, removed or
// reordered.
struct Place {
  std::size_t track = 0;  // index in the session's track list
  std::size_t clip = 0;   // index in its active playlist
};

// The first clip with the id on an active playlist, tracks in session order.
std::optional<Place> locate(const model::Session& s, std::uint64_t id) {
  for (std::size_t t = 0; t < s.tracks.size(); ++t)
    if (const model::Playlist* p = s.tracks[t]->active())
      for (std::size_t c = 0; c < p->clips.size(); ++c)
        if (p->clips[c].id == id) return Place{t, c};
  return std::nullopt;
}

// `at` has to come from `locate` on an unchanged session, because neither index nor the active
// playlist is checked here.
model::Clip& clip_at(model::Session& s, Place at) { return s.tracks[at.track].mut().active()->clips[at.clip]; }

// The indices of the loop around clip `at`: walk back over abutting clips
// with the same content to the first, then forward from it.
std::vector<std::size_t> loop_chain(const std::vector<model::Clip>& clips, std::size_t at) {
  std::size_t first = at;
  // The step bound ends the walk when matches form a ring, as with identical clips whose end
  // equals their start; nothing else keeps it from returning to a clip already passed.
  for (std::size_t step = 0; step < clips.size(); ++step) {
    const model::Clip& current = clips[first];
    std::optional<std::size_t> before;
    // The whole list is searched each time, so the clips need not be sorted by start.
    for (std::size_t i = 0; i < clips.size() && !before; ++i)
      if (i != first && edit::clip_end(clips[i]) == current.start && same_content(clips[i], current)) before = i;
    if (!before) break;
    first = *before;
  }
  // The chain runs in timeline order from the earliest clip. With equal clips of length 100 at 0,
  // 100 and 200, starting from any of them gives all three, and `unloop` relies on the first entry
  // being the one to keep.
  std::vector<std::size_t> chain{first};
  for (;;) {
    const model::Clip& last = clips[chain.back()];
    const std::int64_t end = edit::clip_end(last);
    std::optional<std::size_t> after;
    // Leaving out clips already in the chain makes it grow by a new index each time, which is what
    // ends the outer loop.
    for (std::size_t i = 0; i < clips.size() && !after; ++i)
      if (std::find(chain.begin(), chain.end(), i) == chain.end() && clips[i].start == end &&
          same_content(last, clips[i]))
        after = i;
    if (!after) break;
    chain.push_back(*after);
  }
  return chain;
}

}  // namespace

// Puts the chosen clips into one group. The groups they already belong to are tallied and
// `regroup_fold` picks one from the tally; when it returns nothing, a fresh id is used.
engine::CommandResult regroup(engine::Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kRegroupId, params);
  if (!ids) return std::unexpected(ids.error());
  if (ids->size() < 2) return std::unexpected(CommandError::bad_params(kRegroupId, std::string(kSelectTwo)));

  model::Session& s = engine.session_mut();
  std::map<std::uint64_t, std::size_t> counts;
  for (std::uint64_t id : *ids)
    if (auto at = locate(s, id))
      if (auto g = s.tracks[at->track]->active()->clips[at->clip].group) ++counts[*g];

  std::uint64_t group = 0;
  if (auto best = regroup_fold(counts)) {
    group = best->first;
  } else {
    // Id 0 is passed over in favour of 1, and at the largest value the counter stays put instead
    // of wrapping to 0.
    group = s.next_id == 0 ? 1 : s.next_id;
    s.next_id = group == std::numeric_limits<std::uint64_t>::max() ? group : group + 1;
  }
  std::size_t given = 0;
  for (std::uint64_t id : *ids)
    if (auto at = locate(s, id)) {
      clip_at(s, *at).group = group;
      ++given;
    }
  // `clips` counts the clips found and changed, which can be fewer than the ids given.
  return json{{"clips", given}, {"group", group}};
}

// Returns nothing when the command can run, otherwise the reason it cannot. One clip in a chain of
// two or more is enough.
std::optional<std::string> unloop_available(const engine::Engine& engine) {
  if (auto reason = engine::check::has_selection(engine)) return reason;
  auto ids = engine::params::clip_ids(engine, kUnloopId, json::object());
  if (!ids) return ids.error().message;
  const model::Session& s = engine.session();
  for (std::uint64_t id : *ids)
    if (const std::optional<Place> at = locate(s, id))
      if (loop_chain(s.tracks[at->track]->active()->clips, at->clip).size() >= 2) return std::nullopt;
  return std::string(kNotLooped);
}

// Finds the loop around each chosen clip and, by `mode`, either removes all but its first clip or
// keeps the clips and cuts the ties between them. Without a `mode` it removes.
engine::CommandResult unloop(engine::Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kUnloopId, params);
  if (!ids) return std::unexpected(ids.error());
  bool remove = true;
  if (auto mode = engine::params::string(params, "mode")) {
    if (*mode == "flatten")
      remove = false;
    else if (*mode != "remove")
      return std::unexpected(CommandError::bad_params(kUnloopId, fmt::format(fmt::runtime(kUnknownMode), *mode)));
  }

  model::Session& s = engine.session_mut();
  // Both lists hold ids, because indices shift once clips are removed. `handled` makes two chosen
  // clips of the same loop count as one loop.
  std::vector<std::uint64_t> handled;
  std::vector<std::uint64_t> removed;
  std::uint64_t copies = 0;
  const auto seen = [](const std::vector<std::uint64_t>& list, std::uint64_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  for (std::uint64_t id : *ids) {
    if (seen(handled, id)) continue;
    const std::optional<Place> at = locate(s, id);
    if (!at) continue;
    const std::vector<std::size_t> chain = loop_chain(s.tracks[at->track]->active()->clips, at->clip);
    for (std::size_t i : chain) handled.push_back(s.tracks[at->track]->active()->clips[i].id);
    if (chain.size() < 2) continue;
    // A loop of 4 clips counts as 3 copies, in either mode.
    copies += chain.size() - 1;

    std::vector<model::Clip>& clips = s.tracks[at->track].mut().active()->clips;
    if (remove) {
      std::vector<bool> drop(clips.size(), false);
      // Starts at 1 so that the first clip of the loop stays.
      for (std::size_t k = 1; k < chain.size(); ++k) {
        drop[chain[k]] = true;
        removed.push_back(clips[chain[k]].id);
      }
      // Closes the gaps in one pass with the order kept: from A B C D with B and C dropped, D
      // moves to slot 1, `w` ends at 2 and the tail is cut.
      std::size_t w = 0;
      for (std::size_t r = 0; r < clips.size(); ++r)
        if (!drop[r]) {
          // Skips moving a clip onto itself.
          if (w != r) clips[w] = std::move(clips[r]);
          ++w;
        }
      clips.erase(clips.begin() + std::ptrdiff_t(w), clips.end());
    } else {
      // The first clip is included, so no member keeps a group or loop id.
      for (std::size_t i : chain) {
        clips[i].group.reset();
        clips[i].loop_id.reset();
      }
    }
  }
  if (copies == 0) return std::unexpected(CommandError::bad_params(kUnloopId, std::string(kNotLooped)));
  // Takes the removed clips out of the selection, which would otherwise name clips that are gone.
  std::erase_if(s.edit.selected_clips, [&](std::uint64_t c) { return seen(removed, c); });
  return json{{"copies", copies}, {"removed", remove}};
}

}  // namespace dravelin::clip
