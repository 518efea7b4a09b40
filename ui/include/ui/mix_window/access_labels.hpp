#pragma once
// What the strip's self-drawn controls tell screen readers: a role, whether
// they are enabled, an optional on/off state and a label.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "uitk/context.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::mix_window {

inline constexpr std::string_view kInstrumentLabel = "Instrument";
inline constexpr std::string_view kSendLevelLabel = "Send level";
inline constexpr std::string_view kInputLabel = "Input";
inline constexpr std::string_view kOutputLabel = "Output";

// The capital slot letter: 'A' for slot 0 to 'J' for slot 9.
char slot_letter(std::size_t slot) noexcept;
std::string insert_slot_label(std::size_t slot);  // "Insert A"
std::string send_slot_label(std::size_t slot);    // "Send A"
std::string send_level_label(std::size_t slot);   // "Send A level"

// Reports the control under `response` with the role and label.
void describe(uitk::Ui& ui, const uitk::Response& response, uitk::WidgetType role, std::string label,
              bool enabled = true, std::optional<bool> selected = std::nullopt);

}  // namespace dravelin::ui::mix_window
