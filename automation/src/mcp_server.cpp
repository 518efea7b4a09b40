// The MCP server core: message rules, the method table, the tool table and
// the resources, the `batch` tool and the serving loop.

#include "automation/mcp_server.hpp"

#include <fmt/format.h>

#include <malloc.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include "common/text.hpp"
#include "engine/registry.hpp"
#include "json_text.hpp"

namespace dravelin::mcp {

using nlohmann::json;

namespace {

// Offered when the client names no version or one outside the list below.
constexpr std::string_view kDefaultProtocol = "2025-06-18";
constexpr std::string_view kKnownProtocols[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view kInstructions =
    "Dravelin is a digital audio workstation. "
    "Everything a user can do is a command: call `list_commands` to discover ids and their params, "
    "then `execute` (or `batch`). "
    "Positions are samples (integers), `{\"seconds\": x}`, or time strings like "
    "\"bars_beats:5|1|000\" / \"0:12.500\". "
    "Tracks are referenced by id or name. "
    "Verify your work with `inspect_session` (tracks, clips, mixer, automation, markers, selection). "
    "Programmatic calls never open dialogs. "
    "Tools marked APP_ONLY need the desktop app (`dravelin --control 0` + `dravelin-cli mcp --connect "
    "PORT`).";

constexpr std::string_view kSessionUri = "dravelin://session";
constexpr std::string_view kCommandsUri = "dravelin://commands";

// A member of an object, or nothing when the value is not an object or
// lacks the member.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The fallback stands in only for a missing member: one that is present but null or of the wrong
// type is returned as it is.
json member_or(const json& value, std::string_view key, json fallback) {
  const json* found = member(value, key);
  return found ? *found : std::move(fallback);
}

// Missing and non-text members both give an empty string, so callers handle the two alike.
std::string string_member(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

json schema(std::string_view type) { return json{{"type", type}}; }

json enum_schema(std::initializer_list<std::string_view> values) {
  json s = schema("string");
  s["enum"] = json::array();
  for (auto v : values) s["enum"].push_back(v);
  return s;
}

// Each name here needs its branch in `call_tool`, which otherwise answers with `unknown tool`. The
// schemas are sent to the client and not consulted by `call_tool`, so a new required argument also
// needs handling in code.
json make_tool_table() {
  const json any = json::object();
  const json number = schema("number");
  const json boolean = schema("boolean");
  const json string = schema("string");
  json tools = json::array();
  auto add = [&](std::string_view name, std::string_view description, json properties,
                 std::vector<std::string> required) {
    tools.push_back(tool_definition(name, description, std::move(properties), std::move(required)));
  };
  add("list_commands", "List Dravelin commands (id, label, menu path, shortcut, params doc, enabled).",
      {{"filter", {{"type", "string"}, {"description", "substring of id or label"}}}}, {});
  add("execute", "Run one command by id with JSON params. Returns the command's result.",
      {{"command", string}, {"params", schema("object")}}, {"command"});
  json call_item = schema("object");
  call_item["properties"] = {{"command", string}, {"params", schema("object")}};
  json calls = schema("array");
  calls["items"] = call_item;
  add("batch", "Run several commands in order; stops at the first error unless keep_going.",
      {{"calls", calls}, {"keep_going", boolean}}, {"calls"});
  add("inspect_session",
      "The whole session as JSON: tracks (clips, inserts, sends, automation), busses, markers, groups, "
      "selection, transport.",
      {{"detail", enum_schema({"summary", "full"})}}, {});
  add("new_session", "Start a new session (optionally the built-in demo).",
      {{"name", string}, {"sample_rate", schema("integer")}, {"template", enum_schema({"blank", "demo"})}}, {});
  add("open_session", "Open a .dravel session file (path: an absolute path).", {{"path", string}}, {"path"});
  add("save_session",
      "Save the session (path, an absolute path, required the first time; replace: true to save over another "
      "existing file).",
      {{"path", string}, {"replace", boolean}}, {});
  add("import_audio",
      "Import an audio file (WAV, AIFF, FLAC, MP3, OGG, AAC/M4A, ALAC, CAF; path: an absolute path) onto a new or "
      "existing track.",
      {{"path", string}, {"track", {{"type", {"string", "integer"}}}}, {"at", any}}, {"path"});
  add("bounce_mix", "Render the mix to an audio file (path: an absolute path). Returns peak dBFS and integrated LUFS.",
      {{"path", string},
       {"format", enum_schema({"wav", "aiff", "flac"})},
       {"bit_depth", string},
       {"start", any},
       {"end", any},
       {"normalize", boolean}},
      {"path"});
  add("parity", "Feature-parity report against the incumbent's menu catalog.", json::object(), {});
  add("screenshot", "APP_ONLY. Screenshot the app window (PNG; path: an absolute path).", {{"path", string}}, {});
  add("ui_inspect", "APP_ONLY. UI state: front window, panels, layout rectangles of tracks, dialogs.", json::object(),
      {});
  add("ui_set", "APP_ONLY. Set UI state fields, e.g. {\"window\": \"Mix\"}.", {{"state", schema("object")}}, {"state"});
  add("menu_invoke", "APP_ONLY. Invoke a menu item like a click (may open its dialog), e.g. \"Track > New...\".",
      {{"path", string}}, {"path"});
  add("click", "APP_ONLY. Click at window coordinates (points).",
      {{"x", number}, {"y", number}, {"button", string}, {"count", schema("integer")}}, {"x", "y"});
  add("drag", "APP_ONLY. Drag with the primary button.",
      {{"x", number}, {"y", number}, {"to_x", number}, {"to_y", number}}, {"x", "y", "to_x", "to_y"});
  add("key", "APP_ONLY. Press a key with modifiers.",
      {{"key", string}, {"cmd", boolean}, {"shift", boolean}, {"alt", boolean}, {"ctrl", boolean}}, {"key"});
  return tools;
}

json make_resource_table() {
  return json::array({
      {{"uri", kSessionUri},
       {"name", "Session"},
       {"mimeType", "application/json"},
       {"description", "The open session as JSON"}},
      {{"uri", kCommandsUri}, {"name", "Commands"}, {"mimeType", "application/json"}, {"description", "All commands"}},
  });
}

// The empty list is static so that a reference can be returned even when the back end offers no
// warnings. Read the list right after the call it belongs to: `Headless`, for one, empties its own
// at the next dispatch.
const std::vector<std::string>& call_warnings(BackendRef backend) {
  static const std::vector<std::string> none;
  const std::vector<std::string>* list = backend.warnings ? backend.warnings(backend.self) : nullptr;
  return list ? *list : none;
}

// The tool result of a call through the back end, with the call's warnings.
json outcome(BackendRef backend, CallResult result) {
  return with_warnings(result ? tool_text_result(*result) : tool_error_result(result.error()), call_warnings(backend));
}

// The tool result of one engine command, written with its result's key orders.
json command_outcome(BackendRef backend, std::string_view command, json params) {
  // A statement of its own, so the command has run before `call_warnings` is read below.
  CallResult result = core::exec(backend, command, std::move(params));
  return with_warnings(
      result ? tool_text_result(*result, engine::result_key_orders(command)) : tool_error_result(result.error()),
      call_warnings(backend));
}

// Runs the entries in order and records one object for each that was tried. If the second of three
// fails, the answer holds two entries, or three with `keep_going`; either way it is marked as an
// error, since one failure sets `failed` for good. Nothing is rolled back here: entries that ran
// before the failure keep their effect.
json batch(BackendRef backend, const json& args) {
  const json* keep = member(args, "keep_going");
  // Only a JSON `true` counts; text or a number leaves the batch stopping at the first error.
  const bool keep_going = keep && keep->is_boolean() && keep->get<bool>();
  const json* calls = member(args, "calls");
  if (!calls || !calls->is_array()) return tool_error_result("`calls` must be an array");
  // Checked before the loop, so an oversized batch is refused whole and not run in part.
  if (calls->size() > kMaxBatchCalls) {
    return tool_error_result(
        fmt::format("`calls` holds {} entries; at most {} per batch", calls->size(), kMaxBatchCalls));
  }
  json done = json::array();
  std::vector<model::json::RecordKeys> orders;
  bool failed = false;
  for (const json& entry : *calls) {
    const json* command = member(entry, "command");
    std::string name;
    // A name that is only blanks trims to empty and is treated like a missing one.
    if (command && command->is_string()) name = std::string(trim(command->get_ref<const std::string&>()));
    bool ok = false;
    if (name.empty()) {
      done.push_back({{"command", ""}, {"ok", false}, {"error", "`command` required"}});
    } else {
      CallResult result = core::exec(backend, name, member_or(entry, "params", json::object()));
      if (result) {
        ok = true;
        done.push_back({{"command", name}, {"ok", true}, {"result", std::move(*result)}});
        const model::json::KeyOrders own = engine::result_key_orders(name);
        orders.insert(orders.end(), own.begin(), own.end());
      } else {
        done.push_back({{"command", name}, {"ok", false}, {"error", result.error()}});
      }
      // Taken inside this branch because an entry without a name made no call, and the list could
      // still be the previous command's.
      if (const std::vector<std::string>& warnings = call_warnings(backend); !warnings.empty())
        done.back()["warnings"] = warnings;
    }
    if (!ok) {
      failed = true;
      if (!keep_going) break;
    }
  }
  // The error result takes plain text, so the entries are written to compact JSON here; the
  // successes among them are still in it.
  return failed ? tool_error_result(json_text::dump(done, -1, orders)) : tool_text_result(done, orders);
}

// Maps a tool to a back-end method or an engine command. Failures come back as a tool result with
// `isError` set, not as an RPC error, so they reach the client as content it can read.
json call_tool(BackendRef backend, const std::string& name, json args) {
  auto call = [&](std::string_view method, json params) {
    return backend.call(backend.self, method, std::move(params));
  };
  // Hands the tool's whole arguments to the command as its params, so the property names in the
  // tool table must be those the command reads.
  auto exec = [&](std::string_view command) { return command_outcome(backend, command, args); };

  if (name == "list_commands") {
    return outcome(backend, call("engine.commands", {{"filter", member_or(args, "filter", nullptr)}}));
  }
  if (name == "execute") {
    const json* command = member(args, "command");
    if (!command || !command->is_string()) return tool_error_result("`command` required");
    return command_outcome(backend, command->get_ref<const std::string&>(), member_or(args, "params", json::object()));
  }
  if (name == "batch") return batch(backend, args);
  if (name == "inspect_session") {
    // An absent `detail` is sent as null, which `Headless` reads as not `full`.
    return outcome(backend, call("session.inspect", {{"detail", member_or(args, "detail", nullptr)}}));
  }
  if (name == "new_session") return exec("session.new");
  if (name == "open_session") return exec("session.open");
  if (name == "save_session") return exec("session.save");
  if (name == "import_audio") return exec("file.import_audio");
  if (name == "bounce_mix") return exec("file.bounce_mix");
  if (name == "parity") return outcome(backend, call("engine.parity", json::object()));
  if (name == "screenshot") {
    // Only a success with text in `png_base64` becomes an image. Anything else, such as the error
    // from a headless back end, falls through to the common text or error result.
    CallResult result = call("ui.screenshot", args);
    if (result) {
      const json* png = member(*result, "png_base64");
      if (png && png->is_string()) return tool_image_result(png->get<std::string>());
    }
    return outcome(backend, std::move(result));
  }
  if (name == "ui_inspect") return outcome(backend, call("ui.inspect", json::object()));
  // Unwraps `state`, so the back end gets the fields themselves: `{"state": {"window": "Mix"}}` is
  // sent as `{"window": "Mix"}`.
  if (name == "ui_set") return outcome(backend, call("ui.set", member_or(args, "state", json::object())));
  if (name == "menu_invoke") return outcome(backend, call("ui.menu.invoke", args));
  if (name == "click") return outcome(backend, call("ui.click", args));
  if (name == "drag") return outcome(backend, call("ui.drag", args));
  if (name == "key") return outcome(backend, call("ui.key", args));
  return tool_error_result(fmt::format("unknown tool `{}`", name));
}

// Settles the protocol version: a request for `2024-11-05` gets that back, while an unknown one
// gets the default, leaving it to the client to go on or not. `version` views the constants and
// never the request's text.
json initialize(BackendRef backend, const json& params) {
  std::string_view version = kDefaultProtocol;
  const json* asked = member(params, "protocolVersion");
  if (asked && asked->is_string()) {
    for (auto known : kKnownProtocols) {
      if (asked->get_ref<const std::string&>() == known) version = known;
    }
  }
  return {
      {"protocolVersion", version},
      {"capabilities", {{"tools", json::object()}, {"resources", json::object()}}},
      {"serverInfo", {{"name", "dravelin"}, {"version", "0.7.0"}}},
      {"instructions", fmt::format("{}\nBackend: {}.", kInstructions, backend.line(backend.self))},
  };
}

// A failure sent as the JSON-RPC `error` member; a failing tool is reported inside a normal
// `result` instead.
struct RpcError {
  int code;
  std::string message;
};

// Both resources are back-end calls made at read time, so nothing is cached here. A failed call
// shares its code with an unknown URI, and only the message tells them apart.
std::expected<json, RpcError> read_resource(BackendRef backend, const json& params) {
  const std::string uri = string_member(params, "uri");
  CallResult value;
  if (uri == kSessionUri) {
    value = backend.call(backend.self, "session.inspect", {{"detail", "full"}});
  } else if (uri == kCommandsUri) {
    value = backend.call(backend.self, "engine.commands", json::object());
  } else {
    return std::unexpected(RpcError{-32002, fmt::format("unknown resource {}", uri)});
  }
  if (!value) return std::unexpected(RpcError{-32002, value.error()});
  return json{{"contents", json::array({{{"uri", uri}, {"mimeType", "application/json"}, {"text", compact(*value)}}})}};
}

std::expected<json, RpcError> dispatch(BackendRef backend, const std::string& method, const json& params) {
  // Also reached when `method` is missing or not text, as `string_member` gives an empty string
  // for both.
  if (method.empty()) return std::unexpected(RpcError{-32600, "invalid request"});
  if (method == "ping") return json::object();
  if (method == "initialize") return initialize(backend, params);
  if (method == "tools/list") return json{{"tools", tool_table()}};
  if (method == "tools/call") {
    return call_tool(backend, string_member(params, "name"), member_or(params, "arguments", json::object()));
  }
  if (method == "resources/list") return json{{"resources", resource_table()}};
  if (method == "resources/read") return read_resource(backend, params);
  if (method == "resources/templates/list") return json{{"resourceTemplates", json::array()}};
  return std::unexpected(RpcError{-32601, fmt::format("method not found: {}", method)});
}

json error_response(json id, const RpcError& error) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", error.code}, {"message", error.message}}}};
}

// Means something only if `errno` was zeroed before the stream operation; otherwise an old error
// from elsewhere would be named as the cause.
std::string system_text(std::string_view fallback) {
  return errno != 0 ? std::string(std::strerror(errno)) : std::string(fallback);
}

}  // namespace

json tool_definition(std::string_view name, std::string_view description, json properties,
                     std::vector<std::string> required) {
  // A default-made `json` is null, but the schema's `properties` has to be an object.
  if (properties.is_null()) properties = json::object();
  return {{"name", name},
          {"description", description},
          {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", required}}}};
}

json tool_text_result(const json& value, model::json::KeyOrders orders) {
  return {{"content", json::array({{{"type", "text"}, {"text", json_text::dump(value, 2, orders)}}})},
          {"isError", false}};
}

json tool_error_result(std::string_view message) {
  return {{"content", json::array({{{"type", "text"}, {"text", message}}})}, {"isError", true}};
}

// Gives the warnings twice, as text blocks for a reader and as a `warnings` list for a program:
// `clip muted` adds a block `warning: clip muted`. `isError` stays as it was, so a warning never
// turns a success into a failure.
json with_warnings(json tool_result, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return tool_result;
  json& content = tool_result["content"];
  for (const std::string& w : warnings) content.push_back({{"type", "text"}, {"text", fmt::format("warning: {}", w)}});
  tool_result["warnings"] = warnings;
  return tool_result;
}

json tool_image_result(std::string png_base64) {
  return {{"content", json::array({{{"type", "image"}, {"data", std::move(png_base64)}, {"mimeType", "image/png"}}})},
          {"isError", false}};
}

const json& tool_table() {
  static const json table = make_tool_table();
  return table;
}

const json& resource_table() {
  static const json table = make_resource_table();
  return table;
}

// Acts on the whole process and not just the server, so `mcp` calls it before it builds the
// engine.
void reuse_freed_memory() noexcept {
  // Blocks up to 256 MiB come from the heap, and up to 512 MiB of freed
  // heap stays with the process.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

// Gives one line whatever the value holds, since line breaks inside strings are escaped. `serve`
// depends on this: a newline ends each message.
std::string compact(const json& value) { return json_text::dump(value, -1); }

namespace core {

// Builds the request in the form `Headless::dispatch` reads, with the command's own params nested
// under `params` beside `command`.
CallResult exec(BackendRef backend, std::string_view command, json params) {
  return backend.call(backend.self, "engine.execute", {{"command", command}, {"params", std::move(params)}});
}

// Returns nothing for a notification, which has no `id`, and does so before `dispatch`, so it has
// no effect on the back end either. An `id` of null counts as present and is answered. `{"id": 7,
// "method": "ping"}` gives a response with id 7 and an empty `result`.
std::optional<json> handle(BackendRef backend, const json& message) {
  if (!message.is_object() || message.empty()) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  const std::string method = string_member(message, "method");
  const json params = member_or(message, "params", json::object());
  auto result = dispatch(backend, method, params);
  if (!result) return error_response(*id, result.error());
  return json{{"jsonrpc", "2.0"}, {"id", *id}, {"result", std::move(*result)}};
}

// Responses keep the order of the requests, but notifications leave no gap, so clients match by
// `id` and not by position.
std::vector<json> handle_batch(BackendRef backend, const json& messages) {
  std::vector<json> responses;
  for (const json& message : messages) {
    if (auto response = handle(backend, message)) responses.push_back(std::move(*response));
  }
  return responses;
}

std::optional<std::string> handle_line(BackendRef backend, std::string_view line) {
  if (trim_ascii(line).empty()) return std::nullopt;
  json message;
  try {
    message = json::parse(line);
  } catch (const json::parse_error& e) {
    std::string_view text = e.what();
    // Drop the library's "[json.exception.parse_error.N] parse error " lead-in,
    // which the message already says.
    if (text.starts_with('[')) {
      if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    if (text.starts_with("parse error ")) text.remove_prefix(std::string_view("parse error ").size());
    return compact(error_response(nullptr, RpcError{-32700, fmt::format("parse error: {}", text)}));
  }
  if (message.is_array()) {
    auto responses = handle_batch(backend, message);
    // An array of notifications alone gets no line at all, not an empty array.
    if (responses.empty()) return std::nullopt;
    return compact(json(std::move(responses)));
  }
  auto response = handle(backend, message);
  if (!response) return std::nullopt;
  return compact(*response);
}

// Reads a line, answers it, then reads the next, so replies come in request order and one slow
// command holds up the rest. End of input is the normal way out; a read or write failure and bad
// UTF-8 end the loop with an error text.
std::expected<void, std::string> serve(BackendRef backend, std::istream& in, std::ostream& out) {
  std::string line;
  for (;;) {
    errno = 0;
    // A last line without a newline is still handled: at the end of input `getline` fails only
    // when it read nothing.
    if (!std::getline(in, line)) {
      if (in.bad()) return std::unexpected(system_text("cannot read the input"));
      return {};
    }
    // `getline` drops only the `\n`, so input with `\r\n` endings leaves the `\r`.
    if (line.ends_with('\r')) line.pop_back();
    // Ends the whole session and not just this message, before the bytes reach the parser.
    if (!is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    auto answer = handle_line(backend, line);
    if (!answer) continue;
    errno = 0;
    out << *answer << '\n';
    // The client may wait for this reply before sending more, so it cannot sit in a buffer.
    out.flush();
    if (!out) return std::unexpected(system_text("cannot write the output"));
  }
}

}  // namespace core

}  // namespace dravelin::mcp
