// Sampler drops and the user-interface snapshot.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/lib/inspect.hpp"

#include "ui/lib/app.hpp"
#include "ui/panels/sampler_params.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui {

using json = nlohmann::json;

namespace {

// All four edges count as inside, so a point on a shared edge lies in both rectangles.
bool rect_holds(const uitk::Rect& r, uitk::Vec2 p) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

// JSON has no notation for infinity or NaN.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

// Gives at most one sample file to a sampler and returns the files left for other handlers.
std::vector<uitk::DroppedFile> App::open_dropped_file(uitk::Context& ctx) {
  const std::vector<uitk::DroppedFile>& dropped = ctx.dropped_files();
  if (dropped.empty()) return {};
  std::optional<std::uint64_t> target;
  if (const auto& pos = ctx.pointer().latest_pos) {
    // Searched from the back, so where zones overlap the one added last wins.
    for (auto it = sampler_drop_zones.rbegin(); it != sampler_drop_zones.rend(); ++it) {
      if (rect_holds(it->first, *pos)) {
        target = it->second;
        break;
      }
    }
  } else {
    // Without a pointer position, the drop has a target only when exactly one sampler window is
    // open; with two the choice would be ambiguous.
    std::vector<std::uint64_t> samplers;
    for (const PluginWindow& w : ui.plugin_windows) {
      if (w.second != kInstrumentSlot) continue;
      const model::Track* t = engine.session().track_by_id(w.first);
      if (t && t->instrument && t->instrument->plugin == "sampler") samplers.push_back(w.first);
    }
    if (samplers.size() == 1) target = samplers.front();
  }
  if (!target) return dropped;

  // The first sample file goes to the sampler; every other file is passed on.
  std::vector<uitk::DroppedFile> kept;
  // Set before the load is tried, so a sample that fails to load is reported in the status line
  // and not passed on, and later samples are kept.
  bool taken = false;
  for (const uitk::DroppedFile& item : dropped) {
    if (taken || !sampler::is_sample_file(item.path)) {
      kept.push_back(item);
      continue;
    }
    taken = true;
    // Only absolute paths are loaded at once; another file is set aside together with its target
    // track.
    if (item.path.starts_with('/')) {
      auto r = run_command("mix.sampler_load", json{{"track", *target}, {"path", item.path}});
      if (r) {
        const PluginWindow window{*target, kInstrumentSlot};
        // A window already in the list is not added a second time.
        if (std::ranges::find(ui.plugin_windows, window) == ui.plugin_windows.end())
          ui.plugin_windows.push_back(window);
        const bool named = r->is_object() && r->contains("name") && (*r)["name"].is_string();
        set_status(fmt::format("{} loaded into the sampler", named ? (*r)["name"].get<std::string>() : item.path));
      } else {
        set_status(fmt::format("{}: {}", item.path, r.error()));
      }
    } else {
      set_aside_sampler_drops.emplace_back(item, *target);
    }
  }
  return kept;
}

// The position is the playhead during playback and the start of the edit selection otherwise. A
// missing device or dialog appears as null, so the keys stay the same.
json App::inspect(uitk::Context& ctx) const {
  const uitk::Rect screen = ctx.screen_rect();
  return json{
      {"audio_device", player ? json(player->device_name()) : json(nullptr)},
      {"dialog", dialog ? json(dialogs::kind_name(*dialog)) : json(nullptr)},
      {"frame_ms", finite_or_null(frame_ms)},
      {"playing", engine.playing},
      {"position", engine.playing ? playhead() : engine.session().edit.selection.start},
      {"status", ui.status},
      {"ui", ui.to_value()},
      {"window_size",
       json::array({finite_or_null(screen.max.x - screen.min.x), finite_or_null(screen.max.y - screen.min.y)})},
  };
}

json inspect(const App& app, uitk::Context& ctx) { return app.inspect(ctx); }

}  // namespace dravelin::ui
