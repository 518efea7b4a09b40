/*
 * Copies tracks of another session file into the open one, together with the audio and video
 * sources they use. The other file is read and the tracks are chosen before the open session is
 * touched. Copies get ids from the open session, and IdMaps records old to new, which sets the
 * order of work: sources and videos first, then tracks, whose clips look those up, and last the
 * references between tracks. Sample positions are scaled to the open session's rate on the way.
 * Audio that cannot be loaded is reported but does not stop the import.
 */
#include "io/session_data.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "io/files.hpp"
#include "io/session_file.hpp"

namespace dravelin::io {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionDataCommand = "file.import_session_data";
constexpr std::string_view kSessionDataPathRequired = "`path` required";
constexpr std::string_view kSessionDataNotASession = "{}: {}";
constexpr std::string_view kOtherSessionHasNoTrack = "`{}` has no track named `{}`";
constexpr std::string_view kNothingToImport = "nothing to import";
constexpr std::string_view kSessionDataMissingMedia = "missing media: {}";

// Positions of the other session moved to the open session's rate.
struct RateChange {
  double ratio = 1.0;
  // Equal rates skip the trip through double, which would lose precision on very large values.
  // From 44100 to 48000 Hz, position 441 becomes 480.
  std::int64_t operator()(std::int64_t v) const { return ratio == 1.0 ? v : round_i64(double(v) * ratio); }
};

// Ids of the other session and the new ids given to what was copied.
struct IdMaps {
  // Sources and videos must be complete before the first clip is copied, since clips only look
  // them up.
  std::map<std::uint64_t, std::uint64_t> sources;
  std::map<std::uint64_t, std::uint64_t> videos;
  std::map<std::uint64_t, std::uint64_t> tracks;
  // Groups and loops are filled in as clips turn up, through imported_id. One map serves the whole
  // import, so a group that spans two tracks remains one group.
  std::map<std::uint64_t, std::uint64_t> clip_groups;
  std::map<std::uint64_t, std::uint64_t> loops;
};

// The media path of a stored source: relative ones lie beside the other
// session file.
fs::path media_path(const fs::path& folder, const std::string& stored) {
  // Only a leading slash makes a path absolute: "audio/a.wav" beside "/music/other" becomes
  // "/music/audio/a.wav".
  if (stored.starts_with('/')) return fs::path(stored);
  return folder / stored;
}

// A new id for an id shared by copied clips (a clip group or a loop): the
// same old id gets the same new one.
std::expected<std::uint64_t, std::string> imported_id(model::Session& session,
                                                      std::map<std::uint64_t, std::uint64_t>& map, std::uint64_t old) {
  // If group 7 was given 42 for the first clip, later clips of group 7 get 42 too. The old number
  // cannot be kept, as the open session may already use it.
  if (auto it = map.find(old); it != map.end()) return it->second;
  auto id = session.take_id();
  if (!id) return id;
  map.emplace(old, *id);
  return *id;
}

// A route of the other session as the open session knows it: a bus by its
// name (found or made), a bus that is not there nowhere.
std::expected<model::Route, std::string> moved_route(model::Session& session, const model::Session& other,
                                                     const model::Route& route) {
  const auto* bus = std::get_if<model::route::Bus>(&route);
  if (bus == nullptr) return route;
  const auto found =
      std::find_if(other.busses.begin(), other.busses.end(), [&](const model::Bus& b) { return b.id == bus->id; });
  if (found == other.busses.end()) return model::route::None{};
  // Busses are matched by name because their ids mean nothing across sessions. Tracks that shared
  // a bus there therefore share one here.
  auto id = session.ensure_bus(found->name, found->format);
  if (!id) return std::unexpected(std::move(id.error()));
  return model::route::Bus{*id};
}

// Rewrites a clip in place inside the track copy, so the other session's clip is not changed. Each
// field that counts samples has to pass through `rate`; a new one added to the clip needs its own
// line here.
std::expected<void, std::string> copy_session_clip(model::Session& session, model::Clip& clip, const RateChange& rate,
                                                   IdMaps& ids) {
  auto id = session.take_id();
  if (!id) return std::unexpected(std::move(id.error()));
  clip.id = *id;
  // MIDI content has no branch of its own, because its events are counted in ticks and do not
  // depend on the sample rate.
  if (auto* audio = std::get_if<model::content::Audio>(&clip.content)) {
    if (auto m = ids.sources.find(audio->source); m != ids.sources.end()) audio->source = m->second;
    audio->offset = rate(audio->offset);
  } else if (auto* video = std::get_if<model::content::Video>(&clip.content)) {
    if (auto m = ids.videos.find(video->source); m != ids.videos.end()) video->source = m->second;
    video->offset = rate(video->offset);
  }
  clip.start = rate(clip.start);
  clip.length = rate(clip.length);
  clip.fade_in.len = rate(clip.fade_in.len);
  clip.fade_out.len = rate(clip.fade_out.len);
  for (model::GainPoint& p : clip.gain_env) p.offset = rate(p.offset);
  clip.sync_point = rate(clip.sync_point);
  if (clip.group) {
    auto g = imported_id(session, ids.clip_groups, *clip.group);
    if (!g) return std::unexpected(std::move(g.error()));
    clip.group = *g;
  }
  if (clip.loop_id) {
    auto l = imported_id(session, ids.loops, *clip.loop_id);
    if (!l) return std::unexpected(std::move(l.error()));
    clip.loop_id = *l;
  }
  // Comes last, when all positions have been scaled and rounded.
  clip.sanitize();
  return {};
}

// A sample a strip or instrument plays: the copied source, or none.
void move_sample(std::optional<std::uint64_t>& sample, const IdMaps& ids) {
  if (!sample) return;
  if (auto m = ids.sources.find(*sample); m != ids.sources.end())
    sample = m->second;
  else
    sample.reset();
}

// Works on a copy that is not yet in the session; the caller inserts it afterwards. All playlists
// are converted, not just the active one.
std::expected<void, std::string> copy_session_track(model::Session& session, const model::Session& other,
                                                    model::Track& track, const RateChange& rate, IdMaps& ids) {
  auto id = session.take_id();
  if (!id) return std::unexpected(std::move(id.error()));
  // The old id has to be recorded before the next line overwrites it, or folder and VCA references
  // could not be resolved later.
  ids.tracks.emplace(track.id, *id);
  track.id = *id;
  // Tracks copied earlier in the same import are in the session by now, so two of the same name
  // are told apart as well.
  track.name = session.unique_track_name(track.name);
  for (model::Playlist& list : track.playlists) {
    for (model::Clip& clip : list.clips)
      if (auto ok = copy_session_clip(session, clip, rate, ids); !ok) return ok;
    list.sort_clips();
  }
  for (model::AutomationLane& lane : track.automation) {
    for (model::AutomationPoint& p : lane.points) p.at = rate(p.at);
    lane.sanitize();
  }
  if (track.instrument) move_sample(track.instrument->sample, ids);
  for (auto& insert : track.mixer.inserts)
    if (insert) move_sample(insert->sample, ids);
  // Routes to anything but a bus pass through unchanged; a bus may be created in the open session
  // at this point.
  auto input = moved_route(session, other, track.mixer.input);
  if (!input) return std::unexpected(std::move(input.error()));
  track.mixer.input = std::move(*input);
  auto output = moved_route(session, other, track.mixer.output);
  if (!output) return std::unexpected(std::move(output.error()));
  track.mixer.output = std::move(*output);
  for (auto& send : track.mixer.sends) {
    // Empty slots are left in place, so the remaining sends keep their positions.
    if (!send) continue;
    auto target = moved_route(session, other, send->target);
    if (!target) return std::unexpected(std::move(target.error()));
    send->target = std::move(*target);
  }
  return {};
}

// A track id of the other session (a folder, a VCA master): the copy made
// of that track, or none when it did not come along.
void move_track_reference(std::optional<std::uint64_t>& ref, const IdMaps& ids) {
  if (!ref) return;
  if (auto m = ids.tracks.find(*ref); m != ids.tracks.end())
    ref = m->second;
  else
    ref.reset();
}

}  // namespace

// Expects `path`, and optionally `tracks` as an array of names. Everything up to the source ids
// only reads; after that the open session is edited step by step, and a failure returns at once
// with the earlier steps still in it.
engine::CommandResult import_session_data(engine::Engine& engine, const nlohmann::json& params) {
  using engine::CommandError;
  std::string path;
  if (params.is_object())
    if (auto it = params.find("path"); it != params.end() && it->is_string()) path = it->get<std::string>();
  // True for an empty string too, so a path that is missing, not a string or blank gets the same
  // refusal.
  if (std::all_of(path.begin(), path.end(), [](unsigned char c) { return std::isspace(c); }))
    return std::unexpected(CommandError::bad_params_str(kSessionDataCommand, kSessionDataPathRequired));

  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = model::Session::from_json(*text);
  if (!parsed)
    return std::unexpected(
        CommandError::io(fmt::format(fmt::runtime(kSessionDataNotASession), path, parsed.error().message())));
  const model::Session& other = *parsed;
  const fs::path folder = fs::path(path).parent_path();

  std::vector<model::Track> chosen;
  const nlohmann::json* names = params.is_object() && params.contains("tracks") ? &params["tracks"] : nullptr;
  // Without an array, all tracks except the master are taken.
  if (names != nullptr && names->is_array()) {
    for (const auto& name : *names) {
      // Entries that are not strings are skipped, whereas a name that is not found ends the
      // import.
      if (!name.is_string()) continue;
      const model::Track* t = other.track_by_name(name.get<std::string>());
      if (t == nullptr)
        return std::unexpected(CommandError::bad_params(
            kSessionDataCommand, fmt::format(fmt::runtime(kOtherSessionHasNoTrack), path, name.get<std::string>())));
      // Stored by value, since the copies are rewritten later. A name listed twice is copied
      // twice.
      chosen.push_back(*t);
    }
  } else {
    for (const auto& t : other.tracks)
      if (t->kind != model::TrackKind::Master) chosen.push_back(*t);
  }
  if (chosen.empty()) return std::unexpected(CommandError::bad_params_str(kSessionDataCommand, kNothingToImport));

  // Sets, so a source used by many clips is copied and loaded once.
  std::set<std::uint64_t> audio_ids;
  std::set<std::uint64_t> video_ids;
  for (const model::Track& t : chosen) {
    for (const model::Playlist& list : t.playlists)
      for (const model::Clip& c : list.clips) {
        if (const auto* a = std::get_if<model::content::Audio>(&c.content)) audio_ids.insert(a->source);
        if (const auto* v = std::get_if<model::content::Video>(&c.content)) video_ids.insert(v->source);
      }
    if (t.instrument && t.instrument->sample) audio_ids.insert(*t.instrument->sample);
    for (const auto& insert : t.mixer.inserts)
      if (insert && insert->sample) audio_ids.insert(*insert->sample);
  }

  // From here on the session changes; a failure is undone by `execute`.
  model::Session& session = engine.session_mut();
  // A stored rate of 0 is treated as equal, which leaves positions as they are and avoids dividing
  // by zero.
  const RateChange rate{other.sample_rate == 0 || other.sample_rate == session.sample_rate
                            ? 1.0
                            : double(session.sample_rate) / double(other.sample_rate)};
  IdMaps ids;
  LoadCache cache;
  std::vector<std::string> missing;
  auto fail = [](std::string message) { return std::unexpected(CommandError::io(std::move(message))); };
  for (std::uint64_t old : audio_ids) {
    const auto found =
        std::find_if(other.sources.begin(), other.sources.end(), [&](const model::Source& s) { return s.id == old; });
    // An id that the other session does not list gets no copy and no map entry, and is not
    // reported as missing.
    if (found == other.sources.end()) continue;
    const fs::path resolved = media_path(folder, found->path);
    auto id = session.take_id();
    if (!id) return fail(std::move(id.error()));
    // Mapped before loading is tried, so clips of a missing file still point at their source
    // entry, which then simply has no audio.
    ids.sources.emplace(old, *id);
    model::Source copy = *found;
    copy.id = *id;
    copy.path = path_text(resolved);
    copy.unsaved = false;
    // The audio is asked for at the session's rate, so frame count, rate and time stamp must
    // follow it. A time stamp of 441000 at 44100 Hz becomes 480000 at 48000 Hz. If loading fails,
    // the copy keeps the values of the other session.
    if (auto audio = load_source_audio(cache, resolved, session.sample_rate)) {
      // The file's own time stamp moves with its audio to the session rate.
      if (found->sample_rate != 0 && found->sample_rate != session.sample_rate)
        copy.time_reference =
            f64_to_u64(std::round(double(found->time_reference) * session.sample_rate / found->sample_rate));
      copy.frames = (*audio)->frames();
      copy.sample_rate = session.sample_rate;
      copy.unsaved = true;
      session.source_audio[*id] = std::move(*audio);
    } else {
      missing.push_back(path_text(resolved));
    }
    session.sources.push_back(std::move(copy));
  }
  for (std::uint64_t old : video_ids) {
    const auto found = std::find_if(other.videos.begin(), other.videos.end(),
                                    [&](const model::VideoSource& v) { return v.id == old; });
    if (found == other.videos.end()) continue;
    auto id = session.take_id();
    if (!id) return fail(std::move(id.error()));
    // Video files are not opened here, so `missing` can only name audio.
    ids.videos.emplace(old, *id);
    model::VideoSource copy = *found;
    copy.id = *id;
    copy.path = path_text(media_path(folder, found->path));
    session.videos.push_back(std::move(copy));
  }

  std::vector<std::uint64_t> new_tracks;
  for (model::Track& track : chosen) {
    if (auto ok = copy_session_track(session, other, track, rate, ids); !ok) return fail(std::move(ok.error()));
    new_tracks.push_back(track.id);
    // Keeps new tracks ahead of the master and in the chosen order; without a master they go at
    // the end. The search is repeated for each track because an insertion can invalidate
    // iterators.
    const auto master = std::find_if(session.tracks.begin(), session.tracks.end(),
                                     [](const auto& t) { return t->kind == model::TrackKind::Master; });
    session.tracks.insert(master, model::Cow<model::Track>(std::move(track)));
  }
  // Folders and VCA masters point at the copies made of them; a reference
  // to a track that stayed behind would name an unrelated track here.
  for (std::uint64_t id : new_tracks) {
    // Needs a pass of its own: a track may refer to a folder that was copied after it and had no
    // new id at the time.
    model::Track& t = *session.track_by_id_mut(id);
    move_track_reference(t.folder, ids);
    move_track_reference(t.mixer.vca, ids);
  }
  // The imported tracks replace the previous selection.
  session.edit.selected_tracks = new_tracks;
  for (const std::string& m : missing) engine.notify(fmt::format(fmt::runtime(kSessionDataMissingMedia), m));
  // `sources` counts the audio sources copied, those with missing files included, but not the
  // videos.
  return nlohmann::json{{"missing", missing}, {"sources", ids.sources.size()}, {"tracks", new_tracks}};
}

}  // namespace dravelin::io
