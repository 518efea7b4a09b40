// Track input and output routes, VCA assignment and whole-strip switches.

#include "cmd/track_route.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "model/json_forms.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kRoute = "track.route";
constexpr std::string_view kVca = "track.vca";
constexpr std::string_view kBypassInserts = "track.bypass_inserts";
constexpr std::string_view kMuteSends = "track.mute_sends";

// These texts are templates filled in through fmt::runtime, so the number of placeholders has to
// agree with the arguments at each use; a mismatch shows up when the message is built and not at
// compile time.
constexpr std::string_view kRequired = "`{}` required";
constexpr std::string_view kNotAVca = "`vca` must be a VCA Master track";
constexpr std::string_view kVcaSelf = "`{}` cannot be assigned to itself";
constexpr std::string_view kVcaLoop = "assigning `{}` to `{}` would make a VCA loop";
constexpr std::string_view kUnknownBus = "no bus with the identifier {}";
// Hardware names that begin with this (ASCII case ignored) stay hardware
// names when a bus would otherwise be made.
constexpr std::string_view kHardwareInputPrefix = "in ";

// Compared with text already in lower case, so entries in both lists must be written in lower case
// or they can never match.
constexpr std::string_view kNoneWords[] = {"", "none", "no input", "no output"};
constexpr std::string_view kMainWords[] = {"main", "master", "out 1-2"};

}  // namespace

// Turns typed text into a route and cannot fail: what is neither a none word, a main word nor a
// bus name is taken as a hardware name. The order matters, as a reserved word wins over a bus of
// the same name; "OUT 1-2" gives the main route even if a bus is called that.
model::Route parse_route(const model::Session& session, std::string_view text) {
  const std::string lower = ascii_lowercase(text);
  if (std::ranges::find(kNoneWords, lower) != std::end(kNoneWords)) return model::route::None{};
  if (std::ranges::find(kMainWords, lower) != std::end(kMainWords)) return model::route::Main{};
  // Ignores ASCII case, and the first bus with a matching name is taken.
  for (const model::Bus& b : session.busses)
    if (iequals_ascii(b.name, text)) return model::route::Bus{b.id};
  // Keeps the text as typed, not its lower-case form.
  return model::route::Hardware{std::string(text)};
}

json route_json(const model::Route& route) { return model::json::to_value(route); }

// Common body of input and output, which differ in the parameter read and the mixer field written.
// One route is worked out first and then given to every target, so all of them end up with the
// same route.
CommandResult set_route(Engine& engine, const json& params, RouteEnd end) {
  const std::string_view key = end == RouteEnd::Input ? "input" : "output";
  auto targets = engine::params::tracks_or_selection(engine, kRoute, params);
  if (!targets) return std::unexpected(targets.error());
  const std::optional<std::string_view> text = engine::params::string(params, key);
  // Required even when `bus` names the bus by identifier.
  if (!text) return std::unexpected(CommandError::bad_params(kRoute, fmt::format(fmt::runtime(kRequired), key)));
  const bool create_bus = engine::params::bool_or(params, "create_bus", true);

  // A bus named by its identifier is that bus, whatever its name reads as
  // (a bus may be called Main or none); the text then only labels it.
  std::optional<std::uint64_t> bus_id;
  // A null `bus` counts as absent, while any other value must name an existing bus. Falling back
  // to the text instead would route to something the caller did not ask for.
  if (const json* bus = detail::member(params, "bus"); bus != nullptr && !bus->is_null()) {
    bus_id = engine::params::as_id(*bus);
    const bool known =
        bus_id && std::ranges::any_of(engine.session().busses, [&](const model::Bus& b) { return b.id == *bus_id; });
    if (!known)
      return std::unexpected(CommandError::bad_params(kRoute, fmt::format(fmt::runtime(kUnknownBus), bus->dump())));
  }

  model::Session& s = engine.session_mut();
  model::Route route = bus_id ? model::Route(model::route::Bus{*bus_id}) : parse_route(s, *text);
  // Text that parse_route took for hardware becomes a bus by default. "Verb" or "Inbox" gives a
  // bus, while "In 3" begins with the hardware prefix and stays hardware. With `create_bus` false
  // every such name stays hardware.
  if (create_bus && std::holds_alternative<model::route::Hardware>(route) &&
      !ascii_lowercase(*text).starts_with(kHardwareInputPrefix)) {
    // The first target sets the format for all: an aux track passes on its own, any other kind
    // gives a stereo bus.
    model::ChannelFormat format = model::ChannelFormat::Stereo;
    if (const model::Track* first = s.track_by_id(targets->front());
        first != nullptr && first->kind == model::TrackKind::Aux)
      format = first->format;
    auto bus = s.ensure_bus(*text, format);
    if (!bus) return std::unexpected(CommandError::failed(bus.error()));
    route = model::route::Bus{*bus};
  }
  // A pointer to member lets one loop serve both ends.
  const auto field = end == RouteEnd::Input ? &model::Mixer::input : &model::Mixer::output;
  for (std::uint64_t id : *targets)
    if (const model::Track* t = s.track_by_id(id); t != nullptr && t->mixer.*field != route)
      s.track_by_id_mut(id)->mixer.*field = route;
  return json{{key, route_json(route)}};
}

CommandResult input(Engine& engine, const json& params) { return set_route(engine, params, RouteEnd::Input); }

CommandResult output(Engine& engine, const json& params) { return set_route(engine, params, RouteEnd::Output); }

// Assigns the targets to a VCA master, or frees them when `vca` is missing or null. The checks run
// over all targets before the first write, so a refused assignment changes no track.
CommandResult vca(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kVca, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<std::uint64_t> master;
  if (const json* v = detail::member(params, "vca"); v != nullptr && !v->is_null()) {
    auto id = engine::params::track_id(engine, kVca, params, "vca");
    if (!id) return std::unexpected(id.error());
    master = *id;
    if (master && engine.session().track_by_id(*master)->kind != model::TrackKind::Vca)
      return std::unexpected(CommandError::bad_params_str(kVca, kNotAVca));
  }
  if (master) {
    const model::Session& s = engine.session();
    const model::Track& m = *s.track_by_id(*master);
    // A single target equal to the master refuses the whole call, even if the others would be
    // fine.
    if (std::ranges::find(*targets, *master) != targets->end())
      return std::unexpected(CommandError::bad_params(kVca, fmt::format(fmt::runtime(kVcaSelf), m.name)));
    // The masters above the new master, walked at most once round the
    // session (a loop already stored ends the walk): none may be a target.
    std::optional<std::uint64_t> above = m.mixer.vca;
    // Follows the chain upward from the new master. If A is under B and B under C, putting C under
    // A walks from B to C, finds the target and refuses, as C would end up beneath itself. The
    // step limit is needed because a stored loop that contains no target would otherwise be
    // followed without end.
    for (std::size_t steps = 0; above && steps < s.tracks.size(); ++steps) {
      if (std::ranges::find(*targets, *above) != targets->end()) {
        const model::Track* t = s.track_by_id(*above);
        return std::unexpected(
            CommandError::bad_params(kVca, fmt::format(fmt::runtime(kVcaLoop), t ? t->name : std::string(), m.name)));
      }
      // An id that names no track ends the chain.
      const model::Track* next = s.track_by_id(*above);
      above = next ? next->mixer.vca : std::nullopt;
    }
  }

  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets)
    if (const model::Track* t = s.track_by_id(id); t != nullptr && t->mixer.vca != master)
      s.track_by_id_mut(id)->mixer.vca = master;
  // Null in the result tells the caller that the assignment was cleared.
  return json{{"vca", master ? json(*master) : json(nullptr)}};
}

// Sets one bypass state on all inserts of all targets. Without a boolean `bypass` it toggles, and
// the state is decided for the targets as a group so that they do not drift apart.
CommandResult bypass_inserts(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kBypassInserts, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  bool bypass = false;
  if (const json* v = detail::member(params, "bypass"); v != nullptr && v->is_boolean()) {
    bypass = v->get<bool>();
  } else {
    // One insert still running anywhere means bypass everything. With three inserts of which one
    // is bypassed, the first call bypasses all three and the next finds none running and turns
    // them all on again.
    bypass = std::ranges::any_of(*targets, [&](std::uint64_t id) {
      const model::Track* t = s.track_by_id(id);
      return t != nullptr && std::ranges::any_of(t->mixer.inserts, [](const std::optional<model::Insert>& slot) {
               return slot && !slot->bypass;
             });
    });
  }
  for (std::uint64_t id : *targets) {
    const model::Track* t = s.track_by_id(id);
    // Tracks that already have the wanted state, or have no inserts, are left before the mutable
    // lookup. Empty slots count as needing no change.
    if (t == nullptr ||
        std::ranges::none_of(t->mixer.inserts, [&](const auto& slot) { return slot && slot->bypass != bypass; }))
      continue;
    for (auto& slot : s.track_by_id_mut(id)->mixer.inserts)
      if (slot) slot->bypass = bypass;
  }
  return json{{"bypass", bypass}};
}

// Unlike bypass_inserts this does not toggle: leaving out `mute` means mute, and unmuting takes an
// explicit false.
CommandResult mute_sends(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kMuteSends, params);
  if (!targets) return std::unexpected(targets.error());
  const bool mute = engine::params::bool_or(params, "mute", true);
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets) {
    const model::Track* t = s.track_by_id(id);
    // The same test as for inserts: a track is opened for writing when at least one filled send
    // slot differs from the wanted state.
    if (t == nullptr ||
        std::ranges::none_of(t->mixer.sends, [&](const auto& slot) { return slot && slot->mute != mute; }))
      continue;
    for (auto& slot : s.track_by_id_mut(id)->mixer.sends)
      if (slot) slot->mute = mute;
  }
  return json{{"mute", mute}};
}

}  // namespace dravelin::cmd::track
