// The sampler's editor: header row, description, waveform view and the
// marker drags.

#include "ui/panels/sampler_editor.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "dsp/catalog.hpp"
#include "model/audio_buffer.hpp"
#include "model/mixer.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/chooser.hpp"
#include "ui/lib/theme.hpp"
#include "ui/panels/sampler_params.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::sampler {

namespace {

using json = nlohmann::json;
using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

constexpr float kViewHeight = 96.0f;
// The view keeps this width in a narrower window, and marker positions are worked out from it.
constexpr float kViewMinWidth = 300.0f;
constexpr float kFlagSize = 12.0f;

// One draggable marker: the parameter it edits, whether it shows only while looping, and the
// letter on its flag.
struct SamplerMarker {
  std::string_view param;
  bool loop;
  std::string_view letter;
};
// In this order: the order decides ties.
constexpr std::array<SamplerMarker, 3> kSamplerMarkers{{
    {"start", false, "S"},
    {"loop_start", true, "L"},
    {"loop_end", true, "E"},
}};

Color32 sampler_accent(bool light) { return light ? Color32::from_rgb(62, 116, 180) : Color32::from_rgb(64, 132, 196); }

// Every component times the factor, rounded down after adding a half.
Color32 scaled_color(Color32 c, float f) {
  // Alpha is scaled along with the colours, as premultiplied colours need. At 0.18 an opaque alpha
  // of 255 gives 45.9 + 0.5, cut to 46.
  const auto part = [f](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * f + 0.5f, 0.0f, 255.0f));
  };
  return Color32::from_rgba_premultiplied(part(c.r), part(c.g), part(c.b), part(c.a));
}

// The stored value, else the sampler's default.
float sampler_param(const model::Insert& insert, std::string_view id) {
  if (const auto it = insert.params.find(std::string(id)); it != insert.params.end()) return it->second;
  if (const dsp::PluginInfo* info = dsp::find_plugin("sampler"))
    for (const dsp::ParamInfo& p : info->params)
      if (p.id == id) return p.default_value;
  // Reached when the catalogue has no sampler or the sampler has no such parameter.
  return 0.0f;
}

// A percentage as a fraction of the view, 0..1 (0 for what is not a number).
float view_fraction(float percent) { return std::isnan(percent) ? 0.0f : std::clamp(percent / 100.0f, 0.0f, 1.0f); }

// First frame of column x when n frames are spread over the columns. With 1000 frames and 300
// columns, edges 1, 2 and 3 are 3, 6 and 10. One column's end is the next one's start, so no frame
// is lost, and x = columns gives n. columns must not be 0.
std::uint64_t column_edge(std::uint64_t x, std::uint64_t n, std::uint64_t columns) {
  // x * n can exceed 64 bits for long audio, so the product is formed in 128.
  const unsigned __int128 product = static_cast<unsigned __int128>(x) * n;
  const unsigned __int128 max = std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::min(product, max) / columns);
}

// The lowest and highest sample of [start, end) of one channel.
std::pair<float, float> sampler_column(const model::DecodedAudio& audio, std::size_t channel, std::uint64_t start,
                                       std::uint64_t end) {
  const std::span<const float> samples = audio.channels[channel];
  // Uses the channel's prepared peaks where there are some; otherwise the samples are scanned one
  // by one.
  if (channel < audio.peaks.size()) {
    const model::PeakEntry e = audio.peaks[channel].range(samples, start, end);
    return {e.low, e.high};
  }
  // If no sample counts, this starting entry is returned as it is; paint_waveform recognises an
  // empty range by low being above high.
  model::PeakEntry e = model::Peaks::empty_entry();
  for (std::uint64_t i = start; i < end && i < samples.size(); ++i) {
    if (std::isnan(samples[i])) continue;
    e.low = std::min(e.low, samples[i]);
    e.high = std::max(e.high, samples[i]);
  }
  return {e.low, e.high};
}

// Draws one vertical line per pixel column, from the lowest to the highest sample that falls into
// it. Up to two channels are shown, one above the other.
void paint_waveform(uitk::Painter& p, Rect view, const model::DecodedAudio& audio, bool light) {
  const std::size_t lanes = std::min<std::size_t>(audio.num_channels(), 2);
  const std::uint64_t n = audio.frames();
  // A channel without frames has nothing to draw.
  if (lanes == 0 || n == 0) return;
  const float lane_height = view.height() / static_cast<float>(lanes);
  // Two lanes in a 96 high view are 48 each, so full scale reaches 21.6 either side of the centre
  // and leaves a small gap between lanes.
  const float scale = 0.45f * lane_height;
  // At least one column, because column_edge divides by this number.
  const std::uint64_t columns = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(view.width(), 0.0f)), 1);
  const uitk::Stroke stroke{
      1.0f, scaled_color(light ? Color32::from_rgb(24, 25, 28) : Color32::from_rgb(214, 214, 214), 0.8f)};
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    const float centre = view.min.y + (static_cast<float>(lane) + 0.5f) * lane_height;
    for (std::uint64_t x = 0; x < columns; ++x) {
      const std::uint64_t start = column_edge(x, n, columns);
      // With fewer frames than columns an edge can repeat. 100 frames over 300 columns give column
      // 0 the range 0 to 0, which is widened to one frame so that no column is left blank.
      const std::uint64_t end = std::max(column_edge(x + 1, n, columns), start + 1);
      auto [low, high] = sampler_column(audio, lane, start, end);
      // A column without a usable sample is drawn as silence.
      if (low > high) low = high = 0.0f;
      // Louder samples are cut at full scale, so they do not run into the other lane.
      low = std::clamp(low, -1.0f, 1.0f);
      high = std::clamp(high, -1.0f, 1.0f);
      const float px = static_cast<float>(x) + view.min.x + 0.5f;
      p.vline(px, centre - high * scale, centre - low * scale, stroke);
    }
  }
}

}  // namespace

// Text for three cases: no sample, a sample whose audio is missing, and both present. 66150 frames
// at 44100 in two channels read as "1.50 s · stereo · 44.1 kHz" after the name.
std::string describe_sample(const model::Source* source, const model::DecodedAudio* audio) {
  if (!source) return std::string(editor_texts::kNoSample);
  if (!audio) return fmt::format(fmt::runtime(editor_texts::kMissing), source->name);
  // A rate of 0 is taken as 1 to avoid dividing by zero.
  const double rate = audio->sample_rate == 0 ? 1.0 : static_cast<double>(audio->sample_rate);
  const double seconds = static_cast<double>(audio->frames()) / rate;
  const std::size_t count = audio->num_channels();
  const std::string channels = count == 1 ? "mono" : count == 2 ? "stereo" : fmt::format("{} ch", count);
  return fmt::format("{} \u00b7 {:.2f} s \u00b7 {} \u00b7 {:.1f} kHz", source->name, seconds, channels, rate / 1000.0);
}

// Returns the position in marker_x of the nearest marker within kMarkerReach, or nothing. The
// caller must map it back, as hidden markers are not in the list.
std::optional<std::size_t> grab_marker(std::span<const float> marker_x, float pointer_x) noexcept {
  std::optional<std::size_t> best;
  float best_distance = 0.0f;
  for (std::size_t i = 0; i < marker_x.size(); ++i) {
    const float d = std::fabs(marker_x[i] - pointer_x);
    // Written as a negation so that a NaN distance is skipped as well.
    if (!(d <= kMarkerReach)) continue;
    // Strictly nearer is needed to replace the best, so of two markers on the same spot the
    // earlier one wins.
    if (!best || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

// Draws the sampler part of the window and handles its input in the same pass. Painting order is
// layer order: view, loop region, waveform, markers. The insert stays as it was when the frame
// began, so a dragged marker is drawn from the value known before this frame's edit.
void show_editor(App& app, uitk::Ui& ui, std::uint64_t track, const model::Insert& insert) {
  const bool light = theme::is_light();
  const Color32 dim = light ? Color32::from_rgb(68, 70, 76) : Color32::from_rgb(150, 150, 152);

  // 1. The sample: its record and its audio, either may be missing. Both are
  // held for the frame, as the commands below may change the session.
  std::optional<model::Source> source;
  // Shares ownership of the audio, so clearing or replacing the sample below cannot free it while
  // it is being painted.
  model::SharedAudio audio;
  if (insert.sample) {
    const model::Session& s = app.engine.session();
    for (const model::Source& src : s.sources)
      if (src.id == *insert.sample) source = src;
    if (source)
      if (const auto it = s.source_audio.find(*insert.sample); it != s.source_audio.end()) audio = it->second;
  }

  // 2. Header row.
  ui.horizontal([&](uitk::Ui& row) {
    const bool can_pick = static_cast<bool>(app.file_dialogs.pick_file_for_command);
    row.horizontal([&](uitk::Ui& inner) {
      inner.set_enabled(can_pick);
      // Named after the track, so the file chosen comes back to the window that asked for it.
      const std::string chooser = fmt::format("sampler.{}", track);
      // While a chooser is open the button is disabled, which prevents starting a second one.
      if (can_pick) inner.set_enabled(!chooser_open(app));
      const uitk::Response r = uitk::button(inner, editor_texts::kLoadSample);
      if (!can_pick) uitk::hover_text(inner, r, editor_texts::kLoadHint);
      // The hook is copied into the callback, which therefore does not depend on the app object
      // when it runs.
      if (r.clicked() && can_pick)
        start_chooser(app, inner.ctx(), chooser, [hook = app.file_dialogs.pick_file_for_command] {
          return hook("mix.sampler_load", editor_texts::kLoadSampleTitle);
        });
      // Asked in every frame and not just after a click, as the answer may come long after the
      // button was pressed.
      if (const std::optional<std::string> path = take_chosen(app, chooser))
        (void)app.run_command("mix.sampler_load", json{{"track", track}, {"path", *path}});
    });
    if (insert.sample && uitk::button(row, editor_texts::kClear).clicked())
      (void)app.run_command("mix.sampler_clear", json{{"track", track}});
  });

  // 3. Description line.
  {
    // Laid out before space is taken, because the size of the text decides how much to allocate.
    const uitk::GalleyRef g = ui.painter().layout_no_wrap(describe_sample(source ? &*source : nullptr, audio.get()),
                                                          uitk::FontId::proportional(11), dim);
    const Rect at = ui.allocate_space(g->size());
    ui.painter().galley(at.min, g, dim);
  }

  // 4. The view.
  const float width = std::max(ui.available_width(), kViewMinWidth);
  const Rect view = ui.allocate_space({width, kViewHeight});
  // Does double duty: it identifies the view for input and is the key under which the dragged
  // marker's parameter name is kept between frames.
  const uitk::Id id = ui.id().with("sample_marker").with(track);
  const uitk::Response r = ui.interact(view, id, uitk::Sense::click_and_drag());
  uitk::Painter& p = ui.painter();
  p.rect(view, 4, light ? Color32::from_rgb(210, 212, 216) : Color32::from_rgb(36, 36, 37),
         uitk::Stroke{1, light ? Color32::from_rgb(100, 103, 109) : Color32::from_rgb(14, 14, 14)},
         uitk::StrokeKind::Inside);
  uitk::Context& ctx = ui.ctx();

  // 5. Nothing to show: no markers, nothing to drag.
  if (!audio) {
    // Ends a drag that was under way when the audio went, so it does not resume on the next
    // sample.
    ctx.data().remove<std::string>(id);
    p.text(view.center(), uitk::Align::Center, uitk::Align::Center, editor_texts::kDropHere,
           uitk::FontId::proportional(12), dim);
    return;
  }

  // The mode is stored as a float; anything from 0.5 up counts as looping.
  const bool loop_on = sampler_param(insert, "loop_mode") >= 0.5f;
  const Color32 accent = sampler_accent(light);

  // 6. Loop region, under the waveform.
  if (loop_on) {
    const float a = sampler_param(insert, "loop_start");
    const float b = sampler_param(insert, "loop_end");
    // The markers may be dragged past each other, so the ends are put in order: a start of 70 and
    // an end of 20 fill 20 to 70. A NaN end leaves a region of no width.
    const float lo = std::isnan(b) ? a : std::min(a, b);
    const float hi = std::isnan(b) ? a : std::max(a, b);
    const float x0 = view.min.x + view_fraction(lo) * width;
    const float x1 = view.min.x + view_fraction(hi) * width;
    p.rect_filled(Rect{{x0, view.min.y}, {x1, view.max.y}}, 0, scaled_color(accent, 0.18f));
  }

  // 7. Waveform.
  paint_waveform(p, view, *audio, light);

  // 8. Markers.
  std::array<float, kSamplerMarkers.size()> xs{};
  // xs and shown are filled side by side without gaps. With looping off just one entry is used,
  // and shown leads from a position in xs back to the marker in kSamplerMarkers.
  std::array<std::size_t, kSamplerMarkers.size()> shown{};
  std::size_t shown_count = 0;
  for (std::size_t i = 0; i < kSamplerMarkers.size(); ++i) {
    const SamplerMarker& m = kSamplerMarkers[i];
    if (m.loop && !loop_on) continue;
    const float x = view.min.x + view_fraction(sampler_param(insert, m.param)) * width;
    const Color32 colour = m.loop ? accent : light ? Color32::from_rgb(210, 48, 42) : Color32::from_rgb(232, 60, 50);
    p.vline(x, view.min.y, view.max.y, uitk::Stroke{1.5f, colour});
    // The flag lies to the right of its line, so the line itself marks the exact position.
    const Rect flag{{x, view.min.y}, {x + kFlagSize, view.min.y + kFlagSize}};
    p.rect_filled(flag, 1, colour);
    p.text(flag.center(), uitk::Align::Center, uitk::Align::Center, m.letter, uitk::FontId::proportional(9),
           light ? Color32::from_rgb(16, 17, 20) : Color32::from_rgb(16, 16, 16));
    xs[shown_count] = x;
    shown[shown_count++] = i;
  }
  const std::span<const float> marker_x(xs.data(), shown_count);

  // 9. Hover.
  if (r.hovered)
    if (const auto& pos = ctx.pointer().hover_pos; pos && grab_marker(marker_x, pos->x))
      ctx.set_cursor_icon(uitk::CursorIcon::ResizeHorizontal);

  // 10. Drag start: the marker nearest to where the press began.
  if (r.drag_started) {
    // Clears any older name first, so a press away from all markers drags nothing.
    ctx.data().remove<std::string>(id);
    const auto& pointer = ctx.pointer();
    // The pointer may have moved before the drag is recognised, so the place of the press decides
    // what was meant; the latest position is the fallback.
    const std::optional<Vec2> at = pointer.press_origin ? pointer.press_origin : pointer.latest_pos;
    if (at)
      if (const auto grabbed = grab_marker(marker_x, at->x))
        ctx.data().insert_temp<std::string>(id, std::string(kSamplerMarkers[shown[*grabbed]].param));
  }

  // 11. Dragging: one undo step per drag and parameter.
  const std::string* dragged = ctx.data().get_temp<std::string>(id);
  // A drag that began away from the markers has no stored name and changes nothing here.
  if (r.dragged && dragged && ctx.pointer().latest_pos) {
    // Copied because the pointer leads into the context's temporary data.
    const std::string param = *dragged;
    // The reverse of view_fraction: in a view 400 wide starting at x = 10, a pointer at 110 gives
    // 25 percent. Positions outside the view stop at 0 or 100.
    const float value =
        std::clamp((ctx.pointer().latest_pos->x - view.min.x) / std::max(width, 1.0f) * 100.0f, 0.0f, 100.0f);
    (void)app.engine.execute_coalesced(
        "mix.instrument_param",
        json{{"track", track},
             {"param", param},
             {"value", std::isfinite(value) ? json(static_cast<double>(value)) : json(nullptr)}},
        fmt::format("instrument_param:{}:{}", track, param));
  }

  // 12. Drag end.
  if (r.drag_stopped) ctx.data().remove<std::string>(id);
}

}  // namespace dravelin::ui::sampler
