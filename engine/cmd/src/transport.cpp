/*
 * Turns transport commands into requests to the engine and, for those that move the playhead, into
 * changes of the edit state. Commands such as stop and record only queue a request. Locate,
 * rewind, fast forward, return to zero and go to end pass through move_playhead, which sets the
 * playhead and selection first and then asks the transport to locate. transport_specs binds the
 * handlers to ids, shortcuts and parameter texts, and none of its rows is undoable.
 */
#include "cmd/transport.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "cmd/track_row.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"

namespace dravelin::cmd {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using engine::TransportKind;
using engine::TransportRequest;
using nlohmann::json;

namespace {

// Rewind and fast forward go at most a day.
constexpr double kMaxWindSeconds = 86400.0;

// Only hands over the request; the empty reply says nothing about the state the transport ends up
// in.
CommandResult queue(Engine& engine, TransportKind kind) {
  engine.request_transport(TransportRequest::of(kind));
  return json::object();
}

CommandResult play(Engine& engine, const json& params) {
  // The result has two levels: an error for a bad value, and an empty optional inside when `from`
  // is absent.
  const auto from = engine::params::position(engine, "transport.play", params, "from");
  if (!from) return std::unexpected(from.error());
  // Requested ahead of Play so that playback starts from the new place; a negative position
  // becomes 0. Unlike move_playhead, this step does not itself change the edit playhead or
  // selection.
  if (*from) engine.request_transport(TransportRequest::locate(std::max<std::int64_t>(**from, 0)));
  return queue(engine, TransportKind::Play);
}

CommandResult locate(Engine& engine, const json& params) {
  const auto at = engine::params::position(engine, "transport.locate", params, "at");
  if (!at) return std::unexpected(at.error());
  // Here an absent position is an error, whereas play accepts it.
  if (!*at) return std::unexpected(CommandError::bad_params_str("transport.locate", "`at` required"));
  return move_playhead(engine, std::max<std::int64_t>(**at, 0));
}

// The wind amount in samples: `seconds` (any JSON number, else 1) clamped to
// 0..86400, at the session rate.
std::int64_t wind_amount(const Engine& engine, const json& params) {
  double seconds = 1.0;
  if (params.is_object()) {
    const auto it = params.find("seconds");
    if (it != params.end() && it->is_number()) seconds = it->get<double>();
  }
  seconds = clamp_finite(seconds, 0.0, kMaxWindSeconds, 0.0);
  // At 48000 samples per second, 2 seconds give 96000 samples.
  return round_i64(seconds * double(engine.session().sample_rate));
}

// Where a wind starts: the running position while playing, else the start
// of the edit selection.
std::int64_t wind_origin(const Engine& engine) {
  return engine.playing ? engine.position : engine.session().edit.selection.start;
}

CommandResult rewind(Engine& engine, const json& params) {
  // From 30000, a wind of 48000 samples would reach -18000, so the result is held at 0.
  return move_playhead(engine, std::max<std::int64_t>(sat_sub(wind_origin(engine), wind_amount(engine, params)), 0));
}

// Sets no upper bound at the session's end, so the playhead may go past the last clip.
CommandResult fast_forward(Engine& engine, const json& params) {
  return move_playhead(engine, sat_add(wind_origin(engine), wind_amount(engine, params)));
}

}  // namespace

json move_playhead(Engine& engine, std::int64_t position) {
  model::EditState& edit = engine.session_mut().edit;
  edit.playhead = position;
  const model::Range sel = edit.selection;
  // A selection survives only when the position falls inside it, its end excluded: with 100 to
  // 200, position 150 keeps it, while 200 replaces it with an empty range at 200. An empty
  // selection therefore follows the playhead.
  if (!(sel.start < sel.end && sel.start <= position && position < sel.end)) edit.selection = {position, position};
  engine.request_transport(TransportRequest::locate(position));
  return json{{"at", position}};
}

std::vector<engine::CommandSpec> transport_specs() {
  const CheckFn always = &engine::check::always;
  // Makes handlers for commands that ignore their parameters. The kind is captured by value, so a
  // handler does not depend on locals of this function.
  const auto queued = [](TransportKind kind) -> engine::CommandSpec::Run {
    return [kind](Engine& engine, const json&) { return queue(engine, kind); };
  };
  std::vector<engine::CommandSpec> rows;
  // Matches the number of rows below; it only saves reallocations, so a row added without changing
  // it does no harm.
  rows.reserve(13);
  rows.push_back(make_row("Space", "transport.play", "Play", {}, "{from?: position}", always, &play, kNotUndoable));
  rows.push_back(
      make_row("Space", "transport.stop", "Stop", {}, "{}", always, queued(TransportKind::Stop), kNotUndoable));
  rows.push_back(make_row("Space", "transport.toggle", "Play/Stop", {}, "{}", always, queued(TransportKind::Toggle),
                          kNotUndoable));
  rows.push_back(make_row("Cmd+Space", "transport.record", "Record", {}, "{}", always, queued(TransportKind::Record),
                          kNotUndoable));
  rows.push_back(
      make_row(std::nullopt, "transport.pause", "Pause", {}, "{}", always, queued(TransportKind::Pause), kNotUndoable));
  rows.push_back(make_row("Shift+Space", "transport.half_speed", "Half-Speed Playback", {}, "{}", always,
                          queued(TransportKind::HalfSpeed), kNotUndoable));
  rows.push_back(make_row("Alt+[", "transport.play_selection", "Play Edit", {"Edit", "Selection"}, "{}", always,
                          queued(TransportKind::PlaySelection), kNotUndoable));
  // This row and the next skip locate and its parameter reading, as their positions are known: 0
  // and the session's end.
  rows.push_back(make_row(
      "Home", "transport.rtz", "Return to Zero", {}, "{}", always,
      [](Engine& engine, const json&) -> CommandResult { return move_playhead(engine, 0); }, kNotUndoable));
  rows.push_back(make_row(
      "End", "transport.go_to_end", "Go to End", {}, "{}", always,
      [](Engine& engine, const json&) -> CommandResult { return move_playhead(engine, engine.session().end()); },
      kNotUndoable));
  rows.push_back(
      make_row(std::nullopt, "transport.rewind", "Rewind", {}, "{seconds?: 1}", always, &rewind, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "transport.fast_forward", "Fast Forward", {}, "{seconds?: 1}", always,
                          &fast_forward, kNotUndoable));
  rows.push_back(
      make_row(std::nullopt, "transport.locate", "Locate", {}, "{at: position}", always, &locate, kNotUndoable));
  rows.push_back(make_row(
      std::nullopt, "transport.status", "Transport Status", {}, "{}", always,
      [](Engine& engine, const json&) -> CommandResult { return engine::transport_json(engine); }, kNotUndoable));
  return rows;
}

}  // namespace dravelin::cmd
