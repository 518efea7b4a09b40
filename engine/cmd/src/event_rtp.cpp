/*
 * Builds the JSON state for input quantize, the per-track rtp values and the time ops window, and
 * applies the commands that change the first two. The settings live in the session's EditState:
 * on/off as an entry in `flags`, numbers in `values` under string keys. The changing commands
 * write there and answer with the state read back from the same maps, while the window commands
 * only read.
 */
#include "cmd/event_rtp.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fmt/format.h>

#include "cmd/event_common.hpp"
#include "cmd/event_song_start.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/settings.hpp"
#include "model/json_forms.hpp"

namespace dravelin::event {

using nlohmann::json;

// Gives keys such as "rtp.3.velocity". The part before the property has to match rtp_track_prefix,
// or `clear` in midi_rtp would miss the value.
std::string rtp_key(std::uint64_t track, std::string_view property) {
  return fmt::format("{}.{}.{}", "rtp", track, property);
}

std::string rtp_track_prefix(std::uint64_t track) { return fmt::format("rtp.{}.", track); }

// A missing entry and a NaN or infinite one are treated alike: both give the fallback.
double stored_value(const model::EditState& edit, std::string_view name, double fallback) {
  const auto it = edit.values.find(name);
  return it != edit.values.end() && std::isfinite(it->second) ? it->second : fallback;
}

json input_quantize_state(const model::EditState& edit) {
  return json{{"enabled", edit.flag(kInputQuantizeFlag)},
              {"grid_ticks", stored_value(edit, kInputQuantizeGrid, kDefaultInputGrid)},
              {"strength", stored_value(edit, kInputQuantizeStrength, kDefaultInputStrength)},
              {"swing", stored_value(edit, kInputQuantizeSwing, kDefaultInputSwing)}};
}

json time_ops_state(const model::Session& session) {
  json tempo = json::array();
  for (const model::TempoEvent& t : session.tempo.tempos) tempo.push_back(model::json::to_value(t));
  json meter = json::array();
  for (const model::MeterEvent& m : session.tempo.meters) meter.push_back(model::json::to_value(m));
  return json{{"meter", std::move(meter)},
              {"sample_rate", session.sample_rate},
              {"selection", model::json::to_value(session.edit.selection)},
              {"song_start", stored_value(session.edit, kSongStartKey, 0.0)},
              {"tempo", std::move(tempo)}};
}

engine::CommandResult input_quantize(engine::Engine& engine, const json& params) {
  model::EditState& edit = engine.session_mut().edit;
  if (params.is_object()) {
    if (const auto it = params.find("enabled"); it != params.end() && it->is_boolean()) {
      // The setting is on when its name is in the set and off when it is absent. A missing or
      // non-boolean `enabled` leaves it as it was.
      if (it->get<bool>())
        edit.flags.insert(std::string(kInputQuantizeFlag));
      else if (const auto f = edit.flags.find(kInputQuantizeFlag); f != edit.flags.end())
        edit.flags.erase(f);
    }
    // Without `grid` in the params the stored grid stays.
    if (const auto it = params.find("grid"); it != params.end())
      edit.values.insert_or_assign(std::string(kInputQuantizeGrid), double(note_length_ticks(&*it, 240)));
  }
  engine::set_value_param(edit, params, "strength", kInputQuantizeStrength, 0.0, 100.0);
  engine::set_value_param(edit, params, "swing", kInputQuantizeSwing, 0.0, 100.0);
  return input_quantize_state(edit);
}

engine::CommandResult midi_rtp(engine::Engine& engine, const json& params) {
  // The tracks are resolved before the session is taken for writing, so a failure here changes
  // nothing.
  const auto tracks = engine::params::tracks(engine, kMidiRtp, params);
  if (!tracks) return std::unexpected(tracks.error());
  model::EditState& edit = engine.session_mut().edit;
  const bool clear = engine::params::bool_or(params, "clear", false);
  for (const std::uint64_t track : *tracks) {
    if (clear) {
      // "rtp.3." only: the properties of track 31 stay.
      const std::string prefix = rtp_track_prefix(track);
      // Keys are ordered, so those with the prefix follow one another from lower_bound on. `erase`
      // returns the next element, which keeps the walk valid.
      for (auto it = edit.values.lower_bound(prefix); it != edit.values.end() && it->first.starts_with(prefix);)
        it = edit.values.erase(it);
      // With `clear`, values sent in the same call are not stored.
      continue;
    }
    engine::set_value_param(edit, params, "velocity", rtp_key(track, "velocity"), -127.0, 127.0);
    engine::set_value_param(edit, params, "transpose", rtp_key(track, "transpose"), -127.0, 127.0);
    engine::set_value_param(edit, params, "duration", rtp_key(track, "duration"), 1.0, 1000.0);
    engine::set_value_param(edit, params, "delay", rtp_key(track, "delay"), -10'000'000.0, 10'000'000.0);
  }
  return json{{"rtp", engine::values_with_prefix(edit, kRtpPrefix)}};
}

engine::CommandResult midi_ops_window(engine::Engine& engine, const json&) {
  const model::Session& s = engine.session();
  return json{{"input_quantize", input_quantize_state(s.edit)},
              {"performances", s.midi_originals.size()},
              {"rtp", engine::values_with_prefix(s.edit, kRtpPrefix)}};
}

engine::CommandResult time_ops_window(engine::Engine& engine, const json&) { return time_ops_state(engine.session()); }

}  // namespace dravelin::event
