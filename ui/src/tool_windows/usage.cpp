// The System Usage, Task Manager and Disk Usage windows.

#include "ui/tool_windows/usage.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/engine.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/tool_windows/window_parts.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

// Builds the texts of the system, task and disk windows and draws them. The line builders return
// plain strings computed from the App or the engine, and the drawing functions put them on screen,
// so the figures can be had without a Ui. Nothing is cached: the figures are computed anew on each
// call.
constexpr double kMebibyte = 1048576.0;

void usage_lines_body(uitk::Ui& ui, const std::vector<std::string>& texts) {
  for (const std::string& t : texts) uitk::label(ui, t);
}

}  // namespace

// Reports "no engine" as the audio line while there is no player to describe its output.
std::vector<std::string> system_usage_lines(const App& app) {
  const model::Session& s = app.engine.session();
  std::string audio = "no engine";
  if (app.player) {
    const OutputDescription d = app.player->describe_output();
    audio = fmt::format("{} @ {} Hz", d.name, d.sample_rate);
  }
  std::size_t plugins = 0;
  // Counts occupied insert slots over all tracks; empty slots are skipped.
  for (const auto& track : s.tracks)
    plugins +=
        std::size_t(std::ranges::count_if(track->mixer.inserts, [](const auto& slot) { return slot.has_value(); }));
  return {
      fmt::format("UI frame time: {:.1f} ms", app.frame_ms),
      fmt::format("Audio: {}", audio),
      fmt::format("Active plugin instances: {}", plugins),
      fmt::format("Tracks: {}", s.tracks.size()),
      fmt::format("Undo steps: {}", engine::history::labels(app.engine.undo_stack()).size()),
  };
}

std::vector<std::string> disk_usage_lines(const engine::Engine& engine) {
  const model::Session& s = engine.session();
  double bytes = 0;
  // Four bytes per sample for 32-bit float. The factors are made double first so the product
  // cannot overflow an integer. One stereo minute at 48000 Hz is 2 * 2880000 * 4 = 23040000 bytes,
  // shown as 22.0 MB.
  for (const model::Source& src : s.sources) bytes += double(src.channels) * double(src.frames) * 4.0;
  std::vector<std::string> out{
      fmt::format("Session media: {} files, {:.1f} MB in memory (32-bit float)", s.sources.size(), bytes / kMebibyte),
      fmt::format("Recording at 24-bit uses {:.1f} MB per mono track-minute",
                  double(s.sample_rate) * 60.0 * 3.0 / kMebibyte),
  };
  // The line is left out while the engine has no path.
  if (engine.path) out.push_back(fmt::format("Session file: {}", *engine.path));
  return out;
}

std::string bounce_task_text(const dialogs::BounceProgress& bounce) {
  // The fraction is scaled for the text here, while the progress bar takes it unscaled.
  const float percent = dialogs::bounce_progress_fraction(bounce) * 100.0f;
  return fmt::format(fmt::runtime(usage_texts::kBouncing), bounce.target, percent);
}

void system_usage(const App& app, uitk::Ui& ui) { usage_lines_body(ui, system_usage_lines(app)); }

// Shows at most one task, the bounce. The note below appears whether or not one is running.
void task_manager(const std::optional<dialogs::BounceProgress>& bounce, uitk::Ui& ui) {
  if (!bounce) {
    uitk::label(ui, usage_texts::kNoTasks);
  } else {
    uitk::label(ui, bounce_task_text(*bounce));
    uitk::progress_bar(ui, dialogs::bounce_progress_fraction(*bounce));
  }
  wrapped_font_label(ui, usage_texts::kTaskNote, ui.style().font(uitk::TextStyle::Small), weak_text_color());
}

void disk_usage(const engine::Engine& engine, uitk::Ui& ui) { usage_lines_body(ui, disk_usage_lines(engine)); }

}  // namespace dravelin::ui::windows
