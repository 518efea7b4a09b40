/*
 * Holds the operations on a whole session: adding tracks, busses and markers, finding them by name
 * or id, converting positions, and repairing loaded or edited values. What is added here draws its
 * id from the single counter next_id, which sanitize lifts above the ids already in use. Tracks
 * are kept as Cow<Track>, read through get and changed through mut. Lookups return pointers into
 * the session's own vectors, so they hold only until those change. The edit state is part of the
 * session, and same_ignoring_view compares two sessions without its selection, playhead and zoom.
 */
#include "model/session.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ranges>

#include "common/arith.hpp"
#include "common/text.hpp"

namespace dravelin::model {

namespace {

// Leaves out the empty part that a trailing separator produces, so "a/b/" and "a/b" compare as the
// same folder.
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

// Reads text as an unsigned 64-bit number (digits, optionally after one '+')
// and gives it only when formatting the number gives the text back exactly.
std::optional<std::uint64_t> canonical_number(std::string_view text) {
  // A sign or a blank in front is refused here. Text such as "12a" parses as 12 but fails below,
  // because the parse stops before the end.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  // "07" would parse as 7 but format as "7", so it is refused, while a lone "0" passes.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return n;
}

constexpr std::string_view kReservedTrackNames[] = {"Audio", "Aux", "Master", "MIDI", "Inst", "VCA", "Folder"};

}  // namespace

bool FolderPath::operator==(const FolderPath& other) const { return components(path) == components(other.path); }

OutputPath Session::default_output_path() {
  OutputPath out;
  out.name = "Out 1-2";
  out.format = ChannelFormat::Stereo;
  out.first_channel = 0;
  return out;
}

// Hands out next_id and moves it on by one. A counter of 0 counts as 1, so 0 is never an id. The
// largest value is not handed out either: it gives the error and leaves the counter alone, which
// keeps v + 1 from wrapping to 0.
std::expected<std::uint64_t, std::string> Session::take_id() {
  std::uint64_t v = next_id == 0 ? 1 : next_id;
  if (v == kU64Max) return std::unexpected(std::string(kIdsExhausted));
  next_id = v + 1;
  return v;
}

// Returns the name itself when it is not empty, not used and not reserved; otherwise it appends a
// space and the lowest free number from 1. With "Audio 1" and "Audio 3" present, "Audio" becomes
// "Audio 2". Names are compared with case, so "audio" is not reserved.
std::string Session::unique_track_name(std::string_view name) const {
  const bool reserved = std::ranges::find(kReservedTrackNames, name) != std::end(kReservedTrackNames);
  const bool used = std::ranges::any_of(tracks, [&](const Cow<Track>& t) { return t->name == name; });
  if (!name.empty() && !used && !reserved) return std::string(name);
  std::string prefix(name);
  prefix += ' ';
  const auto taken = taken_track_numbers(prefix);
  std::uint64_t n = 1;
  // The set is sorted, so walking on while the numbers are consecutive stops at the first gap: 1,
  // 2, 4 gives 3. Starting at 1 passes over a track numbered 0.
  for (auto it = taken.lower_bound(1); it != taken.end() && *it == n; ++it) ++n;
  return prefix + std::to_string(n);
}

// Collects the numbers that follow the prefix in track names. Only exact number texts count:
// "Audio 02" does not take 2, since "Audio 2" is still a different name.
std::set<std::uint64_t> Session::taken_track_numbers(std::string_view prefix) const {
  std::set<std::uint64_t> out;
  for (const Track& t : tracks | std::views::transform(&Cow<Track>::get)) {
    std::string_view rest(t.name);
    if (!rest.starts_with(prefix)) continue;
    rest.remove_prefix(prefix.size());
    if (rest.starts_with('+')) continue;  // "+2" is not the canonical text of 2
    if (auto n = canonical_number(rest)) out.insert(*n);
  }
  return out;
}

std::expected<std::uint64_t, std::string> Session::add_track(TrackKind kind, ChannelFormat format,
                                                             std::optional<std::string> name) {
  // Taken before anything is changed, so running out of ids leaves the track list as it was.
  auto id = take_id();
  if (!id) return id;
  std::string wanted = name ? std::move(*name) : std::string(default_track_name(kind));
  std::string unique = unique_track_name(wanted);
  if (kind == TrackKind::Master) {
    Track t = Track::create(*id, std::move(unique), kind, format, kMasterTrackColor);
    t.mixer.input = route::Main{};
    t.mixer.output = route::Main{};
    tracks.push_back(std::move(t));
    return id;
  }
  // Master tracks are left out of the count that picks the colour. The palette repeats after 16:
  // the 17th other track sees a count of 16 and gets entry 0 again.
  const auto others = std::ranges::count_if(tracks, [](const Cow<Track>& t) { return t->kind != TrackKind::Master; });
  Track t = Track::create(*id, std::move(unique), kind, format, TRACK_PALETTE[std::size_t(others) % 16]);
  // A new track goes in front of the first master track. Without a master the search gives the
  // end, and the track is appended.
  auto master = std::ranges::find_if(tracks, [](const Cow<Track>& t) { return t->kind == TrackKind::Master; });
  tracks.insert(master, std::move(t));
  return id;
}

// A bus whose name matches apart from ASCII case is reused with the format it has; the format
// given here applies to a new bus only.
std::expected<std::uint64_t, std::string> Session::ensure_bus(std::string_view name, ChannelFormat format) {
  if (const Bus* b = bus_by_name(name)) return b->id;
  auto id = take_id();
  if (!id) return id;
  Bus b;
  b.id = *id;
  b.name = std::string(name);
  b.format = format;
  busses.push_back(std::move(b));
  return id;
}

// The result is the session-wide id, not the location number that add_location picks and returns.
std::expected<std::uint64_t, std::string> Session::add_marker(std::string name, MarkerKind kind, std::int64_t start,
                                                              std::int64_t end) {
  auto id = take_id();
  if (!id) return id;
  add_location(markers, *id, std::move(name), kind, start, end);
  return id;
}

const Bus* Session::bus_by_name(std::string_view name) const noexcept {
  for (const Bus& b : busses)
    if (iequals_ascii(b.name, name)) return &b;
  return nullptr;
}

// An exact match anywhere wins over an earlier one that differs in case: with "BASS" ahead of
// "Bass", asking for "Bass" finds the second. Within each pass the first track in session order is
// taken.
const Track* Session::track_by_name(std::string_view name) const noexcept {
  for (const Track& t : tracks | std::views::transform(&Cow<Track>::get))
    if (t.name == name) return &t;
  for (const Track& t : tracks | std::views::transform(&Cow<Track>::get))
    if (iequals_ascii(t.name, name)) return &t;
  return nullptr;
}

const Track* Session::track_by_id(std::uint64_t id) const noexcept {
  for (const Track& t : tracks | std::views::transform(&Cow<Track>::get))
    if (t.id == id) return &t;
  return nullptr;
}
// Tests ids by reading and calls mut on the match alone, so the other tracks are not touched by
// the search.
Track* Session::track_by_id_mut(std::uint64_t id) {
  for (Cow<Track>& t : tracks)
    if (t->id == id) return &t.mut();
  return nullptr;
}

// Looks at the active playlist of each track only. A clip on another playlist is not found here,
// although max_id and clip_id_set do count it.
std::optional<std::pair<std::uint64_t, const Clip*>> Session::find_clip_and_track(std::uint64_t id) const noexcept {
  for (const Track& t : tracks | std::views::transform(&Cow<Track>::get))
    if (const Playlist* p = t.active())
      for (const Clip& c : p->clips)
        if (c.id == id) return std::pair{t.id, &c};
  return std::nullopt;
}

const Clip* Session::find_clip(std::uint64_t id) const noexcept {
  auto found = find_clip_and_track(id);
  return found ? found->second : nullptr;
}

// The end of the last clip on the active playlists, or 0 when there are none. The sum saturates,
// so a huge start plus length cannot overflow into a negative end.
std::int64_t Session::end() const noexcept {
  std::int64_t result = 0;
  for (const Track& t : tracks | std::views::transform(&Cow<Track>::get))
    if (const Playlist* p = t.active())
      for (const Clip& c : p->clips) result = std::max(result, sat_add(c.start, c.length));
  return result;
}

// A missing or non-finite entry counts as 0, so parsing and formatting of positions share one
// usable origin.
std::int64_t Session::feet_frames_origin() const noexcept {
  auto it = edit.values.find(kFeetFramesStartKey);
  if (it == edit.values.end() || !std::isfinite(it->second)) return 0;
  return f64_to_i64(it->second);
}

std::expected<std::int64_t, TimeError> Session::parse_position(std::string_view text, TimeFormat format) const {
  return time::parse_position(text, format, sample_rate, tempo, frame_rate, timecode_start, feet_frames_origin());
}

std::string Session::format_position(std::int64_t pos, TimeFormat format) const {
  return time::format_position(pos, format, sample_rate, tempo, frame_rate, timecode_start, feet_frames_origin());
}

// Covers every playlist, active or not, because an id held by an inactive clip must not be given
// out again. The result is never below the start value passed in.
std::uint64_t Session::max_id(std::uint64_t start) const noexcept {
  std::uint64_t m = start;
  for (const Track& t : tracks | std::views::transform(&Cow<Track>::get)) {
    m = std::max(m, t.id);
    for (const Playlist& p : t.playlists)
      for (const Clip& c : p.clips) m = std::max(m, c.id);
  }
  for (const auto& s : sources) m = std::max(m, s.id);
  for (const auto& v : videos) m = std::max(m, v.id);
  for (const auto& b : busses) m = std::max(m, b.id);
  for (const auto& l : markers) m = std::max(m, l.id);
  for (const auto& g : groups) m = std::max(m, g.id);
  return m;
}

std::set<std::uint64_t> Session::clip_id_set() const {
  std::set<std::uint64_t> ids;
  for (const Track& t : tracks | std::views::transform(&Cow<Track>::get))
    for (const Playlist& p : t.playlists)
      for (const Clip& c : p.clips) ids.insert(c.id);
  return ids;
}

namespace {

// A track whose folder is itself, or whose folder chain leads back to it, is
// taken out of its folder: each loop is broken once, at the first of its
// tracks in session order. A track whose chain only runs into a loop it is not
// part of keeps its folder.
void break_folder_cycles(std::vector<Cow<Track>>& tracks) {
  std::map<std::uint64_t, const Track*> by_id;
  for (const Cow<Track>& t : tracks) by_id.emplace(t->id, &t.get());
  // Walks up the folder chain of each track in turn. If A lies in B and B lies in A, the walk from
  // A comes back to A, which loses its folder; B then reaches an A without a folder and keeps its
  // own.
  for (Cow<Track>& t : tracks) {
    // Each step adds a new id or ends the walk, so a loop that does not contain this track cannot
    // keep it going forever.
    std::set<std::uint64_t> seen{t->id};
    const Track* cur = &t.get();
    while (cur->folder) {
      if (*cur->folder == t->id) {  // the chain closes on this track
        t.mut().folder.reset();
        // The track may have a new address after mut, so the map is brought up to date before
        // later walks pass through it.
        by_id[t->id] = &t.get();
        break;
      }
      if (seen.contains(*cur->folder)) break;  // a loop further up the chain
      auto it = by_id.find(*cur->folder);
      // A folder id that matches no track ends the chain, and the reference is left as it is.
      if (it == by_id.end()) break;
      seen.insert(it->first);
      cur = it->second;
    }
  }
}

}  // namespace

void Session::sanitize() {
  // 1. Identifier counter above every identifier in the session.
  const bool any =
      !tracks.empty() || !sources.empty() || !videos.empty() || !busses.empty() || !markers.empty() || !groups.empty();
  if (any) {
    const std::uint64_t m = max_id(0);
    // The counter never moves back: a highest id of 41 lifts 7 to 42 but leaves 50 alone. At the
    // largest value m + 1 would wrap to 0, so the counter stays there and take_id reports the
    // error.
    next_id = std::max(next_id, m == kU64Max ? kU64Max : m + 1);
  } else {
    next_id = std::max<std::uint64_t>(next_id, 1);
  }
  // 2. Texts.
  truncate_chars_in_place(name, kNameChars);
  truncate_chars_in_place(comments, kCommentChars);
  // 3. Tracks.
  for (Cow<Track>& t : tracks) t.mut().sanitize();
  break_folder_cycles(tracks);
  // 4. Memory locations.
  for (MemoryLocation& l : markers) l.sanitize();
  // 5. Key signatures.
  for (auto& [pos, text] : key_signatures) {
    pos = clamp_pos(pos);
    truncate_chars_in_place(text, kNameChars);
  }
  // 6. Stored MIDI performances.
  for (auto& [id, seq] : midi_originals) seq.sanitize();
  // 7. Edit-state positions and the timecode start.
  edit.selection.start = clamp_pos(edit.selection.start);
  edit.selection.end = clamp_pos(edit.selection.end);
  edit.timeline_selection.start = clamp_pos(edit.timeline_selection.start);
  edit.timeline_selection.end = clamp_pos(edit.timeline_selection.end);
  edit.playhead = clamp_pos(edit.playhead);
  edit.pre_roll = clamp_pos(edit.pre_roll);
  edit.post_roll = clamp_pos(edit.post_roll);
  edit.zoom.scroll = clamp_pos(edit.zoom.scroll);
  timecode_start = clamp_pos(timecode_start);
  // 8. Video sources.
  for (VideoSource& v : videos) {
    if (!(std::isfinite(v.frame_rate) && v.frame_rate >= 0)) v.frame_rate = 0;
    if (!(std::isfinite(v.duration) && v.duration >= 0)) v.duration = 0;
    truncate_chars_in_place(v.name, kNameChars);
  }
  // 9. Names of busses, outputs, groups and sources.
  for (Bus& b : busses) b.sanitize();
  for (OutputPath& o : outputs) o.sanitize();
  for (Group& g : groups) g.sanitize();
  for (Source& s : sources) truncate_chars_in_place(s.name, kNameChars);
  // 10. MIDI originals only for clips that exist.
  if (!midi_originals.empty()) {
    // Clips on inactive playlists count as existing, so their performances are kept when another
    // playlist is active.
    const auto ids = clip_id_set();
    std::erase_if(midi_originals, [&](const auto& e) { return !ids.contains(e.first); });
  }
  // 11. Zoom.
  if (!(std::isfinite(edit.zoom.samples_per_px) && edit.zoom.samples_per_px > 0)) edit.zoom.samples_per_px = 1024.0;
  // Every other stored float must be finite too, or the document could not be
  // read back: the waveform zoom, the presets, the toggle and the values map.
  if (!std::isfinite(edit.zoom.waveform_zoom)) edit.zoom.waveform_zoom = 1.0f;
  {
    // A broken preset takes the default of its own slot, and the other slots keep their values.
    const ZoomState defaults;
    for (std::size_t i = 0; i < edit.zoom.presets.size(); ++i)
      if (!std::isfinite(edit.zoom.presets[i])) edit.zoom.presets[i] = defaults.presets[i];
  }
  if (edit.zoom_toggle && !std::isfinite(edit.zoom_toggle->samples_per_px)) edit.zoom_toggle->samples_per_px = 1024.0;
  // These entries have no default to fall back on, so they are removed. For the feet and frames
  // start this has the same effect as 0.
  std::erase_if(edit.values, [](const auto& e) { return !std::isfinite(e.second); });
  // Comparing the pointer tells which of the two fields is being repaired, so each gets its own
  // default.
  for (GridValue* g : {&edit.grid, &edit.nudge})
    if (auto* secs = std::get_if<grid::Seconds>(&g->kind); secs && !std::isfinite(secs->value))
      *g = g == &edit.grid ? EditState{}.grid : EditState{}.nudge;
  // 12. Sample rate.
  if (sample_rate < 8000 || sample_rate > 768000) sample_rate = 48000;
  // 13. Tempo map.
  tempo.sanitize();
}

// Copies b's edit state and overwrites the view parts with those of a, so that one comparison
// finds the differences that count. A field added to EditState is therefore compared unless it is
// listed here, while a field added to Session has to be put into the list at the end. The id
// counter is compared too, so taking an id makes two sessions differ.
bool same_ignoring_view(const Session& a, const Session& b) {
  EditState saved_edit = b.edit;
  saved_edit.selection = a.edit.selection;
  saved_edit.timeline_selection = a.edit.timeline_selection;
  saved_edit.selected_tracks = a.edit.selected_tracks;
  saved_edit.selected_clips = a.edit.selected_clips;
  saved_edit.playhead = a.edit.playhead;
  saved_edit.zoom = a.edit.zoom;
  const auto is_selection = [](const auto& kv) { return kv.first.starts_with(kSelectionValuePrefix); };
  // Has to run before a's entries are copied in: insert does not replace an existing key, and
  // selection keys found only in b would remain.
  std::erase_if(saved_edit.values, is_selection);
  for (const auto& kv : a.edit.values)
    if (is_selection(kv)) saved_edit.values.insert(kv);
  if (!(a.edit == saved_edit)) return false;
  return a.format_version == b.format_version && a.name == b.name && a.sample_rate == b.sample_rate &&
         a.bit_depth == b.bit_depth && a.frame_rate == b.frame_rate && a.timecode_start == b.timecode_start &&
         a.tempo == b.tempo && a.key_signatures == b.key_signatures && a.tracks == b.tracks && a.sources == b.sources &&
         a.videos == b.videos && a.busses == b.busses && a.outputs == b.outputs && a.markers == b.markers &&
         a.groups == b.groups && a.next_id == b.next_id && a.comments == b.comments &&
         a.midi_originals == b.midi_originals && a.session_folder == b.session_folder &&
         a.source_audio == b.source_audio;
}

}  // namespace dravelin::model
