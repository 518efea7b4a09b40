/*
 * Checks the session's audio clips against the audio loaded for them and reports the findings as
 * JSON, leaving the session unchanged. The entry point walks tracks, playlists and clips,
 * describes each audio clip in a place record, and hands it to a per-clip check that appends to
 * one shared issue array. Issue texts come from a table keyed by code. The summary values come
 * from that array and from counters kept during the walk.
 */
#include "cmd/health.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <utility>
#include <variant>

#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"

namespace dravelin::cmd::health {

namespace {

using nlohmann::json;

// Pairs an issue code with its text. `message_for` scans the table and returns an empty text for a
// code that has no row, so a new code needs a row here.
struct Code {
  std::string_view code;
  std::string_view message;
};

constexpr Code kCodes[] = {
    {kInvalidSampleRate, "Session sample rate is zero. Set a valid rate in Session Setup before playback."},
    {kMissingSource, "Source metadata is missing. Reimport the audio and replace this clip."},
    {kUnavailableAudio,
     "Audio is not loaded; this clip will be silent. Restore the media and reopen the session, or reimport it."},
    {kSampleRateMismatch,
     "Loaded audio differs from the session sample rate. Reimport it to convert to the session rate."},
    {kEmptyAudio, "Loaded audio has no playable frames. Reimport a valid audio file."},
    {kUnevenChannels,
     "Loaded audio channels have different lengths. Reimport a valid audio file; bounds below use the shortest "
     "channel."},
    {kInvalidClip, "Clip length or stretch is invalid. Replace this clip."},
    {kSourceBounds, "Clip extends outside the loaded audio; part will be silent. Trim the clip or replace its source."},
};

constexpr std::string_view kSessionPlace = "Session";
constexpr std::string_view kScope =
    "All playlists; loaded audio availability and clip bounds only. Does not check files on disk, signal levels, "
    "plugins or routing.";

void add(json& issues, std::string_view code, const ClipPlace& place) {
  issue_json(issues, code, message_for(code), place);
}

// The checks of one audio clip, in order; only missing audio and empty audio
// end them early.
void check_clip(const model::Session& s, const model::SharedAudio* audio, const ClipPlace& place, std::int64_t offset,
                json& issues) {
  // A missing source record does not end the checks, because loaded audio is looked up separately
  // by source id and may still be there to test.
  if (place.source == nullptr) add(issues, kMissingSource, place);
  // Covers two cases: no audio entry for the source id, and an entry that holds no audio.
  if (audio == nullptr || *audio == nullptr) {
    add(issues, kUnavailableAudio, place);
    return;
  }
  const model::DecodedAudio& buffer = **audio;
  if (buffer.sample_rate != s.sample_rate) add(issues, kSampleRateMismatch, place);
  const std::size_t frames = buffer.frames();
  if (frames == 0) {
    add(issues, kEmptyAudio, place);
    return;
  }
  for (const auto& channel : buffer.channels)
    if (channel.size() != frames) {
      // Leaving the loop at the first odd channel keeps this to one issue per clip, however many
      // channels differ.
      add(issues, kUnevenChannels, place);
      break;
    }
  const model::Clip& c = place.clip;
  double stretch = c.stretch;
  if (!std::isfinite(stretch) || stretch <= 0.0 || c.length < 1) {
    add(issues, kInvalidClip, place);
    if (!std::isfinite(stretch) || stretch <= 0.0) stretch = 1.0;
  }
  // The source position of the clip's last sample, relative to the offset. Length 1000 at stretch
  // 2.0 gives 999 / 2 = 499.5, so from offset 0 a source of 500 frames is enough and one of 499 is
  // not.
  const double last = double(std::max<std::int64_t>(c.length - 1, 0)) / stretch;
  if (offset < 0 || double(offset) + last >= double(frames)) add(issues, kSourceBounds, place);
}

}  // namespace

std::string_view message_for(std::string_view code) noexcept {
  for (const Code& c : kCodes)
    if (c.code == code) return c.message;
  return {};
}

// Takes the text from the caller, so the code need not be in the table. `path` is null without a
// source record, while `source_id` still tells which source the clip asks for.
void issue_json(json& issues, std::string_view code, std::string_view message, const ClipPlace& place) {
  json j = json::object();
  j["code"] = code;
  j["message"] = message;
  j["track"] = place.track.name;
  j["track_id"] = place.track.id;
  j["playlist"] = place.playlist;
  j["active"] = place.active;
  j["clip"] = place.clip.name;
  j["clip_id"] = place.clip.id;
  j["source_id"] = place.source_id;
  j["path"] = place.source != nullptr ? json(place.source->path) : json(nullptr);
  issues.push_back(std::move(j));
}

json audio_health(const engine::Engine& engine, const json&) {
  const model::Session& s = engine.session();
  // An index by id, so that clips need not scan the source list. If two sources share an id,
  // `emplace` keeps the first.
  std::map<std::uint64_t, const model::Source*> sources;
  for (const model::Source& src : s.sources) sources.emplace(src.id, &src);

  json issues = json::array();
  if (s.sample_rate == 0) {
    // Built by hand because it belongs to no clip, so it lacks the clip and playlist fields. The
    // clip checks still run, and loaded audio with a non-zero rate then also gets a rate mismatch.
    json j = json::object();
    j["code"] = kInvalidSampleRate;
    j["track"] = kSessionPlace;
    j["message"] = message_for(kInvalidSampleRate);
    j["active"] = true;
    issues.push_back(std::move(j));
  }

  std::uint64_t audio_clips = 0;
  std::int64_t active_end = 0;
  for (const auto& t : s.tracks) {
    for (std::size_t pi = 0; pi < t->playlists.size(); ++pi) {
      const model::Playlist& playlist = t->playlists[pi];
      const bool active = pi == t->active_playlist;
      for (const model::Clip& c : playlist.clips) {
        const auto* content = std::get_if<model::content::Audio>(&c.content);
        if (content == nullptr) continue;
        ++audio_clips;
        // Clips of inactive playlists are checked and counted but do not extend the end.
        if (active) active_end = std::max(active_end, sat_add(c.start, c.length));
        const auto src = sources.find(content->source);
        const ClipPlace place{*t, playlist.name,   active,
                              c,  content->source, src != sources.end() ? src->second : nullptr};
        const auto audio = s.source_audio.find(content->source);
        check_clip(s, audio != s.source_audio.end() ? &audio->second : nullptr, place, content->offset, issues);
      }
    }
  }

  // The conversion cannot wrap: the end starts at 0 and only grows.
  const auto end_samples = std::uint64_t(active_end);
  json result = json::object();
  result["audio_clips"] = audio_clips;
  result["active_audio_end_samples"] = end_samples;
  result["active_audio_end_seconds"] =
      s.sample_rate == 0 ? json(nullptr) : json(double(end_samples) / double(s.sample_rate));
  // The count and the healthy flag must be read before the array is moved into the result.
  result["issue_count"] = std::uint64_t(issues.size());
  result["healthy"] = issues.empty();
  result["issues"] = std::move(issues);
  result["scope"] = kScope;
  return result;
}

std::vector<engine::CommandSpec> specs() {
  std::vector<engine::CommandSpec> rows;
  rows.push_back(engine::inline_rows::session_audio_health(
      [](engine::Engine& engine, const json& params) -> engine::CommandResult {
        return audio_health(std::as_const(engine), params);
      }));
  return rows;
}

}  // namespace dravelin::cmd::health
