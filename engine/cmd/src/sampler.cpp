/*
 * Puts an audio file into the sampler instrument of an instrument track, and takes it out again.
 * Loading checks the request first (path, track, parameter values), then reads, decodes, measures
 * and resamples the file, and opens the session for writing only when all of that has succeeded.
 * Both handlers pick their track through the same helper, and the table rows bind them to their
 * commands.
 */
#include "cmd/sampler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "audio_io/audio_io.hpp"
#include "dsp/catalog.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/registry.hpp"
#include "engine/routines.hpp"
#include "io/files.hpp"
#include "io/import.hpp"
#include "io/names.hpp"

namespace dravelin::cmd::sampler {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kLoad = "mix.sampler_load";
constexpr std::string_view kClear = "mix.sampler_clear";
// Serves as the catalogue key, as the name given to a new insert and as the text compared with a
// track's plugin, so all three must agree on this spelling.
constexpr std::string_view kSampler = "sampler";

constexpr std::string_view kOnlyInstrumentTracks = "only instrument tracks have a sampler";
constexpr std::string_view kPathRequired = "`path` required";
constexpr std::string_view kParamsObject = "`params` must be an object";
constexpr std::string_view kNoParameter = "the sampler has no parameter `{}`";
constexpr std::string_view kMustBeNumber = "`{}` must be a number";
constexpr std::string_view kNotSampler = "the track's instrument is not the sampler";
constexpr std::string_view kDecodeFailed = "{}: {}";
constexpr std::string_view kNoAudio = "{}: no audio";
constexpr std::string_view kTooLong = "{}: too long for a sample (ten minutes of 192 kHz stereo at most)";

const dsp::PluginInfo& sampler_info() {
  const dsp::PluginInfo* info = dsp::find_plugin(kSampler);
  return *info;  // a built-in: always in the catalogue
}

// A finite number as a 32-bit float, magnitudes beyond the float range
// held at its largest value.
std::optional<float> finite_float(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  // The clamp happens in double, before the cast, because converting a double outside the float
  // range is undefined. 1e39 thus becomes about 3.4e38.
  constexpr double kMax = std::numeric_limits<float>::max();
  return float(std::clamp(d, -kMax, kMax));
}

// The values of `params`, each made legal for its parameter.
std::expected<std::map<std::string, float>, CommandError> read_values(const json& params) {
  std::map<std::string, float> values;
  const json* given = engine::params::member(params, "params");
  if (given == nullptr) return values;
  if (!given->is_object()) return std::unexpected(CommandError::bad_params_str(kLoad, kParamsObject));
  const dsp::PluginInfo& info = sampler_info();
  for (auto it = given->begin(); it != given->end(); ++it) {
    const dsp::ParamInfo* p = info.param(it.key());
    if (p == nullptr) return std::unexpected(CommandError::bad_params(kLoad, fmt::format(kNoParameter, it.key())));
    const auto value = finite_float(it.value());
    if (!value) return std::unexpected(CommandError::bad_params(kLoad, fmt::format(kMustBeNumber, it.key())));
    values[p->id] = p->clamp(*value);
  }
  return values;
}

}  // namespace

// Estimates the sample count after resampling, over all channels: 44,100 stereo frames at 44.1 kHz
// become 96,000 samples in a 48 kHz session. The product is taken in double because 64-bit
// integers could wrap on huge inputs. A file rate of 0 counts as 1, which avoids a division by
// zero and makes the estimate large.
bool fits_sample_limit(std::uint64_t frames, std::uint64_t channels, std::uint32_t file_rate,
                       std::uint32_t session_rate) noexcept {
  const double rate = file_rate == 0 ? 1.0 : double(file_rate);
  return double(frames) * double(channels) * double(session_rate) / rate <= double(kSampleLimit);
}

std::expected<std::uint64_t, CommandError> target_track(const Engine& engine, std::string_view command,
                                                        const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, command, params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  // Only the first track counts when several are named or selected. This relies on a successful
  // result holding at least one id.
  const std::uint64_t id = targets->front();
  const model::Track* track = engine.session().track_by_id(id);
  if (track == nullptr || track->kind != model::TrackKind::Instrument)
    return std::unexpected(CommandError::bad_params_str(command, kOnlyInstrumentTracks));
  return id;
}

// The cheap checks come before the file is read, so a wrong track or parameter costs no decoding.
CommandResult load(Engine& engine, const json& params) {
  const auto path = engine::params::string(params, "path");
  if (!path) return std::unexpected(CommandError::bad_params_str(kLoad, kPathRequired));
  auto track = target_track(engine, kLoad, params);
  if (!track) return std::unexpected(std::move(track.error()));
  auto values = read_values(params);
  if (!values) return std::unexpected(std::move(values.error()));

  const std::filesystem::path file{std::string(*path)};
  auto bytes = io::read_input_file(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The display name goes into the messages, the extension hint and the new source's name. A path
  // without a usable file name falls back to its full text.
  const std::string display = io::display_file_name(file).value_or(io::path_text(file));
  auto decoded = audio_io::decode(*bytes, io::extension_hint(display));
  if (!decoded)
    return std::unexpected(CommandError::io(fmt::format(kDecodeFailed, display, decoded.error().to_string())));
  const audio_io::FileFormat format = decoded->info.format;
  // A reference into `decoded`, moved from by the resampling below, so nothing may read it after
  // that.
  model::AudioBuffer& audio = decoded->buffer;
  if (audio.num_channels() == 0 || audio.frames() == 0)
    return std::unexpected(CommandError::io(fmt::format(kNoAudio, display)));
  const std::uint32_t rate = engine.session().sample_rate;
  // Checked before resampling so that an oversized result is never built. The resampler gets the
  // same limit, and its failure is reported with the same message.
  if (!fits_sample_limit(audio.frames(), audio.num_channels(), audio.sample_rate, rate))
    return std::unexpected(CommandError::io(fmt::format(kTooLong, display)));
  auto converted = io::resample_buffer(std::move(audio), rate, kSampleLimit);
  if (!converted) return std::unexpected(CommandError::io(fmt::format(kTooLong, display)));

  // From here on the session changes; a failure is undone by `execute`.
  model::Session& session = engine.session_mut();
  auto source = io::add_audio_source(session, display, std::move(*converted), std::string(*path), format);
  if (!source) return std::unexpected(CommandError::io(std::move(source.error())));
  // Relies on the new source having been appended last. The reference holds only while `sources`
  // does not grow.
  const model::Source& added = session.sources.back();
  json result{{"track", *track},        {"source", *source},          {"name", added.name},
              {"frames", added.frames}, {"channels", added.channels}, {"sample_rate", added.sample_rate}};

  // Not tested for null: `target_track` found this id, and no step since then removes a track.
  model::Track* t = session.track_by_id_mut(*track);
  // Another instrument, or none, is replaced by a fresh sampler with every parameter at its
  // default. A sampler already there keeps its record, so loading again changes only the sample
  // and the values given.
  if (!t->instrument || t->instrument->plugin != kSampler) {
    model::Insert record = engine::new_insert(std::string(kSampler));
    for (const dsp::ParamInfo& p : sampler_info().params) record.params[p.id] = p.default_value;
    t->instrument = std::move(record);
  }
  t->instrument->sample = *source;
  for (const auto& [id, value] : *values) t->instrument->params[id] = value;
  return result;
}

// Empties the sample slot only: the sampler, its parameters and the source in the session all
// stay.
CommandResult clear(Engine& engine, const json& params) {
  auto track = target_track(engine, kClear, params);
  if (!track) return std::unexpected(std::move(track.error()));
  model::Track* t = engine.session_mut().track_by_id_mut(*track);
  if (!t->instrument || t->instrument->plugin != kSampler)
    return std::unexpected(CommandError::bad_params_str(kClear, kNotSampler));
  // The exchange empties the slot and hands back the old id for the reply. Clearing a sampler that
  // holds no sample succeeds and reports null.
  const std::optional<std::uint64_t> cleared = std::exchange(t->instrument->sample, std::nullopt);
  return json{{"track", *track}, {"cleared", cleared ? json(*cleared) : json(nullptr)}};
}

std::vector<engine::CommandSpec> specs() {
  std::vector<engine::CommandSpec> rows;
  rows.push_back(engine::inline_rows::mix_sampler_load(&load));
  rows.push_back(engine::inline_rows::mix_sampler_clear(&clear));
  return rows;
}

}  // namespace dravelin::cmd::sampler
