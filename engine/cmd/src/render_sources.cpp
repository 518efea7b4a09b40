// Offline renders into new sources and the commands built on them.

#include "cmd/render_sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cmd/edit_joins.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "io/bounce.hpp"
#include "io/import.hpp"
#include "mix/clip_render.hpp"
#include "mix/offline.hpp"
#include "mix/transport.hpp"

namespace dravelin {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kConsolidate = "edit.consolidate";
constexpr std::string_view kGainRender = "clip.gain_render";
constexpr std::string_view kEffectsRender = "clip.effects_render";
constexpr std::string_view kCommit = "track.commit";
constexpr std::string_view kPrepareDpe = "options.prepare_dpe_tracks";

// The texts with braces are fmt patterns filled through `fmt::runtime`, so their placeholders are
// checked against the arguments when they run, not when they compile. A change of placeholders
// must be matched at the place of use.
constexpr std::string_view kConsolidateTooLong = "selection is too long to consolidate on `{}` (at most {} s)";
constexpr std::string_view kWrongLength = "consolidate rendered the wrong length";
constexpr std::string_view kCommitRenderedShort = "commit of `{}` rendered {} of {} frames";
constexpr std::string_view kCommitInactive = "`{}` is inactive and renders nothing: make it active to commit it";
constexpr std::string_view kRenderSelectionEmpty = "selection is empty";
constexpr std::string_view kNothingToPrepare = "record-enable (or pass) the audio tracks to prepare";
constexpr std::string_view kNoAudioToPrepare = "there is no audio to prepare";

constexpr std::string_view kConsolidatedName = "{}_consolidated";
constexpr std::string_view kRenderedName = "{}_gain";
constexpr std::string_view kCommittedName = "{}.cm";
// Effect values lie in `edit.values` under this prefix plus more text, while the bypass key below
// is looked up in `edit.flags`. Clearing one set does not touch the other.
constexpr std::string_view kClipFxPrefix = "clip_fx.{}.";
constexpr std::string_view kClipFxBypass = "clip_fx.bypass.{}";
constexpr std::string_view kDpePrepared = "options.dpe_prepared";

// That many frames in whole seconds at the rate, as the refusals show them.
std::string seconds_text(std::uint64_t frames, std::uint32_t rate) {
  // Rounds to the nearest whole second, so 100000 frames at 48000 show as "2". A rate of 0 counts
  // as 1 to keep the division defined.
  return fmt::format("{:.0f}", static_cast<double>(frames) / static_cast<double>(std::max<std::uint32_t>(rate, 1)));
}

std::string fill(std::string_view text, std::string_view name) { return fmt::format(fmt::runtime(text), name); }

// The last clip end of the playlist (saturating); 0 without clips.
std::int64_t content_end(const model::Playlist* playlist) {
  // Every clip is looked at, because the one that starts last need not end last: clips over 0..500
  // and 100..200 give 500. Starting from 0 also means that the result is never negative.
  std::int64_t end = 0;
  if (playlist != nullptr)
    for (const model::Clip& c : playlist->clips) end = std::max(end, edit::clip_end(c));
  return end;
}

// Adds the rendered channels as a new unsaved source at the session rate.
std::expected<std::uint64_t, CommandError> add_rendered_source(model::Session& session, std::string_view name,
                                                               mix::Channels channels) {
  // The buffer takes the session rate, so one source frame stands for one timeline sample. The
  // callers rely on this when they pair offset 0 with a clip length counted in samples.
  model::AudioBuffer audio;
  audio.channels = std::move(channels);
  audio.sample_rate = session.sample_rate;
  auto source = io::add_audio_source(session, name, std::move(audio), std::nullopt, model::FileFormat::Wav);
  if (!source) return std::unexpected(CommandError::failed(std::move(source.error())));
  return *source;
}

// Removes every edit-state value of the clip's effects.
void drop_clip_fx_values(model::Session& session, std::uint64_t clip) {
  // The dot at the end of the prefix keeps clip 1 apart from clip 12: "clip_fx.1." does not match
  // "clip_fx.12.".
  const std::string prefix = fmt::format(fmt::runtime(kClipFxPrefix), clip);
  auto& values = session.edit.values;
  // Keys that share a prefix lie next to each other in the ordered container, so the walk starts
  // at the first candidate and stops at the first key without the prefix. `erase` returns the next
  // valid iterator.
  for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix);)
    it = values.erase(it);
}

// Where the first clip with the id lies: track and index on its active
// playlist, tracks in session order.
struct ClipPlace {
  // Both are plain positions, good only until tracks or clips are inserted, removed or reordered.
  std::size_t track = 0;
  std::size_t index = 0;
};

// Clips on playlists that are not active are not found. If an id occurs twice, the earliest track
// wins, then the earliest position in its playlist.
std::optional<ClipPlace> find_clip(const model::Session& session, std::uint64_t clip) {
  for (std::size_t t = 0; t < session.tracks.size(); ++t) {
    const model::Playlist* p = session.tracks[t]->active();
    if (p == nullptr) continue;
    for (std::size_t i = 0; i < p->clips.size(); ++i)
      if (p->clips[i].id == clip) return ClipPlace{t, i};
  }
  return std::nullopt;
}

// Tracks of other kinds are passed over by `commit_tracks` without an error.
bool commits(model::TrackKind kind) {
  using K = model::TrackKind;
  return kind == K::Audio || kind == K::Aux || kind == K::Instrument || kind == K::Folder;
}

}  // namespace

// ---- Consolidate ------------------------------------------------------------

namespace edit {

// Replaces the range on one audio track by a single clip that plays a render of it. False means
// there was nothing to do here (no such track, another kind, no active playlist, an empty range),
// and the session is then unchanged.
std::expected<bool, CommandError> consolidate(Engine& engine, std::string_view command, std::uint64_t track,
                                              std::int64_t start, std::int64_t end) {
  const model::Session& s = engine.session();
  const model::Track* t = s.track_by_id(track);
  // Only audio is rendered here: a Video track's clips have no sound to
  // consolidate, and MIDI is merged by `consolidate_midi`.
  if (t == nullptr || t->kind != model::TrackKind::Audio || t->active() == nullptr) return false;
  // The part before zero is cut off: -100..400 becomes from 0 with length 400, while -100..0
  // leaves length 0 and returns false.
  const std::int64_t from = std::max<std::int64_t>(start, 0);
  const std::int64_t length = sat_sub(end, from);
  if (length <= 0) return false;
  // The limit depends on the channel count, so it is asked for per track. The cast below is sound
  // because the length is already known to be positive.
  const std::uint64_t longest = mix::max_render_frames(t->format.channels());
  if (static_cast<std::uint64_t>(length) > longest)
    return std::unexpected(CommandError::bad_params(
        command, fmt::format(fmt::runtime(kConsolidateTooLong), t->name, seconds_text(longest, s.sample_rate))));

  // The render has to come before any edit, since `clear_range` takes away the clips it plays.
  // Each channel must have exactly `length` frames, because the new clip covers that many from
  // offset 0.
  mix::Channels rendered = mix::render_track_range(s, track, from, sat_add(from, length));
  if (rendered.empty() || std::ranges::any_of(rendered, [&](const std::vector<float>& c) {
        return c.size() != static_cast<std::uint64_t>(length);
      }))
    return std::unexpected(CommandError::internal(command, std::string(kWrongLength)));
  const std::string name = fill(kConsolidatedName, t->name);

  model::Session& w = engine.session_mut();
  auto source = add_rendered_source(w, name, std::move(rendered));
  if (!source) return std::unexpected(std::move(source.error()));
  // Clearing comes before placing, or the clear would take out the new clip as well.
  if (auto cleared = clear_range(w, track, from, sat_add(from, length), /*shuffle=*/false); !cleared)
    return std::unexpected(CommandError::failed(std::move(cleared.error())));
  auto id = w.take_id();
  if (!id) return std::unexpected(CommandError::failed(std::move(id.error())));
  model::Clip clip = engine::clip::new_clip(*id, name, from, length, model::content::Audio{*source, 0});
  if (auto placed = place_clip(w, track, std::move(clip)); !placed)
    return std::unexpected(CommandError::failed(std::move(placed.error())));
  return true;
}

// Runs two passes over the same tracks, MIDI first and then audio. The count goes up once for each
// pass that changed a track, and the first error ends the command.
CommandResult consolidate_command(Engine& engine, const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kConsolidate, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  // Refused here because `consolidate` would only return false for such a range, and the user
  // would get a count of 0 instead of a reason.
  if (range.start >= range.end)
    return std::unexpected(CommandError::bad_params_str(kConsolidate, kRenderSelectionEmpty));

  std::uint64_t count = 0;
  for (const std::uint64_t t : tracks) {
    auto merged = consolidate_midi(engine.session_mut(), t, range.start, range.end);
    if (!merged) return std::unexpected(CommandError::failed(std::move(merged.error())));
    count += *merged ? 1 : 0;
  }
  for (const std::uint64_t t : tracks) {
    auto made = consolidate(engine, kConsolidate, t, range.start, range.end);
    if (!made) return std::unexpected(std::move(made.error()));
    count += *made ? 1 : 0;
  }
  return json{{"consolidated", count}};
}

}  // namespace edit

// ---- Clip renders -----------------------------------------------------------

namespace io {

// Renders one audio clip by itself and points the clip at the result, leaving its start, length
// and fades as they are. False means that the id is on no active playlist or that the clip is not
// audio.
std::expected<bool, CommandError> render_clips(Engine& engine, std::string_view command, std::uint64_t clip) {
  const model::Session& s = engine.session();
  const auto place = find_clip(s, clip);
  if (!place) return false;
  const model::Track& track = *s.tracks[place->track];
  const model::Clip& found = track.active()->clips[place->index];
  if (!std::holds_alternative<model::content::Audio>(found.content)) return false;
  const std::uint64_t longest = mix::max_render_frames(track.format.channels());
  // The sign is tested first, because a negative length cast to unsigned would look enormous and
  // be refused as too long.
  if (found.length > 0 && static_cast<std::uint64_t>(found.length) > longest)
    return std::unexpected(
        CommandError::bad_params(command, engine::too_long_text(found.name, "render", longest, s.sample_rate)));

  // The clip alone on its track, its fades off; unmuted, because its audio
  // is what is being rendered, whether or not it plays at the moment.
  model::Clip alone = found;
  // The clip in the session keeps its fades, so fades in the rendered audio would be heard twice.
  alone.fade_in.len = 0;
  alone.fade_out.len = 0;
  alone.muted = false;
  // The range and the name are read now because `render_alone` moves `alone` away.
  const std::int64_t start = alone.start;
  const std::int64_t end = sat_add(alone.start, alone.length);
  // This name goes to the new source only; the clip keeps its own. Effects renders get the same
  // suffix as gain renders.
  const std::string name = fill(kRenderedName, alone.name);
  const bool effects_applied = mix::clip_fx_entries(s, clip).has_value();
  // Works on a copy of the session whose track holds nothing but this clip; `mut()` detaches the
  // track before the change, so the real session is not affected. It can run only once, since it
  // moves `alone` out.
  const auto render_alone = [&] {
    model::Session scratch = s;
    scratch.tracks[place->track].mut().active()->clips = {std::move(alone)};
    return mix::render_track_range(scratch, track.id, start, end);
  };
  mix::Channels rendered = render_alone();

  model::Session& w = engine.session_mut();
  auto source = add_rendered_source(w, name, std::move(rendered));
  if (!source) return std::unexpected(std::move(source.error()));
  for (auto& cow : w.tracks) {
    const model::Playlist* p = cow->active();
    // Tested through the const view first, because `mut()` clones a track that a snapshot shares,
    // which would be wasted on tracks without the clip.
    if (p == nullptr || std::ranges::none_of(p->clips, [&](const model::Clip& c) { return c.id == clip; })) continue;
    for (model::Clip& c : cow.mut().active()->clips) {
      if (c.id != clip) continue;
      // Offset 0 is right because the render began at the clip's start. For a clip at 1000 of
      // length 500, frame 0 of the source is sample 1000. Gain, envelope and stretch are reset
      // below because the new audio already contains them.
      c.content = model::content::Audio{*source, 0};
      c.gain_db = 0.0f;
      c.gain_env.clear();
      c.stretch = 1.0;
    }
  }
  // The new audio holds the effects; left in place they would sound again.
  if (effects_applied) drop_clip_fx_values(w, clip);
  return true;
}

}  // namespace io

namespace clip {

// Clips for which `render_clips` returns false are skipped without an error and left out of the
// count.
CommandResult gain_render(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kGainRender, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::uint64_t rendered = 0;
  for (const std::uint64_t id : *ids) {
    auto r = io::render_clips(engine, kGainRender, id);
    if (!r) return std::unexpected(std::move(r.error()));
    rendered += *r ? 1 : 0;
  }
  return json{{"rendered", rendered}};
}

// Goes beyond `gain_render`: after each render it also removes the clip's effect settings and
// limits its fades.
CommandResult effects_render(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kEffectsRender, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::uint64_t rendered = 0;
  for (const std::uint64_t id : *ids) {
    auto r = io::render_clips(engine, kEffectsRender, id);
    if (!r) return std::unexpected(std::move(r.error()));
    rendered += *r ? 1 : 0;
    model::Session& w = engine.session_mut();
    // Done for each id, even when nothing was rendered, whereas `render_clips` drops the values
    // only if it found effect entries before rendering.
    drop_clip_fx_values(w, id);
    w.edit.flags.erase(fmt::format(fmt::runtime(kClipFxBypass), id));
    if (const auto place = find_clip(w, id)) {
      model::Clip& c = w.tracks[place->track].mut().active()->clips[place->index];
      // Each fade is limited by itself to the clip length: with length 300, a fade of 500 becomes
      // 300 and one of 200 stays.
      c.fade_in.len = std::min(c.fade_in.len, c.length);
      c.fade_out.len = std::min(c.fade_out.len, c.length);
    }
  }
  return json{{"rendered", rendered}};
}

}  // namespace clip

// ---- Track commit -----------------------------------------------------------

namespace io {

// Renders a track from 0 through its tail into a new audio track, then hides and deactivates the
// old one. Returns the new track's id, or an empty optional when there is nothing to commit. Slots
// reported by the render are collected in `disabled`, which the caller shares between calls.
std::expected<std::optional<std::uint64_t>, CommandError> commit_tracks(Engine& engine, std::uint64_t track,
                                                                        std::vector<mix::DisabledSlot>* disabled) {
  const model::Session& s = engine.session();
  const model::Track* t = s.track_by_id(track);
  if (t == nullptr || !commits(t->kind)) return std::nullopt;
  const model::Playlist* playlist = t->active();
  if (playlist == nullptr || playlist->clips.empty()) return std::nullopt;
  const std::int64_t last = content_end(playlist);
  if (last <= 0) return std::nullopt;
  // An inactive track (a committed one among them) would only give silence.
  if (t->inactive) return std::unexpected(CommandError::bad_params(kCommit, fill(kCommitInactive, t->name)));
  // At least two seconds of tail, more while the chain reports it rings on.
  const std::int64_t least_tail = sat_mul(std::int64_t{s.sample_rate}, 2);
  // At 48000 the least tail is 96000 frames, so content that ends at 480000 needs a render of at
  // least 576000.
  const std::int64_t shortest = sat_add(last, least_tail);
  // A mono track is rendered through the stereo mix.
  const bool mono = t->format.kind == model::ChannelFormat::Kind::Mono;
  // The limit has to be that of two channels for a mono track, since that is what its render
  // holds.
  const std::uint64_t longest = mix::max_render_frames(mono ? 2 : t->format.channels());
  if (static_cast<std::uint64_t>(shortest) > longest)
    return std::unexpected(
        CommandError::bad_params(kCommit, engine::too_long_text(t->name, "commit", longest, s.sample_rate)));

  // The second value is the room left between the content end and the limit. It cannot wrap,
  // because the check above has shown that the content plus its least tail fits.
  const mix::RingOut ring{std::uint64_t(least_tail), longest - std::uint64_t(last)};
  mix::Channels rendered = mix::render_track_offline(s, track, 0, last, disabled, ring);
  // The real length is known only now, as the tail may run past the minimum. The first channel
  // sets it and the others must agree.
  const std::int64_t length = rendered.empty() ? 0 : std::int64_t(rendered.front().size());
  if (rendered.empty() || length < shortest || std::ranges::any_of(rendered, [&](const std::vector<float>& c) {
        return c.size() != static_cast<std::uint64_t>(length);
      }))
    return std::unexpected(
        CommandError::internal(kCommit, fmt::format(fmt::runtime(kCommitRenderedShort), t->name, length, shortest)));
  // Copied, like the lanes below, before the session is opened for writing; `t` is not read after
  // that point.
  const model::Mixer carried = t->mixer;
  // The lanes that the render left to the strip.
  std::vector<model::AutomationLane> lanes;
  for (const model::AutomationLane& lane : t->automation)
    if (!mix::plays_into_track_render(lane)) lanes.push_back(lane);
  // The render keeps the track's channels apart, unpanned, unless it had to
  // fold them into stereo; then the pan is in the render already.
  const bool panned_here = rendered.size() == mix::render_channels(s, *t);
  const std::string name = fill(kCommittedName, t->name);
  // The new track plays every rendered channel: the committed track's own
  // format when the render has its channel count, else stereo.
  const model::ChannelFormat format =
      rendered.size() == t->format.channels() ? t->format : model::ChannelFormat::Stereo;

  model::Session& w = engine.session_mut();
  auto source = add_rendered_source(w, name, std::move(rendered));
  if (!source) return std::unexpected(std::move(source.error()));
  auto added = w.add_track(model::TrackKind::Audio, format, name);
  if (!added) return std::unexpected(CommandError::failed(std::move(added.error())));

  // Directly after the committed track, wherever the list put it.
  const auto at = [&](std::uint64_t id) {
    // Searches anew on each call, because erasing and inserting in the track list invalidates
    // iterators.
    return std::ranges::find_if(w.tracks, [&](const model::Cow<model::Track>& c) { return c->id == id; });
  };
  const auto fresh_at = at(*added);
  model::Cow<model::Track> moved = std::move(*fresh_at);
  w.tracks.erase(fresh_at);
  // The committed track is looked up after the erase, when positions have settled. With tracks A,
  // B, C and the new N at the end, committing A gives A, N, B, C.
  w.tracks.insert(std::next(at(track)), std::move(moved));

  auto clip_id = w.take_id();
  if (!clip_id) return std::unexpected(CommandError::failed(std::move(clip_id.error())));
  // The new track goes on where the render stopped: through the committed
  // track's fader, pan, mute, solo, sends, VCA and their lanes, so that the
  // mix sounds as it did.
  model::Track& fresh = *w.track_by_id_mut(*added);
  // Fields are copied one by one rather than as a whole mixer, so that others, such as
  // `record_arm`, stay as `add_track` set them.
  fresh.mixer.volume_db = carried.volume_db;
  fresh.mixer.mute = carried.mute;
  fresh.mixer.solo = carried.solo;
  fresh.mixer.solo_safe = carried.solo_safe;
  fresh.mixer.output = carried.output;
  fresh.mixer.sends = carried.sends;
  fresh.mixer.automation_mode = carried.automation_mode;
  fresh.mixer.vca = carried.vca;
  // Pan and surround are carried over only when the render left them out. Otherwise the pan lanes
  // go too, since pan that is already in the audio would be applied a second time.
  if (panned_here) {
    fresh.mixer.pan = carried.pan;
    fresh.mixer.surround = carried.surround;
  } else {
    std::erase_if(lanes, [](const model::AutomationLane& l) { return l.param.is<model::auto_param::Pan>(); });
  }
  fresh.automation = std::move(lanes);
  // Starts at 0 like the render, wherever the first old clip stood, and its length includes the
  // tail.
  fresh.active()->clips.push_back(engine::clip::new_clip(*clip_id, name, 0, length, model::content::Audio{*source, 0}));

  model::Track& committed = *w.track_by_id_mut(track);
  // Being inactive keeps the old track from sounding along with its render, and makes
  // `commit_tracks` refuse it until it is made active again.
  committed.hidden = true;
  committed.inactive = true;
  return *added;
}

}  // namespace io

// ---- Commands over tracks ---------------------------------------------------

namespace cmd {

// The new ids are listed in the order of the given tracks, without an entry for tracks that had
// nothing to commit. The "warnings" key appears only when there are warnings.
CommandResult commit_command(Engine& engine, const json& params) {
  auto tracks = engine::params::tracks_or_selection(engine, kCommit, params);
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  std::vector<std::uint64_t> made;
  std::vector<mix::DisabledSlot> disabled;
  for (const std::uint64_t t : *tracks) {
    auto r = io::commit_tracks(engine, t, &disabled);
    if (!r) return std::unexpected(std::move(r.error()));
    if (*r) made.push_back(**r);
  }
  json result = {{"tracks", made}};
  if (auto warnings = io::disabled_slot_warnings(engine.session(), disabled); !warnings.empty())
    result["warnings"] = std::move(warnings);
  return result;
}

CommandResult prepare_dpe_tracks(Engine& engine, const json& params) {
  std::vector<std::uint64_t> listed;
  // The presence of either key decides. A given list that turns out empty does not fall back to
  // the record-enabled tracks but ends in the refusal below.
  if (params.is_object() && (params.contains("tracks") || params.contains("track"))) {
    auto given = engine::params::tracks(engine, kPrepareDpe, params);
    if (!given) return std::unexpected(std::move(given.error()));
    listed = std::move(*given);
  } else {
    for (const auto& t : engine.session().tracks)
      if (t->mixer.record_arm) listed.push_back(t->id);
  }
  // Filtering comes before the empty check, so a list with no audio track in it is refused too.
  std::erase_if(listed, [&](std::uint64_t id) {
    const model::Track* t = engine.session().track_by_id(id);
    return t == nullptr || t->kind != model::TrackKind::Audio;
  });
  if (listed.empty()) return std::unexpected(CommandError::bad_params_str(kPrepareDpe, kNothingToPrepare));
  const std::int64_t session_end = engine.session().end();
  if (session_end <= 0) return std::unexpected(CommandError::bad_params_str(kPrepareDpe, kNoAudioToPrepare));

  std::uint64_t prepared = 0;
  for (const std::uint64_t id : listed) {
    // Fetched again in each round, because `consolidate` edits the session and its tracks.
    const model::Session& s = engine.session();
    const model::Track* t = s.track_by_id(id);
    // One second is added behind the last clip, then capped at the session end. At 48000, content
    // to 100000 in a session that ends at 120000 gives 148000, cut to 120000. A track without
    // clips still gets up to one second.
    const std::int64_t c = sat_add(content_end(t->active()), std::int64_t{s.sample_rate});
    // `content_end` is at least 0, so `c` is too and this comes out as 0: the consolidated clip
    // begins at the session start.
    const std::int64_t start = std::min<std::int64_t>(c, 0);
    const std::int64_t end = std::max(std::min(c, session_end), start);
    auto made = edit::consolidate(engine, kPrepareDpe, id, start, end);
    if (!made) return std::unexpected(std::move(made.error()));
    prepared += *made ? 1 : 0;
  }
  // Reached only when no track failed, and set even if the count is 0.
  engine.session_mut().edit.flags.insert(std::string(kDpePrepared));
  return json{{"prepared", prepared}};
}

}  // namespace cmd

}  // namespace dravelin
