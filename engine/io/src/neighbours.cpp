#include "neighbours.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "engine/engine.hpp"

#if __has_include("cmd/placement.hpp")
#include "cmd/placement.hpp"
#define DRAVELIN_HAVE_PLACEMENT 1
#endif
#if __has_include("inspect/views.hpp")
#include "inspect/views.hpp"
#define DRAVELIN_HAVE_INSPECT_VIEWS 1
#endif
#if __has_include("inspect/text_report.hpp")
#include "inspect/text_report.hpp"
#define DRAVELIN_HAVE_INSPECT_TEXT 1
#endif
#if __has_include("demo/demo.hpp")
#include "demo/demo.hpp"
#define DRAVELIN_HAVE_DEMO 1
#endif

namespace dravelin::io::neighbours {

std::expected<void, std::string> place_clip(model::Session& session, std::uint64_t track, model::Clip clip) {
#ifdef DRAVELIN_HAVE_PLACEMENT
  return edit::place_clip(session, track, std::move(clip));
#else
  model::Track* t = session.track_by_id_mut(track);
  model::Playlist* list = t == nullptr ? nullptr : t->active();
  if (list == nullptr) return std::unexpected(std::string("no playlist to place the clip on"));
  list->clips.push_back(std::move(clip));
  list->sort_clips();
  return {};
#endif
}

std::optional<nlohmann::json> session_view(const engine::Engine& engine) {
#ifdef DRAVELIN_HAVE_INSPECT_VIEWS
  return inspect::session(engine, false);
#else
  (void)engine;
  return std::nullopt;
#endif
}

std::optional<std::string> session_text(const engine::Engine& engine) {
#ifdef DRAVELIN_HAVE_INSPECT_TEXT
  return inspect::session_text(engine);
#else
  (void)engine;
  return std::nullopt;
#endif
}

std::optional<model::Session> demo_session() {
#ifdef DRAVELIN_HAVE_DEMO
  return demo::build_demo_session();
#else
  return std::nullopt;
#endif
}

}  // namespace dravelin::io::neighbours
