#pragma once
// The position rows of the Spot dialog: their values, which of them can be
// typed into, and reading a typed position back into the value.

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/edit_window/spot.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::dialogs {

enum class SpotRow : std::uint8_t { Start, Sync, End };

// Start, start + sync offset, start + length.
std::int64_t spot_row_value(const SpotDialog& v, SpotRow row);
// Every row of a Move or Place; only the trimmed edge of a Trim.
bool spot_row_editable(const SpotDialog& v, SpotRow row);
// The row's value in the dialog's time scale.
std::string spot_row_text(const SpotDialog& v, const model::Session& session, SpotRow row);
// Reads a typed position into the value; false (nothing changed) when the
// text does not parse, lies outside ±2^40 samples or the row is read-only.
bool apply_spot_text(SpotDialog& v, const model::Session& session, SpotRow row, std::string_view text);

// The field grid of the Spot dialog.
void show_spot_fields(uitk::Ui& ui, const model::Session& session, SpotDialog& v);

}  // namespace dravelin::ui::dialogs
