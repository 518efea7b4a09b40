#pragma once
// Painters of a track lane and of the time rulers: bar and grid lines in
// translucent greys, an automation lane's value line with its breakpoints and
// label, the ticks and labels of one time ruler, and the tempo editor's
// stepped curve with its bounds. They only paint.

#include <cstdint>
#include <limits>
#include <utility>

#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/painter.hpp"

namespace dravelin::ui::edit_window {

// The value range of a plug-in parameter: the built-in processor's bounds for
// the parameter when its insert slot holds one that has it, else 0..1 (also
// for every parameter that is not a plug-in's).
std::pair<float, float> plugin_param_range(const model::Mixer& mixer, const model::AutoParam& param);
// The range an automation lane shows and the value it shows without points.
struct AutomationScale {
  float lo = 0, hi = 1;
  float value = 0;
  bool operator==(const AutomationScale&) const = default;
};
AutomationScale automation_scale(const model::Track& track, const model::AutoParam& param);

// Bar lines, and with the session's grid lines on the edit grid's lines,
// over the lane from `left` (the timeline origin) to `right`.
void paint_grid_lines(uitk::Painter& painter, const model::Session& session, bool light, float left, float right,
                      float top, float bottom);

// One automation lane of a track over `lane`; `origin` is the x of the
// scroll position's sample. The parameter's label keeps below `label_clear`
// (the clips' name bars), and near the lane's top otherwise.
void paint_automation_lane(uitk::Painter& painter, bool light, std::int64_t scroll, const model::Track& track,
                           const model::AutoParam& param, const Box& lane, double spp, float origin,
                           float label_clear = -std::numeric_limits<float>::infinity());

// One time ruler: its ticks over the visible span [start, end] with their
// labels, and the line under the last ruler of the list.
struct TimeRulerRow {
  model::TimeFormat format = model::TimeFormat::BarsBeats;
  model::FrameRate rate = model::FrameRate::Fps30;
  std::int64_t start = 0, end = 0;
  float left = 0, right = 0, top = 0, bottom = 0;
  bool last = false;
};
void paint_time_ruler(uitk::Painter& painter, const model::Session& session, bool light, const TimeRulerRow& row);

// The tempo editor's row: fill, stepped tempo curve with a dot per change,
// and the bound labels.
void paint_tempo_editor(uitk::Painter& painter, const model::Session& session, const Box& row);

}  // namespace dravelin::ui::edit_window
