// The lane's context menu and the clip gain fader's popup.

#include "ui/edit_window/clip_menu.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

#include "ui/edit_window/clip_gain.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/lib/app.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::edit_window {

namespace {

using nlohmann::json;
using uitk::Color32;

// An entry's label and the command it runs. The command gets the clip's id as its only argument,
// in a list named clips, so one that needs more cannot go in this table.
struct ClipMenuAction {
  std::string_view label;
  std::string_view command;
};

// The entries that act on the clip alone, in menu order.
constexpr std::array<ClipMenuAction, 7> kClipMenuActions = {{
    {"Mute/Unmute", "edit.mute_clips"},
    {"Edit Lock/Unlock", "clip.edit_lock"},
    {"Time Lock/Unlock", "clip.time_lock"},
    {"Quantize to Grid", "clip.quantize_to_grid"},
    {"Render Clip Gain", "clip.gain_render"},
    {"Bring to Front", "clip.bring_to_front"},
    {"Send to Back", "clip.send_to_back"},
}};

// "Delete": the clip made the whole selection, then the selection cleared.
// A clip removed meanwhile is left alone: selecting an unknown clip would
// keep the old range, and clearing it would delete something else.
void clip_menu_delete(App& app, std::uint64_t clip) {
  if (app.engine.session().find_clip(clip) == nullptr) return;
  // A failed selection also stops here, because edit.clear takes no clip of its own and would act
  // on the selection that was there before.
  if (!app.run_command("edit.select", json{{"clips", json::array({clip})}})) return;
  (void)app.run_command("edit.clear", json::object());
}

}  // namespace

// Without a clip, on empty lane, the menu offers only Paste. With one, the entries name that clip
// by id, whatever else is selected.
void clip_menu(App& app, uitk::Ui& menu, std::optional<std::uint64_t> clip) {
  if (!clip) {
    if (uitk::menu_entry(menu, "Paste")) (void)app.run_command("edit.paste", json::object());
    return;
  }
  for (const ClipMenuAction& a : kClipMenuActions)
    if (uitk::menu_entry(menu, a.label)) (void)app.run_command(a.command, json{{"clips", json::array({*clip})}});
  uitk::separator(menu);
  if (uitk::menu_entry(menu, "Rename...")) {
    // The clip is looked up when the entry is chosen, and the name starts empty if it is gone.
    // This only opens the dialog; nothing is renamed here.
    const model::Clip* c = app.engine.session().find_clip(*clip);
    app.dialog = dialog_request::RenameClip{*clip, c ? c->name : std::string()};
  }
  if (uitk::menu_entry(menu, "Delete")) clip_menu_delete(app, *clip);
}

// Paints on a foreground layer clipped to the screen instead of the lane, so the popup can reach
// over neighbouring lanes.
void paint_clip_gain_fader(uitk::Context& ctx, const gesture::ClipGain& g, bool light) {
  const uitk::LayerId layer{uitk::Order::Foreground, uitk::Id::root("clip_gain_fader")};
  uitk::Painter p = ctx.layer_painter(layer).with_clip_rect(ctx.screen_rect());
  const float x = g.popup_x, b = g.popup_bottom;
  // The box reaches 24 to each side, 226 above popup_bottom and 8 below it. clip_gain_start keeps
  // 26, 230 and 10 free at the left, top and bottom for it, so those numbers must follow a change
  // of size here.
  p.rect(uitk::Rect::from_min_max({x - 24, b - 226}, {x + 24, b + 8}), 3, Color32::from_rgb(38, 38, 40),
         {1, Color32::from_rgb(10, 10, 10)}, uitk::StrokeKind::Inside);
  p.rect_filled(uitk::Rect::from_min_max({x - 2, b - kClipGainTravel}, {x + 2, b}), 2,
                themed(light, Color32::from_rgb(120, 123, 129), Color32::from_rgb(12, 12, 12)));
  // This tick stands at a fixed 125 above the bottom and, unlike the slot and the knob, does not
  // follow kClipGainTravel.
  p.line_segment({x - 10, b - 125}, {x - 4, b - 125}, {1, Color32::from_rgb(150, 150, 150)});
  // The reverse of the placing in clip_gain_start: right after the press the knob is at the
  // pointer's height, unless the popup was held on the screen.
  const float knob = b - kClipGainTravel * g.fader;
  p.rect(uitk::Rect::from_center_size({x, knob}, {22, 9}), 2, Color32::from_rgb(210, 210, 210),
         {1, Color32::from_rgb(20, 20, 20)}, uitk::StrokeKind::Inside);
  p.text({x, b - 214}, uitk::Align::Center, uitk::Align::Center, clip_gain_readout(g.fader),
         uitk::FontId::proportional(10.5f),
         themed(light, Color32::from_rgb(18, 108, 40), Color32::from_rgb(104, 220, 120)));
}

}  // namespace dravelin::ui::edit_window
