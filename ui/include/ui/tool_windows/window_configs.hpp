#pragma once
// Window configurations: named snapshots of the whole UI state (without
// their own list, so they never nest), stored, restored and deleted from the
// Window Configurations window and the configuration commands.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

namespace config_texts {
inline constexpr std::string_view kNewConfiguration = "New Configuration\u2026";
inline constexpr std::string_view kName = "Configuration {}";
inline constexpr std::string_view kRow = "{}  {}";
inline constexpr std::string_view kDelete = "\u2715";
inline constexpr std::string_view kNotRestored = "Window configuration could not be restored: {}";
}  // namespace config_texts

// Where a snapshot of the current state goes: a new entry at the end, the
// last entry (a new one when there is none), or the active entry (nowhere
// when there is none).
enum class ConfigTarget { Append, Last, Active };

// Stores a snapshot of the current state. With `check_layouts` both dock
// layouts are validated first and their problem is the failure. A new entry
// is named "Configuration {count + 1}" and becomes the active one. The
// number of configurations, or why nothing was stored.
[[nodiscard]] std::expected<std::size_t, std::string> store_configuration(App& app, ConfigTarget target,
                                                                          bool check_layouts);

// The entry the automatic update refreshes: the one last restored or
// created in this run, else the last one; none once that entry is deleted.
std::optional<std::size_t> active_configuration(const App& app);

// Restores the entry at `index`: an unreadable one is ignored; a dock layout
// that fails validation leaves the state alone and says why on the status
// line. The list, theme, audio settings and this window stay as they are;
// the interface scale is the restored one.
void restore_configuration(App& app, std::size_t index);

// Removes the entry at `index` (nothing when there is none).
void delete_configuration(App& app, std::size_t index);

// The automatic update, at toolkit time `now`: while it is on and a
// configuration exists, every 2 s the active entry takes the current state.
void auto_update_configuration(App& app, double now);

// The Window Configurations window's body.
void window_configurations(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
