// Track state flags and the small track commands.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cmd/track.hpp"
#include "command_texts.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

// Sets simple per-track state: flags, the elastic algorithm, input monitoring, the selection and
// the click track. The flag commands share set_flag, which maps a Flag to a member of the track
// and writes one value to all targets. That value comes from the parameters or, without a usable
// one, from the current state of the targets. The other commands write straight to the session and
// report what they set.
constexpr std::string_view kElastic = "track.elastic";
constexpr std::string_view kScrollTo = "track.scroll_to";
constexpr std::string_view kNoAlgorithm = "none";
constexpr std::string_view kClickName = "Click";
constexpr std::string_view kClickComment = "click";

// The keys a flag command reads its value from: the first of these present
// decides, and `ticks` only when none of them is.
constexpr std::string_view kFlagKeys[] = {"inactive", "hidden", "value"};
constexpr std::string_view kTicksKey = "ticks";

// Returns a pointer to the member, so set_flag can read and write any flag with the same code.
bool model::Track::*flag_member(Flag flag) {
  switch (flag) {
    case Flag::Inactive: return &model::Track::inactive;
    case Flag::Hidden: return &model::Track::hidden;
    case Flag::Pinned: return &model::Track::pinned;
    case Flag::Frozen: return &model::Track::frozen;
    case Flag::TicksTimebase: return &model::Track::ticks_timebase;
  }
  return &model::Track::inactive;
}

// The value asked for, or nothing to toggle.
std::optional<bool> requested_flag(const json& params) {
  // The search stops at the first key present, whatever its type. With `hidden` set to 1 and
  // `value` to true, `hidden` decides, is no boolean, and the command toggles.
  const json* v = nullptr;
  for (std::string_view key : kFlagKeys)
    if ((v = detail::member(params, key)) != nullptr) break;
  if (v == nullptr) v = detail::member(params, kTicksKey);
  if (v != nullptr && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

}  // namespace

CommandResult set_flag(Engine& engine, const json& params, std::string_view command, Flag flag) {
  auto targets = engine::params::tracks_or_selection(engine, command, params);
  if (!targets) return std::unexpected(targets.error());
  const std::optional<bool> requested = requested_flag(params);
  bool model::Track::*const field = flag_member(flag);
  model::Session& s = engine.session_mut();
  bool value = true;
  if (requested) {
    value = *requested;
  } else {
    // Toggling sets the flag unless all targets have it: on, off gives on for both, and on, on
    // gives off. An id without a track counts as not set, so it makes the result true.
    value = !std::ranges::all_of(*targets, [&](std::uint64_t id) {
      const model::Track* t = s.track_by_id(id);
      return t != nullptr && t->*field;
    });
  }
  for (std::uint64_t id : *targets)
    if (model::Track* t = s.track_by_id_mut(id)) t->*field = value;
  return json{{"value", value}, {"tracks", *targets}};
}

CommandResult elastic(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kElastic, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<std::string> algorithm;
  // A missing `algorithm` and the text `none` both clear the setting, which the answer shows as
  // null. Other text is stored unchecked against a list here.
  if (auto text = engine::params::string(params, "algorithm"); text && *text != kNoAlgorithm)
    algorithm = std::string(*text);
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets)
    if (model::Track* t = s.track_by_id_mut(id)) t->elastic = algorithm;
  return json{{"algorithm", algorithm ? json(*algorithm) : json(nullptr)}};
}

CommandResult set_record_to_input_only(Engine& engine, const json&) {
  model::Session& s = engine.session_mut();
  std::uint64_t armed = 0;
  for (auto& t : s.tracks) {
    if (!t->mixer.record_arm) continue;
    // Counts all armed tracks, also those that monitor their input already. The write access below
    // is taken only for tracks that really change.
    ++armed;
    if (!t->mixer.input_monitor) t.mut().mixer.input_monitor = true;
  }
  return json{{"tracks", armed}};
}

CommandResult scroll_to(Engine& engine, const json& params) {
  auto id = engine::params::track_id(engine, kScrollTo, params, "track");
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(CommandError::bad_params_str(kScrollTo, kTrackRequired));
  // Replaces the whole selection with this one track.
  engine.session_mut().edit.selected_tracks = {**id};
  return json{{"track", **id}};
}

CommandResult clear_clip_indicators(Engine&, const json&) { return json{{"cleared", true}}; }

CommandResult create_click(Engine& engine, const json&) {
  model::Session& s = engine.session_mut();
  auto id = s.add_track(model::TrackKind::Aux, model::ChannelFormat::Mono, std::string(kClickName));
  // Returning here leaves the click setting as it was; it is switched on only once the track
  // exists.
  if (!id) return std::unexpected(CommandError::failed(id.error()));
  s.track_by_id_mut(*id)->comments = std::string(kClickComment);
  s.edit.click = true;
  return json{{"track", *id}};
}

}  // namespace dravelin::cmd::track
