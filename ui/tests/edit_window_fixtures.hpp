#pragma once
// Session pieces the Edit window's tests build their cases from.

#include <cstdint>

#include "model/session.hpp"

namespace edit_window_fixtures {

// A clip placed straight into the first playlist of a track (no command).
inline dravelin::model::Clip& put_clip(dravelin::model::Session& s, std::uint64_t track, std::uint64_t id,
                                       std::int64_t start, std::int64_t length) {
  dravelin::model::Clip c;
  c.id = id;
  c.start = start;
  c.length = length;
  auto& clips = s.track_by_id_mut(track)->playlists[0].clips;
  clips.push_back(c);
  return clips.back();
}

}  // namespace edit_window_fixtures
