// Routing folders.

#include "cmd/track_folder.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "cmd/track.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

// Puts tracks into routing folders and takes them out, keeping three things in step: the folder
// link of a track, its output route and its place in the list. Parents reads the links once, and
// the helpers use it to tell which tracks lie below which. The commands first change links and
// outputs, then call move_to_block_end, which relies on the new links to find the end of a
// folder's block. A folder's bus is the one its own input is set to.
constexpr std::string_view kMoveToNew = "track.move_to_new_folder";
constexpr std::string_view kMoveTo = "track.move_to_folder";
constexpr std::string_view kRemoveFrom = "track.remove_from_folder";
constexpr std::string_view kFolderToggle = "track.folder_toggle";

constexpr std::string_view kFolderRequired = "`folder` required";
constexpr std::string_view kNotAFolder = "`folder` is not a folder track";
constexpr std::string_view kNothingToMove = "nothing to move into that folder";

// The parent links of the session, read once per operation: the folder of
// the first track with each id.
class Parents {
 public:
  // A snapshot: links changed later are not seen, so code that changes them has to build a new one
  // before asking again.
  explicit Parents(const model::Session& s) {
    parent_.reserve(s.tracks.size());
    for (const auto& t : s.tracks) parent_.try_emplace(t->id, t->folder);
  }

  // Climbs from the track's parent, so a track does not count as its own descendant. With track 3
  // in folder 2 in folder 1, the climb from 3 meets 2 and then 1, so 3 descends from both. The
  // depth limit ends the climb if links form a loop.
  bool descends(std::uint64_t track, std::uint64_t folder) const {
    std::optional<std::uint64_t> up = parent_of(track);
    for (std::size_t step = 0; step < kMaxFolderDepth && up; ++step) {
      if (*up == folder) return true;
      up = parent_of(*up);
    }
    return false;
  }

 private:
  // Nothing for a track without a folder, or for an id no track has.
  std::optional<std::uint64_t> parent_of(std::uint64_t id) const {
    auto it = parent_.find(id);
    return it == parent_.end() ? std::nullopt : it->second;
  }

  std::unordered_map<std::uint64_t, std::optional<std::uint64_t>> parent_;
};

// Gives the index just past the folder and the unbroken run of its descendants. For F, a, b, X, c
// with a, b and c in F the result is 3, because X ends the run. Nothing is returned if the folder
// is not in the list.
std::optional<std::size_t> block_end(const model::Session& s, const Parents& parents, std::uint64_t folder) {
  auto i = detail::track_index(s, folder);
  if (!i) return std::nullopt;
  std::size_t end = *i + 1;
  while (end < s.tracks.size() && parents.descends(s.tracks[end]->id, folder)) ++end;
  return end;
}

// Takes the tracks that `moves` picks (judged on the list as it stands) out
// of the list and inserts them, in their order, at the end of the folder's
// block among the tracks that remain.
template <class Pick>
void move_to_block_end(model::Session& s, std::uint64_t folder, Pick moves) {
  std::vector<model::Cow<model::Track>> moving;
  std::vector<model::Cow<model::Track>> staying;
  {
    const Parents parents(s);
    // The pick is made before the track is moved out, and Parents holds its own copy of the links,
    // so emptying the list as it goes does not disturb later picks.
    for (auto& t : s.tracks) (moves(parents, *t) ? moving : staying).push_back(std::move(t));
  }
  // Has to happen before the early return, since the loop has moved every track out of the
  // session's list.
  s.tracks = std::move(staying);
  if (moving.empty()) return;
  // Measured after the moving tracks are out, as their removal shifts the indices. Take a, F, b,
  // X, where a has just joined b in F: F, b, X remain, the block ends at 2 and the result is F, b,
  // a, X. Without the folder in the list the tracks go to its end.
  const std::size_t at = block_end(s, Parents(s), folder).value_or(s.tracks.size());
  s.tracks.insert(s.tracks.begin() + std::ptrdiff_t(at), std::make_move_iterator(moving.begin()),
                  std::make_move_iterator(moving.end()));
}

// The tracks other than the folder that are listed or descend from a listed
// track.
auto listed_or_below(std::uint64_t folder, std::span<const std::uint64_t> ids) {
  // The folder is left out because it has to stay in the list for its block to be found. `ids` is
  // a view, so the caller's list must outlive the predicate.
  return [folder, ids](const Parents& parents, const model::Track& t) {
    return t.id != folder &&
           std::ranges::any_of(ids, [&](std::uint64_t id) { return t.id == id || parents.descends(t.id, id); });
  };
}

// The track and the tracks below it.
auto track_and_below(std::uint64_t track) {
  return
      [track](const Parents& parents, const model::Track& t) { return t.id == track || parents.descends(t.id, track); };
}

std::optional<std::uint64_t> bus_id_of(const model::Session& s, std::optional<std::uint64_t> folder) {
  if (!folder) return std::nullopt;
  auto bus = folder_bus(s, *folder);
  return bus ? std::optional(bus->id) : std::nullopt;
}

bool is_bus(const model::Route& r, std::uint64_t bus) {
  const auto* b = std::get_if<model::route::Bus>(&r);
  return b != nullptr && b->id == bus;
}

}  // namespace

bool descends_from(const model::Session& session, std::uint64_t track, std::uint64_t folder) {
  // Builds the link table for a single question; loops over many tracks should keep one Parents
  // instead, as the functions below do.
  return Parents(session).descends(track, folder);
}

// Keeps the ids that have no ancestor among the ids. For a folder and a track inside it only the
// folder is returned, so the track travels along and stays in it.
std::vector<std::uint64_t> folder_members(const model::Session& session, std::span<const std::uint64_t> ids) {
  const Parents parents(session);
  std::vector<std::uint64_t> out;
  for (std::uint64_t id : ids)
    if (std::ranges::none_of(ids, [&](std::uint64_t other) { return parents.descends(id, other); })) out.push_back(id);
  return out;
}

std::optional<model::route::Bus> folder_bus(const model::Session& session, std::uint64_t folder) {
  const model::Track* f = session.track_by_id(folder);
  if (f == nullptr) return std::nullopt;
  if (const auto* b = std::get_if<model::route::Bus>(&f->mixer.input)) return *b;
  return std::nullopt;
}

std::optional<std::size_t> folder_block_end(const model::Session& session, std::uint64_t folder) {
  return block_end(session, Parents(session), folder);
}

// Picks with the same predicate as reorder_into_folder, so for the same session and ids it gives
// the tracks that call would move, in list order. The session is left unchanged.
std::vector<model::Cow<model::Track>> clone_folder_tracks(const model::Session& session, std::uint64_t folder,
                                                          std::span<const std::uint64_t> ids) {
  const Parents parents(session);
  const auto pick = listed_or_below(folder, ids);
  std::vector<model::Cow<model::Track>> out;
  for (const auto& t : session.tracks)
    if (pick(parents, *t)) out.push_back(t);
  return out;
}

// The counterpart for taking a track out: the same pick that remove_from_folder uses when it moves
// one track and what lies below it.
std::vector<model::Cow<model::Track>> clone_unfoldered_tracks(const model::Session& session, std::uint64_t track) {
  const Parents parents(session);
  const auto pick = track_and_below(track);
  std::vector<model::Cow<model::Track>> out;
  for (const auto& t : session.tracks)
    if (pick(parents, *t)) out.push_back(t);
  return out;
}

void reorder_into_folder(model::Session& session, std::uint64_t folder, std::span<const std::uint64_t> ids) {
  move_to_block_end(session, folder, listed_or_below(folder, ids));
}

CommandResult move_to_new_folder(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kMoveToNew, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<std::string> name;
  if (auto n = engine::params::string(params, "name")) name = std::string(*n);

  model::Session& s = engine.session_mut();
  // The list size stands for `no target found`. It is measured before the new folder is added, so
  // it stays valid once the folder is taken out again below.
  std::size_t position = s.tracks.size();
  for (std::uint64_t id : *targets)
    if (auto i = detail::track_index(s, id)) position = std::min(position, *i);
  // None of the targets is in the list: the folder goes to the top.
  if (position == s.tracks.size()) position = 0;

  auto folder = s.add_track(model::TrackKind::Folder, model::ChannelFormat::Stereo, std::move(name));
  if (!folder) return std::unexpected(CommandError::failed(folder.error()));
  // Taken from where new tracks go and put above the topmost target.
  const std::size_t placed = *detail::track_index(s, *folder);
  model::Cow<model::Track> folder_track = s.tracks[placed];
  s.tracks.erase(s.tracks.begin() + std::ptrdiff_t(placed));
  s.tracks.insert(s.tracks.begin() + std::ptrdiff_t(position), std::move(folder_track));

  // The name is read back from the track, because `name` may not have been given and the session
  // then picks one.
  const std::string bus_name =
      unique_bus_name(s.busses, fmt::format(fmt::runtime(kFolderBusName), s.track_by_id(*folder)->name));
  auto bus = s.ensure_bus(bus_name, model::ChannelFormat::Stereo);
  if (!bus) return std::unexpected(CommandError::failed(bus.error()));
  s.track_by_id_mut(*folder)->mixer.input = model::route::Bus{*bus};

  for (std::uint64_t id : *targets) {
    model::Track* t = s.track_by_id_mut(id);
    if (t == nullptr) continue;
    t->folder = *folder;
    // Only tracks that went to main are fed into the folder's bus; other routes are kept.
    if (std::holds_alternative<model::route::Main>(t->mixer.output)) t->mixer.output = model::route::Bus{*bus};
  }
  // Comes after the links are set, as the block's end is found through them.
  reorder_into_folder(s, *folder, *targets);
  return json{{"folder", *folder}, {"bus", *bus}};
}

CommandResult move_to_folder(Engine& engine, const json& params) {
  auto folder = engine::params::track_id(engine, kMoveTo, params, "folder");
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::unexpected(CommandError::bad_params_str(kMoveTo, kFolderRequired));
  const std::uint64_t f = **folder;
  auto targets = engine::params::tracks_or_selection(engine, kMoveTo, params);
  if (!targets) return std::unexpected(targets.error());

  model::Session& s = engine.session_mut();
  const model::Track* ft = s.track_by_id(f);
  if (ft == nullptr || ft->kind != model::TrackKind::Folder)
    return std::unexpected(CommandError::bad_params_str(kMoveTo, kNotAFolder));

  std::vector<std::uint64_t> candidates;
  {
    const Parents parents(s);
    for (std::uint64_t id : *targets)
      if (id != f && !parents.descends(f, id)) candidates.push_back(id);
  }
  const std::vector<std::uint64_t> members = folder_members(s, candidates);
  // Nothing has been changed up to here, so the error leaves the tracks as they were.
  if (members.empty()) return std::unexpected(CommandError::bad_params_str(kMoveTo, kNothingToMove));

  const std::optional<std::uint64_t> new_bus = bus_id_of(s, f);
  for (std::uint64_t id : members) {
    const model::Track* t = s.track_by_id(id);
    if (t == nullptr) continue;
    // Has to be read before the link is overwritten, as it is the bus of the folder the track is
    // leaving.
    const std::optional<std::uint64_t> old_bus = bus_id_of(s, t->folder);
    model::Track& w = *s.track_by_id_mut(id);
    w.folder = f;
    // A folder without a bus changes no outputs. Otherwise a track follows into the new bus if it
    // went to main or to its old folder's bus; any other route stays.
    if (new_bus) {
      const bool main = std::holds_alternative<model::route::Main>(w.mixer.output);
      if (main || (old_bus && is_bus(w.mixer.output, *old_bus))) w.mixer.output = model::route::Bus{*new_bus};
    }
  }
  reorder_into_folder(s, f, members);
  return json{{"folder", f}, {"moved", members.size()}};
}

CommandResult remove_from_folder(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kRemoveFrom, params);
  if (!targets) return std::unexpected(targets.error());

  model::Session& s = engine.session_mut();
  std::uint64_t removed = 0;
  // The list is worked out once, before the first change. If a folder and a track inside it are
  // both listed, only the folder is lifted and the track stays in it.
  for (std::uint64_t id : folder_members(s, *targets)) {
    const model::Track* t = s.track_by_id(id);
    if (t == nullptr || !t->folder) continue;
    // Parent, its folder and both busses are read before anything is written, because the new link
    // and output are derived from the old ones.
    const std::uint64_t parent_id = *t->folder;
    const model::Track* parent = s.track_by_id(parent_id);
    ++removed;
    if (parent == nullptr) {
      // A parent that is gone: the member comes out to the top level where it
      // stands, output untouched.
      s.track_by_id_mut(id)->folder.reset();
      continue;
    }
    const std::optional<std::uint64_t> old_bus = bus_id_of(s, parent_id);
    const std::optional<std::uint64_t> new_parent = parent->folder;
    const std::optional<std::uint64_t> new_bus = bus_id_of(s, new_parent);
    model::Track& w = *s.track_by_id_mut(id);
    // Goes up one level only: a track in folder 2 in folder 1 lands in folder 1, and one in a
    // top-level folder ends outside all folders.
    w.folder = new_parent;
    // The output is changed only if it fed the old folder's bus. It then goes to the bus of the
    // new parent, or to main if there is no parent or the parent has no bus.
    if (old_bus && is_bus(w.mixer.output, *old_bus)) {
      if (new_bus)
        w.mixer.output = model::route::Bus{*new_bus};
      else
        w.mixer.output = model::route::Main{};
    }
    // Runs after the new link is set, so the track no longer counts as part of the old block and
    // lands just behind it. Removing a from F, a, b gives F, b, a.
    move_to_block_end(s, parent_id, track_and_below(id));
  }
  return json{{"removed", removed}};
}

CommandResult folder_toggle(Engine& engine, const json& params) {
  auto track = engine::params::track_id(engine, kFolderToggle, params, "track");
  if (!track) return std::unexpected(track.error());
  if (!*track) return std::unexpected(CommandError::bad_params_str(kFolderToggle, kTrackRequired));
  std::optional<bool> open;
  // A value that is not a boolean is ignored, and the folder then switches to the opposite state.
  if (const json* v = detail::member(params, "open"); v != nullptr && v->is_boolean()) open = v->get<bool>();

  model::Session& s = engine.session_mut();
  model::Track* t = s.track_by_id_mut(**track);
  if (t == nullptr) return std::unexpected(CommandError::bad_params_str(kFolderToggle, kNoTrack));
  t->folder_open = open.value_or(!t->folder_open);
  return json{{"open", t->folder_open}};
}

}  // namespace dravelin::cmd::track
