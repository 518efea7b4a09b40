#pragma once
// Commands: the error every handler and `Engine::execute` return, one row of
// the command registry, and the description of a row for listings.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.hpp"

namespace dravelin::engine {

class Engine;

// The error of a command. Front ends show `display()`; nothing else tells the
// kinds apart.
struct CommandError {
  enum class Kind : std::uint8_t { Unknown, Unavailable, BadParams, Failed, Io, Unsupported, Internal };

  Kind kind = Kind::Failed;
  std::string command;  // the command identifier, for the kinds that carry one
  std::string message;  // the reason or message

  // "unknown command `{}`"
  static CommandError unknown(std::string_view id);
  // "`{}` is not available: {}"
  static CommandError unavailable(std::string_view id, std::string_view reason);
  // "bad parameters for `{}`: {}"
  static CommandError bad_params(std::string_view id, std::string message);
  static CommandError bad_params_str(std::string_view id, std::string_view message);
  // The message alone: a handler's own refusal, and the storage routines' failures.
  static CommandError failed(std::string message);
  static CommandError io(std::string message);
  // "unsupported: {}"
  static CommandError unsupported(std::string message);
  // "internal error in `{}`: {}"
  static CommandError internal(std::string_view id, std::string message);

  // The text shown for the error.
  std::string display() const;

  bool operator==(const CommandError&) const = default;
};

using CommandResult = std::expected<nlohmann::json, CommandError>;

// Something the caller of a command should hear about that did not fail it:
// a parameter key the command does not know (skipped), or a warning logged
// while the command ran.
struct CommandWarning {
  std::string text;
  bool logged = false;  // the process's logger wrote it out already

  bool operator==(const CommandWarning&) const = default;
};

// "`{}` is not a parameter of `{}`; it was ignored"
std::string unknown_parameter_warning(std::string_view key, std::string_view command);

// The description of one command for listings and menus.
struct CommandInfo {
  std::string id;
  std::string label;
  std::vector<std::string> menu;
  std::optional<std::string> shortcut;
  std::string params;
  bool enabled = true;
  std::optional<std::string> disabled_reason;

  // As a value inside other JSON (keys sorted); absent texts are null.
  nlohmann::json to_json() const;
  // Written on its own: keys in declaration order.
  nlohmann::ordered_json to_ordered_json() const;

  bool operator==(const CommandInfo&) const = default;
};

// One row of the registry. Every text is a constant of the program.
struct CommandSpec {
  // A reason when the command makes no sense now, nothing when it may run.
  using Check = std::function<std::optional<std::string>(const Engine&)>;
  using Run = std::function<CommandResult(Engine&, const nlohmann::json&)>;

  std::optional<std::string_view> shortcut;  // as displayed ("Cmd+Shift+B")
  std::string_view id;
  std::string_view label;              // also the label of the undo step
  std::vector<std::string_view> menu;  // menu path, outermost first
  std::string_view params;             // parameter summary for people
  Check check;                         // empty: always available
  Run run;
  bool journaled = false;  // a successful run is appended to the journal
  bool undoable = false;   // a successful run that changed the session pushes an undo step
  bool view = false;       // no snapshot, undo or journal; only the zoom is protected
  // The records of the result that keep their own key order wherever the
  // result is written (the plug-in listings); empty: every object is sorted.
  model::json::KeyOrders result_keys;

  // The row's texts with the check run once against the engine (without the
  // parameter-key override of execution).
  CommandInfo info(const Engine& engine) const;

  // Whether the handler reads the parameter key: one the summary lists (with
  // `track` and `tracks`, `clip` and `clips` standing for each other, and
  // `length` for a summary with `start` or `end`), or one of the keys a
  // handler reads beyond its summary (registry.hpp). Every
  // key counts as declared for a row whose summary does not open with "{".
  bool declares(std::string_view key) const;
};

// The keys a parameter summary lists, in its order: the names at the top
// level of its leading braces (and of a second form after "or", as in
// "{tracks?} or {clip}"), alternatives ("path | paths", "at?|start/end",
// "value or step") each counted ("{}" lists none).
std::vector<std::string_view> summary_keys(std::string_view summary);

// One registry row from its texts, check, handler and flags (every command
// module builds its rows through this).
CommandSpec make_spec(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                      std::vector<std::string_view> menu, std::string_view params, CommandSpec::Check check,
                      CommandSpec::Run run, bool journaled, bool undoable);

}  // namespace dravelin::engine
