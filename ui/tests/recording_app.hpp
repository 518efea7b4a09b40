#pragma once
// An App without audio on the window-less harness, whose user-interface
// commands are recorded before the engine runs them.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/lib/app.hpp"
#include "uitk/testing.hpp"

namespace recording_app {

struct Call {
  std::string id;
  nlohmann::json params;
};

struct RecordingApp {
  dravelin::ui::App app = dravelin::ui::App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h;
  std::vector<Call> calls;
  uitk::Modifiers mods;

  explicit RecordingApp(uitk::Vec2 screen = {800, 600}) : h(screen) {
    app.ui_commands = [this](dravelin::ui::App&, std::string_view id,
                             const nlohmann::json& params) -> dravelin::ui::UiCommandOutcome {
      calls.push_back({std::string(id), params});
      return std::nullopt;
    };
  }

  // One frame with these events and the held modifiers; the clock then moves
  // on by a sixtieth of a second.
  uitk::FullOutput run(std::vector<uitk::Event> events, const std::function<void(uitk::Context&)>& draw) {
    uitk::RawInput in;
    in.screen_rect = {{0, 0}, h.screen};
    in.time = h.clock().now();
    in.modifiers = mods;
    in.events = std::move(events);
    uitk::FullOutput out = h.ctx().run(std::move(in), draw);
    h.clock().advance(1.0 / 60.0);
    return out;
  }
};

}  // namespace recording_app
