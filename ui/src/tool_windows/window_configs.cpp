// Window configurations: storing, restoring, deleting and the window.

#include "ui/tool_windows/window_configs.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "ui/docking/dock_command.hpp"
#include "ui/lib/app.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

// Keeps named snapshots of the UI state and brings them back. Storing and restoring work on a copy
// that is checked before it replaces app.ui, so a failure leaves the current state as it was.
// Which entry is active is tracked beside the list and must be kept in step when entries are
// added, restored or deleted. The window and the timed update both go through these same
// functions.
constexpr double kAutoUpdateSeconds = 2.0;

// Returns the first problem found, looking at the main workspace before the mix workspace, or
// nothing if both hold.
std::optional<std::string> config_layout_problem(const UiState& state) {
  if (auto bad = docking::validate_workspace(state.docking)) return bad;
  return docking::validate_mix_workspace(state.mix_docking);
}

}  // namespace

// Until an entry has been chosen the last one counts as active. After a choice the stored index
// decides, and a missing or outdated index means none.
std::optional<std::size_t> active_configuration(const App& app) {
  const std::size_t count = app.ui.configurations.size();
  if (!app.active_configuration.chosen) {
    if (count == 0) return std::nullopt;
    return count - 1;
  }
  const std::optional<std::size_t> index = app.active_configuration.index;
  if (!index || *index >= count) return std::nullopt;
  return index;
}

// Returns the number of configurations, not the index stored to. Target Last on an empty list
// appends, while Active without an active entry is an error.
std::expected<std::size_t, std::string> store_configuration(App& app, ConfigTarget target, bool check_layouts) {
  if (check_layouts)
    if (auto bad = config_layout_problem(app.ui)) return std::unexpected(std::move(*bad));
  std::optional<std::size_t> at;
  if (target == ConfigTarget::Active) {
    at = active_configuration(app);
    if (!at) return std::unexpected(std::string("no active window configuration"));
  } else if (target == ConfigTarget::Last && !app.ui.configurations.empty()) {
    at = app.ui.configurations.size() - 1;
  }
  UiState copy = app.ui;
  // The snapshot is taken with an empty list; otherwise each one would contain all earlier ones
  // and grow with every store.
  copy.configurations.clear();
  StoredValue snapshot(copy.to_value());
  // The list as it would be, checked whole before it replaces the old one:
  // a snapshot must read back and the settings document must stay storable.
  copy.configurations = app.ui.configurations;
  if (at) {
    copy.configurations[*at].second = std::move(snapshot);
  } else {
    copy.configurations.emplace_back(fmt::format(fmt::runtime(config_texts::kName), copy.configurations.size() + 1),
                                     std::move(snapshot));
  }
  if (auto bad = settable_fault(copy)) return std::unexpected(fmt::format("bad ui state: {}", *bad));
  app.ui.configurations = std::move(copy.configurations);
  // Only an appended entry becomes the active one; overwriting leaves the choice alone.
  if (!at) app.active_configuration = {true, app.ui.configurations.size() - 1};
  return app.ui.configurations.size();
}

// An index past the end is ignored, and a snapshot that fails a check only sets the status text.
void restore_configuration(App& app, std::size_t index) {
  if (index >= app.ui.configurations.size()) return;
  std::expected<UiState, std::string> read = UiState::deserialize(app.ui.configurations[index].second.get());
  std::optional<std::string> bad = read ? settable_fault(*read) : read.error();
  // Dereferencing read is valid here, because a failed read has already filled bad.
  if (!bad) bad = config_layout_problem(*read);
  if (bad) {
    app.set_status(fmt::format(fmt::runtime(config_texts::kNotRestored), *bad));
    return;
  }
  // Snapshots hold no list, so the current one is carried over or restoring would erase every
  // configuration.
  read->configurations = app.ui.configurations;
  read->theme = app.ui.theme;
  read->show_configurations = true;
  // The devices are not reopened here, so the settings in force stay.
  read->audio = app.ui.audio;
  // Runs while app.ui still holds the old state, so both states are at hand.
  docking::note_ui_state_change(app, *read);
  app.ui = std::move(*read);
  // The frame copies the App's scale into the state: the restored one wins.
  app.ui_scale = app.ui.ui_scale;
  app.active_configuration = {true, index};
}

void delete_configuration(App& app, std::size_t index) {
  std::vector<Configuration>& list = app.ui.configurations;
  if (index >= list.size()) return;
  // The active entry is pinned before the list moves under it.
  ActiveConfiguration& active = app.active_configuration;
  // With no choice made, the last entry was active by default. It is fixed by index so that the
  // default does not slip to another entry.
  if (!active.chosen) active = {true, list.size() - 1};
  if (active.index) {
    // Deleting the active entry leaves none active. Deleting an earlier one shifts the index: with
    // 3 active, removing 1 makes it 2.
    if (*active.index == index) {
      active.index.reset();
    } else if (*active.index > index) {
      --*active.index;
    }
  }
  list.erase(list.begin() + std::ptrdiff_t(index));
}

void auto_update_configuration(App& app, double now) {
  if (!app.config_auto_update || app.ui.configurations.empty()) return;
  if (now - app.last_config_update < kAutoUpdateSeconds) return;
  // Set before the attempt, so a store that fails also waits the full interval before the next
  // try.
  app.last_config_update = now;
  (void)store_configuration(app, ConfigTarget::Active, true);
}

void window_configurations(App& app, uitk::Ui& ui) {
  if (uitk::button(ui, config_texts::kNewConfiguration).clicked())
    (void)store_configuration(app, ConfigTarget::Append, false);
  uitk::separator(ui);
  // A copy, so the rows stay fixed while the buttons are drawn; clicks are acted on after the
  // loop.
  const std::vector<Configuration> rows = app.ui.configurations;
  std::optional<std::size_t> restore, remove;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ui.horizontal([&](uitk::Ui& row) {
      if (uitk::button(row, fmt::format(fmt::runtime(config_texts::kRow), i + 1, rows[i].first)).clicked()) restore = i;
      if (uitk::small_button(row, config_texts::kDelete).clicked()) remove = i;
    });
  }
  // Restoring keeps the list as it is, so an index for removal is still valid afterwards.
  if (restore) restore_configuration(app, *restore);
  if (remove) delete_configuration(app, *remove);
}

}  // namespace dravelin::ui::windows
