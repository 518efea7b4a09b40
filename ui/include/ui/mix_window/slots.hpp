#pragma once
// A strip's insert slots and its instrument slot: their faces, the plug-in
// window a click opens, the bypass on Ctrl-click, and the menus a right-click
// opens (the insert menu, or the instrument menu with the instrument's own
// entries).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::mix_window {

inline constexpr std::string_view kInstrumentSearchHint = "Search instruments\u2026";
inline constexpr std::string_view kInstrumentHover = "Click: open instrument \u00b7 right-click: change";
// An empty insert slot: either click opens the plug-in picker.
inline constexpr std::string_view kEmptySlotHover = "Empty: click or right-click to add a plug-in";

// The empty slot's fill (6 % towards white while hovered) and its dot.
uitk::Color32 empty_slot_fill(bool light, bool hovered) noexcept;
uitk::Color32 empty_slot_mark(bool light) noexcept;
// The empty look: the fill with corner radius 2 and the leading dot.
void paint_empty_slot(uitk::Painter& painter, uitk::Rect rect, bool hovered);

// "{name}: click to open · {Ctrl+ or ⌘}click to bypass · right-click to change".
std::string insert_hover_text(std::string_view name, bool apple);
// Whether an identifier names a hosted plug-in ("clap:", "vst3:", "au:").
bool is_hosted_plugin(std::string_view plugin) noexcept;
// Adds (track, slot) to the open plug-in windows unless it is there.
void open_plugin_window(App& app, std::uint64_t track, std::size_t slot);

// Insert slot `slot` (0..9) of the track in `rect`.
void insert_slot(App& app, uitk::Ui& ui, std::uint64_t track, std::size_t slot, uitk::Rect rect);
// The instrument slot of the track in `rect`.
void instrument_slot(App& app, uitk::Ui& ui, std::uint64_t track, uitk::Rect rect);
// The instrument menu: the search, the current instrument's entries, the
// built-in instruments and the hosted formats.
void instrument_menu(App& app, uitk::Ui& ui, std::uint64_t track);

}  // namespace dravelin::ui::mix_window
