#pragma once
// Sessions and playlists built in code for the tests of the placement core
// and the edit commands, and a compact form of a playlist for tables.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/placement.hpp"
#include "model/session.hpp"

// Short printouts for the model records the tables compare (internal to
// each test file, so that other test helpers may print them their own way).
namespace dravelin::model {
static inline void PrintTo(const AutomationPoint& p, std::ostream* os) { *os << p.at << ":" << p.value; }
static inline void PrintTo(const GainPoint& p, std::ostream* os) { *os << p.offset << ":" << p.db; }
static inline void PrintTo(const Session& s, std::ostream* os) { *os << "session `" << s.name << "`"; }
static inline void PrintTo(const TempoEvent& e, std::ostream* os) { *os << e.tick << ":" << e.bpm; }
}  // namespace dravelin::model

namespace dravelin::edit::testing {

// One clip of a playlist as the tables write it: id, start, length.
struct C {
  std::uint64_t id = 0;
  std::int64_t start = 0;
  std::int64_t length = 0;
  bool operator==(const C&) const = default;
};

// Automation parameters the tables use.
inline model::AutoParam volume() { return model::AutoParam(model::auto_param::Volume{}); }
inline model::AutoParam pan() { return model::AutoParam(model::auto_param::Pan{0}); }
inline model::AutoParam cutoff() { return model::AutoParam(model::auto_param::Plugin{0, "cutoff"}); }

inline void PrintTo(const C& c, std::ostream* os) { *os << "#" << c.id << " " << c.start << "+" << c.length; }

inline std::vector<C> layout(const std::vector<model::Clip>& clips) {
  std::vector<C> out;
  for (const model::Clip& c : clips) out.push_back(C{c.id, c.start, c.length});
  return out;
}

inline std::vector<C> layout(const model::Session& s, std::uint64_t track) {
  const model::Playlist* p = active_playlist(s, track);
  return p == nullptr ? std::vector<C>{} : layout(p->clips);
}

// The source every audio clip of the tests plays from: id 1, long.
inline constexpr std::uint64_t kSource = 1;
inline constexpr std::uint64_t kSourceFrames = 1'000'000;

inline model::Clip audio(std::uint64_t id, std::int64_t start, std::int64_t length, std::int64_t offset = 0,
                         std::uint64_t source = kSource) {
  model::Clip c;
  c.id = id;
  c.name = "clip " + std::to_string(id);
  c.start = start;
  c.length = length;
  c.content = model::content::Audio{source, offset};
  return c;
}

inline model::Note note(std::int64_t start, std::int64_t length, std::uint8_t pitch = 60) {
  model::Note n;
  n.start = start;
  n.length = length;
  n.pitch = pitch;
  return n;
}

inline model::Clip midi(std::uint64_t id, std::int64_t start, std::int64_t length,
                        std::vector<model::Note> notes = {}) {
  model::Clip c = audio(id, start, length);
  c.content = model::content::Midi{model::Sequence{std::move(notes), {}}};
  return c;
}

inline model::Clip edit_locked(model::Clip c) {
  c.edit_locked = true;
  return c;
}

inline model::Clip time_locked(model::Clip c) {
  c.time_locked = true;
  return c;
}

inline std::vector<model::Note>& notes_of(model::Clip& c) {
  return std::get<model::content::Midi>(c.content).sequence.notes;
}
inline const std::vector<model::Note>& notes_of(const model::Clip& c) {
  return std::get<model::content::Midi>(c.content).sequence.notes;
}

// A session at 48 kHz, 120 bpm (1 tick = 25 samples), with source 1 and
// `next_id` 100 once the tracks are added.
inline model::Session base_session() {
  model::Session s;
  model::Source src;
  src.id = kSource;
  src.name = "take";
  src.frames = kSourceFrames;
  src.channels = 1;
  src.sample_rate = 48000;
  s.sources.push_back(src);
  s.next_id = 50;  // tracks take 50, 51, ...
  return s;
}

// Appends a track holding the clips (in order) and returns its id.
inline std::uint64_t add_track(model::Session& s, std::vector<model::Clip> clips,
                               model::TrackKind kind = model::TrackKind::Audio, std::string name = "T") {
  const std::uint64_t id = *s.add_track(kind, model::ChannelFormat::Kind::Stereo, std::move(name));
  s.track_by_id_mut(id)->playlists.at(0).clips = std::move(clips);
  return id;
}

inline const model::Clip& clip_at(const model::Session& s, std::uint64_t track, std::size_t i) {
  return active_playlist(s, track)->clips.at(i);
}

inline model::AutomationLane& volume_lane(model::Session& s, std::uint64_t track) {
  return s.track_by_id_mut(track)->lane_or_insert(model::AutoParam(model::auto_param::Volume{}));
}

inline std::vector<std::int64_t> point_times(const model::AutomationLane& lane) {
  std::vector<std::int64_t> out;
  for (const model::AutomationPoint& p : lane.points) out.push_back(p.at);
  return out;
}

}  // namespace dravelin::edit::testing
