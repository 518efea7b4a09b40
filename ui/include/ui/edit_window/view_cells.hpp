#pragma once
// The view-column cells of a track row: the instrument slot, the insert and
// send slots A-E and F-J, the I/O cell (input and output selectors, the
// shortcut to the Mix window, a volume and pan readout) and the comments,
// each laid out by the row's height. The slot controls and the I/O menus are
// the Mix window's; a cell only places them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/edit_window/timeline.hpp"
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct Mixer;
struct Session;
struct Track;
}  // namespace dravelin::model
namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::edit_window {

// The slot lines an insert or send cell of height `h` has room for: none
// under 16 points, then one more per 18 points.
std::size_t view_cell_rows(float h) noexcept;

// The I/O cell's texts: the input selector's ("In 1" for a track that
// records or shows video without an input, else the input route's name),
// and the readout's volume ("-inf" at -143.9 dB and below) and pan ("-"
// without pans).
std::string io_cell_input_text(const model::Session& session, const model::Track& track);
std::string io_readout_volume(const model::Mixer& mixer);
std::string io_readout_pan(const model::Mixer& mixer);

// A raised button face with the text centred (and a small arrow at the
// right): the click response of `rect` under `id`.
uitk::Response selector_button(uitk::Ui& ui, uitk::Rect rect, uitk::Id id, std::string_view text,
                               uitk::Color32 text_color, bool with_arrow);

// The cells of one track row, right of the header area, for the shown
// columns; `header` is the row's header colour (the comments cell's fill),
// `separator` the row separator colour.
void show_view_cells(App& app, uitk::Ui& ui, std::uint64_t track, const Box& row,
                     const std::vector<ViewColumn>& columns, uitk::Color32 header, uitk::Color32 separator);

}  // namespace dravelin::ui::edit_window
