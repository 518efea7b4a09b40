/*
 * Answers questions about the engine's current session and remembers the last answer to each, per
 * thread. A stamp records which session and generation an answer came from; while it still
 * matches, the lookups return the stored value instead of searching again.
 */
#include "ui/lib/session_lookup.hpp"

#include "engine/engine.hpp"
#include "model/session.hpp"

namespace dravelin::ui {

bool SessionStamp::matches(const engine::Engine& engine) const noexcept {
  // Neither side ordering before the other means the same ownership. The held weak reference keeps
  // the control block from being reused, so a new session at an old address is not mistaken for
  // the former one.
  const engine::SessionPtr& now = engine.session_ptr();
  return generation_ == engine.generation() && !session_.expired() && !session_.owner_before(now) &&
         !now.owner_before(session_);
}

void SessionStamp::set(const engine::Engine& engine) {
  session_ = engine.session_ptr();
  generation_ = engine.generation();
}

namespace {

// One remembered answer per kind and thread: the windows ask from the
// interface thread, about one session at a time.
struct ExtentMemo {
  SessionStamp stamp;
  SessionExtent value;
};

struct ClipMemo {
  SessionStamp stamp;
  std::uint64_t id = 0;
  std::optional<std::pair<std::uint64_t, const model::Clip*>> value;
};

}  // namespace

SessionExtent session_extent(const engine::Engine& engine) {
  thread_local ExtentMemo memo;
  if (!memo.stamp.matches(engine)) {
    const model::Session& s = engine.session();
    SessionExtent e;
    for (const auto& track : s.tracks)
      if (const model::Playlist* p = track->active()) e.active_clips += p->clips.size();
    e.end = s.end();
    memo.value = e;
    memo.stamp.set(engine);
  }
  return memo.value;
}

std::optional<std::pair<std::uint64_t, const model::Clip*>> find_clip_and_track(const engine::Engine& engine,
                                                                                std::uint64_t id) {
  thread_local ClipMemo memo;
  if (memo.id != id || !memo.stamp.matches(engine)) {
    // A failed search is remembered too, so asking again for an unknown id costs nothing.
    memo.value = engine.session().find_clip_and_track(id);
    memo.id = id;
    memo.stamp.set(engine);
  }
  return memo.value;
}

const model::Clip* find_clip(const engine::Engine& engine, std::uint64_t id) {
  auto found = find_clip_and_track(engine, id);
  return found ? found->second : nullptr;
}

}  // namespace dravelin::ui
