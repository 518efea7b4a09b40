// The bounce run in slices: start, one slice per frame, progress and cancel.

#include "ui/dialogs/bounce.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "common/text.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::bounce {

// Calls advance() until the job fails, finishes or uses up the slice. An empty result from
// advance() means more work is left. The clock is read only after a call, so even a deadline
// already past lets the job move on by one call, and a long call can overrun the deadline.
StepResult step(io::BounceJob& job, std::chrono::steady_clock::time_point deadline, const Clock& now) {
  for (;;) {
    auto r = job.advance();
    if (!r) return std::move(r.error());
    if (*r) return **r;
    if (now() >= deadline) return StillRunning{};
  }
}

void start(App& app, const nlohmann::json& params) {
  // One job at a time: a second start leaves the running job untouched and only reports.
  if (app.bounce) {
    app.set_status(std::string(kAlreadyRunning));
    return;
  }
  app.store_plugin_states();
  auto job = io::bounce::prepare(app.engine, params);
  if (!job) {
    app.set_status(job.error().display());
    return;
  }
  // No work is advanced here; the first slice runs at the next poll(). If prepare() failed,
  // app.bounce stays empty.
  app.bounce = std::make_shared<io::BounceJob>(std::move(*job));
}

std::string file_name(const io::BounceJob& job) { return to_valid_utf8(job.path().filename().string()); }

std::string finished_text(const io::BounceJob& job, const io::BounceStats& stats) {
  return fmt::format("Bounced {} (peak {:.1f} dBFS, {:.1f} LUFS)", file_name(job), stats.peak_db, stats.lufs);
}

void poll(App& app, uitk::Context& ctx) {
  if (!app.bounce) return;
  const auto deadline = app.now() + kSlice;
  StepResult r = step(*app.bounce, deadline, app.now);
  if (std::holds_alternative<StillRunning>(r)) {
    // The job moves only when poll() runs, so another frame is asked for instead of waiting for
    // input to cause one.
    ctx.request_repaint();
    return;
  }
  if (const auto* stats = std::get_if<io::BounceStats>(&r)) {
    app.set_status(finished_text(*app.bounce, *stats));
  } else {
    app.set_status(std::get<engine::CommandError>(r).display());
  }
  // Reached on success and failure alike, after the status text has read the job's path. Leaving
  // the job in place would make start() refuse the next bounce.
  app.bounce.reset();
}

float progress(const io::BounceJob& job) {
  // The minimum of 1 keeps a job of length 0 from dividing by zero.
  double f = double(job.frames_done()) / double(std::max<std::uint64_t>(job.length(), 1));
  f = std::min(f, 1.0);
  // Each of the two passes fills half of the bar: a quarter of the way through analysis gives
  // 0.125, and a quarter through the second pass gives 0.625.
  if (job.normalizes()) f = f * 0.5 + (job.analysing() ? 0.0 : 0.5);
  return float(std::clamp(f, 0.0, 1.0));
}

dialogs::BounceProgress progress_of(const io::BounceJob& job) {
  // Caps the unsigned counts so that the casts below cannot turn a huge value negative.
  constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  return {.target = to_valid_utf8(job.path().string()),
          .start = 0,
          .end = std::int64_t(std::min(job.length(), kMax)),
          .rendered = std::int64_t(std::min(job.frames_done(), kMax)),
          .two_pass = job.normalizes(),
          .first_pass = job.analysing()};
}

void cancel(App& app) {
  app.bounce.reset();
  app.set_status(std::string(kCancelled));
}

void progress_window(App& app, uitk::Context& ctx) {
  if (!app.bounce) return;
  bool cancelled = ctx.key_pressed(uitk::Key::Escape);
  const float f = progress(*app.bounce);
  const bool light = theme::is_light();
  uitk::Style saved = ctx.style();
  uitk::Style spaced = saved;
  spaced.spacing.item_spacing = {8, 8};
  ctx.set_style(spaced);
  // Over a backdrop of black at alpha 100.
  uitk::modal(
      ctx, "bounce_progress",
      [&](uitk::Ui& modal) {
        // 320 points wide: the progress bar takes the width it is given.
        uitk::Ui ui = modal.child(uitk::Rect::from_min_size(modal.cursor(), {320, modal.available_size().y}),
                                  uitk::Layout::top_down());
        ui.allocate_space({320, 0});
        uitk::selectable_text(ui, fmt::format("Bouncing {}", file_name(*app.bounce)), uitk::FontId{13, "bold"},
                              saved.visuals.strong_text_color());
        uitk::progress_bar(ui, f);
        ui.horizontal([&](uitk::Ui& row) {
          if (uitk::button(row, "Cancel").clicked()) cancelled = true;
          uitk::label_colored(row, fmt::format("{:.0f}%", double(f) * 100),
                              light ? uitk::Color32::from_rgb(68, 70, 76) : uitk::Color32::from_rgb(150, 150, 152));
        });
        modal.advance_cursor_after_rect(ui.min_rect());
      },
      {}, 100);
  ctx.set_style(std::move(saved));
  // Applied after the modal has been drawn, because its body dereferences app.bounce, which
  // cancel() empties.
  if (cancelled) cancel(app);
}

}  // namespace dravelin::ui::bounce
