#pragma once
// The snapshot of the user interface that the control method `ui.inspect`
// answers.

#include <nlohmann/json_fwd.hpp>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {

struct App;

// `audio_device`, `dialog`, `frame_ms`, `playing`, `position`, `status`,
// `ui` (the persisted UI state) and `window_size` (`App::inspect`).
nlohmann::json inspect(const App& app, uitk::Context& ctx);

}  // namespace dravelin::ui
