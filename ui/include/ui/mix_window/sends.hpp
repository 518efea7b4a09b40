#pragma once
// A track's send slots: the row a strip (or an Edit-window cell) shows for
// one slot with its level drag and menus, the send options menu, the
// destination menus with their bus search, and the floating send window of
// the App's open send.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/mixer.hpp"
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::mix_window {

inline constexpr std::string_view kSendTooltipHelp =
    "Click for the send fader \u00b7 drag vertically to adjust \u00b7 Shift-drag for fine control \u00b7 Alt-click "
    "for 0 dB \u00b7 right-click for options";
// The destination list of a send is at most this tall.
inline constexpr float kSendBusListHeight = 260.0f;

// "send:{track}:{slot}" and "send-pan:{track}:{slot}".
std::string send_merge_key(std::uint64_t track, std::size_t slot);
std::string send_pan_merge_key(std::uint64_t track, std::size_t slot);

// The two parts of a send row: the route part (menus) and the value part
// (level), either of which may be empty.
struct SendRowParts {
  std::optional<uitk::Rect> route, value;
  bool operator==(const SendRowParts&) const = default;
};
// A row at least 30 wide splits into the route part and the last 11 points
// (a used slot only); a narrower used row is all value, an empty row all
// route.
SendRowParts send_row_parts(uitk::Rect row, bool used) noexcept;

// The level after a frame of a drag by `dy` points (down positive) from the
// stored level: 0.003 of the fader's travel per point, 0.0004 with Shift.
float send_drag_level(float level_db, float dy, bool fine) noexcept;
// The first line of the value part's tooltip: "Send {A} to {dest}: {level} dB".
std::string send_tooltip_line(std::size_t slot, std::string_view destination, float level_db);
// A step button's level: the level (at least -60) moved by `step` within
// -60..+12.
float send_step_level(float level_db, float step) noexcept;
// "{track} · Send {letter}".
std::string send_window_title(std::string_view track, std::size_t slot);

// The empty row's mark colour: the narrow row's grey, or in a wider row
// 0.55 of the used text colour and 0.45 of that grey.
uitk::Color32 empty_send_mark(bool light, bool wide) noexcept;

// One send row of the track in `row`.
void send_slot(App& app, uitk::Ui& ui, std::uint64_t track, std::size_t slot, uitk::Rect row);
// The send options menu of a used slot.
void send_options(App& app, uitk::Ui& ui, std::uint64_t track, std::size_t slot, const model::SendSlot& send);
// The menus of the route part: of a used slot, and of an empty one.
void send_menu(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::Route& destination);
void empty_send_menu(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot);
// The searchable bus list of the send menus, with "new bus...": a choice
// runs `mix.send` and closes the menu. With an empty query the current
// destination's bus is marked.
void bus_search(App& app, uitk::Ui& ui, std::uint64_t track, std::size_t slot,
                const std::optional<model::Route>& destination);

// The step buttons and the Mute and Pre-fader switches of the options menu.
void send_level_steps(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, float level_db);
void send_switches(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, bool mute, bool pre_fader);

// The colours of the send window.
struct SendWindowColors {
  uitk::Color32 text, pre, mute, field;
};
SendWindowColors send_window_colors(bool light) noexcept;

// The send window's content: 150 wide, centred; its body and the PRE/M row.
void send_window_column(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::SendSlot& send,
                        const SendWindowColors& colors);
void send_window_body(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::SendSlot& send,
                      const SendWindowColors& colors);
void send_toggles_row(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::SendSlot& send,
                      const SendWindowColors& colors);

// The floating window of the App's open send, while it names a used send;
// Escape with nothing focused and no menu open closes it.
void send_window(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui::mix_window
