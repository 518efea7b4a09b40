/*
 * Puts an instrument plugin on an instrument track, and sets single parameters of the one a track
 * already has. The first command checks everything against the plugin's parameter table and fills
 * a complete record before one assignment replaces the track's instrument. The second changes the
 * stored record in place. Both act on the first resolved target alone, and both pass numbers
 * through the same finite check, narrowing and parameter clamp.
 */
#include "cmd/instrument.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/mix.hpp"
#include "dsp/catalog.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/registry.hpp"
#include "engine/routines.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::instrument {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kInstrument = "mix.instrument";
constexpr std::string_view kInstrumentParam = "mix.instrument_param";

// These texts are run-time format strings: `{}` takes an argument, and doubled braces print as
// single ones.
constexpr std::string_view kUnknownField =
    "unknown field `{}`: an instrument's parameters go in `params` ({{id: value}}), or one at a time in "
    "mix.instrument_param";
constexpr std::string_view kPluginRequired = "`plugin` required";
constexpr std::string_view kNotInstrument = "`{}` is not an instrument";
constexpr std::string_view kOnlyInstrumentTracks = "only instrument tracks have an instrument";
constexpr std::string_view kParamsObject = "`params` must be an object";
constexpr std::string_view kNoParameter = "`{}` has no parameter `{}`";
constexpr std::string_view kMustBeNumber = "`{}` must be a number";
constexpr std::string_view kParamRequired = "`param` required";
constexpr std::string_view kValueNumber = "`value` must be a number";
constexpr std::string_view kNoInstrument = "the track has no instrument";
constexpr std::string_view kNotBuiltIn = "`{}` is not a built-in instrument";

// The keys `mix.instrument` reads; any other is a mistake worth naming.
constexpr std::string_view kInstrumentKeys[] = {"track", "tracks", "plugin", "params"};

// The format string is read at run time, so the compiler does not match it with the arguments. A
// message with more placeholders than arguments makes fmt throw.
template <typename... Args>
CommandError refuse(std::string_view command, std::string_view message, Args&&... args) {
  return CommandError::bad_params(command, fmt::format(fmt::runtime(message), std::forward<Args>(args)...));
}

// A JSON number that is finite as a 64-bit float, else none.
std::optional<double> finite_number(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The 32-bit value of a finite number: magnitudes beyond the float range
// become the largest float of that sign rather than overflowing.
float narrow(double d) {
  // Casting a double outside the float range is undefined, so the clamp has to come before the
  // cast: 1e300 becomes about 3.4e38. NaN would pass through the clamp, which is why callers use
  // `finite_number` first.
  constexpr double kMax = std::numeric_limits<float>::max();
  return float(std::clamp(d, -kMax, kMax));
}

// The first key (in ascending order) that `mix.instrument` does not read.
const std::string* foreign_key(const json& params) {
  // Without an object there are no keys to judge. The pointer returned further down refers into
  // `params` and is valid only as long as that is.
  if (!params.is_object()) return nullptr;
  for (auto it = params.begin(); it != params.end(); ++it) {
    bool known = false;
    for (std::string_view k : kInstrumentKeys) known = known || it.key() == k;
    if (!known) return &it.key();
  }
  return nullptr;
}

}  // namespace

CommandResult set_instrument(Engine& engine, const json& params) {
  // Checked first, so a parameter placed beside `plugin` instead of inside `params` is refused by
  // name rather than silently dropped.
  if (const std::string* key = foreign_key(params)) return std::unexpected(refuse(kInstrument, kUnknownField, *key));
  const auto plugin = engine::params::string(params, "plugin");
  if (!plugin) return std::unexpected(CommandError::bad_params_str(kInstrument, kPluginRequired));
  const json* values = detail::member(params, "params");
  // The second argument tells whether parameters were given. An empty object counts as none, while
  // a value that is not an object counts as given and meets its own refusal below.
  const auto placed = placed_plugin(*plugin, values != nullptr && !(values->is_object() && values->empty()));
  if (!placed) return std::unexpected(CommandError::bad_params(kInstrument, placed.error()));
  // A plain view of what `placed` owns, valid to the end of the function.
  const dsp::PluginInfo* info = placed->info.get();
  if (!info->is_instrument) return std::unexpected(refuse(kInstrument, kNotInstrument, *plugin));

  auto targets = engine::params::tracks_or_selection(engine, kInstrument, params);
  if (!targets) return std::unexpected(targets.error());
  // Further targets are ignored. `front()` relies on a successful target list not being empty.
  const std::uint64_t id = targets->front();
  const model::Track* track = engine.session().track_by_id(id);
  if (track == nullptr || track->kind != model::TrackKind::Instrument)
    return std::unexpected(CommandError::bad_params_str(kInstrument, kOnlyInstrumentTracks));

  model::Insert record = engine::new_insert(info->id);
  // Defaults go in first, so the record has a value for each parameter in the plugin's table. The
  // given values then overwrite theirs.
  for (const dsp::ParamInfo& p : info->params) record.params[p.id] = p.default_value;
  if (values != nullptr) {
    if (!values->is_object()) return std::unexpected(CommandError::bad_params_str(kInstrument, kParamsObject));
    for (auto it = values->begin(); it != values->end(); ++it) {
      const dsp::ParamInfo* p = info->param(it.key());
      if (p == nullptr) return std::unexpected(refuse(kInstrument, kNoParameter, *plugin, it.key()));
      const auto value = finite_number(it.value());
      if (!value) return std::unexpected(refuse(kInstrument, kMustBeNumber, it.key()));
      record.params[p->id] = p->clamp(narrow(*value));
    }
  }

  // The single write to the session. The steps above filled a local record, so a bad third
  // parameter leaves the first two unapplied as well, and the old instrument stays.
  engine.session_mut().track_by_id_mut(id)->instrument = std::move(record);
  return json{{"track", id}, {"plugin", info->id}};
}

CommandResult set_param(Engine& engine, const json& params) {
  const auto param = engine::params::string(params, "param");
  if (!param) return std::unexpected(CommandError::bad_params_str(kInstrumentParam, kParamRequired));
  const json* raw = detail::member(params, "value");
  // A missing value and one that is not a finite number end in the same refusal.
  const auto value = raw == nullptr ? std::nullopt : finite_number(*raw);
  if (!value) return std::unexpected(CommandError::bad_params_str(kInstrumentParam, kValueNumber));
  auto targets = engine::params::tracks_or_selection(engine, kInstrumentParam, params);
  if (!targets) return std::unexpected(targets.error());
  const std::uint64_t id = targets->front();

  model::Session& session = engine.session_mut();
  model::Track* track = session.track_by_id_mut(id);
  if (track == nullptr || !track->instrument)
    return std::unexpected(CommandError::bad_params_str(kInstrumentParam, kNoInstrument));
  model::Insert& instrument = *track->instrument;
  // Ranges come from the plugin catalog, not from the track's record, so the plugin is looked up
  // on each call.
  const dsp::PluginInfo* info = dsp::find_plugin(instrument.plugin);
  if (info == nullptr) return std::unexpected(refuse(kInstrumentParam, kNotBuiltIn, instrument.plugin));
  const dsp::ParamInfo* p = info->param(*param);
  if (p == nullptr) return std::unexpected(refuse(kInstrumentParam, kNoParameter, instrument.plugin, *param));
  const float stored = p->clamp(narrow(*value));
  instrument.params[std::string(*param)] = stored;
  // The reply carries the stored value, not the requested one: for a parameter limited to 0..1, a
  // request of 3 returns 1.
  return json{{"track", id}, {"param", *param}, {"value", double(stored)}};
}

std::vector<engine::CommandSpec> specs() {
  std::vector<engine::CommandSpec> rows;
  rows.push_back(engine::inline_rows::mix_instrument(&set_instrument));
  rows.push_back(engine::inline_rows::mix_instrument_param(&set_param));
  return rows;
}

}  // namespace dravelin::cmd::instrument
