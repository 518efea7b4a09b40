#pragma once
// Sessions built in code for the engine tests.

#include <cstdint>
#include <string>
#include <vector>

#include "model/session.hpp"

namespace dravelin::engine::testing {

// An audio clip with the given id, start and length on source 0.
inline model::Clip audio_clip(std::uint64_t id, std::int64_t start, std::int64_t length) {
  model::Clip c;
  c.id = id;
  c.name = "clip " + std::to_string(id);
  c.start = start;
  c.length = length;
  c.content = model::content::Audio{0, 0};
  return c;
}

inline model::Clip midi_clip(std::uint64_t id, std::int64_t start, std::int64_t length) {
  model::Clip c = audio_clip(id, start, length);
  c.content = model::content::Midi{};
  return c;
}

// Appends an audio track named `name` holding the clips (in order) and
// returns its id.
inline std::uint64_t add_track(model::Session& s, std::string name, std::vector<model::Clip> clips = {}) {
  const std::uint64_t id = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, std::move(name));
  model::Track& t = *s.track_by_id_mut(id);
  t.playlists.at(0).clips = std::move(clips);
  return id;
}

}  // namespace dravelin::engine::testing
