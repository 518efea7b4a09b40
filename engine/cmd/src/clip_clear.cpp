/*
 * Removes clips and audio sources from the session, together with what refers to them. The ids
 * come from the parameters or, when neither list is given, from the current selection. The command
 * first checks everything against a read-only session and refuses unknown ids, an empty request,
 * or sources still in use unless `with_clips` is set. Only then does it open the session for
 * writing and remove the clips, the sources with their audio, the sampler references and the
 * matching selection entries, so a refusal changes nothing.
 */
#include "cmd/clip_clear.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/registry.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using IdSet = std::set<std::uint64_t>;

constexpr std::string_view kClear = "clip.clear";
constexpr std::string_view kNotIdArray = "`{}` must be an array of ids";
constexpr std::string_view kNoClip = "no clip with id {}";
constexpr std::string_view kNoSource = "no audio file with id {}";
constexpr std::string_view kNothing = "nothing to clear: pass `clips` or `sources`, or select them in the Clip List";
constexpr std::string_view kUsedByClips =
    "`{}` is used by {} clip{} on the timeline; pass `with_clips: true` to remove them too";
constexpr std::string_view kSamplerSample =
    "`{}` is the sample of {} sampler{}; pass `with_clips: true` to remove it anyway";

// The message is formatted at run time, so the compiler doesn't check that the arguments fit its
// placeholders; a missing argument would throw.
template <typename... Args>
CommandError refuse(std::string_view message, Args&&... args) {
  return CommandError::bad_params(kClear, fmt::format(fmt::runtime(message), std::forward<Args>(args)...));
}

std::string_view plural(std::size_t n) { return n == 1 ? "" : "s"; }

// The ids of an array whose elements are all non-negative whole numbers.
std::optional<IdSet> id_set(const json& value) {
  // One bad element rejects the whole array, so a request is never carried out in part. Repeated
  // ids collapse in the set and are counted once.
  if (!value.is_array()) return std::nullopt;
  IdSet out;
  for (const json& v : value) {
    const auto id = engine::params::as_id(v);
    if (!id) return std::nullopt;
    out.insert(*id);
  }
  return out;
}

// Clips with other content than audio never count as users.
bool uses(const model::Clip& clip, std::uint64_t source) {
  const auto* audio = std::get_if<model::content::Audio>(&clip.content);
  return audio != nullptr && audio->source == source;
}

// Every clip of every playlist of every track, in that order.
template <typename Visit>
void each_clip(const model::Session& session, Visit&& visit) {
  for (const auto& t : session.tracks)
    for (const model::Playlist& p : t->playlists)
      for (const model::Clip& c : p.clips) visit(c);
}

// The instruments and inserts of the tracks whose sampler plays the source.
std::size_t samplers_of(const model::Session& session, std::uint64_t source) {
  // Counts players, not tracks: a track whose instrument and one insert both play the source adds
  // two. An unset sample compares unequal to any id.
  std::size_t n = 0;
  for (const auto& t : session.tracks) {
    if (t->instrument && t->instrument->sample == source) ++n;
    for (const auto& slot : t->mixer.inserts)
      if (slot && slot->sample == source) ++n;
  }
  return n;
}

// Takes the sample reference off each instrument and insert that plays a removed source; the
// instrument or insert itself stays on the track.
void drop_samples(model::Session& session, const IdSet& sources) {
  const auto plays = [&](const std::optional<model::Insert>& ins) {
    return ins && ins->sample && sources.contains(*ins->sample);
  };
  for (auto& t : session.tracks) {
    // The read-only test comes first, so tracks without such a sampler are not opened for writing.
    const bool hit = plays(t->instrument) || std::ranges::any_of(t->mixer.inserts, plays);
    if (!hit) continue;
    model::Track& track = t.mut();
    if (plays(track.instrument)) track.instrument->sample.reset();
    for (auto& slot : track.mixer.inserts)
      if (plays(slot)) slot->sample.reset();
  }
}

}  // namespace

CommandResult clip_clear(Engine& engine, const json& params) {
  const model::Session& current = engine.session();
  IdSet clips, sources;
  // Either key turns the selection off as a source of ids, even with an empty array. Passing only
  // `clips` therefore leaves the selected sources alone.
  const bool named = params.is_object() && (params.contains("clips") || params.contains("sources"));
  if (named) {
    for (auto [key, into] : {std::pair{"clips", &clips}, std::pair{"sources", &sources}}) {
      const auto it = params.find(key);
      if (it == params.end()) continue;
      auto ids = id_set(*it);
      if (!ids) return std::unexpected(refuse(kNotIdArray, key));
      *into = std::move(*ids);
    }
  } else {
    clips.insert(current.edit.selected_clips.begin(), current.edit.selected_clips.end());
    sources.insert(current.edit.selected_sources.begin(), current.edit.selected_sources.end());
  }

  const IdSet on_timeline = current.clip_id_set();
  // Stale ids are refused here, whether they were passed in or came from the selection.
  for (std::uint64_t id : clips)
    if (!on_timeline.contains(id)) return std::unexpected(refuse(kNoClip, id));
  for (std::uint64_t id : sources)
    if (std::ranges::find(current.sources, id, &model::Source::id) == current.sources.end())
      return std::unexpected(refuse(kNoSource, id));
  // Also reached when the arrays were given but empty.
  if (clips.empty() && sources.empty()) return std::unexpected(refuse(kNothing));

  // Only a JSON `true` counts; 1 or "true" leaves the protection on.
  const bool with_clips = params.is_object() && params.value("with_clips", json()) == json(true);
  if (!with_clips) {
    for (std::uint64_t source : sources) {
      // The lookup can be dereferenced without a test because each source id was found just above.
      const model::Source& s = *std::ranges::find(current.sources, source, &model::Source::id);
      std::size_t users = 0;
      // Clips already being removed don't stand in the way: if three clips use the source and one
      // of them is listed, two users are reported.
      each_clip(current, [&](const model::Clip& c) { users += uses(c, source) && !clips.contains(c.id); });
      if (users != 0) return std::unexpected(refuse(kUsedByClips, s.name, users, plural(users)));
      const std::size_t samplers = samplers_of(current, source);
      if (samplers != 0) return std::unexpected(refuse(kSamplerSample, s.name, samplers, plural(samplers)));
    }
  }

  // The listed clips plus those that use a removed source. Without `with_clips` the checks above
  // have ensured that such users are already listed, so the walk adds nothing new.
  IdSet removal = clips;
  each_clip(current, [&](const model::Clip& c) {
    if (std::ranges::any_of(sources, [&](std::uint64_t s) { return uses(c, s); })) removal.insert(c.id);
  });

  // From here on there is no refusal left, so the steps below run through to the end.
  model::Session& session = engine.session_mut();
  for (auto& t : session.tracks) {
    // Inactive playlists are searched as well, since a clip left there would still refer to a
    // removed source.
    const bool hit = std::ranges::any_of(t->playlists, [&](const model::Playlist& p) {
      return std::ranges::any_of(p.clips, [&](const model::Clip& c) { return removal.contains(c.id); });
    });
    if (!hit) continue;
    for (model::Playlist& p : t.mut().playlists)
      std::erase_if(p.clips, [&](const model::Clip& c) { return removal.contains(c.id); });
  }
  // A source lives in two places, its list entry and its audio in `source_audio`, and both have to
  // go.
  std::erase_if(session.sources, [&](const model::Source& s) { return sources.contains(s.id); });
  for (std::uint64_t id : sources) session.source_audio.erase(id);
  drop_samples(session, sources);
  // Uses the full removal set, so clips that went along with their source also leave the
  // selection.
  std::erase_if(session.edit.selected_clips, [&](std::uint64_t id) { return removal.contains(id); });
  std::erase_if(session.edit.selected_sources, [&](std::uint64_t id) { return sources.contains(id); });
  // The clip count includes those pulled in by their source: clearing one source used by three
  // clips with `with_clips` reports 3 clips and 1 source.
  return json{{"clips", removal.size()}, {"sources", sources.size()}};
}

// The row's texts come from the shared inline rows; only the handler is supplied here.
std::vector<engine::CommandSpec> clip_clear_rows() { return {engine::inline_rows::clip_clear(&clip_clear)}; }

}  // namespace dravelin::cmd
