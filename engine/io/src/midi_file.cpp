/*
 * Turns Standard MIDI Files into session tracks and session tracks back into such a file. An
 * import may first put the file's tempo and meter changes into the session's map; only then are
 * note ends turned into samples, so that clip lengths fit the map that stays. File tracks with
 * notes become instrument tracks of one clip each, with event ticks counted from the clip's start.
 * An export adds the clip starts back and merges the clips of a track's active playlist into one
 * event list. The command functions handle parameters, file access and the JSON reply around these
 * two.
 */
#include "io/midi_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "file_access/file_access.hpp"
#include "io/atomic.hpp"
#include "io/files.hpp"
#include "io/session_file.hpp"
#include "midi/smf.hpp"
#include "path_error.hpp"

namespace dravelin::io {

namespace {

constexpr std::string_view kMidiImportCommand = "file.import_midi";
constexpr std::string_view kMidiExportCommand = "file.export_midi";
constexpr std::string_view kMidiPathRequired = "`path` required";
constexpr std::string_view kMidiTargetNotAFile = "{}: not a regular file";
constexpr std::string_view kMidiNulInPath = "file name contained an unexpected NUL byte";
constexpr std::string_view kMidiTooManyMeters = "MIDI file: more than {} meter changes";
constexpr std::string_view kMidiLongerThanADay = "MIDI track {}: longer than 24 hours";
constexpr std::string_view kMidiUnnamedTrack = "MIDI {}";
constexpr std::string_view kMidiNoneHold = "none of the requested tracks hold MIDI";
constexpr std::string_view kMidiDrumInstrument = "drum_synth";
constexpr std::string_view kMidiSynthInstrument = "subtractive_synth";
constexpr std::uint8_t kMidiDrumChannel = 9;  // MIDI channel 10
constexpr std::int64_t kMidiSecondsPerDay = 86400;

// The tempo in force just before a tick.
double tempo_before(const model::TempoMap& map, std::int64_t tick) {
  // Relies on the tempos being in tick order, since the last match wins. With 120 bpm at tick 0
  // and 90 bpm at tick 960, tick 960 gives 120 and tick 961 gives 90. A tick at or before the
  // first change gets that first change's own tempo.
  double bpm = map.tempos.empty() ? model::TempoEvent{}.bpm : map.tempos.front().bpm;
  for (const model::TempoEvent& t : map.tempos)
    if (t.tick < tick) bpm = t.bpm;
  return bpm;
}

// A meter change at exactly its tick (also inside a bar, which then ends
// there), replacing only one at the same tick.
void put_meter(std::vector<model::MeterEvent>& meters, const model::MeterEvent& m) {
  // The list must be sorted by tick; inserting before the first event that is not earlier keeps it
  // so.
  auto at = std::ranges::lower_bound(meters, m.tick, {}, &model::MeterEvent::tick);
  if (at != meters.end() && at->tick == m.tick)
    *at = m;
  else
    meters.insert(at, m);
}

// The file's own tempo map as a standard reader plays it: 120 bpm and 4/4
// until the file says otherwise (only for the lists the file has at all).
// Tempos outside 5 to 1000 bpm and invalid meters are left out, so the
// change before them goes on.
model::TempoMap file_tempo_map(const midi::SmfFile& file) {
  model::TempoMap own;
  // A list the file does not have is emptied, because take_over_tempo_map reads an empty list as
  // "leave the session's list alone". A file whose changes are all invalid still keeps the entries
  // a default map starts with.
  if (file.tempos.empty()) own.tempos.clear();
  if (file.meters.empty()) own.meters.clear();
  for (const model::TempoEvent& t : file.tempos)
    if (model::is_valid_tempo(t.bpm)) (void)own.set_tempo(t.tick, t.bpm);
  // Negative ticks are moved to 0. Of several changes at one tick the last in the file wins, as
  // put_meter replaces.
  for (const midi::SmfMeter& m : file.meters)
    if (model::is_valid_meter(m.numerator, m.denominator))
      put_meter(own.meters, {std::max<std::int64_t>(m.tick, 0), m.numerator, m.denominator});
  return own;
}

// The file's tempo and meter changes take over the session's map where the
// file plays, from its first tick (at `at_tick`) to its last: the session's
// changes there give way, so that they cannot override the file's, and the
// file's are put in at their own ticks from `at_tick` on. Before and after
// that span the session's map stays as it was. True when the file had a
// tempo or meter change to take over.
std::expected<bool, engine::CommandError> take_over_tempo_map(model::TempoMap& map, const midi::SmfFile& file,
                                                              std::int64_t at_tick, std::int64_t file_end) {
  // Checked before the map is touched, and on the changes as read, so invalid ones count towards
  // the limit too.
  if (file.meters.size() > kMaxImportedMeters)
    return std::unexpected(
        engine::CommandError::failed(fmt::format(fmt::runtime(kMidiTooManyMeters), kMaxImportedMeters)));
  if (file.tempos.empty() && file.meters.empty()) return false;
  const model::TempoMap own = file_tempo_map(file);
  const std::int64_t end_tick = sat_add(at_tick, file_end);
  // The span leaves its end out: with `at_tick` 1920 and `file_end` 960 it covers 1920 to 2879,
  // and a session change at 2880 stays.
  const auto within = [&](std::int64_t tick) { return tick >= at_tick && tick < end_tick; };
  const auto shifted = [&](std::int64_t tick) { return std::max<std::int64_t>(sat_add(at_tick, tick), 0); };

  if (!own.tempos.empty()) {
    // The file's changes that would land before tick 0 are clamped to 0, so for a file starting at
    // or before 0 the session's event at 0 gives way as well, even when the span ends before it.
    std::erase_if(map.tempos,
                  [&](const model::TempoEvent& t) { return within(t.tick) || (at_tick <= 0 && t.tick == 0); });
    for (const model::TempoEvent& t : own.tempos) {
      const std::int64_t tick = shifted(t.tick);
      // Compared with the map as rebuilt so far, so the file's own earlier changes count. Tick 0
      // is written in any case, since no earlier event could carry its value.
      if (tick > 0 && tempo_before(map, tick) == t.bpm) continue;  // it changes nothing
      (void)map.set_tempo(tick, t.bpm);
    }
  }
  if (!own.meters.empty()) {
    std::erase_if(map.meters,
                  [&](const model::MeterEvent& m) { return within(m.tick) || (at_tick <= 0 && m.tick == 0); });
    for (const model::MeterEvent& m : own.meters) {
      const std::int64_t tick = shifted(m.tick);
      // For tick 0 this asks about tick -1, but the answer is not used then: the test below
      // requires a later tick.
      const model::MeterEvent before = map.meter_at(tick - 1);
      const model::BarBeatTick place = map.tick_to_bbt(tick);
      // Beats count from 1 and ticks within a beat from 0. A repeated meter can be dropped only on
      // a bar line; inside a bar it still ends that bar, so 4/4 after 4/4 is kept there.
      const bool on_bar = place.beat == 1 && place.tick == 0;
      if (tick > 0 && on_bar && before.numerator == m.numerator && before.denominator == m.denominator) continue;
      put_meter(map.meters, {tick, m.numerator, m.denominator});
    }
  }
  // Says that the file had changes, even if each one was left out as invalid or as making no
  // difference.
  return true;
}

// The last tick a file track reaches: its latest note end, or a later
// controller event; at least 1.
std::int64_t midi_track_end_tick(const midi::SmfTrack& track) {
  // A note at 960 of length 480 gives 1440; a controller event at 1500 then moves the end to 1500.
  // Note ends saturate instead of wrapping round.
  std::int64_t end = 1;
  for (const model::Note& n : track.notes) end = std::max(end, sat_add(n.start, n.length));
  for (const model::CtrlEvent& c : track.ctrls) end = std::max(end, c.tick);
  return end;
}

// A name of nothing but white space counts as missing and becomes "MIDI 3" for track number 3.
// Other names keep their outer spaces and are only cut to the length limit.
std::string imported_midi_track_name(const std::string& name, std::size_t number) {
  if (trim(name).empty()) return fmt::format(fmt::runtime(kMidiUnnamedTrack), number);
  return truncate_chars(name, kMaxImportedNameChars);
}

// A single note on another channel makes it a synth track. An empty note list would count as
// drums, but the import skips such tracks before asking.
bool midi_track_plays_drums(const midi::SmfTrack& track) {
  return std::ranges::all_of(track.notes, [](const model::Note& n) { return n.channel == kMidiDrumChannel; });
}

// A meter part as the writer's byte: values of 256 and more become 4.
std::uint8_t midi_meter_byte(std::uint32_t v) noexcept { return v >= 256 ? 4 : std::uint8_t(v); }

}  // namespace

// Adds one instrument track with one clip for each file track that has notes, at sample `at`. The
// session is edited in place and nothing is taken back here: after an error the merged map and the
// tracks made so far are still there, so undoing them is up to the caller.
std::expected<MidiImport, engine::CommandError> import_midi_file(engine::Engine& engine,
                                                                 std::span<const std::uint8_t> bytes, std::int64_t at,
                                                                 bool take_tempo_map) {
  auto parsed = midi::read_smf(bytes);
  if (!parsed) return std::unexpected(engine::CommandError::failed(parsed.error().to_string()));
  midi::SmfFile& file = *parsed;

  model::Session& session = engine.session_mut();
  const std::uint32_t rate = session.sample_rate;
  bool taken = false;
  if (take_tempo_map) {
    // Where the file begins on the session's map as it is: the map before
    // that tick stays, so a position in bars names the bar of the map the
    // import makes.
    std::int64_t file_end = 1;
    for (const midi::SmfTrack& track : file.tracks) file_end = std::max(file_end, midi_track_end_tick(track));
    // The span's end is exclusive, hence the extra tick: a change at 3840 needs an end of at least
    // 3841 for the session's own change at 3840 to give way to it.
    for (const model::TempoEvent& t : file.tempos) file_end = std::max(file_end, sat_add(t.tick, 1));
    for (const midi::SmfMeter& m : file.meters) file_end = std::max(file_end, sat_add(m.tick, 1));
    auto merged = take_over_tempo_map(session.tempo, file, session.tempo.sample_to_tick(at, rate), file_end);
    if (!merged) return std::unexpected(merged.error());
    taken = *merged;
  }
  // Asked again after the merge, because the note ends below are converted on the map as it now
  // stands.
  const std::int64_t at_tick = session.tempo.sample_to_tick(at, rate);
  // At 48000 Hz this is 4,147,200,000 samples, more than a signed 32-bit number holds, so the
  // product is taken in 64 bits.
  const std::int64_t day = sat_mul(std::int64_t(rate), kMidiSecondsPerDay);
  // Numbers count the file's tracks, a dropped tempo track included.
  const std::size_t first_number = file.tempo_track_removed ? 2 : 1;

  std::vector<std::uint64_t> made;
  for (std::size_t i = 0; i < file.tracks.size(); ++i) {
    midi::SmfTrack& track = file.tracks[i];
    if (track.notes.empty()) continue;
    // Tracks without notes still use up a number. With a tempo track removed, the track at index 1
    // is number 3 even when index 0 was skipped.
    const std::size_t number = first_number + i;
    const std::string name = imported_midi_track_name(track.name, number);

    // The end position is converted, not the length in ticks, so that tempo changes between start
    // and end count. An end at sample 144000 with `at` at 48000 makes a clip of 96000 samples.
    const std::int64_t end_sample = session.tempo.tick_to_sample(sat_add(at_tick, midi_track_end_tick(track)), rate);
    const std::int64_t length = sat_sub(end_sample, at);
    // Tested before add_track, so the track that is too long is never made itself.
    if (length > day)
      return std::unexpected(engine::CommandError::failed(fmt::format(fmt::runtime(kMidiLongerThanADay), number)));

    auto track_id = session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, name);
    if (!track_id) return std::unexpected(engine::CommandError::failed(std::move(track_id.error())));
    session.track_by_id_mut(*track_id)->instrument =
        engine::new_insert(std::string(midi_track_plays_drums(track) ? kMidiDrumInstrument : kMidiSynthInstrument));

    auto clip_id = session.take_id();
    if (!clip_id) return std::unexpected(engine::CommandError::failed(std::move(clip_id.error())));
    // Empties the parsed track: the end tick and the drum test, which read its notes, must come
    // before this.
    model::Sequence sequence{std::move(track.notes), std::move(track.ctrls)};
    // Start and end can fall on the same sample for very short notes, so the clip gets at least
    // one sample. The events keep their file ticks, now relative to the clip's start.
    model::Clip clip = engine::clip::new_clip(*clip_id, name, at, std::max<std::int64_t>(length, 1),
                                              model::content::Midi{std::move(sequence)});
    if (auto placed = edit::place_clip(session, *track_id, std::move(clip)); !placed)
      return std::unexpected(engine::CommandError::failed(std::move(placed.error())));
    made.push_back(*track_id);
  }
  return MidiImport{std::move(made), taken};
}

namespace export_midi {

// The result follows the session's track order, not the order of `ids`; ids of other kinds of
// track are passed over without an error. The pointers borrow from the session and are good only
// while its tracks stay unchanged.
std::vector<const model::Track*> midi_tracks(const model::Session& session,
                                             const std::optional<std::vector<std::uint64_t>>& ids) {
  std::vector<const model::Track*> out;
  for (const auto& t : session.tracks) {
    if (t->kind != model::TrackKind::Midi && t->kind != model::TrackKind::Instrument) continue;
    if (ids && std::ranges::find(*ids, t->id) == ids->end()) continue;
    out.push_back(&*t);
  }
  return out;
}

// Only a marker's start is used. The list keeps the session's marker order and is not sorted by
// tick here.
std::vector<std::pair<std::int64_t, std::string>> marker_events(const model::Session& session) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  out.reserve(session.markers.size());
  for (const model::MemoryLocation& m : session.markers)
    out.emplace_back(session.tempo.sample_to_tick(m.start, session.sample_rate), m.name);
  return out;
}

}  // namespace export_midi

// Builds the whole file in memory without changing the session. Without `tracks`, a session that
// has no MIDI still yields its tempos, meters and markers; with a list given, finding no MIDI
// track in it is an error.
std::expected<std::vector<std::uint8_t>, engine::CommandError> build_midi_file(
    const engine::Engine& engine, const std::optional<std::vector<std::uint64_t>>& tracks) {
  const model::Session& session = engine.session();
  midi::SmfFile file;
  // Ticks are copied unshifted, so tick 0 of the file is tick 0 of the session.
  file.tempos = session.tempo.tempos;
  file.meters.reserve(session.tempo.meters.size());
  for (const model::MeterEvent& m : session.tempo.meters)
    file.meters.push_back(midi::SmfMeter{m.tick, midi_meter_byte(m.numerator), midi_meter_byte(m.denominator)});
  for (auto& [tick, text] : export_midi::marker_events(session))
    file.markers.push_back(midi::SmfMarker{tick, std::move(text)});

  const std::vector<const model::Track*> chosen = export_midi::midi_tracks(session, tracks);
  if (tracks && chosen.empty())
    return std::unexpected(engine::CommandError::bad_params_str(kMidiExportCommand, kMidiNoneHold));

  file.tracks.reserve(chosen.size());
  for (const model::Track* t : chosen) {
    // Added before the playlist is looked up, so a track without an active playlist still appears
    // by name, with no events.
    midi::SmfTrack& out = file.tracks.emplace_back();
    out.name = t->name;
    const model::Playlist* list = t->active();
    if (list == nullptr) continue;
    std::size_t notes = 0, ctrls = 0;
    for (const model::Clip& clip : list->clips)
      if (const auto* midi = std::get_if<model::content::Midi>(&clip.content)) {
        notes += midi->sequence.notes.size();
        ctrls += midi->sequence.ctrls.size();
      }
    out.notes.reserve(notes);
    out.ctrls.reserve(ctrls);
    for (const model::Clip& clip : list->clips) {
      const auto* midi = std::get_if<model::content::Midi>(&clip.content);
      if (midi == nullptr) continue;
      // Clips start at a sample, their events at ticks from that start. A clip at tick 3840 puts
      // its note at 480 on tick 4320. The loops below take events by value, so the session's own
      // stay as they are.
      const std::int64_t clip_tick = session.tempo.sample_to_tick(clip.start, session.sample_rate);
      for (model::Note n : midi->sequence.notes) {
        n.start = sat_add(clip_tick, n.start);
        out.notes.push_back(n);
      }
      for (model::CtrlEvent c : midi->sequence.ctrls) {
        c.tick = sat_add(clip_tick, c.tick);
        out.ctrls.push_back(c);
      }
    }
    // One clip's events usually arrive in order already.
    if (!std::ranges::is_sorted(out.notes, {}, &model::Note::start))
      std::ranges::stable_sort(out.notes, {}, &model::Note::start);
    // The sort is stable, so controller events at the same tick keep the order of their clips, and
    // with it which value comes last.
    if (!std::ranges::is_sorted(out.ctrls, {}, &model::CtrlEvent::tick))
      std::ranges::stable_sort(out.ctrls, {}, &model::CtrlEvent::tick);
  }

  auto bytes = midi::write_smf(file);
  if (!bytes) return std::unexpected(engine::CommandError::failed(bytes.error().to_string()));
  return std::move(*bytes);
}

namespace {

// The export's bytes over `path`: a target that exists must be a file (or a
// link, which is replaced rather than written through); the bytes go to a
// new temporary sibling that is moved into place.
std::expected<void, engine::CommandError> write_midi_export(const std::filesystem::path& path,
                                                            const std::vector<std::uint8_t>& bytes) {
  auto gated = file_access::check_write(path);
  if (!gated) return std::unexpected(engine::CommandError::io(std::move(gated.error())));
  // The system calls stop at the first NUL, so a path holding one would name a different, shorter
  // file than the one asked for.
  if (gated->native().find('\0') != std::string::npos)
    return std::unexpected(
        engine::CommandError::io(fmt::format(fmt::runtime(kPathError), path_text(path), kMidiNulInPath)));
  struct stat st {};
  // lstat looks at a link itself and not at its target, which lets a link be replaced. When lstat
  // fails, for instance because nothing is there yet, the write goes ahead and reports its own
  // errors.
  if (::lstat(gated->c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return std::unexpected(engine::CommandError::io(fmt::format(fmt::runtime(kMidiTargetNotAFile), path_text(path))));
  return write_file_atomic(temporary_path(path), path,
                           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// Parameters are checked and the file is read before the session changes, so a bad path or
// position leaves it untouched. `tempo_map` is on unless turned off; in the reply the same key
// tells whether the file had changes to take over.
engine::CommandResult midi_import_command(engine::Engine& engine, const nlohmann::json& params) {
  const auto path = engine::params::string(params, "path");
  if (!path) return std::unexpected(engine::CommandError::bad_params_str(kMidiImportCommand, kMidiPathRequired));
  auto at = engine::params::position(engine, kMidiImportCommand, params, "at");
  if (!at) return std::unexpected(std::move(at.error()));
  auto bytes = read_input_file(std::filesystem::path(std::string(*path)));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const bool tempo_map = engine::params::bool_or(params, "tempo_map", true);
  // The position is optional inside the expected value: not given means sample 0.
  auto made = import_midi_file(engine, *bytes, at->value_or(0), tempo_map);
  if (!made) return std::unexpected(std::move(made.error()));
  return nlohmann::json{{"tempo_map", made->tempo_map}, {"tracks", made->tracks}};
}

engine::CommandResult midi_export_command(engine::Engine& engine, const nlohmann::json& params) {
  const auto path = engine::params::string(params, "path");
  if (!path) return std::unexpected(engine::CommandError::bad_params_str(kMidiExportCommand, kMidiPathRequired));
  std::optional<std::vector<std::uint64_t>> tracks;
  // Either key limits the export to the listed tracks. With neither, `tracks` stays unset, which
  // build_midi_file takes as all MIDI and instrument tracks.
  if (engine::params::member(params, "track") || engine::params::member(params, "tracks")) {
    auto ids = engine::params::tracks(engine, kMidiExportCommand, params);
    if (!ids) return std::unexpected(std::move(ids.error()));
    tracks = std::move(*ids);
  }
  // The bytes are complete before the target is touched, so a failed build leaves an existing file
  // alone.
  auto bytes = build_midi_file(engine, tracks);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = write_midi_export(std::filesystem::path(std::string(*path)), *bytes); !written)
    return std::unexpected(std::move(written.error()));
  return nlohmann::json{{"bytes", bytes->size()}, {"path", std::string(*path)}};
}

}  // namespace dravelin::io
