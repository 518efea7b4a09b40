#pragma once
// The waveform of an audio clip inside its body, one lane per channel: at one
// sample per physical pixel or closer a line through the samples, further out
// one span per physical pixel column from the source's peak pyramid, painted
// as one anti-aliased triangle mesh per lane in which neighbouring columns
// that differ by less than a pixel can show share their triangles. Also the growing waveform of a
// take being recorded. The painters only paint.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/audio_buffer.hpp"
#include "model/clip.hpp"
#include "model/edit_state.hpp"
#include "uitk/painter.hpp"
#include "uitk/shapes.hpp"

namespace dravelin::ui::edit_window {

// What one clip's waveform is drawn from.
struct WaveformSource {
  const model::EditState* edit = nullptr;  // zoom, scroll, waveform zoom and view flags
  float canvas_left = 0;                   // the x of the scroll position's sample
  const model::Clip* clip = nullptr;       // with the fades to show
  const model::DecodedAudio* audio = nullptr;
  std::size_t format_channels = 1;  // channels of the track's format
  uitk::Rect body;                  // the clip body
  uitk::Color32 color;
};

// One pixel column's span: top and bottom y, in points.
struct WaveSpan {
  bool valid = false;
  float top = 0;
  float bottom = 0;
  bool operator==(const WaveSpan&) const = default;
};

// The drawing of a waveform: per lane a mesh (column mode) or a line through
// the samples (sample mode, `line_width` wide).
struct WaveformDrawing {
  std::vector<uitk::Mesh> meshes;
  std::vector<std::vector<uitk::Vec2>> lines;
  float line_width = 0;
};

// Builds the drawing for the visible part `visible` at `ppp` physical pixels
// per point.
WaveformDrawing build_waveform(const WaveformSource& src, uitk::Rect visible, float ppp);

// Adds the spans of one run-structured column list to `mesh`: each run of
// valid columns becomes a solid strip with a one-pixel fringe; spans thinner
// than `w` are widened to it. Column k is centred at x0 + (k + 0.5) * pp.
// Inside a run a column's cross-section is left out where the straight join
// of the cross-sections kept passes within `tolerance` (in points) of its top
// and bottom; at 0 only columns in line with their neighbours are left out.
void add_span_strips(uitk::Mesh& mesh, std::span<const WaveSpan> spans, float x0, float pp, float w,
                     uitk::Color32 color, float tolerance = 0);

// Paints a clip's waveform with the painter (its clip rectangle is the
// visible area).
void paint_waveform(uitk::Painter& painter, const WaveformSource& src);

// A take being recorded: per channel (lowest, highest) pairs, each covering
// `samples_per_pair` timeline samples from `start`.
struct LiveWaveform {
  const model::EditState* edit = nullptr;
  float canvas_left = 0;
  std::span<const std::vector<std::pair<float, float>>> channels;
  std::size_t channel_count = 1;
  uitk::Rect rect;
  std::int64_t start = 0;
  double samples_per_pair = 1;
  uitk::Color32 color;
};
WaveformDrawing build_live_waveform(const LiveWaveform& live, uitk::Rect visible, float ppp);
void paint_live_waveform(uitk::Painter& painter, const LiveWaveform& live);

}  // namespace dravelin::ui::edit_window
