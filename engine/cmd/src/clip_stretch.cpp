// The stretch render and the commands that conform clips to the tempo,
// remove vari-speed pitch shifts and stretch a clip onto the timeline
// selection.

#include "cmd/clip_stretch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "cmd/edit_iter.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "dsp/offline/stretch.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "io/import.hpp"

namespace dravelin::clip {

namespace {

using engine::CommandError;
using nlohmann::json;

constexpr std::string_view kConform = "clip.conform_to_tempo";
constexpr std::string_view kRemovePitchShift = "clip.remove_pitch_shift";

constexpr std::string_view kTargetOutOfRange = "the target length must be between 1 sample and {:.0f} s";
constexpr std::string_view kRatioOutOfRange = "stretch ratio {:.3f} is outside 0.1..10";
constexpr std::string_view kTooLong = "`{}` is too long to stretch (at most {:.0f} s)";
constexpr std::string_view kSourceName = "{}-TCE";
constexpr std::string_view kSourceBpmRange = "source_bpm must be 5..1000";

// Keys for per-clip numbers in the session's edit values. The bpm and unstretched length are
// written and read back by `conform_to_tempo`; the pitch entry is erased by `remove_pitch_shift`.
constexpr std::string_view kPitchKey = "clip.pitch.{}";
constexpr std::string_view kBpmKey = "clip.bpm.{}";
constexpr std::string_view kLen0Key = "clip.len0.{}";

// `fmt::runtime` turns off the compile-time check of the format, so the arguments have to match
// the placeholders of the message passed in.
template <class... Args>
CommandError bad(std::string_view command, std::string_view message, Args&&... args) {
  return CommandError::bad_params(command, fmt::format(fmt::runtime(message), std::forward<Args>(args)...));
}

// JSON has no way to write infinity or NaN, so those become null.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

std::optional<double> stored(const model::Session& s, std::string_view format, std::uint64_t id) {
  auto it = s.edit.values.find(fmt::format(fmt::runtime(format), id));
  // A stored value that is not finite counts as missing, so callers fall back to their default.
  if (it == s.edit.values.end() || !std::isfinite(it->second)) return std::nullopt;
  return it->second;
}

// The bpm in force at a tick: the last tempo event at or before it, the
// first event's before the first event, 120 without events.
double bpm_at_tick(const model::TempoMap& tempo, std::int64_t tick) {
  if (tempo.tempos.empty()) return 120.0;
  double bpm = tempo.tempos.front().bpm;
  // Relies on the events being in ascending tick order, as it stops at the first later one. With
  // 120 at tick 0 and 90 at 960, tick 500 gives 120 and tick 1000 gives 90.
  for (const model::TempoEvent& e : tempo.tempos) {
    if (e.tick > tick) break;
    bpm = e.bpm;
  }
  return bpm;
}

}  // namespace

// The factor by which a clip's material is stretched: its `stretch` when
// that is a usable number, else 1.
double stretch_factor(const model::Clip& clip) noexcept {
  // `isnormal` rules out zero, subnormals, infinity and NaN, and the second test negative factors,
  // so callers can divide by the result.
  return std::isnormal(clip.stretch) && clip.stretch > 0 ? clip.stretch : 1.0;
}

// Renders the clip's material to `target` frames and adds the result to the session as a new
// source. The outcome is threefold: the new source's id, an empty optional when the clip is not
// audio or its audio is not loaded, or an error. The clip itself is not changed; callers put the
// new source in with offset 0 and stretch 1.
std::expected<std::optional<std::uint64_t>, CommandError> stretch_to_length(model::Session& session,
                                                                            std::string_view command,
                                                                            const model::Clip& clip,
                                                                            std::int64_t target) {
  const auto* audio = std::get_if<model::content::Audio>(&clip.content);
  if (audio == nullptr) return std::nullopt;
  const auto found = session.source_audio.find(audio->source);
  if (found == session.source_audio.end() || found->second == nullptr) return std::nullopt;
  const model::SharedAudio buffer = found->second;  // held while the session gains a source

  const double rate = double(session.sample_rate);
  const double per_second = std::max(rate, 1.0);
  // The limit is one hour at the session's rate or `kStretchFrameLimit`, whichever is smaller. One
  // hour at 48000 is 172800000 frames.
  const std::int64_t limit = std::min(round_i64(rate * 3600.0), kStretchFrameLimit);
  if (target < 1 || target > limit) return std::unexpected(bad(command, kTargetOutOfRange, double(limit) / per_second));

  // The number of source frames the clip really plays: length 96000 at stretch 2 reads 48000. With
  // a target of 72000 the ratio is then 1.5, not 0.75.
  const std::int64_t span = std::max<std::int64_t>(round_i64(double(clip.length) / stretch_factor(clip)), 1);
  const double ratio = double(target) / double(span);
  // Written as a negated range test so that NaN is refused too.
  if (!(ratio >= 0.1 && ratio <= 10.0)) return std::unexpected(bad(command, kRatioOutOfRange, ratio));

  // Both the span read and the result are held whole, per channel: refuse
  // before either is allocated.
  const std::uint64_t channels = buffer->num_channels();
  // Dividing the limit by the channel count avoids the overflow that multiplying the lengths could
  // cause; the first test keeps the division from being by zero.
  if (channels > 0 &&
      (std::uint64_t(span) > kStretchSampleLimit / channels || std::uint64_t(target) > kStretchSampleLimit / channels))
    return std::unexpected(bad(command, kTooLong, clip.name, double(kStretchSampleLimit / channels) / per_second));

  // A negative offset is read from frame 0.
  const auto window =
      source_window(buffer->channels, std::size_t(std::max<std::int64_t>(audio->offset, 0)), std::size_t(span));
  auto stretched = dsp::offline::time_stretch(window, ratio, float(rate));
  if (!stretched) return std::unexpected(CommandError::bad_params(command, std::move(stretched.error())));
  // Cuts or pads each channel with silence to exactly `target` frames, so that callers can use
  // `target` as the clip's length.
  for (std::vector<float>& ch : *stretched) ch.resize(std::size_t(target), 0.0f);

  model::AudioBuffer out;
  out.channels = std::move(*stretched);
  out.sample_rate = session.sample_rate;
  auto id = io::add_audio_source(session, fmt::format(fmt::runtime(kSourceName), clip.name), std::move(out),
                                 std::nullopt, model::FileFormat::Wav);
  if (!id) return std::unexpected(CommandError::failed(std::move(id.error())));
  return *id;
}

// Adjusts each audio clip's stretch and length so that material at its source tempo fits the tempo
// at the clip's start. Nothing is rendered, and clips that are edit-locked or not audio are
// skipped. A `source_bpm` out of range is an error, while one that is not a number is ignored.
engine::CommandResult conform_to_tempo(engine::Engine& engine, const json& params) {
  std::optional<double> source_bpm;
  if (params.is_object())
    if (auto it = params.find("source_bpm"); it != params.end() && it->is_number()) {
      const double v = it->get<double>();
      if (!(v >= 5.0 && v <= 1000.0)) return std::unexpected(CommandError::bad_params_str(kConform, kSourceBpmRange));
      source_bpm = v;
    }
  auto ids = engine::params::clip_ids(engine, kConform, params);
  if (!ids) return std::unexpected(std::move(ids.error()));

  model::Session& s = engine.session_mut();
  json clips = json::array();
  for (std::uint64_t id : *ids) {
    const auto found = s.find_clip_and_track(id);
    if (!found) continue;
    const model::Clip& clip = *found->second;
    if (!std::holds_alternative<model::content::Audio>(clip.content) || clip.edit_locked) continue;

    // Only the tempo at the clip's start counts; changes further inside the clip have no effect on
    // the ratio.
    const double bpm = bpm_at_tick(s.tempo, s.tempo.sample_to_tick(clip.start, s.sample_rate));
    // The parameter comes first, then the tempo stored by an earlier run, then the present tempo,
    // which gives ratio 1.
    const double source = source_bpm ? *source_bpm : stored(s, kBpmKey, id).value_or(bpm);
    // The stored unstretched length is preferred so that repeated runs do not build on each other.
    // For 48000 samples at source tempo 120, a tempo of 100 gives ratio 1.2 and 57600; a later
    // change to 150 gives 0.8 and 38400, worked from 48000 again.
    const double unstretched =
        std::max(stored(s, kLen0Key, id).value_or(double(clip.length) / stretch_factor(clip)), 1.0);
    s.edit.values[fmt::format(fmt::runtime(kBpmKey), id)] = source;
    s.edit.values[fmt::format(fmt::runtime(kLen0Key), id)] = unstretched;

    const double ratio = clamp_finite(source / bpm, 0.05, 20.0, 1.0);
    const std::int64_t length = clamp_len(round_i64(unstretched * ratio));
    model::Clip* target = edit::active_clip_mut(s, found->first, id);
    target->stretch = ratio;
    target->length = length;
    // The clip may have become shorter, and neither fade may be longer than the clip.
    target->fade_in.len = std::min(target->fade_in.len, length);
    target->fade_out.len = std::min(target->fade_out.len, length);
    clips.push_back(json{{"clip", id},
                         {"source_bpm", finite_or_null(source)},
                         {"bpm", finite_or_null(bpm)},
                         {"stretch", finite_or_null(ratio)}});
  }
  return json{{"clips", std::move(clips)}};
}

// Replaces vari-speed playback by a render of the same length. A clip of length 96000 at stretch 2
// plays 48000 source frames; these are rendered to 96000 and the factor goes back to 1, so the
// clip keeps its place and length.
engine::CommandResult remove_pitch_shift(engine::Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kRemovePitchShift, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  model::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (std::uint64_t id : *ids) {
    const auto found = s.find_clip_and_track(id);
    if (!found) continue;
    const std::uint64_t track = found->first;
    model::Clip copy = *found->second;
    // Erased for each clip found, even one that needs no render; `count` covers only the rendered
    // ones.
    s.edit.values.erase(fmt::format(fmt::runtime(kPitchKey), id));
    // A factor within 1e-9 of 1 has no shift to remove, and one that is not finite is left alone.
    if (!std::holds_alternative<model::content::Audio>(copy.content) || !std::isfinite(copy.stretch) ||
        std::fabs(copy.stretch - 1.0) < 1e-9)
      continue;
    auto source = stretch_to_length(s, kRemovePitchShift, copy, copy.length);
    if (!source) return std::unexpected(std::move(source.error()));
    if (!*source) continue;
    copy.content = model::content::Audio{**source, 0};
    copy.stretch = 1.0;
    // Swaps in the changed copy under the same id; the copy was needed because `stretch_to_length`
    // changes the session in between.
    if (auto replaced = edit::replace_clip(s, track, std::move(copy)); !replaced)
      return std::unexpected(std::move(replaced.error()));
    ++count;
  }
  return json{{"clips", count}};
}

}  // namespace dravelin::clip

namespace dravelin::edit {

namespace {

using engine::CommandError;
using nlohmann::json;

constexpr std::string_view kTce = "edit.tce_to_timeline";
constexpr std::string_view kNoTimelineSelection = "make a timeline selection first";
constexpr std::string_view kNoAudioClip = "select an audio clip";
constexpr std::string_view kLocked = "the clip is locked";
constexpr std::string_view kNotLoaded = "the clip's audio is not loaded";

std::int64_t scaled(std::int64_t v, double ratio) noexcept { return round_i64(double(v) * ratio); }

// The range must hold at least one sample and must not start before 0.
bool usable(const model::Range& range) noexcept { return range.start < range.end && range.start >= 0; }

// The first audio clip among the ids, with its track.
std::optional<std::pair<std::uint64_t, model::Clip>> first_audio_clip(const engine::Engine& engine,
                                                                      const std::vector<std::uint64_t>& ids) {
  // Later audio clips in the list are ignored. The clip is returned by value, so it stays usable
  // while the session is changed.
  for (std::uint64_t id : ids) {
    const auto found = engine.session().find_clip_and_track(id);
    if (found && std::holds_alternative<model::content::Audio>(found->second->content))
      return std::pair{found->first, *found->second};
  }
  return std::nullopt;
}

}  // namespace

// Null when the track, its active playlist or the clip is missing. The pointer goes into the
// playlist's vector, so adding or removing clips there can invalidate it.
model::Clip* active_clip_mut(model::Session& session, std::uint64_t track, std::uint64_t id) {
  model::Track* t = session.track_by_id_mut(track);
  model::Playlist* p = t == nullptr ? nullptr : t->active();
  if (p == nullptr) return nullptr;
  auto it = std::ranges::find(p->clips, id, &model::Clip::id);
  return it == p->clips.end() ? nullptr : &*it;
}

// Removes the clip with the same id and then places the new one, so the old clip is not there to
// get in the way of its replacement. `clip` is taken by value and so does not depend on the one
// being removed.
std::expected<void, CommandError> replace_clip(model::Session& session, std::uint64_t track, model::Clip clip) {
  if (model::Track* t = session.track_by_id_mut(track))
    if (model::Playlist* p = t->active()) engine::clip::remove_clip(p->clips, clip.id);
  if (auto placed = place_clip(session, track, std::move(clip)); !placed)
    return std::unexpected(CommandError::failed(std::move(placed.error())));
  return {};
}

// Tests selection, range, audio clip and lock with empty parameters, and returns nothing when they
// pass. Whether the audio is loaded and the ratio is in range shows only when the command runs.
std::optional<std::string> tce_available(const engine::Engine& engine) {
  if (auto reason = engine::check::has_selection(engine)) return reason;
  if (!usable(engine.session().edit.timeline_selection)) return std::string(kNoTimelineSelection);
  auto ids = engine::params::clip_ids(engine, kTce, json::object());
  if (!ids) return ids.error().message;
  const auto chosen = first_audio_clip(engine, *ids);
  if (!chosen) return std::string(kNoAudioClip);
  if (is_locked(chosen->second)) return std::string(kLocked);
  return std::nullopt;
}

// Stretches the first audio clip among the ids to fill a time range, moves it to the range's start
// and selects it.
engine::CommandResult tce_to_timeline(engine::Engine& engine, const json& params) {
  auto start = engine::params::position(engine, kTce, params, "start");
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = engine::params::position(engine, kTce, params, "end");
  if (!end) return std::unexpected(std::move(end.error()));
  model::Range range = engine.session().edit.timeline_selection;
  // Explicit positions count only when both are given; one alone leaves the timeline selection in
  // force. They may come in either order.
  if (*start && *end) range = model::Range{std::min(**start, **end), std::max(**start, **end)};
  if (!usable(range)) return std::unexpected(CommandError::bad_params_str(kTce, kNoTimelineSelection));

  auto ids = engine::params::clip_ids(engine, kTce, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::optional<std::pair<std::uint64_t, model::Clip>> chosen = first_audio_clip(engine, *ids);
  if (!chosen) return std::unexpected(CommandError::bad_params_str(kTce, kNoAudioClip));
  // References into `chosen`: `old` keeps the values from before the stretch, which the scaling
  // below reads.
  auto& [track, old] = *chosen;
  if (is_locked(old)) return std::unexpected(CommandError::bad_params_str(kTce, kLocked));

  model::Session& s = engine.session_mut();
  const std::int64_t length = sat_sub(range.end, range.start);
  auto source = clip::stretch_to_length(s, kTce, old, length);
  if (!source) return std::unexpected(std::move(source.error()));
  // The clip is known to be audio at this point, so an empty result means its audio is not loaded.
  if (!*source) return std::unexpected(CommandError::bad_params_str(kTce, kNotLoaded));

  // Measured against the clip's length on the timeline, not the source frames, because fades, gain
  // points and sync point are laid out along that length. From 1000 to 1500 it is 1.5, so a fade
  // of 100 becomes 150, whatever the clip's old stretch was.
  const double ratio = double(length) / double(std::max<std::int64_t>(old.length, 1));
  model::Clip clip = old;
  clip.content = model::content::Audio{**source, 0};
  clip.start = range.start;
  clip.length = length;
  clip.stretch = 1.0;
  for (model::GainPoint& p : clip.gain_env) p.offset = scaled(p.offset, ratio);
  // Rounded and then held within the new clip, as the sync point is below.
  clip.fade_in.len = std::clamp<std::int64_t>(scaled(old.fade_in.len, ratio), 0, length);
  clip.fade_out.len = std::clamp<std::int64_t>(scaled(old.fade_out.len, ratio), 0, length);
  clip.sync_point = std::clamp<std::int64_t>(scaled(old.sync_point, ratio), 0, length);
  const std::uint64_t id = clip.id;
  if (auto replaced = replace_clip(s, track, std::move(clip)); !replaced) return std::unexpected(replaced.error());
  // The selection becomes this clip alone, even if several were selected.
  s.edit.selected_clips = {id};
  return json{{"clip", id}, {"source", **source}, {"ratio", std::isfinite(ratio) ? json(ratio) : json(nullptr)}};
}

}  // namespace dravelin::edit
