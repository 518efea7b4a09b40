// Clip-effect settings, their bypass, and clip content comparison.

#include "cmd/clip_effects.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "edit_more_internal.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::clip {

using engine::CommandError;
using nlohmann::json;

namespace {

constexpr std::string_view kSetId = "clip.effects_set";
constexpr std::string_view kBypassId = "clip.effects_bypass";
constexpr std::string_view kParamsNotObject = "`params` must be an object of numbers";

// Bypass is kept as a per-clip flag: present means bypassed, absent means active. `effects_bypass`
// tests, inserts and erases the flag, and all three have to build the same string.
std::string bypass_flag(std::uint64_t clip) { return fmt::format(fmt::runtime(edit::more::kClipFxBypass), clip); }

}  // namespace

// Lengths must be equal before anything else counts. A shared loop id then settles the match
// without a look at the content; clips without one can still match by content. Position, name,
// gain and fades are not compared.
bool same_content(const model::Clip& a, const model::Clip& b) {
  if (a.length != b.length) return false;
  if (a.loop_id && b.loop_id && *a.loop_id == *b.loop_id) return true;
  return std::visit(
      [](const auto& x, const auto& y) {
        using X = std::decay_t<decltype(x)>;
        using Y = std::decay_t<decltype(y)>;
        // `std::visit` instantiates this for each pair of content types, so mixed pairs have to be
        // answered before the branches below read members that belong to one type.
        if constexpr (!std::is_same_v<X, Y>) {
          return false;
        } else if constexpr (std::is_same_v<X, model::content::Midi>) {
          return x.sequence.notes == y.sequence.notes && x.sequence.ctrls == y.sequence.ctrls;
        } else {
          return x.source == y.source && x.offset == y.offset;
        }
      },
      a.content, b.content);
}

engine::CommandResult effects_set(engine::Engine& engine, const json& params) {
  auto clips = engine::params::clip_ids(engine, kSetId, params);
  if (!clips) return std::unexpected(clips.error());
  const json* settings = nullptr;
  if (params.is_object())
    if (auto it = params.find("params"); it != params.end() && it->is_object()) settings = &*it;
  if (settings == nullptr) return std::unexpected(CommandError::bad_params(kSetId, std::string(kParamsNotObject)));

  // Object members come in ascending name order.
  std::vector<std::pair<std::string, double>> numbers;
  // Members that are not finite numbers are dropped without an error: {"a": 1, "b": "x"} stores
  // `a` and reports `params` as 1.
  for (const auto& [name, value] : settings->items()) {
    if (!value.is_number()) continue;
    const double v = value.get<double>();
    if (std::isfinite(v)) numbers.emplace_back(name, v);
  }

  model::Session& s = engine.session_mut();
  for (std::uint64_t c : *clips) {
    const std::string prefix = fmt::format(fmt::runtime(edit::more::kClipFxPrefix), c);
    // Only the names given are written; other settings already stored for the clip stay.
    for (const auto& [name, v] : numbers) s.edit.values.insert_or_assign(prefix + name, v);
  }
  return json{{"clips", clips->size()}, {"params", numbers.size()}};
}

engine::CommandResult effects_bypass(engine::Engine& engine, const json& params) {
  auto clips = engine::params::clip_ids(engine, kBypassId, params);
  if (!clips) return std::unexpected(clips.error());
  // Without this check an empty selection would leave `value` false below and report success.
  if (clips->empty()) return std::unexpected(CommandError::bad_params(kBypassId, std::string(edit::more::kSelectClip)));

  model::Session& s = engine.session_mut();
  bool value = false;
  if (params.is_object() && params.contains("value") && params["value"].is_boolean()) {
    value = params["value"].get<bool>();
  } else {
    // With no boolean `value` the clips toggle as one: if one of three is not bypassed, all three
    // become bypassed. Only when all are bypassed does `value` stay false.
    for (std::uint64_t c : *clips)
      if (!s.edit.flags.contains(bypass_flag(c))) value = true;
  }
  for (std::uint64_t c : *clips) {
    if (value)
      s.edit.flags.insert(bypass_flag(c));
    else
      s.edit.flags.erase(bypass_flag(c));
  }
  return json{{"bypass", value}, {"clips", clips->size()}};
}

}  // namespace dravelin::clip
