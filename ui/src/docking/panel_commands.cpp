// The panel commands' share of the dock: cascading the floating panel
// windows, and telling the dock areas that the whole state is replaced.

#include <nlohmann/json.hpp>

#include <utility>

#include "ui/docking/dock_command.hpp"
#include "ui/lib/app.hpp"

namespace docking {

// Cascades the floating groups of the workspace shown in the current window, keeping their sizes.
// The moves run on a copy that is stored only at the end, so an error returned on the way leaves
// the app unchanged.
std::optional<std::string> arrange_floating(dravelin::ui::App& app) {
  const bool is_edit = app.ui.window != dravelin::ui::MainWindow::Mix;
  Workspace& target = is_edit ? app.ui.docking : app.ui.mix_docking;
  Workspace arranged = target;
  if (auto bad = validate_workspace(arranged)) return bad;
  if (!is_edit && (arranged.layout.contains(Panel::clips) || arranged.layout.contains(Panel::midi)))
    return std::string(texts::kMixPanels);
  // The loop reads this snapshot because apply_action changes arranged while the groups are being
  // walked.
  const Workspace before = arranged;
  std::size_t index = 0;
  for (const Floating& group : before.layout.floating) {
    if (group.panels.empty()) continue;
    // Empty groups are skipped before index advances, so they leave no gap in the cascade.
    const float offset = kCascadeStep * float(index++);
    const WindowRect rect{kCascadeLeft + offset, kCascadeTop + offset, group.rect[2], group.rect[3]};
    if (auto failed = apply_action(arranged, Action::MoveFloating{group.panels.front(), rect})) return failed;
  }
  note_workspace_change(app, before, arranged, is_edit);
  target = std::move(arranged);
  return std::nullopt;
}

// Compares the app's present workspaces with next, so it has to run before next is stored.
void note_ui_state_change(dravelin::ui::App& app, const dravelin::ui::UiState& next) {
  note_workspace_change(app, app.ui.docking, next.docking, true);
  note_workspace_change(app, app.ui.mix_docking, next.mix_docking, false);
}

}  // namespace docking
