#pragma once
// The controls of a channel strip and the engine commands they send: the
// fader and volume field, the pan knobs with their fields or the surround
// panner, the monitor, record, solo and mute buttons, the input trim, the
// bed/object switch, the group badge and the input, output and automation
// selectors. Each is laid out from the strip's inner left edge `xl`, inner
// width `w` and the top of its row; none writes the session itself. They
// take the track's identifier and read the track anew: a command sent by one
// control may replace the track record another was handed.

#include <cstdint>
#include <string>

#include "model/channel_format.hpp"
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::mix_window {

// "fader:{}", "pan:{}:{}", "trim:{}", "span:{}".
std::string fader_merge_key(std::uint64_t track);
std::string pan_merge_key(std::uint64_t track, std::size_t index);
std::string trim_merge_key(std::uint64_t track);
std::string surround_merge_key(std::uint64_t track);

struct StripAccents {
  uitk::Color32 monitor, solo, mute, automation_read, automation_writing;
};
StripAccents strip_accents(bool light) noexcept;

// The fader in `rect`: a change marks the track's fader as held and sets the
// volume, one undo step per drag.
void fader_control(App& app, uitk::Ui& ui, std::uint64_t track, uitk::Rect rect);
// The volume field in `rect`: "-inf" or one decimal; Alt-click sets 0 dB.
void volume_field_control(App& app, uitk::Ui& ui, std::uint64_t track, uitk::Rect rect);

// The pan knobs with their value fields (none for a VCA or a track without
// pans); returns the height taken, 54 or 0.
float pan_controls(App& app, uitk::Ui& ui, std::uint64_t track, float xl, float w, float top);
// The surround panner over the destination's speakers; returns the height
// the strip moves down by.
float surround_control(App& app, uitk::Ui& ui, std::uint64_t track, model::ChannelFormat destination, float xl, float w,
                       float top);

// The monitor and record row (kinds that record or show video) and, 22
// below, the solo and mute row (every kind but the Master).
void strip_buttons(App& app, uitk::Ui& ui, std::uint64_t track, float xl, float w, float top);

// The trim field of the preamp panel at `top` (kinds that record only).
void trim_control(App& app, uitk::Ui& ui, std::uint64_t track, float xl, float w, float top);
// The bed/object switch filling the routing row (kinds that record only).
void object_switch(App& app, uitk::Ui& ui, std::uint64_t track, float xl, float w, float top);
// The group badge, 16 high.
void group_badge_control(App& app, uitk::Ui& ui, std::uint64_t track, float xl, float w, float top, bool narrow);
// The input, output and automation selectors of the I/O panel at `top`.
void io_selectors(App& app, uitk::Ui& ui, std::uint64_t track, float xl, float w, float top, bool narrow);

}  // namespace dravelin::ui::mix_window
