#pragma once
// The Automation window: the automation mode of the selected tracks, the
// session's switches of which parameters automation may write, "Write to
// Current" and "Thin All".

#include <array>
#include <string>
#include <string_view>

#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct EditState;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

namespace automation_texts {
inline constexpr std::string_view kModesHeading = "Write automation for the selected tracks:";
inline constexpr std::string_view kSwitchesHeading = "Enabled parameters";
inline constexpr std::string_view kWriteToCurrent = "Write to Current";
inline constexpr std::string_view kThinAll = "Thin All";
}  // namespace automation_texts

// The mode buttons, each sending its own text.
inline constexpr std::array<std::string_view, 7> kAutomationModes{"off",         "read",  "touch", "latch",
                                                                  "touch/latch", "write", "trim"};
// The parameter switches' labels, in order.
inline constexpr std::array<std::string_view, 7> kAutomationSwitches{"volume",   "pan",       "mute",  "send level",
                                                                     "send pan", "send mute", "plugin"};

// The edit-state flag that turns a switch off: "send level" ->
// "automation.enable.send_level.off".
std::string automation_switch_key(std::string_view label);
// A switch is on while its key is absent.
bool automation_switch_on(const model::EditState& edit, std::string_view label);

// The window's body.
void automation(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
