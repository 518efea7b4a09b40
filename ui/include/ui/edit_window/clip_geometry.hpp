#pragma once
// Point geometry of clip painting: fade curves drawn with the renderer's own
// fade law, their segment counts and handle heights, the pitch span of MIDI
// notes, the sample points of a zoomed-in waveform and the outline band of
// waveform column envelopes; and the translucent grid line colours.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"

namespace dravelin::ui::edit_window {

// The fade gain at g (0 silent, 1 full gain): the model's curve and warp.
float fade_gain(const model::Fade& fade, float g) noexcept;

// The points of a fade curve over N segments from x0 to x1 inside `rect`,
// indices `first` to `last` included: a fade-in rises from the bottom at x0
// to the top at x1, a fade-out falls.
std::vector<uitk::Vec2> fade_curve_points(std::size_t n, float x0, float x1, const Box& rect, const model::Fade& fade,
                                          bool fade_in, std::size_t first, std::size_t last);

// Segments of a fade curve: max(span, body height) times the display scale
// (held within 0.5..4, 1 when not finite), held within 64..4096 and even.
std::size_t fade_segments(float span, float body_height, float display_scale) noexcept;

// The gain of a fade's handle: the shape's midpoint gain with the fade's warp.
float fade_handle_gain(const model::Fade& fade) noexcept;

// The pitch range of a MIDI clip's notes: two semitones of margin, 48..72
// without notes.
struct NoteSpan {
  int lo = 48;
  int span = 24;
  bool operator==(const NoteSpan&) const = default;
};
NoteSpan note_span(const model::Sequence& sequence) noexcept;

// The line colour that gives the grey `target` over `background`: white or
// black at the alpha that matches their mean brightness.
uitk::Color32 grid_line_color(model::Rgb target, model::Rgb background) noexcept;
// Bar and grid line colours by theme.
uitk::Color32 bar_line_color(bool light) noexcept;
uitk::Color32 grid_line_color(bool light) noexcept;

// One pixel column of a waveform envelope (y values in points, lo <= hi).
struct WaveColumn {
  float lo = 0;
  float hi = 0;
  bool operator==(const WaveColumn&) const = default;
};
enum class WaveEdge : std::uint8_t { Low, High };
// A stroke of width w along one edge of the columns, each joined halfway to
// its present neighbours; absent columns stay absent.
std::vector<std::optional<WaveColumn>> waveform_outline_band(std::span<const std::optional<WaveColumn>> columns,
                                                             WaveEdge edge, float w);

// The view of a sample-mode waveform: the timeline sample at `left`, samples
// per point, the left x, the centre line and the half height of the lane.
struct WaveView {
  double start = 0;
  double spp = 1;
  float left = 0;
  float mid = 0;
  float half = 0;
};
// One point per sample value, with the clip's gain, envelope and fades and
// the session's waveform zoom applied; `first` is the index of the first
// value in the source and `offset` the timeline position of source sample 0.
std::vector<uitk::Vec2> waveform_sample_points(std::span<const float> samples, std::int64_t first, double offset,
                                               const model::Clip& clip, const model::Session& session,
                                               const WaveView& view);

}  // namespace dravelin::ui::edit_window
