#pragma once
// Command dialogs: which commands open a dialog before they run and what it
// opens with, the command each confirmed dialog hands back, and the dialog
// frame that draws the open dialog and runs what it confirms.

// The whole JSON type: a body's outcome holds a command's parameters.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/dialogs/dialog.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::model {
struct Session;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::dialogs {

// A command with its JSON parameters, as a confirmed dialog hands it back.
using Pending = std::pair<std::string, nlohmann::json>;

// ---- opening

// "path", "dir" or nothing: the file or folder parameter the command takes.
std::optional<std::string_view> path_param(std::string_view command);

// `HOME`, else `USERPROFILE` (each when set and valid UTF-8, an empty value
// counting as set), else ".".
std::string home_folder();

// Opens the dialog the command needs (replacing the open one) and returns
// true; false when the command runs as it is. Always empties `after_save`.
bool open_for_command(std::optional<Dialog>& slot, std::optional<HeldCommand>& after_save, const engine::Engine& engine,
                      std::string_view command);
bool open_for_command(App& app, std::string_view command);

// For each source that one of the clips of the session uses: the source and
// how many clips in any playlist of any track play it, leaving out `except`.
// Sources nothing outside `except` plays are left out.
std::vector<std::pair<std::uint64_t, std::size_t>> source_uses(const model::Session& session,
                                                               const std::vector<std::uint64_t>& sources,
                                                               const std::vector<std::uint64_t>& except);
// The remove-media prompt's message, or nothing when none of the
// identifiers exists.
std::optional<std::string> remove_message(const model::Session& session, const std::vector<std::uint64_t>& clips,
                                          const std::vector<std::uint64_t>& sources);
// Opens the `clear_clips` prompt; false (nothing opened) when nothing exists.
bool open_remove_prompt(std::optional<Dialog>& slot, const engine::Engine& engine, std::vector<std::uint64_t> clips,
                        std::vector<std::uint64_t> sources);

// ---- confirming

// The command a confirmed dialog hands back, built from its fields alone:
// nothing for `bounce` (its body starts the bounce), for `save_changes`
// (its buttons decide) and for a Spot value with nothing to do.
std::optional<Pending> confirm(const Dialog& dialog, const engine::Engine& engine);
// Whether confirming the `path` dialog would save over another file.
bool replace_check(const Path& dialog, const engine::Engine& engine);
// The held command of an Unsaved Changes or Revert prompt.
Pending held_command(const HeldCommand& held);
// The `file.bounce_mix` parameters of the Bounce dialog: the path with the
// format's extension ("aif" for "aiff").
nlohmann::json bounce_params(const Bounce& dialog);
// The format a chosen file's extension selects ("wav", "aiff", "flac"), or
// nothing to keep the current one.
std::optional<std::string> format_of_extension(std::string_view path);

// ---- the frame

// What one frame of a body produced.
struct BodyOutcome {
  std::optional<Pending> pending;
  bool keep_open = true;
  std::optional<HeldCommand> save_then;  // "Save" in the Unsaved Changes prompt
  bool discard = false;                  // "Don't Save" or "Revert": the held command loses the changes
};

// Steps after the body: Escape or Cancel, the save-then chain, the
// unsaved-changes question and running the pending command.
void finish_frame(App& app, Dialog dialog, BodyOutcome outcome, bool cancelled);

// Once per frame: the DarodEduzi window, the bounce progress, the modal dialog.
void show(App& app, uitk::Context& ctx);
// One frame of the open dialog's body; `fresh` in the frame it opens, when
// its first text field takes the keyboard with its text selected.
void show_modal(uitk::Ui& ui, Dialog& dialog, bool enter, BodyOutcome& outcome, App& app, bool fresh = false);
// "Cancel" then the primary button; true on a click of it or `enter`.
bool confirm_row(uitk::Ui& ui, std::string_view primary, bool enter);
// A name field that keeps the keyboard focus with its text selected.
void name_field(uitk::Ui& ui, std::string& text);

// ---- DarodEduzi

// "DarodEduzi · {}" with the built-in processor's name, else the identifier
// with "_" as spaces.
std::string darodeduzi_title(std::string_view processor);
// One slider of the processing window.
struct DarodeduziParam {
  std::string key;
  std::string label;
  double min = 0, max = 1, default_value = 0;
};
// The sliders the processor shows, in order; `none_label` tells whether the
// window says "No parameters.".
std::vector<DarodeduziParam> darodeduzi_params(std::string_view processor, bool* none_label = nullptr);
// The processing window's values: per processor, per parameter key.
using DarodeduziValues = std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>>;
// `darodeduzi.process` for the processor: the shown processor's keys only,
// each its kept value or its default.
Pending darodeduzi_command(std::string_view processor, const DarodeduziValues& values);
void darodeduzi_body(std::string_view processor, App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::dialogs
