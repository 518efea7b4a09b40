// The menu bar and the application menu.

#include "ui/menus/bar.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "ui/dialogs/dialogs.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/menus/menu_view.hpp"
#include "ui/menus/tables.hpp"
#include "ui/menus/tree.hpp"
#include "ui/recent/recent.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::menus {

namespace {

using json = nlohmann::json;

bool on_apple() {
#if defined(__APPLE__)
  return true;
#else
  return false;
#endif
}

// The UI-level handler directly (not the user-action path): the check box
// of the Window menu. Without a handler the flag is set here.
void set_mix_separate(App& app, bool value) {
  // A handler that returns false is treated like a missing one: the call goes on to write the flag
  // here, so the tick takes hold either way.
  if (app.ui_commands && app.ui_commands(app, "window.mix_separate", json{{"value", value}})) return;
  app.ui.mix_separate = value;
  app.ui_state_dirty = true;
}

// Draws the submenu first and acts on the returned choice afterwards. Clearing the list only marks
// the UI state as changed; picking an entry puts the unsaved-changes question ahead of the run,
// and a true answer from it means the command must not be run from here.
void open_recent(App& app, uitk::Ui& ui) {
  // The existence of the files is checked only while the submenu is open.
  const std::vector<bool> exists = recent::existing_flags(app, ui.ctx().time());
  const recent::MenuChoice choice = recent::show_entries(ui, app.ui.recent_sessions, exists);
  if (choice.cleared) app.ui_state_dirty = true;
  if (choice.open) {
    // Closed before the question and the run, so the menu is gone on the early return and after a
    // failed open as well.
    uitk::close_menu(ui);
    const json params{{"path", *choice.open}};
    if (app.confirm_unsaved("session.open", params)) return;
    auto result = app.run_command("session.open", params);
    // fmt::runtime moves the check of the pattern to run time. kOpenFailed may use two arguments,
    // the path and then the error; a placeholder for a third would throw here.
    if (!result) app.set_status(fmt::format(fmt::runtime(recent::kOpenFailed), *choice.open, result.error()));
  }
}

void app_menu(App& app, uitk::Ui& ui) {
  if (uitk::menu_entry(ui, i18n::tr("About Vavaruz Audio"))) app.ui.show_about = true;
  if (uitk::menu_entry(ui, i18n::tr("Session Info"))) app.ui.show_session_info = true;
  if (uitk::menu_entry(ui, i18n::tr("Session Audio Health"))) {
    (void)app.run_command("window.audio_health", json{{"value", true}});
  }
  uitk::separator(ui);
  if (uitk::menu_entry(ui, i18n::tr("Quit"))) {
    if (!app.confirm_unsaved("app.quit", json::object())) (void)app.run_command("app.quit", json::object());
  }
}

// Draws one top-level menu and then runs the entry that was clicked. The rows only report through
// invoke, so no entry's command changes the engine while the rows that read it are still being
// drawn.
void top_menu(App& app, uitk::Ui& ui, const MenuNode& node, std::span<const EntryPair> entries,
              const ItemContext& ctx) {
  std::optional<std::pair<std::string, std::string>> chosen;
  // The strings are copied because the command text belongs to an EntryView that show_menu drops
  // on return. The first click reported is the one kept.
  const InvokeFn invoke = [&](const std::string& command, const std::string& path) {
    if (!chosen) chosen.emplace(command, path);
  };
  for (const MenuNode& child : node.children) {
    show_menu(ui, child, entries, ctx, on_apple(), invoke);
    // Compared by path, which stays the same in each interface language, so the recent list
    // follows File > Open whatever the labels say.
    if (child.path == "File > Open")
      uitk::menu_button(ui, i18n::tr(recent::kOpenRecent), [&](uitk::Ui& sub) { open_recent(app, sub); });
  }
  if (node.label == "DarodEduzi") {
    uitk::separator(ui);
    uitk::label_colored(ui, i18n::tr("Processes selected clips offline"), secondary_text(theme::is_light()));
  } else if (node.label == "Window") {
    uitk::separator(ui);
    // The check box edits a copy. Comparing it with the stored flag finds a change, and the flag
    // still has its old value when set_mix_separate calls the handler.
    bool separate = app.ui.mix_separate;
    const uitk::Response r = uitk::checkbox(ui, separate, i18n::tr("Mix in Separate Window"));
    uitk::hover_text(ui, r, i18n::tr("Show Edit and Mix at once, e.g. one per monitor"));
    if (separate != app.ui.mix_separate) {
      set_mix_separate(app, separate);
      uitk::close_menu(ui);
    }
  }
  if (chosen) {
    // A refusal goes to the status line (the engine's own refusals are there already).
    auto ran = invoke_entry(app, chosen->first, chosen->second);
    if (!ran) app.set_status(std::move(ran.error()));
  }
}

}  // namespace

uitk::Color32 bar_fill(bool light) noexcept {
  return light ? uitk::Color32::from_rgb(204, 206, 210) : uitk::Color32::from_rgb(22, 22, 23);
}

uitk::Color32 secondary_text(bool light) noexcept {
  return light ? uitk::Color32::from_rgb(68, 70, 76) : uitk::Color32::from_rgb(150, 150, 152);
}

// With mix_separate on, the title says Edit even if app.ui.window is Mix. With it off and the Mix
// window in front, a changed session named Song gives "Song *  —  Mix".
std::string window_title(const App& app) {
  const bool edit = app.ui.window == MainWindow::Edit || app.ui.mix_separate;
  return fmt::format("{}{}  \u2014  {}", app.engine.session().name, app.engine.is_dirty() ? " *" : "",
                     i18n::tr(edit ? "Edit" : "Mix"));
}

std::string language_switch_text() {
  return i18n::language() == i18n::Language::Arabic ? "\u0639 \u21c4 EN" : "EN \u21c4 \u0639";
}

// Runs an entry by command and path. An empty object comes back as success also when a dialog or
// the unsaved-changes question has taken over, so a caller can't read it as proof that the command
// has run.
std::expected<json, std::string> invoke_entry(App& app, const std::string& command, const std::string& path) {
  // Reached from the command search or the control channel; the menu draws such an entry disabled.
  if (std::optional<std::string> needs = needs_values_text(&app.engine, command)) {
    app.set_status(*needs);
    return std::unexpected(std::move(*needs));
  }
  const InvokePlan plan = plan_invoke(command, path);
  switch (plan.kind) {
    case InvokePlan::Kind::ShowWindow: return app.run_command(plan.command, json{{"value", true}});
    case InvokePlan::Kind::DarodeduziWindow:
      app.ui.darodeduzi = plan.processor;
      app.ui_state_dirty = true;
      return json::object();
    case InvokePlan::Kind::TimeOperations:
      // A path that names no operation keeps the last choice. The choice is stored before the
      // window command runs, so it is in place when the window opens.
      app.ops.time_operation = plan.choice.value_or(app.ops.time_operation);
      return app.run_command(plan.command, json{{"value", true}});
    case InvokePlan::Kind::TempoOperations:
      app.ops.tempo_curve = plan.choice.value_or(app.ops.tempo_curve);
      return app.run_command(plan.command, json{{"value", true}});

    case InvokePlan::Kind::BounceDialog:
    case InvokePlan::Kind::NewTracksDialog:
    case InvokePlan::Kind::DialogFirst:
      // When no dialog opens for the command, the break leads to the plain run below, the same as
      // Kind::Run.
      if (dialogs::open_for_command(app, plan.command)) return json::object();
      break;
    case InvokePlan::Kind::Run: break;
  }
  // The path still matters here, since several entries can share a command: the mix view entries
  // are all view.mix_section and differ only in their paths.
  const json params = params_for_item(path, plan.command);
  if (app.confirm_unsaved(plan.command, params)) return json::object();
  return app.run_command(plan.command, params);
}

void menu_bar(App& app, uitk::Ui& root) {
  const bool light = theme::is_light();
  const uitk::Rect full = root.max_rect();
  const uitk::Rect bar = uitk::Rect::from_min_max(full.min, {full.max.x, full.min.y + kMenuBarHeight});
  root.painter().rect_filled(bar, 0, bar_fill(light));
  // The panel "menu_bar": 8 px margins left and right, 2 px top and bottom.
  uitk::Ui panel(root.ctx(), root.layer(), uitk::Id::root("menu_bar"),
                 uitk::Rect::from_min_max({bar.min.x + 8, bar.min.y + 2}, {bar.max.x - 8, bar.max.y - 2}),
                 uitk::Layout::left_to_right());
  // The panel is laid over a rectangle worked out by hand, so the bar's height has to be taken
  // from root separately to keep later content from landing on the bar.
  root.allocate_space({full.width(), kMenuBarHeight});

  uitk::menu_bar(panel, [&](uitk::Ui& ui) {
    uitk::menu_button(ui, i18n::tr("Vavaruz Audio"), [&](uitk::Ui& m) { app_menu(app, m); });
    // Entries, tree and context are made anew on each call, and the menu bodies hold them by
    // reference. The bodies must therefore run inside menu_button and not be kept for later.
    const std::vector<EntryPair> entries = ui_menu_entries();
    const std::vector<MenuNode> tree = build_tree();
    ItemContext ctx;
    ctx.engine = &app.engine;
    ctx.main_is_mix = app.ui.window == MainWindow::Mix;
    for (const MenuNode& node : tree) {
      uitk::menu_button(ui, i18n::tr(node.label), [&](uitk::Ui& m) { top_menu(app, m, node, entries, ctx); });
    }
    const uitk::Response lang = uitk::small_button(ui, language_switch_text());
    // Not passed through tr: the text carries both languages, so it can be read whichever one is
    // set.
    uitk::hover_text(ui, lang, "Switch language / \u062a\u0628\u062f\u064a\u0644 \u0627\u0644\u0644\u063a\u0629");
    if (lang.clicked()) {
      i18n::set_language(ui.ctx(),
                         i18n::language() == i18n::Language::Arabic ? i18n::Language::English : i18n::Language::Arabic);
    }
    // A vertical separator, then the title.
    const uitk::Rect sep = ui.allocate_space({1, kMenuBarHeight - 8});
    ui.painter().vline(sep.center().x, sep.min.y, sep.max.y, {1.0f, secondary_text(light)});
    const std::string title = window_title(app);
    const uitk::FontId font = ui.style().font(uitk::TextStyle::Body);
    // The title is laid out once for its size and then painted at the reserved place; text and
    // font must be the same in both calls, or the reserved room would not fit.
    const uitk::Rect at = ui.allocate_space(ui.painter().layout_no_wrap(title, font, secondary_text(light))->size());
    ui.painter().text(at.min, uitk::Align::Min, uitk::Align::Min, title, font, secondary_text(light));
  });
}

}  // namespace dravelin::ui::menus
