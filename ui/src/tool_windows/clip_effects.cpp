// The Clip Effects window.

#include "ui/tool_windows/clip_effects.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/arith.hpp"
#include "dsp/catalog.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/session_lookup.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

using json = nlohmann::json;

// `processor` names the catalog entry whose parameters become sliders. `prefix` goes before each
// parameter id to form the setting's key, which keeps equal ids of the two sections apart.
struct FxSection {
  std::string_view heading;
  std::string_view processor;
  std::string_view prefix;
};
constexpr std::array<FxSection, 2> kFxSections{{
    {"EQ", "eq_7band", "eq."},
    {"Dynamics", "compressor", "comp."},
}};

constexpr float kGainMin = -36.0f;
constexpr float kGainMax = 24.0f;

// One setting's slider; a moved value is stored as one undo step per drag.
void fx_slider(App& app, uitk::Ui& ui, std::uint64_t clip, const std::string& key, float lo, float hi, float fallback,
               std::string_view text) {
  // A setting that was never stored shows its fallback, and drawing it writes nothing to the
  // session.
  const auto& values = app.engine.session().edit.values;
  const auto it = values.find(clip_fx_value_key(clip, key));
  const float stored = it == values.end() ? fallback : float(it->second);
  float value = stored;
  uitk::SliderOptions options;
  options.text = std::string(text);
  uitk::slider(ui, value, lo, hi, options);
  // The negated test also returns when the difference is NaN, which a plain "not greater"
  // comparison would let through.
  if (!(std::fabs(value - stored) > std::numeric_limits<float>::epsilon())) return;
  // JSON has no infinity, so a value that is not finite is sent as null.
  const json number = std::isfinite(value) ? json(double(value)) : json(nullptr);
  (void)app.engine.execute_coalesced("clip.effects_set",
                                     json{{"clips", json::array({clip})}, {"params", json{{key, number}}}},
                                     fmt::format("cfx:{}:{}", clip, key));
}

}  // namespace

// Clip 12 with key "gain" gives "clip_fx.12.gain". The clip id in the key keeps the settings of
// different clips apart.
std::string clip_fx_value_key(std::uint64_t clip, std::string_view key) {
  return fmt::format("clip_fx.{}.{}", clip, key);
}

// The first selected clip wins. Without one, it is the first audio clip under the selection's
// start on a selected track, searched in the session's track order rather than the order of
// selection.
std::optional<std::uint64_t> clip_effects_target(const model::Session& s) {
  const model::EditState& edit = s.edit;
  if (!edit.selected_clips.empty()) return edit.selected_clips.front();
  const std::int64_t at = edit.selection.start;
  for (const auto& track : s.tracks) {
    if (std::ranges::find(edit.selected_tracks, track->id) == edit.selected_tracks.end()) continue;
    const model::Playlist* p = track->active();
    if (!p) continue;
    for (const model::Clip& c : p->clips) {
      if (!std::holds_alternative<model::content::Audio>(c.content)) continue;
      // The end is exclusive: a clip at 100 with length 50 covers 100 to 149, so at 150 a clip
      // that starts there is found, not the one before it.
      if (c.start <= at && at < sat_add(c.start, c.length)) return c.id;
    }
  }
  return std::nullopt;
}

void clip_effects(App& app, uitk::Ui& ui) {
  const std::optional<std::uint64_t> target = clip_effects_target(app.engine.session());
  if (!target) {
    uitk::label(ui, clip_fx_texts::kNoClip);
    return;
  }
  const std::uint64_t clip = *target;
  const model::Clip* found = find_clip(app.engine, clip);
  // The selection may name a clip that the lookup does not find; the name is then left empty and
  // the window is still drawn.
  const std::string name = found ? found->name : std::string();
  const bool bypassed = app.engine.session().edit.flags.contains(fmt::format("clip_fx.bypass.{}", clip));
  // The buttons only note a command, which runs after the row is laid out and acts on this one
  // clip, even if several are selected.
  std::optional<std::string_view> command;
  ui.horizontal([&](uitk::Ui& row) {
    uitk::label_colored(row, name, row.style().visuals.strong_text_color());
    if (uitk::selectable_label(row, bypassed, clip_fx_texts::kBypass).clicked()) command = "clip.effects_bypass";
    if (uitk::button(row, clip_fx_texts::kRender).clicked()) command = "clip.effects_render";
    if (uitk::button(row, clip_fx_texts::kClear).clicked()) command = "edit.clear_clip_effects";
  });
  if (command) (void)app.run_command(*command, json{{"clips", json::array({clip})}});

  const float height = ui.available_size().y;
  uitk::scroll_area_vertical(ui, "clip_fx_scroll", height, [&](uitk::Ui& area) {
    const float gap = area.style().spacing.item_spacing.x;
    // Two equal columns with one gap between them: 408 wide with a gap of 8 gives 200 each. The
    // floor of 0 keeps a very narrow window from giving a negative width.
    const float column = std::max(0.0f, (area.available_width() - gap) / 2);
    area.horizontal([&](uitk::Ui& columns) {
      for (const FxSection& section : kFxSections) {
        const uitk::Vec2 at = columns.cursor();
        uitk::Ui col = columns.child({at, {at.x + column, columns.max_rect().max.y}}, uitk::Layout::top_down());
        uitk::label_colored(col, section.heading, col.style().visuals.strong_text_color());
        // A processor that the catalog does not know leaves its heading with no sliders under it.
        if (const dsp::PluginInfo* info = dsp::find_plugin(section.processor)) {
          for (const dsp::ParamInfo& p : info->params)
            fx_slider(app, col, clip, std::string(section.prefix) + p.id, p.min, p.max, p.default_value, p.name);
        }
        // The column counts with its full width even if its content is narrower; otherwise the
        // next section would start too far left.
        uitk::Rect used = col.min_rect();
        used.max.x = std::max(used.max.x, at.x + column);
        columns.advance_cursor_after_rect(used);
      }
    });
    fx_slider(app, area, clip, "gain", kGainMin, kGainMax, 0.0f, clip_fx_texts::kGain);
  });
}

}  // namespace dravelin::ui::windows
