#pragma once
// The strip's comments field: a multi-line editor over the track's comments
// whose every change goes to the engine as one coalesced "Track Comments"
// step per typing burst. It takes no more characters than a session keeps.

#include <cstdint>
#include <string>

#include <string_view>

#include "uitk/geometry.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::mix_window {

// The merge key of a track's comment edits.
std::string comments_merge_key(std::uint64_t track);

// The field in `rect`; the hint "comments" in a normal strip, none in a
// narrow one.
void comments_field(App& app, uitk::Ui& ui, std::uint64_t track, uitk::Rect rect, bool narrow);
// The same field under the widget id `id`, with the hint (none when empty).
void comments_field(App& app, uitk::Ui& ui, std::uint64_t track, uitk::Rect rect, std::string_view hint, uitk::Id id);

}  // namespace dravelin::ui::mix_window
