#include "ui/lib/inspect.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "ui/lib/app.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui {

namespace {

nlohmann::json finite_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

}  // namespace

nlohmann::json inspect(const App& app, const uitk::Context& ctx) {
  const uitk::Rect screen = ctx.screen_rect();
  const bool playing = app.engine.playing;
  const std::int64_t position = playing ? app.playhead() : app.engine.session().edit.selection.start;
  nlohmann::json out = nlohmann::json::object();
  out["audio_device"] = app.player ? nlohmann::json(app.player->device_name()) : nlohmann::json(nullptr);
  out["dialog"] = nullptr;  // no modal dialogs yet
  out["frame_ms"] = finite_or_null(app.frame_ms);
  out["playing"] = playing;
  out["position"] = position;
  out["status"] = app.ui.status;
  out["ui"] = app.ui.to_value();
  out["window_size"] = nlohmann::json::array({finite_or_null(screen.width()), finite_or_null(screen.height())});
  return out;
}

}  // namespace dravelin::ui
