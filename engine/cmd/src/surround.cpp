/*
 * Sets the surround position of tracks and of single sends, and changes the channel format of the
 * main output. A surround position is optional: the first edit starts from the ordinary pan,
 * overlays the given fields, clamps the result and stores it whole, and `clear` removes it again.
 * Routes refer to hardware outputs by name, so when `main_format` renames the main output it also
 * updates the strips and sends that use the old name. It then brings the master tracks to the new
 * format. `surround_specs` offers the three handlers as commands.
 */
#include "cmd/surround.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cmd/mix.hpp"
#include "cmd/track_row.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::CommandSpec;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kSurroundPan = "mix.surround_pan";
constexpr std::string_view kSendSurroundPan = "mix.send_surround_pan";
constexpr std::string_view kMainFormat = "setup.main_format";

constexpr std::string_view kEmptySend = "empty send slot";
constexpr std::string_view kFormatRequired = "`format` required";
constexpr std::string_view kMainChannels = "the main output must have 2 to 16 channels (`{}` has {})";
constexpr std::string_view kAutomaticPrefix = "Out 1-";
// Must begin with `kAutomaticPrefix`, or `is_automatic_output_name` would not recognise the names
// produced here and a later format change would leave them as they are.
constexpr std::string_view kAutomaticName = "Out 1-{}";

constexpr std::uint32_t kMinMainChannels = 2;
constexpr std::uint32_t kMaxMainChannels = 16;

// A value limited to lo..hi; NaN becomes the fallback.
float limit(float v, float fallback, float lo, float hi) noexcept {
  // NaN needs its own test because it fails every comparison, so `std::clamp` would hand it back
  // unchanged.
  return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

// A finite number under the key, narrowed to 32 bits (beyond the float range
// the largest float of that sign), else none.
std::optional<float> component(const json& params, std::string_view key) {
  const json* v = detail::member(params, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  constexpr double kMax = std::numeric_limits<float>::max();
  // Clamping comes before the conversion because converting a double beyond the float range is
  // undefined. A value of 1e300 becomes the largest float, and `surround::clamp` later brings it
  // into the range of its field.
  return float(std::clamp(d, -kMax, kMax));
}

bool has_surround_panner(model::TrackKind kind) {
  return kind != model::TrackKind::Master && kind != model::TrackKind::Vca;
}

json stored_or_null(const std::optional<model::SurroundPan>& pan) {
  return pan ? surround::to_json(*pan) : json(nullptr);
}

// The route renamed when it is the hardware path `from`.
bool rename_hardware(model::Route& route, const std::string& from, const std::string& to) {
  auto* hw = std::get_if<model::route::Hardware>(&route);
  // The name must match exactly. A route of any other kind gives a null pointer and is left alone.
  if (hw == nullptr || hw->name != from) return false;
  hw->name = to;
  return true;
}

bool routes_to(const model::Route& route, const std::string& name) {
  const auto* hw = std::get_if<model::route::Hardware>(&route);
  return hw != nullptr && hw->name == name;
}

// Every strip output and send of the session that names the output path
// `from` names `to` instead. Only the tracks that change are written.
void reroute_hardware(model::Session& session, const std::string& from, const std::string& to) {
  for (auto& cow : session.tracks) {
    const model::Mixer& m = cow->mixer;
    // The check reads the shared track only, because calling `mut()` on each one would copy tracks
    // that need no change. Empty send slots are skipped before their target is read.
    const bool uses = routes_to(m.output, from) || std::ranges::any_of(m.sends, [&](const auto& send) {
                        return send && routes_to(send->target, from);
                      });
    if (!uses) continue;
    // Writes go through this new reference, since `m` may still refer to the shared version of the
    // track.
    model::Mixer& mixer = cow.mut().mixer;
    rename_hardware(mixer.output, from, to);
    for (auto& send : mixer.sends)
      if (send) rename_hardware(send->target, from, to);
  }
}

}  // namespace

namespace surround {

model::SurroundPan clamp(model::SurroundPan pan) noexcept {
  // A NaN field falls back to the value of a default-constructed position, while an infinite one
  // goes to the nearer end of its range.
  const model::SurroundPan d{};
  pan.x = limit(pan.x, d.x, -1.0f, 1.0f);
  pan.y = limit(pan.y, d.y, -1.0f, 1.0f);
  pan.z = limit(pan.z, d.z, 0.0f, 1.0f);
  pan.divergence = limit(pan.divergence, d.divergence, 0.0f, 1.0f);
  pan.center = limit(pan.center, d.center, 0.0f, 100.0f);
  pan.lfe_db = limit(pan.lfe_db, d.lfe_db, model::kMinLevelDb, model::kMaxLevelDb);
  return pan;
}

model::SurroundPan default_pan(const model::Track& track) noexcept {
  model::SurroundPan pan{};
  // Only a track with exactly one pan value passes it on, so a pan of 0.25 gives x = 0.25. With
  // several values there is no single position to take over, and the default stays.
  if (track.mixer.pan.size() == 1) pan.x = limit(track.mixer.pan.front(), 0.0f, -1.0f, 1.0f);
  return pan;
}

void apply_params(model::SurroundPan& pan, const json& params) {
  const std::pair<std::string_view, float model::SurroundPan::*> fields[] = {
      {"x", &model::SurroundPan::x},           {"y", &model::SurroundPan::y},
      {"z", &model::SurroundPan::z},           {"divergence", &model::SurroundPan::divergence},
      {"center", &model::SurroundPan::center}, {"lfe_db", &model::SurroundPan::lfe_db},
  };
  // Fields that are missing or not finite numbers keep their current value. The final clamp covers
  // the whole position, so x = 3 ends as 1, and fields the request did not name are brought into
  // range too.
  for (const auto& [key, field] : fields)
    if (const auto v = component(params, key)) pan.*field = *v;
  pan = clamp(pan);
}

json to_json(const model::SurroundPan& pan) {
  // Widening shows the exact stored float, so a value set as 0.1 reads back as about 0.1000000015.
  return json{{"x", double(pan.x)},           {"y", double(pan.y)},
              {"z", double(pan.z)},           {"divergence", double(pan.divergence)},
              {"center", double(pan.center)}, {"lfe_db", double(pan.lfe_db)}};
}

bool is_automatic_output_name(std::string_view name) noexcept {
  // Accepts the prefix followed by a decimal number that fits 64 bits, with an optional plus sign.
  // "Out 1-6" and "Out 1-+6" pass, while "Out 1-" and "Out 1-6 L" do not.
  if (!name.starts_with(kAutomaticPrefix)) return false;
  std::string_view digits = name.substr(kAutomaticPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const auto d = std::uint64_t(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap without notice. For
    // 18446744073709551616 the last digit is 6 and the limit becomes 1844674407370955160, one less
    // than `n`, so the name is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    n = n * 10 + d;
  }
  return true;
}

CommandResult surround_pan(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kSurroundPan, params);
  if (!targets) return std::unexpected(targets.error());
  const json* clear_value = detail::member(params, "clear");
  // Only a boolean true clears. The position fields of the same request are then ignored.
  const bool clear = clear_value != nullptr && clear_value->is_boolean() && clear_value->get<bool>();

  model::Session& session = engine.session_mut();
  json entries = json::array();
  for (std::uint64_t id : *targets) {
    const model::Track* seen = session.track_by_id(id);
    // Tracks that no longer exist, masters and VCAs are passed over without an error, so the reply
    // can list fewer tracks than were targeted.
    if (seen == nullptr || !has_surround_panner(seen->kind)) continue;
    model::Track& track = *session.track_by_id_mut(id);
    if (clear) {
      track.mixer.surround.reset();
    } else {
      // Starting from the derived position means a first edit that gives only y keeps a mono track
      // where its ordinary pan had placed it from left to right.
      model::SurroundPan pan = track.mixer.surround.value_or(default_pan(track));
      apply_params(pan, params);
      track.mixer.surround = pan;
    }
    entries.push_back(json{{"track", id}, {"surround", stored_or_null(track.mixer.surround)}});
  }
  return json{{"tracks", std::move(entries)}};
}

CommandResult send_surround_pan(Engine& engine, const json& params) {
  auto target = mixer::track_and_slot(engine, kSendSurroundPan, params);
  if (!target) return std::unexpected(target.error());
  const bool clear = engine::params::bool_or(params, "clear", false);

  model::Session& session = engine.session_mut();
  model::Track* track = session.track_by_id_mut(target->track);
  if (track == nullptr) return std::unexpected(CommandError::bad_params_str(kSendSurroundPan, kNoTrack));
  auto& sends = track->mixer.sends;
  // The range test must come first, as it guards the index. A slot past the end is reported in the
  // same way as an empty one.
  if (target->slot >= sends.size() || !sends[target->slot])
    return std::unexpected(CommandError::bad_params_str(kSendSurroundPan, kEmptySend));
  std::optional<model::SendSlot>& send = sends[target->slot];

  if (clear) {
    send->surround.reset();
  } else {
    model::SurroundPan pan;
    // The starting point is the send's own surround position if it has one. Otherwise an
    // independent send uses its own pan as x, and one that follows the main pan takes the track's
    // position. An independent send panned to 0.5 and given y = -1 gets x = 0.5, y = -1.
    if (send->surround) {
      pan = *send->surround;
    } else if (!send->follow_main_pan) {
      pan = model::SurroundPan{};
      pan.x = limit(send->pan, 0.0f, -1.0f, 1.0f);
    } else {
      pan = track->mixer.surround.value_or(default_pan(*track));
    }
    apply_params(pan, params);
    // The result belongs to the send alone, even when it started from the track's position, so
    // later edits of the track do not move it.
    send->surround = pan;
  }
  return json{{"track", target->track}, {"slot", target->slot}, {"surround", stored_or_null(send->surround)}};
}

CommandResult main_format(Engine& engine, const json& params) {
  const auto text = engine::params::string(params, "format");
  // Every check is made before the session is opened for writing, so a refused format changes
  // nothing.
  if (!text) return std::unexpected(CommandError::bad_params_str(kMainFormat, kFormatRequired));
  const auto format = model::ChannelFormat::parse(*text);
  if (!format)
    return std::unexpected(CommandError::bad_params(kMainFormat, fmt::format(fmt::runtime(kUnknownFormat), *text)));
  const std::uint32_t channels = format->channels();
  if (channels < kMinMainChannels || channels > kMaxMainChannels)
    return std::unexpected(CommandError::bad_params(
        kMainFormat, fmt::format(fmt::runtime(kMainChannels), format->display_name(), channels)));

  model::Session& session = engine.session_mut();
  const std::string name = fmt::format(fmt::runtime(kAutomaticName), channels);
  // With no output paths there is no old name to follow, so a new path is added and no routes are
  // touched.
  if (session.outputs.empty()) {
    session.outputs.push_back(model::OutputPath{name, 0, *format});
  } else {
    model::OutputPath& main = session.outputs.front();
    main.format = *format;
    // A name chosen by the user is kept and only the format changes. Going from "Out 1-2" to 5.1
    // gives "Out 1-6", while moving between 6.1 and 7.0 keeps "Out 1-7", as both have seven
    // channels.
    if (is_automatic_output_name(main.name) && main.name != name) {
      // The old name has to be saved before it is overwritten, because `reroute_hardware` finds
      // the affected routes by it.
      const std::string old = std::exchange(main.name, name);
      reroute_hardware(session, old, name);
    }
  }
  for (auto& cow : session.tracks) {
    if (cow->kind != model::TrackKind::Master || cow->format == *format) continue;
    model::Track& master = cow.mut();
    master.format = *format;
    // The pan values belong to the old format, so they are replaced by the starting values for the
    // new one. The rest of the master's mixer settings stay.
    master.mixer.pan = model::Mixer::create(*format).pan;
  }
  return json{{"format", format->display_name()}, {"channels", channels}, {"output", session.outputs.front().name}};
}

}  // namespace surround

std::vector<CommandSpec> surround_specs() {
  using namespace surround;
  std::vector<CommandSpec> rows;
  // The ranges in this text repeat the limits in `surround::clamp` and have to be kept in step by
  // hand.
  rows.push_back(make_row(std::nullopt, kSurroundPan, "Set Surround Pan", {},
                          "{tracks?, x?: -1..1 (left..right), y?: -1..1 (back..front), z?: 0..1 (height), "
                          "divergence?: 0..1, center?: 0..100, lfe_db?: -144..12, clear?: bool}",
                          &engine::check::has_selection, &surround_pan));
  rows.push_back(make_row(std::nullopt, kSendSurroundPan, "Set Send Surround Pan", {},
                          "{track?, slot: 0..9|a..j, x?, y?, z?, divergence?, center?, lfe_db?, clear?: bool}",
                          &engine::check::has_selection, &send_surround_pan));
  // Registered with `always`, unlike the two pan commands, because it works on the session's main
  // output and needs no selected track.
  rows.push_back(make_row(std::nullopt, kMainFormat, "Main Output Format", {},
                          "{format: stereo|LCR|Quad|5.0|5.1|6.1|7.0|7.1|7.1.2|5.1.4|7.1.4|9.1.6|1st Order "
                          "Ambisonics…}",
                          &engine::check::always, &main_format));
  return rows;
}

}  // namespace dravelin::cmd
