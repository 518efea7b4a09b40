// Selecting and splitting notes by pitch; restoring and flattening the
// stored original performance of MIDI clips.

#include "cmd/event_notes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/clip_basic.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "midi/notes.hpp"

namespace dravelin::event {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using engine::params::member;

constexpr std::string_view kSelectSplit = "event.select_split_notes";
constexpr std::string_view kRestore = "event.restore_performance";
constexpr std::string_view kFlatten = "event.flatten_performance";
constexpr std::string_view kUnknownAction = "unknown action `{}`";
constexpr std::string_view kSelectMidiClips = "select MIDI clips";
constexpr std::string_view kSplitTrackName = "{} Split";
constexpr std::string_view kSplitTrackFallback = "MIDI";

// A pitch parameter: integers as they are, finite floats rounded (halves
// away from zero), anything else the default; then kept in 0..127.
std::uint8_t pitch_param(const json& params, std::string_view key, std::int64_t fallback) {
  std::int64_t v = fallback;
  if (const json* p = member(params, key)) {
    if (p->is_number_unsigned()) {
      const auto u = p->get<std::uint64_t>();
      // An oversized value saturates instead of giving the default, so it ends up as pitch 127
      // after the clamp.
      v = u > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(u);
    } else if (p->is_number_integer()) {
      v = p->get<std::int64_t>();
    } else if (p->is_number_float() && std::isfinite(p->get<double>())) {
      v = round_i64(p->get<double>());
    }
  }
  return std::uint8_t(std::clamp<std::int64_t>(v, 0, 127));
}

// The pointer leads into the clip itself, so it is only good while that clip and its content stay
// in place. Null means the clip holds something other than MIDI.
const model::Sequence* sequence_of(const model::Clip& clip) {
  const auto* midi = std::get_if<model::content::Midi>(&clip.content);
  return midi == nullptr ? nullptr : &midi->sequence;
}
model::Sequence* sequence_of(model::Clip& clip) {
  auto* midi = std::get_if<model::content::Midi>(&clip.content);
  return midi == nullptr ? nullptr : &midi->sequence;
}

// The sequence of the target clip (first clip with the id on the active
// playlists), or null when it is gone or not MIDI.
const model::Sequence* target_sequence(const model::Session& session, std::uint64_t clip) {
  const model::Clip* c = session.find_clip(clip);
  return c == nullptr ? nullptr : sequence_of(*c);
}

std::size_t count_in_range(const std::vector<model::Note>& notes, std::uint8_t low, std::uint8_t high) {
  // Both ends are included: with 48..72, the pitches 47, 48, 72 and 73 count as two. An inverted
  // pair would match nothing, so the caller orders the limits first.
  return std::size_t(
      std::ranges::count_if(notes, [&](const model::Note& n) { return low <= n.pitch && n.pitch <= high; }));
}

json select_split_result(std::uint64_t matched, bool split, json tracks) {
  return json{{"matched", matched}, {"split", split}, {"tracks", std::move(tracks)}};
}

std::expected<std::vector<MidiTarget>, CommandError> targets_of(const Engine& engine, std::string_view command,
                                                                const json& params) {
  auto ids = engine::params::clip_ids(engine, command, params);
  if (!ids) return std::unexpected(ids.error());
  return midi_targets(engine.session(), *ids);
}

// Moves the notes in [low, high] of each target into a copy of its clip on
// the split track of its source track. Returns the notes moved and the split
// tracks by source track.
std::expected<std::pair<std::uint64_t, std::map<std::uint64_t, std::uint64_t>>, CommandError> split_notes(
    model::Session& s, const std::vector<MidiTarget>& targets, std::uint8_t low, std::uint8_t high) {
  std::uint64_t matched = 0;
  // The map lives for one call, so clips from the same source track share one split track within a
  // command, while a later command makes new ones.
  std::map<std::uint64_t, std::uint64_t> split_tracks;  // source track -> split track
  for (const MidiTarget& t : targets) {
    // Looked up afresh for each target, because the earlier rounds changed clips and added tracks.
    const model::Sequence* seq = target_sequence(s, t.clip);
    if (seq == nullptr) continue;
    auto [in_range, rest] = midi::split_by_pitch(seq->notes, low, high);
    matched += in_range.size();
    // With no match the source stays as it is, and no empty clip or track is made. A clip listed
    // twice also stops here the second time, as its notes in range have already moved out.
    if (in_range.empty()) continue;

    model::Clip* source = clip::find_clip_mut(s, t.clip);
    // The copy is taken for the clip's other properties, such as its place on the timeline; its id
    // and content are replaced below.
    model::Clip copy = *source;
    sequence_of(*source)->notes = std::move(rest);

    auto found = split_tracks.find(t.track);
    if (found == split_tracks.end()) {
      // The name is built before add_track runs, so `src` is not used once the track list has
      // changed.
      const model::Track* src = s.track_by_id(t.track);
      std::string name =
          src == nullptr ? std::string(kSplitTrackFallback) : fmt::format(fmt::runtime(kSplitTrackName), src->name);
      auto added = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, std::move(name));
      if (!added) return std::unexpected(CommandError::failed(added.error()));
      found = split_tracks.emplace(t.track, *added).first;
    }

    // Source and copy both stay in the session, so the copy needs its own id for lookups by id to
    // tell them apart.
    auto id = s.take_id();
    if (!id) return std::unexpected(CommandError::failed(id.error()));
    copy.id = *id;
    // Only the notes in range go across. The other part of the sequence starts empty in the copy
    // and remains with the source clip.
    copy.content = model::content::Midi{model::Sequence{std::move(in_range), {}}};
    if (auto placed = edit::place_clip(s, found->second, std::move(copy)); !placed)
      return std::unexpected(CommandError::bad_params(kSelectSplit, placed.error()));
  }
  return std::pair{matched, std::move(split_tracks)};
}

}  // namespace

std::vector<MidiTarget> midi_targets(const model::Session& session, const std::vector<std::uint64_t>& clip_ids) {
  std::vector<MidiTarget> out;
  for (const std::uint64_t id : clip_ids) {
    // Unknown ids and clips without MIDI content drop out silently, so the result can be shorter
    // than the input or empty. Order and repeats are kept.
    const auto found = session.find_clip_and_track(id);
    if (found && sequence_of(*found->second) != nullptr) out.push_back({found->first, id});
  }
  return out;
}

// Counts the notes within a pitch range over the targeted MIDI clips and, for the action `split`,
// moves them to new tracks. The action `select` returns the count and changes nothing.
CommandResult select_split_notes(Engine& engine, const json& params) {
  const std::uint8_t from = pitch_param(params, "pitch_from", 0);
  const std::uint8_t to = pitch_param(params, "pitch_to", 127);
  bool split = false;
  // A missing or non-string action means `select`; only an unknown string is refused, before the
  // clips are looked up.
  if (const json* action = member(params, "action"); action != nullptr && action->is_string()) {
    const auto& text = action->get_ref<const std::string&>();
    if (text == "split") {
      split = true;
    } else if (text != "select") {
      return std::unexpected(CommandError::bad_params(kSelectSplit, fmt::format(fmt::runtime(kUnknownAction), text)));
    }
  }
  auto targets = targets_of(engine, kSelectSplit, params);
  if (!targets) return std::unexpected(targets.error());
  if (targets->empty()) return std::unexpected(CommandError::bad_params_str(kSelectSplit, kSelectMidiClips));
  // The limits may come in either order: 72 to 48 is treated as 48 to 72.
  const std::uint8_t low = std::min(from, to);
  const std::uint8_t high = std::max(from, to);

  // Counting (and a split that finds no note to move) changes nothing.
  std::uint64_t matched = 0;
  for (const MidiTarget& t : *targets)
    if (const model::Sequence* seq = target_sequence(engine.session(), t.clip))
      matched += count_in_range(seq->notes, low, high);
  if (!split || matched == 0) return select_split_result(matched, split, json::array());

  // Write access is taken only now that at least one note is known to move.
  auto done = split_notes(engine.session_mut(), *targets, low, high);
  if (!done) return std::unexpected(done.error());
  json tracks = json::array();
  for (const auto& [source, made] : done->second) tracks.push_back(made);
  // The count comes from the split itself, not from the tally above, which would count the notes
  // of a repeated clip twice. The tracks are listed in ascending order of their source track id.
  return select_split_result(done->first, true, std::move(tracks));
}

CommandResult restore_performance(Engine& engine, const json& params) {
  auto targets = targets_of(engine, kRestore, params);
  if (!targets) return std::unexpected(targets.error());
  const model::Session& current = engine.session();
  // True only where a stored original exists and the clip's current sequence departs from it. The
  // session is a parameter because the test runs first on the read-only one and then on the
  // writable one.
  const auto differs = [](const model::Session& s, const MidiTarget& t) {
    const auto stored = s.midi_originals.find(t.clip);
    if (stored == s.midi_originals.end()) return false;
    const model::Sequence* seq = target_sequence(s, t.clip);
    return seq != nullptr && *seq != stored->second;
  };
  if (std::ranges::none_of(*targets, [&](const MidiTarget& t) { return differs(current, t); }))
    return json{{"clips", 0}};

  model::Session& s = engine.session_mut();
  std::uint64_t restored = 0;
  for (const MidiTarget& t : *targets) {
    if (!differs(s, t)) continue;  // also a repeat of a clip restored just now
    // A copy is restored and the stored original stays in the map, so the clip can be edited and
    // restored again.
    model::Sequence stored = s.midi_originals.at(t.clip);
    *sequence_of(*clip::find_clip_mut(s, t.clip)) = std::move(stored);
    ++restored;
  }
  return json{{"clips", restored}};
}

// Makes the current notes the stored original of each target. A restore straight afterwards finds
// no difference and reports 0 clips.
CommandResult flatten_performance(Engine& engine, const json& params) {
  auto targets = targets_of(engine, kFlatten, params);
  if (!targets) return std::unexpected(targets.error());
  const model::Session& current = engine.session();
  std::uint64_t stored = 0;
  bool changes = false;
  for (const MidiTarget& t : *targets) {
    const model::Sequence* seq = target_sequence(current, t.clip);
    if (seq == nullptr) continue;
    // Every MIDI target counts, including those whose stored original already matches, whereas
    // restore_performance counts only the clips it changed.
    ++stored;
    const auto it = current.midi_originals.find(t.clip);
    if (it == current.midi_originals.end() || it->second != *seq) changes = true;
  }
  // Storing what is stored already changes nothing.
  if (changes) {
    model::Session& s = engine.session_mut();
    for (const MidiTarget& t : *targets)
      if (const model::Sequence* seq = target_sequence(s, t.clip)) s.midi_originals[t.clip] = *seq;
  }
  return json{{"clips", stored}};
}

}  // namespace dravelin::event
