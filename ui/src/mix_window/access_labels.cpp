/*
 * Builds the texts that name insert and send slots by letter, and passes a widget's role, label
 * and state to the toolkit. The three label builders share one slot-to-letter rule, so a slot has
 * the same letter in each.
 */
#include "ui/mix_window/access_labels.hpp"

#include <fmt/format.h>

#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

// Slots count from zero: 0 gives A, 25 gives Z. From 26 on the result is '?', so labels stop being
// unique.
char slot_letter(std::size_t slot) noexcept { return slot < 26 ? char('A' + slot) : '?'; }

std::string insert_slot_label(std::size_t slot) { return fmt::format("Insert {}", slot_letter(slot)); }
std::string send_slot_label(std::size_t slot) { return fmt::format("Send {}", slot_letter(slot)); }
std::string send_level_label(std::size_t slot) { return fmt::format("Send {} level", slot_letter(slot)); }

void describe(uitk::Ui& ui, const uitk::Response& response, uitk::WidgetType role, std::string label, bool enabled,
              std::optional<bool> selected) {
  ui.widget_info(response, {role, enabled, std::move(label), selected, {}, {}});
}

}  // namespace dravelin::ui::mix_window
