// The App's construction, its raw-input hook and the user-action path.

#include "ui/lib/app.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "common/log.hpp"
#include "ui/menus/ui_commands.hpp"

namespace dravelin::ui {

namespace {

bool is_session_change(std::string_view id) {
  return id == "session.new" || id == "session.open" || id == "session.close" || id == "session.revert";
}

bool is_real_pointer_event(const uitk::Event& e) {
  using K = uitk::Event::Kind;
  return e.kind == K::PointerMoved || e.kind == K::PointerButton || e.kind == K::PointerGone;
}

void drop_real_pointer_events(uitk::RawInput& input) { std::erase_if(input.events, is_real_pointer_event); }

}  // namespace

App App::make(engine::Engine engine, std::unique_ptr<AudioOutput> player, FileDialogHooks dialogs) {
  App app{.engine = std::move(engine)};
  app.last_session_path = app.engine.path;
  app.player = std::move(player);
  app.file_dialogs = std::move(dialogs);
  app.ui_commands = menus::handle_ui_command;
  return app;
}

void App::inject_input(uitk::RawInput& input) {
  input_frame_time = input.time;
  if (!synthetic_input.empty()) {
    input_suppression = 5;
    drop_real_pointer_events(input);
    std::vector<uitk::Event> taken;
    taken.push_back(std::move(synthetic_input.front()));
    synthetic_input.pop_front();
    const bool press = taken.front().kind == uitk::Event::Kind::Key && taken.front().pressed;
    if (press && !synthetic_input.empty() && synthetic_input.front().kind == uitk::Event::Kind::Key &&
        !synthetic_input.front().pressed) {
      taken.push_back(std::move(synthetic_input.front()));
      synthetic_input.pop_front();
    }
    for (const uitk::Event& e : taken) {
      if (e.kind == uitk::Event::Kind::PointerMoved || e.kind == uitk::Event::Kind::PointerButton) {
        input.events.push_back(uitk::Event::pointer_moved(e.pos));
      }
    }
    // The frame holds the modifiers the synthetic event was sent with.
    input.modifiers = taken.front().modifiers;
    for (uitk::Event& e : taken) input.events.push_back(std::move(e));
    return;
  }
  if (input_suppression > 0) {
    --input_suppression;
    drop_real_pointer_events(input);
  }
}

std::expected<nlohmann::json, std::string> App::run_command(std::string_view id, const nlohmann::json& params) {
  if (is_session_change(id) && bounce_running()) {
    set_status(std::string(texts::kBounceRunning));
    return std::unexpected(std::string(texts::kBounceRunning));
  }
  if (ui_commands) {
    if (UiCommandOutcome handled = ui_commands(*this, id, params)) return std::move(*handled);
  }
  if (id.starts_with("session.save") || id.starts_with("file.bounce")) store_plugin_states();
  // Fill Window With Session fits the session to the canvas, whichever way
  // it was asked for (menu, shortcut, search or the control channel).
  if (id == "view.zoom_fit") {
    if (std::optional<nlohmann::json> sized = edit_window::fit_to_canvas_params(edit_layout, params))
      return run_command(id, *sized);
  }

  // Whether the work the autosave folder protects was unsaved before the
  // command, and whether the user chose to discard it for this command.
  const bool unsaved_before = engine.is_dirty();
  const bool discard = std::exchange(discard_confirmed, false);
  const engine::SessionPtr before = id == "mix.insert_state" || is_session_change(id) ? engine.session_ptr() : nullptr;

  engine::CommandResult result = engine.execute(id, params);
  if (!result) {
    std::string text = result.error().display();
    set_status(text);
    log::log(log::Level::Warn, kUiLogTarget, "{}: {}", id, text);
    return std::unexpected(std::move(text));
  }

  if (is_session_change(id)) {
    // Another session took the place of the one the folder protects: the
    // folder goes only when nothing in it was unsaved, or the user said so.
    close_autosave(unsaved_before && !discard);
    // A notice that names the session which has gone goes with it.
    if (ui.status.find("\u201c" + before->name + "\u201d") != std::string::npos) ui.status.clear();
  } else if (id.starts_with("session.save") && !engine.is_dirty()) {
    close_autosave(false);
    // The recovered work is kept now: the notice asking for it goes.
    if (ui.status.ends_with(texts::kSaveToKeep)) ui.status.clear();
  }

  if (id == "app.quit") {
    quit_requested = true;
    quit_discards = discard;
  } else if (id == "mix.insert_state") {
    load_stored_states(*before);
  } else if (id == "options.scrolling") {
    edit_layout.follow_hold = false;
  } else if (id == "track.clear_clip_indicators") {
    for (auto& [track, meter] : track_meters) meter.clip = false;
    output_meter.clip = false;
  }
  return std::move(*result);
}

void App::close_autosave(bool keep) {
  if (autosave) autosave->send(autosave::request::Release{.keep = keep});
}

}  // namespace dravelin::ui
