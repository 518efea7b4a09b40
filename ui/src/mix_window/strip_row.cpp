#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui/edit_window/track_selection.hpp"
#include "ui/docking/dock_area.hpp"
#include "model/session.hpp"
#include "playback/player.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/strip.hpp"
#include "ui/mix_window/strip_layout.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

namespace {

using uitk::Rect;

// The row's horizontal scroll offset, kept per dock area.
struct MixRowScroll {
  float offset = 0;
  float top = 0;  // while the area is shorter than a strip
};

// Space left after the last strip narrower than this takes no clicks.
constexpr float kPastStripsMin = 4.0f;
// Points scrolled per wheel step.
constexpr float kMixWheelStep = 1.0f;

}  // namespace

float strip_row_step(bool narrow) noexcept { return strip_width(narrow) + 1.0f; }

bool takes_meter_snapshot(const App& app) {
  if (!app.player) return false;
  if (app.transport_playing()) return true;
  if (!app.recorder) return false;
  return std::ranges::any_of(app.engine.session().tracks,
                             [](const auto& t) { return t->mixer.record_arm || t->mixer.input_monitor; });
}

void strips_row(uitk::Ui& ui, App& app, std::span<const std::uint64_t> tracks, const playback::MeterSnapshot* status,
                float scroll) {
  // A strip's controls may replace the engine's session (a fader drag while
  // automation is written): the row reads the one it started with.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& s = *keep;
  const Rect view = ui.max_rect();
  const float step = strip_row_step(app.ui.narrow_mix);
  const float width = strip_width(app.ui.narrow_mix);
  float x = view.min.x - scroll;
  for (std::uint64_t id : tracks) {
    if (!s.track_by_id(id)) continue;  // a missing track takes no space
    // Strips out of view keep their place without being drawn.
    if (x + width >= view.min.x && x <= view.max.x) {
      uitk::Ui cell = ui.child(Rect::from_min_max({x, view.min.y}, {x + width, view.max.y}), uitk::Layout::top_down());
      cell.set_clip_rect(view.intersect(ui.clip_rect()));
      show(app, cell, id, status);
    }
    x += step;
  }
  // After the last strip: a double-click asks for new tracks.
  if (view.max.x - x > kPastStripsMin) {
    const Rect past = Rect::from_min_max({std::max(x, view.min.x), view.min.y}, view.max);
    const uitk::Response r = ui.interact(past, ui.id().with(kPastStripsId), uitk::Sense::click_only());
    if (r.double_clicked) app.dialog = dialog_request::NewTracks{};
  }
}

void dock_panel(App& app, uitk::Ui& ui) {
  const std::vector<std::uint64_t> tracks = edit_window::mix_shown_order(app.engine.session());
  const playback::MeterSnapshot* status = takes_meter_snapshot(app) ? &app.levels : nullptr;
  const Rect view = ui.max_rect();
  uitk::Context& ctx = ui.ctx();
  MixRowScroll& scroll = ctx.data().get_temp_mut_or_default<MixRowScroll>(ui.id().with("mix_row_scroll"));
  std::size_t count = 0;
  for (std::uint64_t id : tracks) count += app.engine.session().track_by_id(id) ? 1 : 0;
  const float content = float(count) * strip_row_step(app.ui.narrow_mix);
  const float height = strip_height(view.height());
  const float below = std::max(height - view.height(), 0.0f);
  if (const auto pointer = ctx.pointer().hover_pos; pointer && view.contains(*pointer)) {
    // The wheel scrolls down a short area first, else along the row.
    const uitk::Vec2 wheel = ctx.scroll_delta();
    if (below > 0 && wheel.x == 0)
      scroll.top -= wheel.y * kMixWheelStep;
    else
      scroll.offset -= (wheel.x != 0 ? wheel.x : wheel.y) * kMixWheelStep;
  }
  scroll.offset = std::clamp(scroll.offset, 0.0f, std::max(content - view.width(), 0.0f));
  scroll.top = std::clamp(scroll.top, 0.0f, below);
  uitk::Ui row = ui.child(Rect::from_min_size({view.min.x, view.min.y - scroll.top}, {view.width(), height}),
                          uitk::Layout::left_to_right());
  row.set_clip_rect(view);
  strips_row(row, app, tracks, status, scroll.offset);
}

void show_canvas(App& app, uitk::Ui& ui) { dock_panel(app, ui); }

void show_viewport(App& app, uitk::Context& ctx) {
  uitk::ViewportBuilder builder;
  builder.title = fmt::format(fmt::runtime(kSeparateTitle), app.engine.session().name);
  builder.inner_size = kSeparateSize;
  builder.min_inner_size = kSeparateMinSize;
  const uitk::ViewportId id{uitk::Id::root(kSeparateViewport).value()};
  ctx.show_viewport_immediate(id, builder, [&app](uitk::Context& c) {
    if (app.raise_mix_window) {
      app.raise_mix_window = false;
      c.send_viewport_cmd({.kind = uitk::ViewportCommand::Kind::Focus});
    }
    uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("dravelin.mix.window"), c.screen_rect());
    docking::show_dock_area(app, ui, true);
    if (c.close_requested()) {
      app.ui.mix_separate = false;
      app.ui.window = MainWindow::Mix;
      app.ui_state_dirty = true;
    }
  });
}

}  // namespace dravelin::ui::mix_window
