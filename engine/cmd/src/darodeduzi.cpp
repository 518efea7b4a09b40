/*
 * Applies an offline audio operation to clips, or generates a signal as new clips on tracks.
 * process reads the operation and its numeric parameters from JSON, refuses names it does not
 * accept, and hands over to generate or process_clips. Both store the finished buffers in the
 * session as a new source and place a clip on it. process_clips first renders each clip on its own
 * and lets transform change the samples, while generate starts from silence. Lengths are checked
 * against a frame limit before audio is made, and the session is changed after that audio is
 * ready.
 */
#include "cmd/darodeduzi.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "dsp/catalog.hpp"
#include "dsp/factory.hpp"
#include "dsp/offline/render.hpp"
#include "dsp/offline/resample.hpp"
#include "dsp/offline/stretch.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/registry.hpp"
#include "engine/routines.hpp"
#include "io/import.hpp"
#include "mix/transport.hpp"

namespace dravelin::cmd::darodeduzi {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using Channels = std::vector<std::vector<float>>;

constexpr std::string_view kDarodeduziCommand = "darodeduzi.process";

constexpr std::string_view kProcessRequired = "`process` required";
constexpr std::string_view kUnknownProcess = "unknown process `{}`";
constexpr std::string_view kSelectClips = "select audio clips first";
constexpr std::string_view kCannotCreate = "cannot create `{}`";
constexpr std::string_view kSelectTrack = "select an audio track to generate on";
// Name of the new source and clip: the old clip or track name, then the result of process_tag. A
// clip `Vox` put through time_stretch becomes `Vox-timestre`.
constexpr std::string_view kNamePattern = "{}-{}";

// Operations accepted without asking the plugin catalog. gain and invert are not listed although
// transform has branches for them: accepted lets them through when dsp::find_plugin knows them.
constexpr std::string_view kFixedOperations[] = {"normalize", "reverse",     "duplicate",
                                                 "varispeed", "pitch_shift", "time_stretch"};

// Frames in which the length factor of a stretching operation is counted.
constexpr double kFactorFrames = 268435456.0;

// The text reaches fmt at run time, so the compiler does not check its placeholders against args.
// A text that asks for more arguments than it gets makes fmt throw.
template <typename... Args>
CommandError refuse(std::string_view message, Args&&... args) {
  return CommandError::bad_params(kDarodeduziCommand, fmt::format(fmt::runtime(message), std::forward<Args>(args)...));
}

bool accepted(std::string_view process) {
  if (std::ranges::find(kFixedOperations, process) != std::end(kFixedOperations)) return true;
  return dsp::find_plugin(process) != nullptr;
}

// The value of a listed parameter, else nothing.
std::optional<float> listed(const ParamList& list, std::string_view name) {
  for (const auto& [key, value] : list)
    if (key == name) return value;
  return std::nullopt;
}

// The fallback is clamped just like a given value. A ratio of 10 with the limits 0.25 and 4
// becomes 4.
float listed_in(const ParamList& list, std::string_view name, float absent, float lo, float hi) {
  return std::clamp(listed(list, name).value_or(absent), lo, hi);
}

// The rate varispeed converts to: the session rate over the speed.
std::uint32_t varispeed_rate(const ParamList& list, std::uint32_t session_rate) {
  // Speed 2 at a session rate of 48000 gives 24000, and speed 0.25 gives 192000. The clamp below
  // keeps the rounded rate between 1 and the largest 32-bit value: at a session rate of 1, speed 4
  // rounds to 0 and becomes 1.
  const double speed = listed_in(list, "speed", 1.0f, 0.25f, 4.0f);
  const double rate = std::round(double(session_rate) / speed);
  return std::uint32_t(std::clamp(rate, 1.0, 4294967295.0));
}

// The longest clip, in frames, a stretching operation takes; nothing for
// the operations that keep the length.
std::optional<std::uint64_t> factor_limit(std::string_view process, const ParamList& list, std::uint32_t session_rate) {
  // The limit is kFactorFrames divided by this factor. A time_stretch ratio of 2 allows 134217728
  // frames; varispeed at speed 2 and a rate of 48000 has factor 0.5 and allows 536870912.
  double factor = 0.0;
  if (process == "time_stretch") {
    factor = listed_in(list, "ratio", 1.0f, 0.25f, 4.0f);
  } else if (process == "pitch_shift") {
    // Twelve semitones up give a factor of 2, twelve down give 0.5.
    factor = std::pow(2.0, double(listed_in(list, "semitones", 0.0f, -24.0f, 24.0f)) / 12.0);
  } else if (process == "varispeed") {
    // A session rate of 0 is divided by as 1.
    factor = double(varispeed_rate(list, session_rate)) / double(session_rate == 0 ? 1 : session_rate);
  } else {
    return std::nullopt;
  }
  const double frames = std::trunc(kFactorFrames / factor);
  // As a double this literal is 2^63, one more than the largest int64. The comparison must
  // therefore be >=, since an equal value is already out of range.
  constexpr double kI64 = 9223372036854775807.0;
  return frames >= kI64 ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) : std::uint64_t(frames);
}

// The frame limit of a render of that many channels, in seconds at the rate.
CommandError too_long(std::string_view name, std::string_view what, std::uint64_t frames, std::uint32_t rate) {
  return CommandError::bad_params(kDarodeduziCommand, engine::too_long_text(name, what, frames, rate));
}

// The clip's own audio over its span: no fades, no clip gain or envelope,
// not muted, no clip effects, no other clip of its playlist.
Channels render_alone(const model::Session& session, std::uint64_t track, const model::Clip& clip) {
  // The changes below go to this copy of the session; process_clips puts the result into the real
  // one.
  model::Session scratch = session;
  model::Clip alone = clip;
  alone.fade_in.len = 0;
  alone.fade_out.len = 0;
  alone.gain_db = 0.0f;
  alone.gain_env.clear();
  alone.muted = false;
  // The bypass flag carries the clip's id, such as clip_fx.bypass.17 for clip 17.
  scratch.edit.flags.insert(fmt::format("clip_fx.bypass.{}", clip.id));
  // With the playlist reduced to this one clip, an overlapping neighbour cannot get into the
  // render. The pointers are used unchecked: the track must exist and have an active playlist,
  // which find_clip has established for the caller.
  scratch.track_by_id_mut(track)->active()->clips = {std::move(alone)};
  // The end saturates instead of wrapping for a clip close to the top of the int64 range.
  return mix::render_track_range(scratch, track, clip.start, sat_add(clip.start, clip.length));
}

// Moves a successful result into out. On an error out keeps its samples, and the text becomes a
// failed command error.
std::expected<void, CommandError> replace_with(Channels& out, std::expected<Channels, std::string> made) {
  if (!made) return std::unexpected(CommandError::failed(std::move(made.error())));
  out = std::move(*made);
  return {};
}

// Transforms the rendered buffers in place.
std::expected<void, CommandError> transform(std::string_view process, const ParamList& list, Channels& buffers,
                                            std::uint32_t rate) {
  const float fr = float(rate);
  if (process == "gain") {
    // Without a `db` entry the gain plugin itself does the work with the parameters it was given.
    const std::optional<float> db = listed(list, "db");
    if (!db) return run_builtin(process, list, buffers, rate);
    // At -144 dB and below the factor is exactly 0. Above that the value is capped at 96 dB: -6
    // gives about 0.501 and 20 gives 10.
    const float g = *db <= -144.0f ? 0.0f : float(std::pow(10.0, double(std::min(*db, 96.0f)) / 20.0));
    for (auto& channel : buffers)
      for (float& s : channel) s *= g;
    return {};
  }
  if (process == "invert") {
    for (auto& channel : buffers)
      for (float& s : channel) s = -s;
    return {};
  }
  if (process == "reverse") {
    for (auto& channel : buffers) std::ranges::reverse(channel);
    return {};
  }
  if (process == "normalize") {
    dsp::offline::normalize(buffers, listed(list, "target_db").value_or(-0.1f), false);
    return {};
  }
  // The fresh render is already the copy, so the samples stay as they are.
  if (process == "duplicate") return {};
  // The resampled frames are later stored under the unchanged session rate, which turns the rate
  // conversion into a speed change: at speed 2, 48000 frames become about 24000 and last half as
  // long.
  if (process == "varispeed")
    return replace_with(buffers, dsp::offline::resample(buffers, rate, varispeed_rate(list, rate)));
  if (process == "pitch_shift")
    return replace_with(buffers,
                        dsp::offline::pitch_shift(buffers, listed_in(list, "semitones", 0.0f, -24.0f, 24.0f), fr));
  if (process == "time_stretch")
    return replace_with(buffers, dsp::offline::time_stretch(buffers, listed_in(list, "ratio", 1.0f, 0.25f, 4.0f), fr));
  // The remaining accepted names are plugins, including signal_generator when it is run on clips.
  return run_builtin(process, list, buffers, rate);
}

// Where a clip lies: the first track, in session order, whose active
// playlist holds it.
struct Found {
  std::uint64_t track = 0;
  model::Clip clip;
};

// Returns the clip by value, so process_clips can erase the original from its playlist and still
// read the name, span and settings.
std::optional<Found> find_clip(const model::Session& session, std::uint64_t id) {
  for (const auto& track : session.tracks) {
    const model::Playlist* playlist = track->active();
    if (playlist == nullptr) continue;
    for (const model::Clip& c : playlist->clips)
      if (c.id == id) return Found{track->id, c};
  }
  return std::nullopt;
}

// Adds the channels as a new unsaved source named exactly `name`.
std::expected<std::uint64_t, CommandError> add_source(model::Session& session, const std::string& name,
                                                      Channels channels) {
  model::AudioBuffer audio;
  audio.channels = std::move(channels);
  // The session rate is used for each operation, also for audio that varispeed has resampled to
  // another rate.
  audio.sample_rate = session.sample_rate;
  // The file name is made from the name's stem: the suffix keeps a dot in a
  // clip name from cutting it short.
  auto id = io::add_audio_source(session, name + ".wav", std::move(audio), std::nullopt, model::FileFormat::Wav);
  if (!id) return std::unexpected(CommandError::failed(std::move(id.error())));
  // Relies on the new source being the last one in the list.
  session.sources.back().name = name;
  return *id;
}

// At least 1, so that generate has a buffer to fill even for a format that reports no channels.
std::size_t channel_count(const model::Track& track) { return std::max<std::size_t>(track.format.channels(), 1); }

// Replaces the clips one after another. Ids that are not found or do not name audio clips are
// skipped, so the result can report 0 processed without an error. An error ends the loop at once,
// with the clips finished before it already replaced in the session.
CommandResult process_clips(Engine& engine, const json& params, std::string_view process, const ParamList& list) {
  auto ids = engine::params::clip_ids(engine, kDarodeduziCommand, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  if (ids->empty()) return std::unexpected(refuse(kSelectClips));
  const std::uint32_t rate = engine.session().sample_rate;
  // Depends on the parameters and the rate alone, so one value serves all the clips.
  const std::optional<std::uint64_t> stretch_limit = factor_limit(process, list, rate);
  const std::string tag = process_tag(process);
  // render_alone leaves clip gain and envelope out of the audio. These two operations keep both as
  // settings of the new clip; the others reset them to 0 dB and an empty envelope.
  const bool keeps_gain = process == "duplicate" || process == "invert";

  std::uint64_t processed = 0;
  for (std::uint64_t id : *ids) {
    std::optional<Found> found = find_clip(engine.session(), id);
    if (!found || !std::holds_alternative<model::content::Audio>(found->clip.content)) continue;
    const model::Clip& old = found->clip;
    // The lower of what a render with this channel count may hold and what the operation may
    // stretch. Operations that keep the length have no second limit, hence the maximum value.
    const std::uint64_t limit =
        std::min<std::uint64_t>(mix::max_render_frames(engine.session().track_by_id(found->track)->format.channels()),
                                stretch_limit.value_or(std::numeric_limits<std::uint64_t>::max()));
    // The sign is tested first, because a negative length would turn into a huge unsigned number.
    if (old.length > 0 && std::uint64_t(old.length) > limit)
      return std::unexpected(too_long(old.name, "process", limit, rate));

    Channels buffers = render_alone(engine.session(), found->track, old);
    if (auto done = transform(process, list, buffers, rate); !done) return std::unexpected(std::move(done.error()));
    // With no audio to store, the old clip stays in place and is not counted.
    if (buffers.empty() || buffers.front().empty()) continue;
    const std::int64_t frames = std::int64_t(buffers.front().size());

    model::Session& session = engine.session_mut();
    const std::string name = fmt::format(kNamePattern, old.name, tag);
    auto source = add_source(session, name, std::move(buffers));
    if (!source) return std::unexpected(std::move(source.error()));

    // Starting from the old clip keeps its id, start and the settings not overwritten below.
    model::Clip made = old;
    made.name = name;
    made.content = model::content::Audio{*source, 0};
    // The stretch is in the rendered audio now, and the new clip is exactly
    // as long as that audio: its fades and sync point must lie within it.
    made.stretch = 1.0;
    made.length = std::max<std::int64_t>(frames, 1);
    made.trim_end_to(sat_add(made.start, made.length));
    if (!keeps_gain) {
      made.gain_db = 0.0f;
      made.gain_env.clear();
    }
    // The old clip must go before the new one is placed: both have the same id, so erasing by id
    // afterwards would remove the new clip too.
    std::erase_if(session.track_by_id_mut(found->track)->active()->clips,
                  [&](const model::Clip& c) { return c.id == id; });
    if (auto placed = edit::place_clip(session, found->track, std::move(made)); !placed)
      return std::unexpected(CommandError::failed(std::move(placed.error())));
    ++processed;
  }
  return json{{"processed", processed}, {"process", process}};
}

// Needs range.start below range.end, which process checks. The unsigned difference is then the
// true length even for a negative start: -10 to 5 gives 15.
CommandResult generate(Engine& engine, const json& params, std::string_view process, const ParamList& list,
                       model::Range range) {
  auto targets = engine::params::tracks(engine, kDarodeduziCommand, params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  const std::uint64_t length = std::uint64_t(range.end) - std::uint64_t(range.start);
  const std::uint32_t rate = engine.session().sample_rate;
  // The lengths of all targets are checked in a pass of their own, so a refusal for length comes
  // before the session is changed.
  for (std::uint64_t id : *targets) {
    const model::Track* track = engine.session().track_by_id(id);
    if (track == nullptr || track->kind != model::TrackKind::Audio) continue;
    const std::uint64_t limit = mix::max_render_frames(track->format.channels());
    if (length > limit) return std::unexpected(too_long(track->name, "generate on", limit, rate));
  }

  const std::string tag = process_tag(process);
  json clips = json::array();
  for (std::uint64_t id : *targets) {
    const model::Track* track = engine.session().track_by_id(id);
    if (track == nullptr || track->kind != model::TrackKind::Audio) continue;
    Channels buffers(channel_count(*track), std::vector<float>(length, 0.0f));
    // A new processor is created for each track, so no state carries over from the track before.
    if (auto done = run_builtin("signal_generator", list, buffers, rate); !done)
      return std::unexpected(std::move(done.error()));
    const std::string name = fmt::format(kNamePattern, track->name, tag);

    model::Session& session = engine.session_mut();
    auto source = add_source(session, name, std::move(buffers));
    if (!source) return std::unexpected(std::move(source.error()));
    auto clip_id = session.take_id();
    if (!clip_id) return std::unexpected(CommandError::failed(std::move(clip_id.error())));
    model::Clip clip =
        engine::clip::new_clip(*clip_id, name, range.start, std::int64_t(length), model::content::Audio{*source, 0});
    if (auto placed = edit::place_clip(session, id, std::move(clip)); !placed)
      return std::unexpected(CommandError::failed(std::move(placed.error())));
    clips.push_back(*clip_id);
  }
  // Reached when no target is an audio track; no source or clip has been added in that case.
  if (clips.empty()) return std::unexpected(refuse(kSelectTrack));
  // Braced lists are evaluated from left to right, so the count is read before clips is moved
  // away.
  return json{{"processed", clips.size()}, {"process", process}, {"clips", std::move(clips)}};
}

}  // namespace

// Joins the first four letters of each part between underscores and cuts the result to eight:
// time_stretch gives `timestre`, normalize gives `norm`. After a trailing underscore, at equals
// the size, which substr accepts and answers with an empty part.
std::string process_tag(std::string_view process) {
  std::string tag;
  std::size_t at = 0;
  while (true) {
    const std::size_t cut = process.find('_', at);
    tag += process.substr(at, std::min<std::size_t>(4, cut == std::string_view::npos ? process.size() - at : cut - at));
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  return tag.substr(0, 8);
}

// Keeps the finite numbers of a JSON object and silently drops the other values, so a text or
// boolean parameter has no effect. Anything but an object gives an empty list.
ParamList param_list(const json& params) {
  ParamList list;
  if (!params.is_object()) return list;
  constexpr double kMax = std::numeric_limits<float>::max();
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (!it->is_number()) continue;
    const double d = it->get<double>();
    if (!std::isfinite(d)) continue;
    // Clamped as a double first, because converting a value such as 1e300 to float directly would
    // be out of range.
    list.emplace_back(it.key(), float(std::clamp(d, -kMax, kMax)));
  }
  return list;
}

// Runs a newly created processor over the buffers in place. The parameters are set after prepare
// and before the audio is applied, so they hold from the first sample on.
std::expected<void, CommandError> run_builtin(std::string_view process, const ParamList& list,
                                              std::span<std::vector<float>> buffers, std::uint32_t rate) {
  dsp::ProcessorPtr processor = dsp::create(process);
  if (!processor) return std::unexpected(refuse(kCannotCreate, process));
  processor->prepare(1024, std::max<std::size_t>(buffers.size(), 1), float(rate));
  for (const auto& [name, value] : list) processor->set_param(name, value);
  dsp::offline::apply_processor(buffers, *processor, float(rate));
  return {};
}

CommandResult process(Engine& engine, const json& params) {
  std::optional<std::string_view> id = engine::params::string(params, "process");
  if (!id) id = engine::params::string(params, "plugin");
  if (!id) return std::unexpected(CommandError::bad_params_str(kDarodeduziCommand, kProcessRequired));
  // Owns the text, since the functions called below take it as a view.
  const std::string process_id(*id);
  const json* given = engine::params::member(params, "params");
  const ParamList list = given == nullptr ? ParamList{} : param_list(*given);
  if (!accepted(process_id)) return std::unexpected(refuse(kUnknownProcess, process_id));

  // A signal generator without a `clips` or `clip` parameter fills the time range with new clips.
  // If that range is empty, control falls through to process_clips, which replaces the audio of
  // existing clips instead.
  if (process_id == "signal_generator" && engine::params::member(params, "clips") == nullptr &&
      engine::params::member(params, "clip") == nullptr) {
    auto range = engine::params::range(engine, kDarodeduziCommand, params);
    if (!range) return std::unexpected(std::move(range.error()));
    if (range->start < range->end) return generate(engine, params, process_id, list, *range);
  }
  return process_clips(engine, params, process_id, list);
}

std::vector<engine::CommandSpec> specs() {
  std::vector<engine::CommandSpec> rows;
  rows.push_back(engine::inline_rows::darodeduzi_process(&process));
  return rows;
}

}  // namespace dravelin::cmd::darodeduzi
