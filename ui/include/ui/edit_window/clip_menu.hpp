#pragma once
// The lane's context menu: the clip actions when it was opened on a clip,
// otherwise Paste alone; and the clip gain fader's popup.

#include <cstdint>
#include <optional>

#include "ui/edit_window/gesture.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::edit_window {

// The menu's entries in `menu`, running the one chosen.
void clip_menu(App& app, uitk::Ui& menu, std::optional<std::uint64_t> clip);

// The popup fader of a clip gain drag, on a foreground layer of its own.
void paint_clip_gain_fader(uitk::Context& ctx, const gesture::ClipGain& g, bool light);

}  // namespace dravelin::ui::edit_window
