#pragma once
// The one pointer drag in progress on the Edit window (`Gesture`), and the
// rules of its previews and releases that need no toolkit frame: the fades a
// clip is painted with while one of its fades is dragged, the fade and zoom
// requests a release makes, the trim edge and selection snapping, the clip
// order of a finished move, the pencil's values and automatic scrolling.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"

namespace dravelin::ui::edit_window {

// Fade sides as the gestures store them.
inline constexpr int kFadeOutSide = 0;
inline constexpr int kFadeInSide = 1;

namespace gesture {
struct Select {
  std::vector<std::uint64_t> tracks;
  std::uint64_t anchor_track = 0;
  std::int64_t anchor = 0;
  bool shift = false, command = false, alt = false;
  bool operator==(const Select&) const = default;
};
struct Move {
  std::vector<std::uint64_t> clips;
  std::int64_t anchor = 0;
  std::int64_t offset = 0;
  std::uint64_t source_track = 0;
  std::uint64_t target_track = 0;
  bool operator==(const Move&) const = default;
};
struct TrimStart {
  std::uint64_t clip = 0, track = 0;
  std::int64_t position = 0;
  bool operator==(const TrimStart&) const = default;
};
struct TrimEnd {
  std::uint64_t clip = 0, track = 0;
  std::int64_t position = 0;
  bool operator==(const TrimEnd&) const = default;
};
struct FadeLength {
  std::uint64_t clip = 0, track = 0;
  std::int64_t boundary = 0;
  int side = kFadeInSide;
  bool operator==(const FadeLength&) const = default;
};
struct FadeCurve {
  std::uint64_t clip = 0;
  float press_y = 0;
  float press_midpoint = 0.5f;
  float curvature = 0;
  float usable_height = 0;
  int side = kFadeInSide;
  bool operator==(const FadeCurve&) const = default;
};
struct Scrub {
  std::int64_t position = 0;
  bool operator==(const Scrub&) const = default;
};
struct MixFader {
  std::uint64_t track = 0;
  float volume_db = 0;
  bool operator==(const MixFader&) const = default;
};
struct ClipGain {
  std::uint64_t clip = 0, track = 0;
  float anchor_y = 0, anchor_fader = 0, popup_x = 0, popup_bottom = 0, fader = 0;
  bool fine = false;
  bool operator==(const ClipGain&) const = default;
};
struct PencilDraw {
  std::vector<std::pair<std::int64_t, float>> points;
  std::uint64_t track = 0;
  bool operator==(const PencilDraw&) const = default;
};
struct NewMidiClip {
  std::uint64_t track = 0;
  std::int64_t start = 0, end = 0;
  bool operator==(const NewMidiClip&) const = default;
};
struct ZoomRect {
  float press_x = 0;
  bool operator==(const ZoomRect&) const = default;
};
}  // namespace gesture

// Variants in declaration order; the order numbers them.
using Gesture = std::variant<gesture::Select, gesture::Move, gesture::TrimStart, gesture::TrimEnd, gesture::FadeLength,
                             gesture::FadeCurve, gesture::Scrub, gesture::MixFader, gesture::ClipGain,
                             gesture::PencilDraw, gesture::NewMidiClip, gesture::ZoomRect>;

// The fade-in and fade-out a clip is painted with: its own, or while a fade
// of this (not dimmed) clip is dragged, the dragged values.
std::pair<model::Fade, model::Fade> preview_fades(const model::Clip& clip, const std::optional<Gesture>& gesture,
                                                  bool dimmed);

// "in" for side 1, "out" for side 0.
std::string_view fade_side_name(int side) noexcept;

// The `edit.fades_create` parameters of a released fade-length drag, the
// pointer's position (when known) else the stored boundary deciding the
// length. Nothing when the clip is gone or empty.
std::optional<nlohmann::json> fade_length_release(const model::Session& session, const gesture::FadeLength& g,
                                                  std::optional<std::int64_t> pointer);
// The curvature a fade-curve drag gives with the pointer at `y`.
float dragged_curvature(const model::Fade& fade, const gesture::FadeCurve& g, float y) noexcept;
// The parameters of a released fade-curve drag; nothing when the clip or its
// fade is gone or the curvature moved by at most 0.000001.
std::optional<nlohmann::json> fade_curve_release(const model::Session& session, const gesture::FadeCurve& g,
                                                 std::optional<float> pointer_y);

// The zoom of a released zoom-rectangle drag: (samples per pixel, scroll to).
std::optional<std::pair<double, std::int64_t>> zoom_rect_release(float press_x, std::optional<float> pointer_x,
                                                                 const Box& canvas, double spp, std::int64_t scroll);

// A trim edge under the pointer: snapped to the grid in the grid modes unless
// Ctrl is held, and in the other modes only while it is.
std::int64_t trim_edge_position(const model::Session& session, std::int64_t p, bool command);

// The new (start, length) of a clip trimmed at one edge to `p`; nothing for a
// clip on no active playlist.
std::optional<std::pair<std::int64_t, std::int64_t>> trim_result(const model::Session& session, std::uint64_t clip,
                                                                 bool start_edge, std::int64_t p);

// The clips of a finished move: those on the start track first, each group in
// its order (a clip found on no active playlist counts as elsewhere).
std::vector<std::uint64_t> finished_drag_order(const model::Session& session, std::vector<std::uint64_t> clips,
                                               std::uint64_t start_track);

// The value range the pencil draws a parameter in: dB, pan and switch ranges,
// and for a plug-in parameter its processor's (`plugin_param_range`).
std::pair<float, float> pencil_range(const model::Mixer& mixer, const model::AutoParam& param);
// The value the pencil draws at `y` in `range` on a lane whose row starts at
// `top` and whose track is `height` tall.
float pencil_value(std::pair<float, float> range, float top, float height, float y) noexcept;

// Automatic scrolling while a selection or move is dragged outside the
// canvas: the horizontal pixels to scroll and the vertical points to move.
std::pair<double, float> autoscroll_step(float x, float y, const Box& canvas, float dt) noexcept;

}  // namespace dravelin::ui::edit_window
