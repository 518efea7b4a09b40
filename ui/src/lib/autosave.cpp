// When the App hands the session to the autosave thread, forces a write,
// tells the thread to keep or discard its folder, and brings back the work of
// an earlier run. The App never writes autosave files itself.

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "ui/lib/app.hpp"

namespace dravelin::ui {

void App::request_autosave(const std::filesystem::path& folder) {
  autosave_generation = engine.generation();
  if (!autosave) autosave = autosave::start_autosave(folder, autosave_clock);
  autosave->send(
      autosave::request::Snapshot{.origin = engine.path, .session = engine.session_ptr(), .recording = recording});
}

bool App::autosave_now(const std::filesystem::path& folder) {
  request_autosave(folder);
  if (auto flushed = autosave::flush_autosave(*autosave); !flushed) {
    set_status(fmt::format("Autosave failed: {}", flushed.error()));
    return false;
  }
  return true;
}

bool App::emergency_autosave() { return autosave_folder && autosave_now(*autosave_folder); }

void App::shutdown() {
  bool keep = false;
  if (take_running()) {
    finish_recording();
    keep = engine.is_dirty();
  } else {
    // After a quit the unsaved-changes question was answered; the folder
    // still goes only when the answer was to discard the work (a scripted
    // quit asks nobody, so its work stays recoverable).
    keep = engine.is_dirty() && !(quit_requested && quit_discards);
  }
  if (keep) {
    store_plugin_states();
    if (autosave_folder) autosave_now(*autosave_folder);
  }
  if (autosave) {
    close_autosave(keep);
    (void)autosave::flush_autosave(*autosave);
  }
}

void App::recover_session(const autosave::AutosaveEntry& entry) {
  if (take_running()) {
    set_status(std::string(texts::kStopBeforeRecover));
    return;
  }
  shutdown();
  auto restored = autosave::restore_autosave(engine, entry);
  if (!restored) {
    set_status(fmt::format("Couldn't recover \u201c{}\u201d: {}", entry.name, restored.error().display()));
    return;
  }
  if (autosave_folder && autosave_now(*autosave_folder)) autosave::discard_folder(entry.path);
  if (!restored->empty()) {
    set_status(fmt::format("Recovered \u201c{}\u201d, but {} audio file(s) are missing. {}", entry.name,
                           restored->size(), texts::kSaveToKeep));
  } else {
    set_status(fmt::format("Recovered \u201c{}\u201d. {}", entry.name, texts::kSaveToKeep));
  }
}

void App::change_driven_autosave() {
  if (!autosave_folder || engine.generation() == autosave_generation) return;
  autosave_generation = engine.generation();
  if (engine.is_dirty()) {
    request_autosave(*autosave_folder);
  } else {
    close_autosave(false);
  }
}

void App::forced_autosave() {
  if (!autosave_folder) return;
  const auto t = now();
  if (!last_forced_autosave) last_forced_autosave = t;
  if (t - *last_forced_autosave >= std::chrono::seconds(120) && engine.is_dirty() && !take_running()) {
    last_forced_autosave = t;
    store_plugin_states();
    autosave_now(*autosave_folder);
  }
}

}  // namespace dravelin::ui
