/*
 * Forwards clip placement to the edit core when its header is found at compile time, and otherwise
 * appends the clip to the track's active playlist and sorts it.
 */
#include "neighbours.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "engine/engine.hpp"

#if __has_include("cmd/placement.hpp")
#include "cmd/placement.hpp"
#define DRAVELIN_HAVE_PLACEMENT 1
#endif
namespace dravelin::io::neighbours {

std::expected<void, std::string> place_clip(model::Session& session, std::uint64_t track, model::Clip clip) {
#ifdef DRAVELIN_HAVE_PLACEMENT
  return edit::place_clip(session, track, std::move(clip));
#else
  model::Track* t = session.track_by_id_mut(track);
  model::Playlist* list = t == nullptr ? nullptr : t->active();
  // An unknown track and one without an active playlist give this same error.
  if (list == nullptr) return std::unexpected(std::string("no playlist to place the clip on"));
  list->clips.push_back(std::move(clip));
  list->sort_clips();
  return {};
#endif
}

}  // namespace dravelin::io::neighbours
