#pragma once
// Facts about the engine's session that the windows read every frame and
// that take a walk over every clip to work out: remembered until the
// session changes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace dravelin::model {
struct Clip;
struct Session;
}  // namespace dravelin::model

namespace dravelin::engine {
class Engine;
}

namespace dravelin::ui {

// Which state of which session a remembered value was worked out from: the
// same session object (compared by ownership, so a new session at a freed
// address never passes for the old one) at the same generation.
class SessionStamp {
 public:
  bool matches(const engine::Engine& engine) const noexcept;
  void set(const engine::Engine& engine);

 private:
  std::weak_ptr<const model::Session> session_;
  std::uint64_t generation_ = 0;
};

// The number of clips on the tracks' active playlists and the session's
// end (`Session::end`).
struct SessionExtent {
  std::size_t active_clips = 0;
  std::int64_t end = 0;
};
SessionExtent session_extent(const engine::Engine& engine);

// `Session::find_clip_and_track` and `Session::find_clip` of the engine's
// session; the last answer is kept while the session is unchanged.
std::optional<std::pair<std::uint64_t, const model::Clip*>> find_clip_and_track(const engine::Engine& engine,
                                                                                std::uint64_t id);
const model::Clip* find_clip(const engine::Engine& engine, std::uint64_t id);

}  // namespace dravelin::ui
