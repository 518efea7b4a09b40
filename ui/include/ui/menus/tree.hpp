#pragma once
// The menus grown from the engine's reference menu list plus the user
// interface's own entries; which command an entry stands for, the
// parameters its label supplies, whether it is enabled and checked, and
// what choosing it does.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/menus/tables.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::ui::menus {

struct MenuNode {
  std::string label;  // the path's last level, as the reference list spells it
  std::string path;   // levels joined by " > "
  std::vector<MenuNode> children;
};

// The whole tree, built anew on every call: the reference lines in list
// order, then "Window > Reset Panel Layout", "Clip > New MIDI Clip" (moved to
// the front of the Clip menu) and the window table's paths.
std::vector<MenuNode> build_tree();

// Adds a path to a tree (levels found by exact label, first match; missing
// ones appended). A path already present adds nothing.
void insert_path(std::vector<MenuNode>& roots, std::string_view path);

// The command of an entry: the engine's menu-line lookup with the entry
// list as extra pairs, then the window table; nothing otherwise.
std::optional<std::string> command_for_path(std::string_view path, std::span<const EntryPair> entries);

// The shortcut shown for a command: its registry row's, else its UI
// catalogue row's.
std::optional<std::string_view> shortcut_for(std::string_view command);

// Keys of ruler and Mix window section labels; empty for other labels.
std::string_view ruler_key(std::string_view label) noexcept;
std::string_view section_key(std::string_view label) noexcept;

// The parameters an entry's own label supplies to its command.
nlohmann::json params_for_item(std::string_view path, std::string_view command);

// What the entry state reads besides the engine: the persisted UI state and
// the App's own flags.
struct ItemContext {
  const engine::Engine* engine = nullptr;
  bool main_is_mix = false;
  bool show_clip_list = false;
  bool show_tracks_list = false;
  bool narrow_mix = false;
  std::span<const std::string> mix_views;
  bool renderer = false;
  bool ui_customization = false;
  bool config_auto_update = false;
};

struct ItemState {
  bool enabled = false;
  bool checked = false;
  bool operator==(const ItemState&) const = default;
};

ItemState item_state(const ItemContext& ctx, std::string_view path, std::optional<std::string_view> command);

// "Undo {}"/"Can't Undo" and "Redo {}"/"Can't Redo" for the undo and redo
// entries; nothing for any other command.
std::optional<std::string> undo_redo_label(const engine::Engine& engine, std::optional<std::string_view> command);

// Commands that open their dialog (or file picker) before they run.
bool is_dialog_first(std::string_view command) noexcept;
// The dialog-first commands and every command with a file or folder
// parameter: they ask for their dialog before they run.
bool needs_dialog(std::string_view command);

// The hover text of an entry that needs values: its label, what it needs
// (the registry's parameter text) and its identifier.
inline constexpr std::string_view kNeedsValuesHover =
    "{} needs {}. No dialog asks for it here: run `{}` with values from `dravelin-cli`.";

// The hover text of an entry whose command needs values that no dialog of
// the program asks for, or a session it is not given (the entry is drawn
// disabled and choosing it runs nothing); nothing for any other entry.
std::optional<std::string> needs_values_text(const engine::Engine* engine, std::string_view command);

// What choosing an entry does, before the App carries it out.
struct InvokePlan {
  enum class Kind {
    ShowWindow,        // run `command` with {"value": true}
    DarodeduziWindow,  // set the processing window's processor (`processor`), run nothing
    TimeOperations,    // open the Time Operations window on the operation `choice`, run nothing
    TempoOperations,   // open the Tempo Operations window on the curve `choice`, run nothing
    DialogFirst,       // open the command's dialog; when none opens, confirm and run
    BounceDialog,      // open the dialog of `file.bounce_mix`
    NewTracksDialog,   // open the dialog of `track.new`
    Run,               // confirm unsaved changes, then run `command` with `params`
  };
  Kind kind = Kind::Run;
  std::string command;
  std::optional<std::string> processor;
  std::optional<std::string> choice;
};
InvokePlan plan_invoke(std::string_view command, std::string_view path);

}  // namespace dravelin::ui::menus
