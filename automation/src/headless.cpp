/*
 * Answers control methods from an engine held in this process, so no desktop program has to run.
 * `call` enters the configured file roots, if there are any, and `dispatch` then picks the work by
 * method name and turns an engine error into plain text. `warnings_` is shared state: every
 * dispatch empties it first, so callers read it after one call and before the next.
 */
#include "automation/headless.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "catalog/catalog.hpp"
#include "inspect/views.hpp"

namespace dravelin::automation {

// Checked here, where the JSON type is complete.
static_assert(WarningBackend<Headless>);

namespace {

using nlohmann::json;

// The command identifier of an `engine.execute` request: `command`, else
// `id`; a `command` that is not text does not fall back to `id`.
const std::string* command_id(const json& params) {
  if (!params.is_object()) return nullptr;
  auto it = params.find("command");
  if (it == params.end()) it = params.find("id");
  if (it == params.end() || !it->is_string()) return nullptr;
  // Points into `params`, so it is good only while that value lives and stays unchanged.
  return it->get_ptr<const std::string*>();
}

}  // namespace

Headless::Headless(engine::Engine engine) : engine_(std::move(engine)) {}

Headless& Headless::with_automation_roots(file_access::SharedRoots roots) & {
  roots_ = std::move(roots);
  return *this;
}

// Returns the same object as an rvalue, so a temporary can be configured and moved from in one
// expression.
Headless&& Headless::with_automation_roots(file_access::SharedRoots roots) && {
  roots_ = std::move(roots);
  return std::move(*this);
}

std::string Headless::backend_line() const {
  return fmt::format("headless engine, session `{}`", engine_.session().name);
}

CallResult Headless::call(std::string_view method, json params) {
  if (!roots_) return dispatch(method, params);
  return file_access::with_roots(roots_, [&] { return dispatch(method, params); });
}

CallResult Headless::dispatch(std::string_view method, const json& params) {
  warnings_.clear();
  if (method == "command" || method == "engine.execute") {
    const std::string* id = command_id(params);
    if (!id) return std::unexpected(std::string("`command` required"));
    // `find` is meant for objects, which a non-null `id` has already proved `params` to be.
    const auto inner = params.find("params");
    auto result = engine_.execute(*id, inner == params.end() ? json::object() : *inner);
    // Nothing here carries out play, stop or locate; a queue left behind
    // would only grow.
    engine_.transport_requests.clear();
    // Copied before the error check, so a command that fails still reports its warnings.
    for (const engine::CommandWarning& w : engine_.warnings()) warnings_.push_back(w.text);
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
  }
  if (method == "engine.commands") {
    auto result = engine_.execute("engine.commands", params);
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
  }
  if (method == "engine.parity") return catalog::parity_json();
  if (method == "session.inspect" || method == "document.inspect") {
    // `contains` comes first because a const `[]` on a missing key is undefined; null or other
    // text means not full.
    const bool full = params.is_object() && params.contains("detail") && params["detail"] == "full";
    return inspect::session(engine_, full);
  }
  if (method.starts_with("ui."))
    return std::unexpected(fmt::format(
        "`{}` needs the desktop app: start `dravelin --control 0` and use `dravelin-cli mcp --connect PORT`", method));
  return std::unexpected(fmt::format("unknown method `{}`", method));
}

}  // namespace dravelin::automation
