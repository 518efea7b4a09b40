// The I/O page: the session's busses and hardware output paths, and the
// track routes that follow their renames and deletions.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/arith.hpp"
#include "command_texts.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "model/json_forms.hpp"
#include "model/session.hpp"
#include "setup_internal.hpp"

namespace dravelin::cmd::setup {

using engine::CommandError;
using nlohmann::json;

namespace {

constexpr std::string_view kIo = "setup.io";
constexpr std::string_view kNameRequired = "`name` required";
constexpr std::string_view kNewNameRequired = "`new_name` required";
constexpr std::string_view kUnknownAction = "unknown action `{}`";
constexpr std::string_view kBusExists = "a bus named `{}` exists";
constexpr std::string_view kOutputExists = "an output named `{}` exists";
constexpr std::string_view kNoBus = "no bus `{}`";
constexpr std::string_view kNoOutput = "no output `{}`";
// Highest first channel of an output path.
constexpr std::int64_t kMaxFirstChannel = 1023;

CommandError bad(std::string message) { return CommandError::bad_params(kIo, std::move(message)); }
// The template arrives as an argument, so its format cannot be checked at compile time. It must
// ask for no more than the one value, or formatting throws.
CommandError bad_fmt(std::string_view templ, std::string_view arg) {
  return bad(fmt::format(fmt::runtime(templ), arg));
}

// The reply of every successful `io` call, so a caller sees the complete state after any action.
json io_lists(const model::Session& s) {
  json busses = json::array();
  for (const model::Bus& b : s.busses) busses.push_back(model::json::to_value(b));
  json outputs = json::array();
  for (const model::OutputPath& o : s.outputs) outputs.push_back(model::json::to_value(o));
  return json{{"busses", std::move(busses)}, {"outputs", std::move(outputs)}};
}

// A trimmed, non-empty text under the key.
std::optional<std::string> trimmed_name(const json& params, std::string_view key) {
  const std::optional<std::string_view> text = engine::params::string(params, key);
  if (!text) return std::nullopt;
  const std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Has no error path: a missing, non-numeric or non-finite value counts as 0, and the rest is held
// to the range, so -4 gives 0 and 5000 gives 1023.
std::uint16_t first_channel(const json& params) {
  const json* v = engine::params::member(params, "first_channel");
  std::int64_t n = 0;
  if (v == nullptr || !v->is_number()) {
    n = 0;
  } else if (v->is_number_unsigned()) {
    const std::uint64_t u = v->get<std::uint64_t>();
    // Held at the signed maximum first. A plain cast of a larger value would turn negative, and
    // the clamp would make it 0 instead of 1023.
    n = u > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    n = v->get<std::int64_t>();
  } else {
    const double d = v->get<double>();
    n = std::isfinite(d) ? round_i64(d) : 0;
  }
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(n, 0, kMaxFirstChannel));
}

template <class T>
T* find_named(std::vector<T>& list, std::string_view name) {
  const auto it = std::ranges::find_if(list, [&](const T& x) { return iequals_ascii(x.name, name); });
  return it == list.end() ? nullptr : &*it;
}

// Whether an output other than `self` has the name, ASCII case ignored.
bool output_taken(const std::vector<model::OutputPath>& outputs, const model::OutputPath* self, std::string_view name) {
  // `self` is recognised by its address, so it must point into this same list and not to a copy.
  return std::ranges::any_of(outputs,
                             [&](const model::OutputPath& o) { return &o != self && iequals_ascii(o.name, name); });
}

// Routes refer to a bus by id but to a hardware output by name, which is why the two kinds of
// rename below differ.
bool is_bus(const model::Route& r, std::uint64_t id) {
  const auto* b = std::get_if<model::route::Bus>(&r);
  return b != nullptr && b->id == id;
}

}  // namespace

// Listing is answered first, then the parameters shared by the actions are checked, then one
// branch does the work. A missing name is therefore reported before an unknown action is.
CommandResult io(Engine& engine, const json& params) {
  const json* action_value = engine::params::member(params, "action");
  // A missing or non-text action also means "list".
  if (action_value == nullptr || !action_value->is_string() || action_value->get_ref<const std::string&>() == "list")
    return io_lists(engine.session());
  const std::string& action = action_value->get_ref<const std::string&>();

  const std::optional<std::string> name = trimmed_name(params, "name");
  if (!name) return std::unexpected(bad(std::string(kNameRequired)));
  const std::optional<std::string> new_name = trimmed_name(params, "new_name");
  model::ChannelFormat format = model::ChannelFormat::Stereo;
  if (const std::optional<std::string_view> text = engine::params::string(params, "format")) {
    const std::optional<model::ChannelFormat> parsed = model::ChannelFormat::parse(*text);
    if (!parsed) return std::unexpected(bad_fmt(kUnknownFormat, *text));
    // Parsed for every action, so a bad format is refused even where the action makes no use of
    // it. Stereo applies when none is given.
    format = *parsed;
  }

  if (action == "rename_output" && new_name) {
    // Renaming an output to the name it has already changes nothing.
    const std::vector<model::OutputPath>& outputs = engine.session().outputs;
    const auto it =
        std::ranges::find_if(outputs, [&](const model::OutputPath& o) { return iequals_ascii(o.name, *name); });
    // The comparison with the new name is exact, so a change of case still goes on to the rename
    // below. Leaving here avoids asking for the writable session.
    if (it != outputs.end() && it->name == *new_name && !output_taken(outputs, &*it, *new_name))
      return io_lists(engine.session());
  }

  model::Session& s = engine.session_mut();
  if (action == "create_bus") {
    if (s.bus_by_name(*name) != nullptr) return std::unexpected(bad_fmt(kBusExists, *name));
    auto id = s.ensure_bus(*name, format);
    if (!id) return std::unexpected(CommandError::failed(id.error()));
  } else if (action == "rename_bus") {
    if (!new_name) return std::unexpected(bad(std::string(kNewNameRequired)));
    if (find_named(s.busses, *new_name) != nullptr) return std::unexpected(bad_fmt(kBusExists, *new_name));
    model::Bus* bus = find_named(s.busses, *name);
    if (bus == nullptr) return std::unexpected(bad_fmt(kNoBus, *name));
    // No track needs a change, because routes hold the id and not the name.
    bus->name = *new_name;
  } else if (action == "delete_bus") {
    const model::Bus* bus = s.bus_by_name(*name);
    if (bus == nullptr) return std::unexpected(bad_fmt(kNoBus, *name));
    // Copied out before the erase, which leaves `bus` dangling or pointing at a different bus.
    const std::uint64_t id = bus->id;
    std::erase_if(s.busses, [id](const model::Bus& b) { return b.id == id; });
    for (model::Cow<model::Track>& cow : s.tracks) {
      const model::Mixer& m = cow->mixer;
      // Looks through the read-only view first, so `mut()` is called only for tracks that really
      // use the bus.
      const bool uses = is_bus(m.input, id) || is_bus(m.output, id) ||
                        std::ranges::any_of(m.sends, [id](const std::optional<model::SendSlot>& send) {
                          return send && is_bus(send->target, id);
                        });
      if (!uses) continue;
      // Taken anew after `mut()`; the changes must go through this reference and not through `m`.
      model::Mixer& mixer = cow.mut().mixer;
      if (is_bus(mixer.input, id)) mixer.input = model::route::None{};
      if (is_bus(mixer.output, id)) mixer.output = model::route::None{};
      for (std::optional<model::SendSlot>& send : mixer.sends)
        if (send && is_bus(send->target, id)) send.reset();
    }
  } else if (action == "create_output") {
    if (find_named(s.outputs, *name) != nullptr) return std::unexpected(bad_fmt(kOutputExists, *name));
    s.outputs.push_back(model::OutputPath{*name, first_channel(params), format});
  } else if (action == "rename_output") {
    if (!new_name) return std::unexpected(bad(std::string(kNewNameRequired)));
    model::OutputPath* path = find_named(s.outputs, *name);
    if (path == nullptr) return std::unexpected(bad_fmt(kNoOutput, *name));
    // Routes find outputs by name, ASCII case ignored: two outputs of one
    // name would make them ambiguous. The output may change its own case.
    if (output_taken(s.outputs, path, *new_name)) return std::unexpected(bad_fmt(kOutputExists, *new_name));
    // Kept before the name is overwritten, because the routes below still carry the old one.
    const std::string old = path->name;
    path->name = *new_name;
    for (model::Cow<model::Track>& cow : s.tracks) {
      const auto* hw = std::get_if<model::route::Hardware>(&cow->mixer.output);
      // Skips tracks on another route and those already spelled exactly as wanted. Renaming "Main"
      // to "MAIN" still rewrites a route spelled "main", since the old name is matched without
      // regard to case.
      if (hw == nullptr || !iequals_ascii(hw->name, old) || hw->name == *new_name) continue;
      // `hw` points into the track as it was before `mut()` and must not be used after this.
      cow.mut().mixer.output = model::route::Hardware{*new_name};
    }
  } else if (action == "delete_output") {
    const auto removed =
        std::erase_if(s.outputs, [&](const model::OutputPath& o) { return iequals_ascii(o.name, *name); });
    // The erase reports how many entries matched; zero means there was no such output, and the
    // list is unchanged.
    if (removed == 0) return std::unexpected(bad_fmt(kNoOutput, *name));
  } else {
    return std::unexpected(bad_fmt(kUnknownAction, action));
  }
  return io_lists(s);
}

}  // namespace dravelin::cmd::setup
