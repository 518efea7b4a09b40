/*
 * Words the two halves of the status line from session values, the undo label and the frame time.
 */
#include "ui/edit_window/status.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"

namespace dravelin::ui::edit_window {

std::string_view bit_depth_label(model::BitDepthSetting depth) noexcept {
  switch (depth) {
    case model::BitDepthSetting::Int16: return "16-bit";
    case model::BitDepthSetting::Int24: return "24-bit";
    case model::BitDepthSetting::Float32: return "32-bit float";
  }
  // Reached only by a value outside the three enumerators.
  return "24-bit";
}

std::string status_left_text(const model::Session& session, std::string_view message) {
  std::string text =
      fmt::format("{} \u00b7 {} Hz \u00b7 {} \u00b7 {} tracks \u00b7 {}", session.name, session.sample_rate,
                  bit_depth_label(session.bit_depth), session.tracks.size(), message);
  // The message comes last, so an overlong text loses its end first.
  truncate_chars_in_place(text, kStatusTextLimit);
  return text;
}

std::string status_right_text(std::optional<std::string_view> undo_label, float frame_ms) {
  std::string text = undo_label ? fmt::format("Undo {}", *undo_label) : std::string();
  // Frame times of 50 ms or more are left out; with no undo label the text starts with the three
  // spaces.
  if (frame_ms < 50) text = fmt::format("{}   {:.1f} ms/frame", text, frame_ms);  // NaN fails the test
  return text;
}

}  // namespace dravelin::ui::edit_window
