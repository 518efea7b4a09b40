// Automation editing commands.

#include "cmd/mix_automation.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using engine::params::member;

// Reads the mixer setting that an automation parameter stands for, by visiting the alternative
// held in `param`. It never fails: a slot or index that holds nothing gives a fixed stand-by value
// instead. The write commands below use the result as a lane's value or fallback.
float mixer_param_value(const model::Track& track, const model::AutoParam& param) {
  namespace ap = model::auto_param;
  const model::Mixer& m = track.mixer;
  // Null covers both a slot past the end and an empty one. The pointer leads into the track
  // itself, so it is good only until the send slots change.
  const auto send = [&](std::uint8_t slot) -> const model::SendSlot* {
    return slot < m.sends.size() && m.sends[slot] ? &*m.sends[slot] : nullptr;
  };
  return std::visit(
      [&](const auto& p) -> float {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ap::Volume>) {
          return m.volume_db;
        } else if constexpr (std::is_same_v<P, ap::Pan>) {
          // A pan index past the end reads as centre.
          return p.index < m.pan.size() ? m.pan[p.index] : 0.0f;
        } else if constexpr (std::is_same_v<P, ap::Mute>) {
          return m.mute ? 1.0f : 0.0f;
        } else if constexpr (std::is_same_v<P, ap::SendLevel>) {
          const model::SendSlot* s = send(p.slot);
          // A missing send reads as -144 dB, because 0.0 would mean unity gain on a decibel scale.
          return s != nullptr ? s->level_db : -144.0f;
        } else if constexpr (std::is_same_v<P, ap::SendPan>) {
          const model::SendSlot* s = send(p.slot);
          return s != nullptr ? s->pan : 0.0f;
        } else if constexpr (std::is_same_v<P, ap::SendMute>) {
          const model::SendSlot* s = send(p.slot);
          return s != nullptr && s->mute ? 1.0f : 0.0f;
        } else {
          // Whatever is not named above is taken as a plug-in parameter, so a new alternative in
          // the variant needs its own branch before this one. An empty insert slot and a parameter
          // without a stored value both read as 0.
          if (p.slot >= m.inserts.size() || !m.inserts[p.slot]) return 0.0f;
          const auto& entries = m.inserts[p.slot]->params;
          const auto it = entries.find(p.param);
          return it != entries.end() ? it->second : 0.0f;
        }
      },
      param.value);
}

namespace automation {

namespace {

constexpr std::string_view kSetPoint = "automation.set_point";
constexpr std::string_view kWriteRange = "automation.write_range";
constexpr std::string_view kClear = "automation.clear";
constexpr std::string_view kThin = "automation.thin";
// Both write-current commands read their parameters under this id.
constexpr std::string_view kWriteCurrent = "automation.write_to_current";

// A JSON number finite as a double, else nothing.
std::optional<double> finite_number(const json& params, std::string_view key) {
  const json* v = member(params, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::expected<float, CommandError> required_value(const json& params, std::string_view id) {
  if (auto v = finite_number(params, "value")) return float(*v);
  return refuse(id, std::string(kValueRequired));
}

// The parameter `param` names when it is a text; none for an absent or
// non-text `param` (every lane). A text naming nothing is refused.
std::expected<std::optional<model::AutoParam>, CommandError> param_or_all(const json& params, std::string_view id) {
  const json* v = member(params, "param");
  if (v == nullptr || !v->is_string()) return std::optional<model::AutoParam>{};
  const std::string& text = v->get_ref<const std::string&>();
  std::optional<model::AutoParam> p = model::AutoParam::parse(text);
  // The text is taken from the error of the parse, so the caller sees exactly what it sent.
  if (!p) return refuse(id, fmt::format(fmt::runtime(kUnknownParam), text));
  return p;
}

float tolerance(const json& params) {
  const std::optional<double> v = finite_number(params, "tolerance");
  // A missing or non-numeric tolerance falls back to the default and is not refused, and a
  // negative one becomes 0.
  return v ? std::clamp(float(*v), 0.0f, kMaxTolerance) : kDefaultTolerance;
}

// Lists the parameters to write for one track. The result is a separate vector, so the caller can
// add lanes to the track while walking it.
std::vector<model::AutoParam> current_params(const model::Track& track, bool all) {
  namespace ap = model::auto_param;
  // The track's current view names the parameter, and a view that parses to nothing means volume.
  if (!all) return {model::AutoParam::parse(track.view).value_or(model::AutoParam(ap::Volume{}))};
  // Volume, the first pan and mute are included even without a lane. Lanes then add what is not
  // listed yet: a track with lanes for volume and one send level gives four entries, not five.
  std::vector<model::AutoParam> list = {ap::Volume{}, ap::Pan{0}, ap::Mute{}};
  for (const model::AutomationLane& lane : track.automation)
    if (std::ranges::find(list, lane.param) == list.end()) list.push_back(lane.param);
  return list;
}

// Writes the present mixer values into the range, shared by the two write-current commands. `all`
// decides between the viewed parameter and the whole list from current_params.
CommandResult write_current_values(Engine& engine, const json& params, bool all) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kWriteCurrent, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [targets, range] = *targets_and_range;
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : targets) {
    model::Track* t = s.track_by_id_mut(id);
    // An id without a track is passed over, and the command still succeeds for the others.
    if (t == nullptr) continue;
    for (const model::AutoParam& p : current_params(*t, all)) {
      const float value = mixer_param_value(*t, p);
      // The mixer value serves as both the written value and the fallback, so the two cannot
      // differ.
      t->lane_or_insert(p).write_range(range.start, range.end, value, value);
    }
  }
  return json::object();
}

}  // namespace

// Turns the "every lane" answer of param_or_all into volume, for commands that have to write to
// one definite lane. Errors pass through unchanged.
std::expected<model::AutoParam, CommandError> param_or_volume(const json& params, std::string_view command) {
  auto p = param_or_all(params, command);
  if (!p) return std::unexpected(p.error());
  return p->value_or(model::AutoParam(model::auto_param::Volume{}));
}

// Sums what each lane reports as removed. The read-only lookup comes first, so the mutable one is
// made only for a track that has lanes.
std::size_t thin_tracks(model::Session& session, std::span<const std::uint64_t> tracks, float tol) {
  std::size_t removed = 0;
  for (std::uint64_t id : tracks) {
    const model::Track* t = session.track_by_id(id);
    if (t == nullptr || t->automation.empty()) continue;
    for (model::AutomationLane& lane : session.track_by_id_mut(id)->automation) removed += lane.thin(tol);
  }
  return removed;
}

// All parameters are read and checked before the session is opened for writing, so a refusal adds
// no lane and moves no point.
CommandResult set_point(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kSetPoint, params);
  if (!targets) return std::unexpected(targets.error());
  auto param = param_or_volume(params, kSetPoint);
  if (!param) return std::unexpected(param.error());
  auto at = engine::params::position(engine, kSetPoint, params, "at");
  if (!at) return std::unexpected(at.error());
  // Without `at` the point goes to the start of the edit selection. A negative position, such as
  // -480, is moved to 0, and the reply carries the moved one.
  const std::int64_t pos = std::max<std::int64_t>(at->value_or(engine.session().edit.selection.start), 0);
  auto from = engine::params::position(engine, kSetPoint, params, "from");
  if (!from) return std::unexpected(from.error());
  // Kept as a double so that the reply returns the number as it was given, while the lane stores
  // it as a float.
  const std::optional<double> requested = finite_number(params, "value");
  if (!requested) return refuse(kSetPoint, std::string(kValueRequired));

  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets) {
    model::Track* t = s.track_by_id_mut(id);
    if (t == nullptr) continue;
    model::AutomationLane& lane = t->lane_or_insert(*param);
    // Clears the way between `from` and the new point, in either direction. Both ends are kept:
    // from 400 to 100 erases points at 101 to 399, and equal positions erase nothing.
    if (*from) {
      const std::int64_t lo = std::min(**from, pos);
      const std::int64_t hi = std::max(**from, pos);
      std::erase_if(lane.points, [&](const model::AutomationPoint& p) { return lo < p.at && p.at < hi; });
    }
    lane.set_point(pos, float(*requested));
  }
  return json{{"at", pos}, {"value", *requested}};
}

CommandResult write_range(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kWriteRange, params);
  if (!targets) return std::unexpected(targets.error());
  auto param = param_or_volume(params, kWriteRange);
  if (!param) return std::unexpected(param.error());
  auto range = engine::params::range(engine, kWriteRange, params);
  if (!range) return std::unexpected(range.error());
  auto value = required_value(params, kWriteRange);
  if (!value) return std::unexpected(value.error());

  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets) {
    model::Track* t = s.track_by_id_mut(id);
    if (t == nullptr) continue;
    // Read for each track, since the same parameter can stand at a different mixer value on each
    // one.
    const float fallback = mixer_param_value(*t, *param);
    t->lane_or_insert(*param).write_range(range->start, range->end, *value, fallback);
  }
  return json::object();
}

// Removes points and keeps the lanes themselves, even when they end up empty. The reply counts the
// points removed over all target tracks.
CommandResult clear(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kClear, params);
  if (!targets) return std::unexpected(targets.error());
  auto param = param_or_all(params, kClear);
  if (!param) return std::unexpected(param.error());
  auto range = engine::params::range(engine, kClear, params);
  if (!range) return std::unexpected(range.error());

  model::Session& s = engine.session_mut();
  std::size_t removed = 0;
  for (std::uint64_t id : *targets) {
    model::Track* t = s.track_by_id_mut(id);
    if (t == nullptr) continue;
    for (model::AutomationLane& lane : t->automation) {
      // An empty optional means no `param` text was given, so no lane is skipped.
      if (*param && !(lane.param == **param)) continue;
      // A range with no length, such as 0 to 0, means the whole lane and not nothing, so a caller
      // must not pass one to clear nothing.
      if (range->start < range->end) {
        removed += lane.remove_range(range->start, range->end);
      } else {
        removed += lane.points.size();
        lane.points.clear();
      }
    }
  }
  return json{{"removed", removed}};
}

CommandResult thin(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kThin, params);
  if (!targets) return std::unexpected(targets.error());
  const float tol = tolerance(params);
  return json{{"removed", thin_tracks(engine.session_mut(), *targets, tol)}};
}

// Takes every track of the session and ignores the selection. The ids are collected first because
// thin_tracks looks each track up again by id.
CommandResult thin_all(Engine& engine, const json& params) {
  const float tol = tolerance(params);
  std::vector<std::uint64_t> ids;
  for (const auto& t : engine.session().tracks) ids.push_back(t->id);
  return json{{"removed", thin_tracks(engine.session_mut(), ids, tol)}};
}

// Writes only the parameter each track is showing, so different tracks may get points in different
// lanes.
CommandResult write_to_current(Engine& engine, const json& params) {
  return write_current_values(engine, params, false);
}

CommandResult write_to_all(Engine& engine, const json& params) { return write_current_values(engine, params, true); }

}  // namespace automation
}  // namespace dravelin::cmd
