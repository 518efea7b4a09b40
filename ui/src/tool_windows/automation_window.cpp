// The Automation window.

#include "ui/tool_windows/automation_window.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/tool_windows/window_parts.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

using json = nlohmann::json;

// Spaces become underscores and letter case is kept: a label "A b" gives
// "automation.enable.A_b.off".
std::string automation_switch_key(std::string_view label) {
  std::string name(label);
  std::ranges::replace(name, ' ', '_');
  return fmt::format("{}.off", fmt::format("automation.enable.{}", name));
}

// The flag marks the off state, so a session that holds none of these flags has its switches on.
bool automation_switch_on(const model::EditState& edit, std::string_view label) {
  return !edit.flags.contains(automation_switch_key(label));
}

void automation(App& app, uitk::Ui& ui) {
  const std::vector<std::uint64_t> tracks = app.engine.session().edit.selected_tracks;
  uitk::label(ui, automation_texts::kModesHeading);
  // The button callback only notes the mode; the command runs once, after the buttons are laid
  // out, on the tracks selected when the call began.
  std::optional<std::string_view> mode;
  wrapped_buttons(ui, kAutomationModes, [&](std::size_t i) { mode = kAutomationModes[i]; });
  if (mode) (void)app.run_command("mix.automation_mode", json{{"tracks", tracks}, {"mode", *mode}});

  uitk::separator(ui);
  uitk::label(ui, automation_texts::kSwitchesHeading);
  for (std::string_view label : kAutomationSwitches) {
    // The checkbox works on a local copy that is read from the session again on each call, so a
    // change lasts only if it is written to the flags below.
    bool on = automation_switch_on(app.engine.session().edit, label);
    if (!uitk::checkbox(ui, on, label).changed) continue;
    // Written in place, as a command would take the session: no undo step,
    // no journal entry.
    model::EditState& edit = app.engine.session_mut().edit;
    // Ticking the box removes the "off" flag and unticking adds it, the reverse of what the
    // checkbox shows.
    if (on) {
      edit.flags.erase(automation_switch_key(label));
    } else {
      edit.flags.insert(automation_switch_key(label));
    }
  }

  uitk::separator(ui);
  if (uitk::button(ui, automation_texts::kWriteToCurrent).clicked())
    (void)app.run_command("automation.write_to_current", json::object());
  if (uitk::button(ui, automation_texts::kThinAll).clicked())
    (void)app.run_command("automation.thin_all", json::object());
}

}  // namespace dravelin::ui::windows
