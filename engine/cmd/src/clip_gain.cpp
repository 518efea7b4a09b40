/*
 * Sets, shifts and resets the gain of clips. Each command resolves its clip ids first and returns
 * any error from that, then changes the clips it can get for writing and skips the rest without a
 * word. The nudges go through `gain` with a fixed `delta_db`, so one clamp in `held_gain` bounds
 * set, shift and nudge alike. Only the bypass also touches the gain envelope.
 */
#include "cmd/clip_gain.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cmd/clip_basic.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::clip {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kGain = "clip.gain";
constexpr std::string_view kAmountRequired = "`db` or `delta_db` required";

// A finite level held within the clip-gain range, as stored.
float held_gain(double db) { return float(std::clamp<double>(db, kMinGainDb, kMaxGainDb)); }

// The number under the key, when it is one.
std::optional<double> number(const json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

CommandResult gain(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kGain, params);
  if (!ids) return std::unexpected(ids.error());
  const std::optional<double> set = number(params, "db");
  // `db` wins when both are given; `delta_db` is then not even read.
  const std::optional<double> delta = set ? std::nullopt : number(params, "delta_db");
  if (!set && !delta) return std::unexpected(CommandError::bad_params_str(kGain, kAmountRequired));

  model::Session& session = engine.session_mut();
  for (std::uint64_t id : *ids) {
    model::Clip* clip = find_clip_for_writing(session, id).second;
    if (clip == nullptr) continue;
    if (set) {
      clip->gain_db = held_gain(*set);
      continue;
    }
    const double sum = double(clip->gain_db) + *delta;
    // A sum that is not finite leaves the clip's level as it was.
    if (std::isfinite(sum)) clip->gain_db = held_gain(sum);
  }
  // Counts the ids asked for, including those skipped above.
  return json{{"clips", ids->size()}};
}

CommandResult nudge_gain(Engine& engine, const json& params, double step_db) {
  const std::string_view command = step_db > 0 ? "clip.gain_nudge_up" : "clip.gain_nudge_down";
  auto ids = engine::params::clip_ids(engine, command, params);
  if (!ids) return std::unexpected(ids.error());
  // The ids were resolved under the nudge's own command name, so errors there carry it. Passing on
  // just these two members keeps a stray `db` in the caller's params from overriding the step.
  return gain(engine, json{{"clips", *ids}, {"delta_db", step_db}});
}

CommandResult gain_nudge_up(Engine& engine, const json& params) { return nudge_gain(engine, params, 1.0); }
CommandResult gain_nudge_down(Engine& engine, const json& params) { return nudge_gain(engine, params, -1.0); }

CommandResult gain_bypass(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, "clip.gain_bypass", params);
  if (!ids) return std::unexpected(ids.error());
  model::Session& session = engine.session_mut();
  for (std::uint64_t id : *ids) {
    model::Clip* clip = find_clip_for_writing(session, id).second;
    if (clip == nullptr) continue;
    // The level and envelope are overwritten and not kept here, so a second call does not bring
    // them back.
    clip->gain_db = 0.0f;
    clip->gain_env.clear();
  }
  return json::object();
}

}  // namespace dravelin::clip
