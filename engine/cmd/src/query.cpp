/*
 * Builds the registry rows for the read-only commands and holds their handlers, which look at a
 * const engine and answer with JSON. `specs` passes each handler through `row`, which adapts it to
 * the handler type of the registry and marks the command as not journaled. When a command runs,
 * its handler reads the parameters, looks up what they point to in the session or the engine, and
 * leaves most of the formatting to the inspect, catalog and model code. Bad input comes back as a
 * `CommandError`, except where an optional parameter falls back to a default.
 */
#include "cmd/query.hpp"
#include "cmd/track_row.hpp"
#include "command_texts.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "catalog/catalog.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "inspect/views.hpp"

namespace dravelin::cmd::query {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::CommandSpec;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kNoSuchTrack = "no such track";
constexpr std::string_view kNoSuchClip = "no such clip";

// Key orders for the two record kinds in the plugin list. Only the `engine.plugins` row in `specs`
// carries them.
const std::array<model::json::RecordKeys, 2> kPluginOrders = {inspect::kPluginKeys, inspect::kParamKeys};

// A read-only handler as a registry handler.
using Reader = CommandResult (*)(const Engine&, const json&);

// The lambda captures just the plain function pointer, so the stored handler depends on no local
// of this call. `std::as_const` is needed because the registry hands over a mutable engine, while
// a `Reader` takes a const one.
CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu,
                std::string_view params, CommandSpec::Check check, Reader read) {
  return make_row(
      std::nullopt, id, label, std::move(menu), params, std::move(check),
      [read](Engine& engine, const json& p) { return read(std::as_const(engine), p); }, kNotJournaled);
}

}  // namespace

std::vector<CommandSpec> specs() {
  std::vector<CommandSpec> rows;
  rows.push_back(row("session.inspect", "Inspect Session", {}, "{detail?: summary|full}", {}, &session_inspect));
  rows.push_back(row("track.inspect", "Inspect Track", {}, "{track}", &engine::check::has_tracks, &track_inspect));
  rows.push_back(row("clip.inspect", "Inspect Clip", {}, "{clip}", {}, &clip_inspect));
  rows.push_back(row("engine.commands", "List Commands", {}, "{filter?}", {}, &engine_commands));
  rows.push_back(row("engine.history", "Undo History", {"Window"}, "{}", {}, &engine_history));
  rows.push_back(row("engine.plugins", "List Plugins", {}, "{}", {}, &engine_plugins));
  // Applies to the row pushed last, so this has to stay directly behind the `engine.plugins` row.
  rows.back().result_keys = kPluginOrders;
  rows.push_back(row("engine.parity", "Parity Report", {}, "{}", {}, &engine_parity));
  rows.push_back(row("session.format_time", "Format Time", {},
                     "{at: samples, format?: bars_beats|min_secs|timecode|feet_frames|samples}", {}, &format_time));
  return rows;
}

// Only the exact string "full" selects the long form. A missing, non-string or unknown `detail`
// gives the summary and no error.
CommandResult session_inspect(const Engine& engine, const json& params) {
  bool full = false;
  if (params.is_object())
    if (auto it = params.find("detail"); it != params.end() && it->is_string())
      full = it->get_ref<const std::string&>() == "full";
  return inspect::session(engine, full);
}

CommandResult track_inspect(const Engine& engine, const json& params) {
  constexpr std::string_view id = "track.inspect";
  auto track = engine::params::track_id(engine, id, params, "track");
  // Two failures are told apart here: an outer error means the parameter could not be resolved, an
  // empty inner optional means that no track was given.
  if (!track) return std::unexpected(track.error());
  if (!*track) return std::unexpected(CommandError::bad_params_str(id, kTrackRequired));
  for (const auto& t : engine.session().tracks)
    if (t->id == **track) return inspect::track(engine, *t, true);
  return std::unexpected(CommandError::bad_params_str(id, kNoSuchTrack));
}

CommandResult clip_inspect(const Engine& engine, const json& params) {
  constexpr std::string_view id = "clip.inspect";
  auto clip = engine::params::clip_id(id, params);
  if (!clip) return std::unexpected(clip.error());
  if (auto view = inspect::clip_by_id(engine, *clip)) return std::move(*view);
  return std::unexpected(CommandError::bad_params_str(id, kNoSuchClip));
}

// The filter is lowercased and matched against the id as it stands and against the lowercased
// label. "Undo" thus finds `engine.history` through its label "Undo History", although the id does
// not contain the word.
CommandResult engine_commands(const Engine& engine, const json& params) {
  std::optional<std::string> filter;
  if (auto text = engine::params::string(params, "filter")) filter = ascii_lowercase(*text);
  json list = json::array();
  for (const CommandSpec& s : engine.commands()) {
    if (filter && s.id.find(*filter) == std::string_view::npos &&
        ascii_lowercase(s.label).find(*filter) == std::string::npos)
      continue;
    list.push_back(s.info(engine).to_json());
  }
  return list;
}

CommandResult engine_history(const Engine& engine, const json&) {
  return json{{"can_redo", !engine.redo_stack().empty()}, {"undo", engine::history::labels(engine.undo_stack())}};
}

CommandResult engine_plugins(const Engine&, const json&) { return json(inspect::plugins()); }

CommandResult engine_parity(const Engine& engine, const json&) {
  return catalog::parity_json_for(engine.commands(), catalog::menu_lines());
}

CommandResult format_time(const Engine& engine, const json& params) {
  auto at = engine::params::position(engine, "session.format_time", params, "at");
  if (!at) return std::unexpected(at.error());
  const model::Session& s = engine.session();
  // The session's main counter is the default, and it also stays in force when the given format
  // name does not parse.
  model::TimeFormat format = s.edit.main_counter;
  if (auto name = engine::params::string(params, "format"))
    if (auto parsed = model::parse_time_format(*name)) format = *parsed;
  // Without a position the text is that of sample 0.
  return json{{"text", s.format_position(at->value_or(0), format)}};
}

}  // namespace dravelin::cmd::query
