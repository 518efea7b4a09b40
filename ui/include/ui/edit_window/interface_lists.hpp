#pragma once
// Small lists and point sets for the application shell and the plug-in
// parameter window: the frame's key presses and screenshots, the clip
// boundaries the boundary shortcut steps through, the key names of a shortcut
// text, text lines in display order, the usable values of a preset, and the
// points of the scrubber and wave icons. Each builds a new list.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/session.hpp"
#include "ui/shortcuts/keys.hpp"
#include "uitk/geometry.hpp"
#include "uitk/image.hpp"
#include "uitk/input.hpp"

namespace dravelin::ui::shortcuts {
// Key presses in arrival order, without releases and automatic repeats.
std::vector<Press> key_presses(std::span<const uitk::Event> events);
// Starts and ends of the clips on the selected tracks' active playlists, in
// session and playlist order (unsorted; a shared position appears twice).
std::vector<std::int64_t> clip_boundaries(const model::Session& session);
// The key names of a shortcut text split at "+", "Cmd" given as "Ctrl".
std::vector<std::string> shortcut_key_names(std::string_view text);
}  // namespace dravelin::ui::shortcuts

namespace dravelin::ui::control {
// The screenshots of the frame that answer a request: (request number,
// image), in arrival order. Request numbers start at 1; 0 carries none.
std::vector<std::pair<std::uint64_t, std::shared_ptr<const uitk::ColorImage>>> screenshot_events(
    std::span<const uitk::Event> events);
}  // namespace dravelin::ui::control

namespace dravelin::ui::i18n {
// The lines of a text (split at line feeds; a final line feed gives an empty
// last line), each in display order.
std::vector<std::string> visual_lines(std::string_view text);
}  // namespace dravelin::ui::i18n

namespace dravelin::ui::icons {
// Points i = first..last of an arc of 1.6 radians right of the centre
// (0.46 w, 0.5 h) of the icon rectangle, radius r times the size; nothing
// for n = 0.
std::vector<uitk::Vec2> arc_points(std::size_t first, std::size_t last, std::size_t n, const uitk::Rect& rect, float r);
// Points i = first..last of a sine wave over the middle 76 % of the icon,
// tapering towards both ends; nothing for n = 0.
std::vector<uitk::Vec2> wave_points(std::size_t first, std::size_t last, std::size_t n, const uitk::Rect& rect);
}  // namespace dravelin::ui::icons
