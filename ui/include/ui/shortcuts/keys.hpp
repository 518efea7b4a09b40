#pragma once
// What one key press does: the fixed table of transport, edit-mode, tool,
// nudge, zoom and track-height keys (stage A), the single keys of the
// commands keyboard focus (stage B), the bare zoom keys (stage C), and the
// shortcuts of the engine's registry and then of the UI command catalogue
// (stage D). Pure: the caller gathers the presses and the state and carries
// out the decision.
//
// Included only by the key handling and its tests (it holds JSON values).

#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shortcuts/shortcut_text.hpp"
#include "uitk/input.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct Session;
}

namespace dravelin::ui::shortcuts {

// One key press (releases and auto-repeats are left out by the caller).
// `mods.command` is the platform's command modifier ("Cmd"), `mods.ctrl` the
// Control key itself; on Linux the Control key sets both.
struct Press {
  uitk::Key key = uitk::Key::None;
  uitk::Modifiers mods;
};

// What the decision reads besides the press.
struct KeyState {
  const model::Session* session = nullptr;
  bool macos = false;
  bool mix_in_front = false;
  // F1, F2, F3, F4 held down in the window (all false until the dock area
  // has been drawn).
  std::array<bool, 4> held{};
  // The grid kind kept from the last F4 press ("grid", "relative_grid").
  std::optional<std::string> kept_grid;
};

struct Command {
  std::string id;
  nlohmann::json params = nlohmann::json::object();
  bool operator==(const Command&) const = default;
};

struct Decision {
  // Run in order through the user-action path.
  std::vector<Command> run;
  // The one command came from a registry shortcut: ask the dialog-first
  // rule (which may open a dialog instead) before running it.
  bool intercept = false;
  // Carry out the Edit window's zoom toggle.
  bool zoom_toggle = false;
  // F4 was pressed: keep this grid kind (nothing clears it).
  bool store_grid = false;
  std::optional<std::string> grid_to_store;

  bool nothing() const { return run.empty() && !zoom_toggle && !store_grid; }
};

Decision decide(const Press& press, const KeyState& state);

// The registry row and then the UI catalogue row whose shortcut the press
// matches (stage D), or nothing. `from_registry` tells which catalogue.
struct CatalogueMatch {
  std::string id;
  bool from_registry = false;
};
std::optional<CatalogueMatch> catalogue_match(const Press& press, bool macos);

// The press a shortcut text stands for on this platform: "Cmd" is the
// command modifier; off Apple systems the Control key sets both flags.
Press press_of(const Shortcut& shortcut, bool macos);

// The text shown beside `command` for its shortcut `text`: the platform's
// spelling when pressing that key (in the Edit window, commands focus) runs
// this very command; empty when the key runs another command or nothing here
// (another command's binding comes first, or the key is the other
// platform's only).
std::string shown_shortcut(std::string_view text, std::string_view command, bool macos);

// This frame's key presses in arrival order; releases and auto-repeats are
// left out, so holding a key runs its command once.
std::vector<Press> presses_of(const std::vector<uitk::Event>& events);

// What carrying out a decision needs from the App.
struct KeyActions {
  std::function<void(const std::string& id, const nlohmann::json& params)> run;
  // The dialog-first rule for a registry shortcut: true when it took the
  // command over (the caller then runs nothing).
  std::function<bool(const std::string& id)> intercept;
  std::function<void()> zoom_toggle;
};

// The kept grid kind lives in the context's temporary memory under this id.
inline constexpr std::string_view kKeptGridId = "edit_mode_key_grid_before_f4";

// One frame's key handling: nothing while a text field has the keyboard
// focus or a modal dialog is open; otherwise every press is decided and
// carried out in turn. `held` and `kept_grid` of the state are read from the
// context here.
void handle_keys(uitk::Context& ctx, KeyState state, bool text_field_focused, bool modal_open,
                 const KeyActions& actions);

}  // namespace dravelin::ui::shortcuts
