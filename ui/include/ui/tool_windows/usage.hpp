#pragma once
// The System Usage, Task Manager and Disk Usage windows: a few lines of text
// each, computed afresh every frame; none sends a command.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/edit_window/track_menus.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

namespace usage_texts {
inline constexpr std::string_view kNoTasks = "No background tasks are running.";
inline constexpr std::string_view kBouncing = "Bouncing {} ({}%)";
inline constexpr std::string_view kTaskNote = "Renders and DarodEduzi processes run to completion before returning.";
}  // namespace usage_texts

// The lines of each window.
std::vector<std::string> system_usage_lines(const App& app);
std::vector<std::string> disk_usage_lines(const engine::Engine& engine);
// "Bouncing {path} ({percent}%)".
std::string bounce_task_text(const dialogs::BounceProgress& bounce);

// The bodies; the Task Manager is given the running bounce, if any.
void system_usage(const App& app, uitk::Ui& ui);
void task_manager(const std::optional<dialogs::BounceProgress>& bounce, uitk::Ui& ui);
void disk_usage(const engine::Engine& engine, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
