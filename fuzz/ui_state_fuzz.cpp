// The desktop program's settings file, read as at start-up (broken dock
// layouts dropped) and as before a save. A text is either refused with one
// line of text, or gives a state that, when it can be stored, writes a
// document reading back as the same state, whose state value reads back as
// the same state too.

#include "fuzz_check.hpp"

#include "dravelin_desktop/settings.hpp"

#include <nlohmann/json.hpp>

using dravelin::fuzz::text_of;
using dravelin::ui::UiState;

namespace {

void check(std::string_view text, bool salvage) {
  auto state = dravelin::desktop::restore_ui_state(text, salvage);
  if (!state) {
    FUZZ_CHECK(!state.error().empty() && state.error().find('\n') == std::string::npos);
    return;
  }
  if (!dravelin::ui::check_storable(*state)) return;
  const std::string written = state->to_text();
  FUZZ_CHECK(written.size() <= dravelin::desktop::kSettingsLimit || written.size() > text.size());
  if (written.size() > dravelin::desktop::kSettingsLimit) return;
  auto again = dravelin::desktop::restore_ui_state(written, false);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *state);
  FUZZ_CHECK(again->to_text() == written);
  auto from_value = UiState::deserialize(state->to_value());
  FUZZ_CHECK(from_value.has_value());
  FUZZ_CHECK(*from_value == *state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = text_of(data, size);
  check(text, true);
  check(text, false);
  return 0;
}
