// The UI-level commands.

#include "ui/menus/ui_commands.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "ui/docking/dock_command.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/panels/audio_settings.hpp"
#include "ui/tool_windows/window_configs.hpp"

namespace dravelin::ui::menus {

namespace {

using json = nlohmann::json;
using Outcome = std::expected<json, std::string>;

Outcome fail(std::string text) { return std::unexpected(std::move(text)); }

// The window flags of `UiState` that follow the set-or-toggle rule.
struct FlagRow {
  // Must be unique in the table, since handle_ui_command stops at the first match.
  std::string_view id;
  bool UiState::*flag;
};
// Two ids may share a flag, as `window.clip_list` and `window.clip_list_view` do, so toggling
// through one is seen through the other. The array size is deduced, so adding a row needs no
// count. A row here takes precedence over any branch for the same id in handle_ui_command.
constexpr std::array kFlagRows{
    FlagRow{"window.track_list", &UiState::show_tracks_list},
    FlagRow{"window.clip_list", &UiState::show_clip_list},
    FlagRow{"window.clip_list_view", &UiState::show_clip_list},
    FlagRow{"window.transport", &UiState::show_transport},
    FlagRow{"window.memory_locations", &UiState::show_memory_locations},
    FlagRow{"window.big_counter", &UiState::show_big_counter},
    FlagRow{"window.undo_history", &UiState::show_undo_history},
    FlagRow{"window.session_info", &UiState::show_session_info},
    FlagRow{"window.audio_health", &UiState::show_audio_health},
    FlagRow{"window.about", &UiState::show_about},
    FlagRow{"window.midi_editor", &UiState::show_midi_editor},
    FlagRow{"window.universe", &UiState::show_universe},
    FlagRow{"window.narrow_mix", &UiState::narrow_mix},
    FlagRow{"window.automation", &UiState::show_automation},
    FlagRow{"window.color_palette", &UiState::show_color_palette},
    FlagRow{"window.disk_usage", &UiState::show_disk_usage},
    FlagRow{"window.system_usage", &UiState::show_system_usage},
    FlagRow{"window.task_manager", &UiState::show_task_manager},
    FlagRow{"window.metadata", &UiState::show_metadata},
    FlagRow{"window.event_list", &UiState::show_event_list},
    FlagRow{"window.midi_keyboard", &UiState::show_midi_keyboard},
    FlagRow{"window.configurations", &UiState::show_configurations},
    FlagRow{"window.playback_engine", &UiState::show_playback_engine},
    FlagRow{"window.io_setup", &UiState::show_io_setup},
    FlagRow{"window.shortcuts", &UiState::show_shortcuts},
    FlagRow{"window.clip_effects", &UiState::show_clip_effects},
    FlagRow{"window.clip_effects_dock", &UiState::show_clip_effects},
    FlagRow{"window.beat_detective", &UiState::show_beat_detective},
    FlagRow{"window.tempo_ops", &UiState::show_tempo_ops},
    FlagRow{"window.time_ops", &UiState::show_time_ops},
    FlagRow{"window.midi_ops", &UiState::show_midi_ops},
    FlagRow{"window.rtp", &UiState::show_rtp},
    FlagRow{"window.score", &UiState::show_score},
    FlagRow{"window.search", &UiState::show_search},
    FlagRow{"window.video", &UiState::show_video},
    FlagRow{"window.video_universe", &UiState::show_video_universe},
};

// Changes A to Z only and ignores the locale, so the bytes of non-ASCII UTF-8 characters pass
// through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The result is a view into the argument and must not outlive it. For " Dark " the first kept
// index is 1 and the last is 4, so 4 - 1 + 1 = 4 characters remain; text of whitespace alone gives
// an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

// Without a string `mode` nothing changes and the current theme is reported, so the command also
// works as a query. Case and surrounding whitespace are ignored, and an unknown name fails before
// the theme is touched.
Outcome theme_command(App& app, const json& params) {
  if (params.is_object()) {
    auto it = params.find("mode");
    if (it != params.end() && it->is_string()) {
      const std::string& given = it->get_ref<const std::string&>();
      const std::string mode = ascii_lower(trim(given));
      if (mode == "system") {
        app.ui.theme = ThemeMode::System;
      } else if (mode == "light") {
        app.ui.theme = ThemeMode::Light;
      } else if (mode == "dark") {
        app.ui.theme = ThemeMode::Dark;
      } else {
        // Quotes the text as the caller sent it, not the trimmed lower-case form.
        return fail(fmt::format("unknown theme `{}` (system, light or dark)", given));
      }
    }
  }
  // The enum value is used as an index, so the name table must keep the order of ThemeMode.
  return json{{"mode", kThemeModeNames[std::size_t(app.ui.theme)]}};
}

// Like theme_command, it only reports when no string `lang` is given, and an unknown name changes
// nothing.
Outcome language_command(App& app, const json& params) {
  std::optional<i18n::Language> lang;
  if (params.is_object()) {
    auto it = params.find("lang");
    if (it != params.end() && it->is_string()) {
      const std::string& given = it->get_ref<const std::string&>();
      lang = i18n::parse_language(given);
      if (!lang) return fail(fmt::format("unknown language `{}` (en or ar)", given));
      // With a context the language is set at once, and an older pending choice is dropped so that
      // it can't show up as the current one below. Without a context the choice is held in
      // `pending_language`.
      if (app.context) {
        i18n::set_language(*app.context, *lang);
        app.pending_language.reset();
      } else {
        app.pending_language = lang;
      }
    }
  }
  // A pending choice goes ahead of the active language, so the reply names what was just asked for
  // even when it could not be set yet.
  const i18n::Language now = app.pending_language.value_or(i18n::language());
  return json{{"lang", i18n::language_code(now)}};
}

// Edits the list of visible mix sections: `minimal` empties it, `all` replaces it with a fixed
// set, and another name is removed if present or appended if not. The reply carries the whole
// resulting list.
Outcome mix_section(App& app, const json& params) {
  const json* section = nullptr;
  if (params.is_object()) {
    auto it = params.find("section");
    if (it != params.end()) section = &*it;
  }
  // The null test has to come first, as the later tests read through the pointer. Absent,
  // non-string and empty sections share one error.
  if (!section || !section->is_string() || section->get_ref<const std::string&>().empty()) {
    return fail("`section` required");
  }
  // Refers to the string inside `params`, not to an element of `views`, so it stays valid while
  // the list is changed.
  const std::string& name = section->get_ref<const std::string&>();
  std::vector<std::string>& views = app.ui.mix_views;
  if (name == "minimal") {
    views.clear();
  } else if (name == "all") {
    // Drops any section outside this set that was shown before, such as `eq_curve` or `meters`.
    views = {"inserts_ae", "inserts_fj", "sends_ae", "sends_fj", "io", "comments", "color"};
  } else if (std::ranges::find(views, name) != views.end()) {
    std::erase(views, name);
  } else {
    views.push_back(name);
  }
  return json{{"mix_views", views}};
}

// Returns the first complaint, with the main workspace tested before the mix one; nullopt means
// that both passed.
std::optional<std::string> check_workspaces(const UiState& state) {
  if (auto bad = docking::validate_workspace(state.docking)) return bad;
  return docking::validate_mix_workspace(state.mix_docking);
}

// `update` chooses between overwriting the last stored configuration and appending a new one.
Outcome configuration(App& app, bool update) {
  auto stored =
      windows::store_configuration(app, update ? windows::ConfigTarget::Last : windows::ConfigTarget::Append, true);
  if (!stored) return fail(std::move(stored.error()));
  return json{{"configurations", *stored}};
}

// Lays the given keys over the current state, reads the result back as a UiState and checks it.
// The app is changed only after every check has passed, so a rejected call leaves the old state
// whole.
Outcome set_state(App& app, const json& params) {
  json merged = app.ui.to_value();
  if (params.is_object()) {
    // The merge goes one level deep: a given key replaces its old value completely, nested objects
    // included, while keys not given keep their current values.
    for (auto it = params.begin(); it != params.end(); ++it) merged[it.key()] = it.value();
  }
  auto read = UiState::deserialize(merged);
  if (!read) return fail(fmt::format("bad ui state: {}", read.error()));
  if (auto bad = check_workspaces(*read)) return fail(*bad);
  if (auto bad = settable_fault(*read)) return fail(fmt::format("bad ui state: {}", *bad));
  // Must run before the move below, while `app` still holds the old state and `read` still holds
  // the new one.
  docking::note_ui_state_change(app, *read);
  app.ui = std::move(*read);
  // The frame copies the App's scale into the state: the one set wins.
  app.ui_scale = app.ui.ui_scale;
  return json{{"ui", app.ui.to_value()}};
}

// Clears a fixed set of window flags along with the plugin windows and `darodeduzi`. Flags not
// named here, such as the MIDI editor's, keep their values.
void hide_floating(UiState& ui) {
  ui.show_transport = false;
  ui.show_memory_locations = false;
  ui.show_big_counter = false;
  ui.show_undo_history = false;
  ui.show_session_info = false;
  ui.show_audio_health = false;
  ui.show_automation = false;
  ui.plugin_windows.clear();
  ui.darodeduzi.reset();
}

}  // namespace

// A boolean `value` sets the flag, which makes repeated calls harmless. Anything else flips it,
// including a `value` of another type: 1 or "true" is not read as true. The reply holds the flag
// after the change.
json toggle_flag(const json& params, bool& flag) {
  if (params.is_object()) {
    auto it = params.find("value");
    if (it != params.end() && it->is_boolean()) {
      flag = it->get<bool>();
      return json{{"value", flag}};
    }
  }
  flag = !flag;
  return json{{"value", flag}};
}

// Tries the flag table first and then the single ids. nullopt means that the id isn't a command
// handled here, which differs from an error returned by a command that was recognised but failed.
UiCommandOutcome handle_ui_command(App& app, std::string_view id, const json& params) {
  for (const FlagRow& row : kFlagRows) {
    if (row.id != id) continue;
    // The old report is dropped on hiding as well as on showing, because this runs before the flag
    // changes.
    if (id == "window.audio_health") app.audio_health_report.reset();
    return toggle_flag(params, app.ui.*row.flag);
  }
  // These three flags live on App itself, not in UiState, so the table of UiState members can't
  // hold them.
  if (id == "window.renderer") return toggle_flag(params, app.show_renderer);
  if (id == "window.ui_customization") return toggle_flag(params, app.show_ui_customization);
  if (id == "window.config_auto_update") return toggle_flag(params, app.config_auto_update);
  if (id == "window.mix_separate") {
    json r = toggle_flag(params, app.ui.mix_separate);
    // Copies the new value, so separating the mix asks for its window to be raised and joining it
    // again cancels such a request.
    app.raise_mix_window = app.ui.mix_separate;
    return r;
  }
  if (id == "window.mix") {
    app.ui.window = MainWindow::Mix;
    app.raise_mix_window = app.ui.mix_separate;
    return json{{"window", "mix"}};
  }
  if (id == "window.edit") {
    app.ui.window = MainWindow::Edit;
    return json{{"window", "edit"}};
  }
  if (id == "window.toggle_mix_edit") {
    // With a separate mix window there is nothing to swap, so that window is raised and the reply
    // names the unchanged main window.
    if (app.ui.mix_separate) {
      app.raise_mix_window = true;
    } else {
      app.ui.window = app.ui.window == MainWindow::Mix ? MainWindow::Edit : MainWindow::Mix;
    }
    return json{{"window", kMainWindowNames[std::size_t(app.ui.window)]}};
  }
  if (id == "window.midi_front") {
    app.ui.show_midi_editor = true;
    return json{{"value", true}};
  }
  if (id == "window.midi_back") {
    app.ui.show_midi_editor = false;
    return json::object();
  }
  // The four ids share one effect: they show the workspace and never toggle it, so only
  // `window.workspace_close` hides it among these branches.
  if (id == "window.workspace" || id == "window.workspace_presets" || id == "window.workspace_sounds" ||
      id == "window.workspace_front") {
    app.ui.show_workspace = true;
    return json{{"value", true}};
  }
  if (id == "window.workspace_close") {
    app.ui.show_workspace = false;
    return json{{"value", false}};
  }
  if (id == "window.close" || id == "window.hide_floating") {
    hide_floating(app.ui);
    return json::object();
  }
  if (id == "window.arrange_tile" || id == "window.arrange_tile_h" || id == "window.arrange_tile_v" ||
      id == "window.arrange_cascade") {
    // A value here is the reason why nothing was arranged. It goes to the status text only: the
    // areas are still marked for reset and the command still answers with an empty object.
    if (auto failed = docking::arrange_floating(app))
      app.set_status(fmt::format(fmt::runtime(docking::texts::kNotArranged), *failed));
    app.reset_window_areas = true;
    return json::object();
  }
  if (id == "window.config_new") return configuration(app, false);
  if (id == "window.config_update") return configuration(app, true);
  // The boolean tells the shared function whether this is the reset form.
  if (id == "ui.dock") return docking::run_dock_command(app, false, params);
  if (id == "ui.dock.reset") return docking::run_dock_command(app, true, params);
  if (id == "ui.theme") return theme_command(app, params);
  if (id == "ui.language") return language_command(app, params);
  if (id == "ui.set") return set_state(app, params);
  if (id == "ui.audio_device") return panels::audio_device_command(app, params);
  if (id == "view.mix_section") return mix_section(app, params);
  // plan_invoke turns this id and the next into dialogs, so a direct call gets an error naming the
  // command to use instead.
  if (id == "ui.bounce_dialog") {
    return fail("ui.bounce_dialog opens a dialog from the menu only; call file.bounce_mix with a path");
  }
  if (id == "ui.new_tracks_dialog") {
    return fail("ui.new_tracks_dialog opens a dialog from the menu only; call track.new with parameters");
  }
  return std::nullopt;
}

}  // namespace dravelin::ui::menus
