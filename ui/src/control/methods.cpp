// The control methods: one table, run on the main thread once per frame.

#include "ui/control/methods.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "catalog/catalog.hpp"
#include "common/log.hpp"
#include "inspect/views.hpp"
#include "ui/lib/app.hpp"
#include "ui/dialogs/dialog.hpp"
#include "ui/lib/inspect.hpp"
#include "ui/menus/bar.hpp"
#include "ui/menus/tables.hpp"
#include "ui/menus/tree.hpp"
#include "ui/panels/audio_settings.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::control {

namespace {

using nlohmann::json;

// finish_screenshots finds the capture for a waiting request by comparing this id with the event's
// user_id, so two waiting requests must not share one.
std::atomic<std::uint64_t> next_screenshot_id{1};

// Returns a reference to one static object, so handle_request can pass it on where the caller gave
// no parameters without a temporary to keep alive.
const json& empty_object() {
  static const json empty = json::object();
  return empty;
}

// Gives null both when params is not an object and when the key is missing. A key holding a JSON
// null still gives a pointer, so callers check the type too. The pointer refers into params and
// lasts no longer than it.
const json* member(const json& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

// A value of the wrong type counts as missing: the number 5 gives an empty string, not "5".
std::string string_or_empty(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

json from_outcome(std::expected<json, std::string> outcome) {
  if (!outcome) return error_reply(std::move(outcome.error()));
  return ok_reply(std::move(*outcome));
}

// Changes only the bytes A to Z, so the bytes of other UTF-8 characters pass through untouched and
// the locale plays no part. 'M' is 77, and 77 - 65 + 97 = 109 is 'm'.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The engine lists its own commands first; the UI's rows are then filtered here and added to the
// same array.
json engine_commands(App& app, const json& params) {
  engine::CommandResult listed = app.engine.execute("engine.commands", params);
  if (!listed) return error_reply(listed.error().display());
  // Rows can only be added to an array, so a result of another shape goes back as it came.
  if (!listed->is_array()) return ok_reply(std::move(*listed));
  const json* filter_value = member(params, "filter");
  const std::string filter =
      filter_value && filter_value->is_string() ? ascii_lower(filter_value->get<std::string>()) : "";
  for (const UiCommandRow& row : ui_command_catalogue()) {
    // A row is skipped only if the filter occurs in neither its id nor its label. Both sides are
    // lowered first, so the filter "AUDIO" would match the id "ui.audio_device".
    if (!filter.empty() && ascii_lower(row.id).find(filter) == std::string::npos &&
        ascii_lower(row.label).find(filter) == std::string::npos)
      continue;
    const std::optional<std::string_view> shortcut = row.shortcut_text();
    listed->push_back({{"enabled", true},
                       {"id", row.id},
                       {"label", row.label},
                       {"menu", row.menu},
                       {"params", "{}"},
                       {"shortcut", shortcut ? json(*shortcut) : json(nullptr)}});
  }
  return ok_reply(std::move(*listed));
}

// A null command marks a line that the lookup in menu_invoke cannot resolve either, because both
// use the same entries.
json menu_list() {
  const std::vector<menus::EntryPair> entries = menus::ui_menu_entries();
  json rows = json::array();
  for (const std::string_view line : catalog::menu_lines()) {
    const std::optional<std::string> command = catalog::command_for_menu_item(line, entries);
    rows.push_back({{"command", command ? json(*command) : json(nullptr)}, {"path", line}});
  }
  return rows;
}

// What choosing a menu entry does, while the program has no dialogs: the
// entries that would open one run their command at once.
json menu_invoke(App& app, const json& params) {
  const std::string path = string_or_empty(member(params, "path"));
  std::string command;
  // A string "id" wins over "path" and skips the lookup. The path, perhaps empty, is still passed
  // on to invoke_entry.
  if (const json* id = member(params, "id"); id && id->is_string()) {
    command = id->get<std::string>();
  } else {
    const std::vector<menus::EntryPair> entries = menus::ui_menu_entries();
    std::optional<std::string> found = catalog::command_for_menu_item(path, entries);
    if (!found) {
      // An entry of the menus that nothing implements yet, or no entry at all.
      const auto lines = catalog::menu_lines();
      // Both lists are searched so that the error can tell a known entry without a command from a
      // misspelt path.
      const bool listed =
          std::find(lines.begin(), lines.end(), path) != lines.end() ||
          std::any_of(entries.begin(), entries.end(), [&](const menus::EntryPair& e) { return e.line == path; });
      if (!listed) return error_reply(fmt::format("there is no menu item `{}` (ui.menu.list lists them)", path));
      return error_reply(fmt::format("menu item `{}` is not implemented yet", path));
    }
    command = std::move(*found);
  }
  if (auto ran = menus::invoke_entry(app, command, path); !ran) return error_reply(std::move(ran.error()));
  // Read after the entry has run, so the reply tells which dialog is open now, or null for none.
  const auto open = dialogs::kind_name(app.dialog);
  return ok_reply({{"dialog", open ? json(*open) : json(nullptr)}, {"invoked", command}});
}

bool is_input_method(std::string_view m) {
  return m == "ui.move" || m == "ui.click" || m == "ui.drag" || m == "ui.scroll" || m == "ui.zoom" || m == "ui.key" ||
         m == "ui.text";
}

}  // namespace

json ok_reply(json result) { return json{{"ok", true}, {"result", std::move(result)}}; }
json error_reply(std::string message) { return json{{"error", std::move(message)}, {"ok", false}}; }

// A returned reply is for the caller to send. An empty return means that the request was moved
// into one of the App's pending lists and is answered later, so the caller must not expect to
// answer through it.
std::optional<json> handle_request(App& app, uitk::Context& ctx, ControlRequest& request,
                                   std::uint32_t screenshot_frame_limit) {
  // Both references point into the exchange behind the request, not into the request object.
  const std::string& method = request.method();
  const json& params = request.params();

  if (method == "engine.execute" || method == "command") {
    const json* given = member(params, "params");
    const std::string id = requested_command(method, params);
    // A command the program answers itself leaves no warnings of an earlier one.
    app.engine.clear_warnings();
    auto outcome = app.run_command(id, given ? *given : empty_object());
    // The device command has run by now, but its answer is held back while the output is opening
    // or, if the client asked for the list, while the listing is unfinished. drain_requests then
    // runs the command again without parameters and answers with that later result.
    if (outcome && id == "ui.audio_device") {
      const json* list_value = given ? member(*given, "list") : nullptr;
      // Only a JSON true counts; 1 or "true" leaves the list out.
      const bool list = list_value && *list_value == true;
      if (app.output_opening || (list && app.device_listing_pending())) {
        app.pending_device_replies.push_back({.reply = std::move(request), .list = list});
        return std::nullopt;
      }
    }
    // What the caller should hear besides the result: unknown parameter
    // keys, and the warnings logged while the command ran.
    json reply = from_outcome(std::move(outcome));
    // The key stands beside "result" or "error", on failures as well as successes, and is absent
    // when there are no warnings.
    if (!app.engine.warnings().empty()) {
      json& list = reply["warnings"] = json::array();
      for (const engine::CommandWarning& w : app.engine.warnings()) list.push_back(w.text);
    }
    return reply;
  }
  if (method == "engine.commands") return engine_commands(app, params);
  if (method == "engine.parity") {
    const std::vector<menus::EntryPair> entries = menus::ui_menu_entries();
    return ok_reply(catalog::parity_json_with(entries));
  }
  if (method == "session.inspect" || method == "document.inspect") {
    const json* detail = member(params, "detail");
    // Only the exact string "full" turns the flag on; "Full", true or no detail at all leaves it
    // off.
    return ok_reply(
        inspect::session(app.engine, detail && detail->is_string() && detail->get_ref<const std::string&>() == "full"));
  }
  if (method == "ui.inspect") {
    json snapshot = ui::inspect(app, ctx);
    // The reply's objects list their keys by name, like every control reply.
    snapshot["edit_layout"] = json::parse(ui::edit_window::layout_snapshot(app.edit_layout).dump());
    // Frames drawn since the start: a program at rest draws none.
    snapshot["frames"] = ctx.cumulative_frame_nr();
    // Rectangles are given as two corners, not as a size: a strip from (10, 20) to (90, 300)
    // becomes [10, 20, 90, 300].
    json strips = json::array();
    for (const MixStripPlace& place : app.mix_layout)
      strips.push_back({{"track", place.track},
                        {"rect", {place.rect.min.x, place.rect.min.y, place.rect.max.x, place.rect.max.y}},
                        {"separate", place.separate}});
    snapshot["mix_layout"] = json{{"strips", std::move(strips)}};
    // With "widgets": true, the labelled widgets and the text fields of the
    // last frame, where a client aims its clicks: label, rectangle, whether
    // it is selected, and a field's text.
    if (const json* widgets = member(params, "widgets"); widgets && *widgets == true) {
      json list = json::array();
      for (const uitk::AccessNode& node : ctx.last_accessibility()) {
        const bool field = node.info.type == uitk::WidgetType::TextEdit;
        // Text fields are kept even without a label, as a client could not find them otherwise.
        if (node.info.label.empty() && !field) continue;
        json w{{"label", node.info.label},
               {"rect", {node.rect.min.x, node.rect.min.y, node.rect.max.x, node.rect.max.y}}};
        // An absent key means that the widget reports no selected state, which is not the same as
        // false.
        if (node.info.selected) w["selected"] = *node.info.selected;
        if (field) w["text"] = node.info.text_value;
        list.push_back(std::move(w));
      }
      snapshot["widgets"] = std::move(list);
    }
    // Synthetic input not yet handed to a frame (one event a frame): a client
    // waits for 0 to know its gesture has reached the window.
    snapshot["input_queued"] = app.synthetic_input.size();
    return ok_reply(std::move(snapshot));
  }
  if (method == "ui.menu.list") return ok_reply(menu_list());
  if (method == "ui.menu.invoke") return menu_invoke(app, params);
  // Here the request's params are the command's own parameters, with no nested "params" as in
  // engine.execute.
  if (method == "ui.set") return from_outcome(app.run_command("ui.set", params));
  if (is_input_method(method)) {
    // Success means only that the input was queued; its effect on the window comes with later
    // frames.
    if (std::optional<std::string> refused = queue_input(app, method, params)) return error_reply(std::move(*refused));
    return ok_reply(json::object());
  }
  if (method == "ui.screenshot") {
    PendingScreenshot shot;
    if (const json* path = member(params, "path"); path && path->is_string()) shot.path = path->get<std::string>();
    shot.request_id = next_screenshot_id.fetch_add(1);
    shot.frame_limit = screenshot_frame_limit;
    shot.reply = std::move(request);
    app.pending_screenshots.push_back(std::move(shot));
    // The wait is counted in frames, and a program at rest draws none, so one has to be asked for.
    ctx.request_repaint();
    return std::nullopt;
  }
  if (method == "app.quit") {
    // Only a flag is set, so the reply can still be sent before anything acts on it.
    app.quit_requested = true;
    return ok_reply(json::object());
  }
  return error_reply(fmt::format("unknown method `{}`", method));
}

// Answers the held device replies first, then takes at most limit new requests; what is left stays
// in the queue for a later call.
void drain_requests(App& app, uitk::Context& ctx, std::size_t limit) {
  if (!app.output_opening && !app.pending_device_replies.empty()) {
    // Replies that list the devices wait for the listing asked for with them;
    // they take the list it gave instead of asking for another.
    std::vector<PendingDeviceReply> waiting;
    // The list is emptied before the loop and rebuilt afterwards from the replies that still wait,
    // in their old order.
    for (PendingDeviceReply& pending : std::exchange(app.pending_device_replies, {})) {
      if (pending.list && app.device_listing_pending()) {
        waiting.push_back(std::move(pending));
        continue;
      }
      auto outcome = app.run_command("ui.audio_device", json::object());
      // The device list is added only to a successful result; if no devices are known yet, an
      // empty list stands in.
      if (outcome && pending.list)
        (*outcome)["systems"] =
            panels::systems_json(app.known_devices ? *app.known_devices : std::vector<playback::DeviceList>{});
      pending.reply.reply(from_outcome(std::move(outcome)));
    }
    app.pending_device_replies = std::move(waiting);
  }
  if (!app.control_requests) return;
  // The handlers may change the App freely; whatever happens, the receiver
  // and the screenshots already waiting are back in place afterwards.
  struct Restore {
    App& app;
    std::optional<RequestReceiver> receiver;
    std::vector<PendingScreenshot> waiting;
    // Runs however the function is left. Screenshots that were waiting go before those the
    // handlers added: 1 and 2 waiting with 3 new gives 1, 2, 3.
    ~Restore() {
      app.control_requests = std::move(receiver);
      for (PendingScreenshot& s : app.pending_screenshots) waiting.push_back(std::move(s));
      app.pending_screenshots = std::move(waiting);
    }
  } restore{app, std::move(app.control_requests), std::exchange(app.pending_screenshots, {})};
  // An optional that was moved from still holds a value, an emptied receiver, so it is cleared for
  // the handlers to see none.
  app.control_requests.reset();

  std::size_t handled = 0;
  // Each received request counts towards the limit, including one whose handler throws.
  while (handled < limit) {
    std::optional<ControlRequest> request = restore.receiver->try_receive();
    if (!request) break;
    ++handled;
    // Copied because the handler may move the request away, and the log lines below still need the
    // name.
    const std::string method = request->method();
    try {
      if (std::optional<json> reply = handle_request(app, ctx, *request)) request->reply(std::move(*reply));
    } catch (const std::exception& e) {
      log::log(log::Level::Error, kUiLogTarget, "control method `{}` failed: {}", method, e.what());
      // The client gets a fixed text and the details go to the log. If the handler had already
      // moved the request away, this reply returns false and does nothing.
      request->reply(error_reply(std::string(kInternalError)));
    } catch (...) {
      log::log(log::Level::Error, kUiLogTarget, "control method `{}` failed", method);
      request->reply(error_reply(std::string(kInternalError)));
    }
  }
  if (handled > 0) ctx.request_repaint();
}

}  // namespace dravelin::ui::control
