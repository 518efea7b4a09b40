// The dialog frame: draws the processing window, the bounce progress and the
// open modal dialog, and runs what the dialog confirmed; the unsaved-changes
// guard that may hold a command back behind a prompt.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "ui/dialogs/bounce.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/chooser.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui {

namespace {
constexpr std::array<std::string_view, 5> kGuarded = {"app.quit", "session.new", "session.open", "session.close",
                                                      "session.revert"};
}

// Returns true when the command has been put behind the prompt, in which case the caller must not
// run it. Ids outside kGuarded return false at once.
bool App::confirm_unsaved(std::string_view id, const nlohmann::json& params) {
  if (std::ranges::find(kGuarded, id) == kGuarded.end()) return false;
  // When the command's own check() yields something, there is no prompt, and a running take is not
  // ended for it.
  if (const engine::CommandSpec* spec = engine.find(id); spec && spec->check && spec->check(engine)) return false;
  // The take is ended before is_dirty() is read, so that anything it adds to the session counts.
  if (take_running()) finish_recording();
  if (!engine.is_dirty()) return false;
  // The params are kept as text, which held_command() parses again when the command is finally
  // run.
  dialog = dialogs::SaveChanges{{std::string(id), params.dump()}};
  return true;
}

}  // namespace dravelin::ui

namespace dravelin::ui::dialogs {

namespace {

using json = nlohmann::json;

// Carries a click on Cancel from confirm_row() to show(), since the return value of confirm_row()
// only tells whether the dialog was confirmed.
constexpr std::string_view kCancelFlag = "dlg_cancel";

uitk::Id cancel_id() { return uitk::Id::root(kCancelFlag); }
// The kind of the dialog shown in the last frame (its index in the variant, plus one).
uitk::Id shown_id() { return uitk::Id::root("dlg_shown_kind"); }

// Errors are reported for each command, successes only for the clip export. Missing result fields
// are tolerated: without "written" the text says null, and without "dir" the folder is blank.
void report(App& app, const std::string& id, const std::expected<json, std::string>& result) {
  if (!result) {
    app.set_status(result.error());
    return;
  }
  if (id == "file.export_clips") {
    const json& r = *result;
    const std::string written = r.is_object() && r.contains("written") ? r["written"].dump() : "null";
    const std::string dir =
        r.is_object() && r.contains("dir") && r["dir"].is_string() ? r["dir"].get<std::string>() : "";
    app.set_status(fmt::format("Exported {} clip(s) to {}", written, dir));
  }
}

}  // namespace

// Settles the frame in a fixed order: cancel, save first, unsaved-changes guard, run. The dialog
// arrives by value because show() has emptied app.dialog, so it closes unless it is put back at
// the end.
void finish_frame(App& app, Dialog dialog, BodyOutcome outcome, bool cancelled) {
  bool keep_open = outcome.keep_open;
  // Cancel wins over a confirmation made in the same frame, and it also drops a command that was
  // waiting for a save.
  if (cancelled) {
    keep_open = false;
    app.after_save.reset();
    outcome.pending.reset();
    outcome.save_then.reset();
  }
  if (outcome.save_then) {
    keep_open = false;
    // If no dialog opens for the save, the save is queued to run below. Either way the follow-up
    // command waits in after_save.
    if (!open_for_command(app, "session.save")) outcome.pending = Pending{"session.save", json::object()};
    app.after_save = std::move(outcome.save_then);
  }
  const bool prompt = std::holds_alternative<SaveChanges>(dialog);
  // The prompt's own command skips the guard; otherwise confirming it could open the same prompt
  // again.
  if (outcome.pending && !prompt && app.confirm_unsaved(outcome.pending->first, outcome.pending->second)) {
    // The Unsaved Changes prompt is open now and holds the command.
    return;
  }
  if (outcome.pending) {
    keep_open = false;
    const auto [id, params] = std::move(*outcome.pending);
    // Raised for this one command only and lowered right after it.
    if (outcome.discard) app.discard_confirmed = true;
    const auto result = app.run_command(id, params);
    app.discard_confirmed = false;
    report(app, id, result);
    if (id.starts_with("session.save")) {
      // The exchange empties after_save before anything runs, so the waiting command gets one
      // chance. If the session is still dirty after the save, it is dropped.
      if (std::optional<HeldCommand> held = std::exchange(app.after_save, std::nullopt);
          held && !app.engine.is_dirty()) {
        const auto [next, next_params] = held_command(*held);
        report(app, next, app.run_command(next, next_params));
      }
    }
  }
  if (keep_open) app.dialog = std::move(dialog);
}

bool confirm_row(uitk::Ui& ui, std::string_view primary, bool enter) {
  bool clicked = false;
  ui.horizontal([&](uitk::Ui& row) {
    if (uitk::button(row, "Cancel").clicked()) row.ctx().data().insert_temp(cancel_id(), true);
    uitk::Style saved = row.ctx().style();
    uitk::Style filled = saved;
    const uitk::Color32 accent =
        saved.visuals.dark_mode ? uitk::Color32::from_rgb(64, 132, 196) : uitk::Color32::from_rgb(62, 116, 180);
    // The accent is set on the shared context style for this one button, then the saved style is
    // restored so later widgets keep their look.
    filled.visuals.widgets.inactive.weak_bg_fill = accent;
    filled.visuals.widgets.hovered.weak_bg_fill = accent;
    filled.visuals.widgets.active.weak_bg_fill = accent;
    row.ctx().set_style(std::move(filled));
    clicked = uitk::button(row, primary).clicked();
    row.ctx().set_style(std::move(saved));
  });
  return clicked || enter;
}

// Asks for focus whenever the field lacks it and selects the text only in those frames. Once
// focused, select_all is off, so typing does not select everything again.
void name_field(uitk::Ui& ui, std::string& text) {
  uitk::TextEditOptions o;
  o.id = ui.make_id("dlg_name");
  const bool focused = ui.ctx().has_focus(o.id);
  o.select_all = !focused;
  uitk::text_edit(ui, text, o);
  if (!focused) ui.ctx().request_focus(o.id);
}

void show(App& app, uitk::Context& ctx) {
  // 1. The DarodEduzi processing window.
  if (app.ui.darodeduzi) {
    // A copy, because the body keeps a view of the name while "Render" may run a command that
    // changes the App.
    const std::string processor = *app.ui.darodeduzi;
    bool open = true;
    uitk::WindowOptions w;
    w.title = darodeduzi_title(processor);
    w.id_salt = "darodeduzi";
    w.open = &open;
    w.default_size = {360, 200};
    uitk::window(ctx, w, [&](uitk::Ui& ui) { darodeduzi_body(processor, app, ui); });
    if (!open) {
      app.ui.darodeduzi.reset();
      app.ui_state_dirty = true;
    }
  }
  // 2. The bounce progress.
  bounce::progress_window(app, ctx);
  // 3. The modal dialog, taken out of the App while its body runs.
  if (!app.dialog) {
    ctx.data().remove<std::size_t>(shown_id());
    // A chooser that a closed dialog asked for answers no one.
    forget_chooser(app, "dialog.");
    return;
  }
  Dialog dialog = std::move(*app.dialog);
  // A moved-from optional still counts as holding a value, so it must be reset for app.dialog to
  // read as empty while the body runs.
  app.dialog.reset();
  std::size_t& shown = ctx.data().get_temp_mut_or_default<std::size_t>(shown_id());
  // The index is stored plus one so that 0 can mean no dialog: the first kind is stored as 1. A
  // change of kind also counts as fresh.
  const bool fresh = shown != dialog.index() + 1;
  shown = dialog.index() + 1;
  const bool enter = ctx.key_pressed(uitk::Key::Enter);
  const bool escape = ctx.key_pressed(uitk::Key::Escape);
  BodyOutcome outcome;
  const std::string heading = title(dialog);
  uitk::Style saved = ctx.style();
  uitk::Style spaced = saved;
  spaced.spacing.item_spacing = {8, 8};
  // Centred, 80 points above the middle of the screen.
  uitk::modal(ctx, "dialog",
              [&](uitk::Ui& ui) {
                uitk::selectable_text(ui, heading, uitk::FontId{13, "bold"}, saved.visuals.strong_text_color());
                ctx.set_style(spaced);
                show_modal(ui, dialog, enter, outcome, app, fresh);
                ctx.set_style(saved);
              },
              {0, -80});
  bool cancelled = escape;
  if (const bool* flag = ctx.data().get_temp<bool>(cancel_id()); flag && *flag) cancelled = true;
  // Cleared on each frame with a dialog; a flag left behind would cancel the next one.
  ctx.data().remove<bool>(cancel_id());
  finish_frame(app, std::move(dialog), std::move(outcome), cancelled);
  // Forgets the kind once the dialog has closed, so opening the same kind again counts as fresh.
  if (!app.dialog) ctx.data().remove<std::size_t>(shown_id());
}

}  // namespace dravelin::ui::dialogs
