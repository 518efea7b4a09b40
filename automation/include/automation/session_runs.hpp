#pragma once
// `run` and `script`: engine commands executed in order against an engine
// (empty, the demo session, or a session file), each result printed, then
// an optional bounce, save and inspection of the session.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/cli.hpp"
#include "automation/console.hpp"
#include "engine/command.hpp"
#include "engine/engine.hpp"
#include "file_access/file_access.hpp"

namespace dravelin::automation {

// "ID" or "ID=JSON": the identifier before the first "=", the JSON value
// after it as parameters (an empty object without "="). A value that does not
// parse is "{id}: bad JSON: {reason}"; it is never replaced by an empty object.
[[nodiscard]] std::expected<void, std::string> parse_cmd_spec(std::string_view spec, std::string& id,
                                                              nlohmann::json& params);

// A --start or --end value: {"seconds": x} when the text is a decimal
// floating-point number (or a word for infinity or not-a-number; non-finite
// numbers become null), else the text itself as a JSON string.
nlohmann::json time_arg(std::string_view text);

// "dravelin-cli: warning: missing media: {}" for each media file that did
// not load.
std::vector<std::string> missing_warnings(std::span<const std::string> missing);

// The failure of command `id`: "{id}: {error}", or the error's text alone
// where it names the command itself.
std::string command_failure(std::string_view id, const engine::CommandError& error);

// One script line split into identifier and parameter text: nothing for a
// line to skip (empty after trimming, or a comment beginning with "#").
struct ScriptLine {
  std::string id;
  std::string params;  // "{}" when the line holds the identifier alone
};
std::optional<ScriptLine> split_script_line(std::string_view line);

// The engine of a run with the roots that confine it: every command goes
// through `execute`, inside the roots' scope when there are roots.
class ConfinedEngine {
 public:
  ConfinedEngine(engine::Engine& engine, file_access::SharedRoots roots, Console console = Console())
      : engine_(engine), roots_(std::move(roots)), console_(console) {}
  // Runs the command within the roots; each of its warnings that the log did
  // not write already goes to the message stream ("dravelin-cli: warning: {}").
  [[nodiscard]] engine::CommandResult execute(std::string_view id, const nlohmann::json& params);
  engine::Engine& engine() noexcept { return engine_; }
  const file_access::SharedRoots& roots() const noexcept { return roots_; }

 private:
  engine::Engine& engine_;
  file_access::SharedRoots roots_;
  Console console_;
};

// Writes each warning of the engine's last command that the log did not
// write already, as "dravelin-cli: warning: {}".
void warn_unlogged(const engine::Engine& engine, const Console& console);

// An engine holding the session file, with a warning on the message stream
// for each media file that did not load; the error is the open's text.
[[nodiscard]] std::expected<engine::Engine, std::string> open_session_file(const std::string& path,
                                                                           const Console& console);

// Bounce, save and inspection after the commands of a run or script.
int finish(ConfinedEngine& engine, Args args, const Console& console);

}  // namespace dravelin::automation
