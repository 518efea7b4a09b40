// Track presets: saving one track's strip as a document and loading it onto
// other tracks.

#include "cmd/track_preset.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "io/atomic.hpp"
#include "io/files.hpp"
#include "model/json.hpp"
#include "model/json_forms.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kSave = "track.save_preset";
constexpr std::string_view kLoad = "track.load_preset";
constexpr std::string_view kPathRequired = "`path` required";
constexpr std::string_view kFileError = "{}: {}";
constexpr std::string_view kNotPreset = "{}: not a Dravelin track preset";
// Written into every preset. read_preset identifies a file by its `format` text and does not
// consult this number.
constexpr int kPresetVersion = 1;

// Puts the path in front of the reason, so that a message about bad content names the file it came
// from.
CommandError file_error(const std::string& path, std::string_view reason) {
  return CommandError::failed(fmt::format(fmt::runtime(kFileError), io::path_text(path), reason));
}

// What a preset file brings: the repaired strip and, when it reads, the
// instrument.
struct Preset {
  model::Mixer mixer;
  std::optional<model::Insert> instrument;
};

// Reads and checks a preset without touching the session. An unreadable file, broken JSON, a wrong
// `format` or a bad mixer is an error; a bad instrument is not, and just leaves the instrument
// empty so the mixer can still be applied.
std::expected<Preset, CommandError> read_preset(const std::string& path) {
  auto text = io::read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto doc = model::json::parse(*text);
  if (!doc) return std::unexpected(file_error(path, doc.error().text()));
  const json* format = detail::member(*doc, "format");
  // The type test has to come before get_ref, which throws when the value is not a string.
  if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != kPresetFormat)
    return std::unexpected(CommandError::failed(fmt::format(fmt::runtime(kNotPreset), io::path_text(path))));
  const json* mixer_value = detail::member(*doc, "mixer");
  // A missing mixer is passed on as JSON null, which leaves it to from_value to accept or refuse
  // it.
  auto mixer = model::json::from_value<model::Mixer>(mixer_value != nullptr ? *mixer_value : json());
  if (!mixer) return std::unexpected(file_error(path, mixer.error().text()));
  Preset preset{.mixer = std::move(*mixer), .instrument = std::nullopt};
  // The file may have been edited by hand, so its values are repaired here, once, before
  // apply_preset copies them to any track.
  preset.mixer.sanitize();
  if (const json* instrument = detail::member(*doc, "instrument")) {
    if (auto read = model::json::from_value<model::Insert>(*instrument)) {
      read->sanitize();
      preset.instrument = std::move(*read);
    }
  }
  return preset;
}

// Source and bus ids are the session's own: where a file's id names nothing
// here it is dropped rather than left to name whatever takes that id later.
void drop_foreign_ids(const model::Session& session, model::Mixer& mixer) {
  const auto has_source = [&](std::uint64_t id) {
    return std::ranges::any_of(session.sources, [&](const model::Source& s) { return s.id == id; });
  };
  const auto has_bus = [&](std::uint64_t id) {
    return std::ranges::any_of(session.busses, [&](const model::Bus& b) { return b.id == id; });
  };
  // Just the sample reference is cleared; the insert keeps its slot and its other settings.
  for (std::optional<model::Insert>& insert : mixer.inserts)
    if (insert && insert->sample && !has_source(*insert->sample)) insert->sample.reset();
  for (std::optional<model::SendSlot>& send : mixer.sends) {
    if (!send) continue;
    // The send likewise stays in place and loses its target alone. get_if gives null for targets
    // of other kinds, which pass through unchanged.
    if (const auto* bus = std::get_if<model::route::Bus>(&send->target); bus && !has_bus(bus->id))
      send->target = model::route::None{};
  }
}

// Replaces the track's mixer with the preset's, apart from what ties the track to its
// surroundings. The new mixer is completed in a local copy first, because the fields to be kept
// have to be read from the old one before it is overwritten.
void apply_preset(const model::Session& session, const Preset& preset, model::Track& track) {
  // A copy, since the same preset is applied to every target and the changes below differ from
  // track to track.
  model::Mixer mixer = preset.mixer;
  drop_foreign_ids(session, mixer);
  // VCA assignment, input, output and record arm stay the track's own, so loading a preset neither
  // reroutes a track nor arms it.
  mixer.vca = track.mixer.vca;
  mixer.input = track.mixer.input;
  mixer.output = track.mixer.output;
  mixer.record_arm = track.mixer.record_arm;
  // The number of pans has to go on fitting the track. A preset with two pans loaded onto a track
  // with one leaves that track's pan as it was.
  if (mixer.pan.size() != track.mixer.pan.size()) mixer.pan = track.mixer.pan;
  track.mixer = std::move(mixer);
  // Other kinds of track ignore the preset's instrument, and an instrument track keeps its current
  // one when the preset brought none.
  if (track.kind == model::TrackKind::Instrument && preset.instrument) {
    model::Insert instrument = *preset.instrument;
    // drop_foreign_ids looks at mixer inserts and not at the instrument, so the sample id from the
    // file is replaced here by the track's own, or by nothing if the track had no instrument.
    instrument.sample = track.instrument ? track.instrument->sample : std::nullopt;
    track.instrument = std::move(instrument);
  }
}

}  // namespace

// Turns one track into the text of a preset. read_preset takes back `format`, `mixer` and
// `instrument`; the remaining keys describe the track the preset came from and are not applied on
// loading.
std::string preset_text(const model::Track& track) {
  json doc = json::object();
  doc["color"] = model::json::to_value(track.color);
  doc["comments"] = track.comments;
  doc["elastic"] = model::json::to_value(track.elastic);
  doc["format"] = kPresetFormat;
  doc["instrument"] = model::json::to_value(track.instrument);
  doc["kind"] = model::short_name(track.kind);
  doc["mixer"] = model::json::to_value(track.mixer);
  doc["name"] = track.name;
  doc["version"] = kPresetVersion;
  doc["width"] = track.format.display_name();
  return model::json::write(doc, model::json::Style::Pretty);
}

// Saves a single track: when several are given or selected, the first one is used. Needs
// tracks_or_selection to yield at least one id, because front() is called without a test.
CommandResult save_preset(Engine& engine, const json& params) {
  const std::optional<std::string_view> path = engine::params::string(params, "path");
  // Trimming serves to catch a path of nothing but blanks; the path is then used as given.
  if (!path || trim(*path).empty()) return std::unexpected(CommandError::bad_params_str(kSave, kPathRequired));
  auto targets = engine::params::tracks_or_selection(engine, kSave, params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  const model::Track* track = engine.session().track_by_id(targets->front());
  if (track == nullptr) return std::unexpected(CommandError::bad_params_str(kSave, kNoTrack));
  const std::string text = preset_text(*track);
  // The new document goes beside the old one and is renamed over it, so the
  // old preset survives a failed write whole.
  const std::filesystem::path target(*path);
  // Target and text are complete by now, so a failed lookup or parameter never gets as far as the
  // disk.
  if (auto written = io::write_file_atomic(target, target, text); !written)
    return std::unexpected(std::move(written.error()));
  return json{{"path", *path}, {"track", track->id}};
}

// Applies one preset file to each target. The file is read once and in full before session_mut is
// called, so a bad preset changes no track.
CommandResult load_preset(Engine& engine, const json& params) {
  const std::optional<std::string_view> path_text = engine::params::string(params, "path");
  if (!path_text) return std::unexpected(CommandError::bad_params_str(kLoad, kPathRequired));
  const std::string path(*path_text);
  auto targets = engine::params::tracks_or_selection(engine, kLoad, params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto preset = read_preset(path);
  if (!preset) return std::unexpected(std::move(preset.error()));
  model::Session& session = engine.session_mut();
  // Ids that no longer name a track are passed over, though the result still lists them, as it
  // repeats the targets asked for.
  for (std::uint64_t id : *targets)
    if (model::Track* track = session.track_by_id_mut(id)) apply_preset(session, *preset, *track);
  return json{{"tracks", *targets}};
}

}  // namespace dravelin::cmd::track
