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

// The tempo and meter changes of the file merged into the session's map:
// valid tempos replace the tempo at their tick or are inserted; each meter
// goes to the start of its bar, and one the map refuses is left out.
std::expected<void, engine::CommandError> merge_midi_tempo_map(model::TempoMap& map, const midi::SmfFile& file) {
  if (file.meters.size() > kMaxImportedMeters)
    return std::unexpected(
        engine::CommandError::failed(fmt::format(fmt::runtime(kMidiTooManyMeters), kMaxImportedMeters)));
  for (const model::TempoEvent& t : file.tempos)
    if (model::is_valid_tempo(t.bpm)) (void)map.set_tempo(t.tick, t.bpm);
  for (const midi::SmfMeter& m : file.meters) (void)map.set_meter(m.tick, m.numerator, m.denominator);
  return {};
}

// The last tick a file track reaches: its latest note end, or a later
// controller event; at least 1.
std::int64_t midi_track_end_tick(const midi::SmfTrack& track) {
  std::int64_t end = 1;
  for (const model::Note& n : track.notes) end = std::max(end, sat_add(n.start, n.length));
  for (const model::CtrlEvent& c : track.ctrls) end = std::max(end, c.tick);
  return end;
}

std::string imported_midi_track_name(const std::string& name, std::size_t number) {
  if (trim(name).empty()) return fmt::format(fmt::runtime(kMidiUnnamedTrack), number);
  return truncate_chars(name, kMaxImportedNameChars);
}

bool midi_track_plays_drums(const midi::SmfTrack& track) {
  return std::ranges::all_of(track.notes, [](const model::Note& n) { return n.channel == kMidiDrumChannel; });
}

// A meter part as the writer's byte: values of 256 and more become 4.
std::uint8_t midi_meter_byte(std::uint32_t v) noexcept { return v >= 256 ? 4 : std::uint8_t(v); }

}  // namespace

std::expected<std::vector<std::uint64_t>, engine::CommandError> import_midi_file(engine::Engine& engine,
                                                                                 std::span<const std::uint8_t> bytes,
                                                                                 std::int64_t at, bool take_tempo_map) {
  auto parsed = midi::read_smf(bytes);
  if (!parsed) return std::unexpected(engine::CommandError::failed(parsed.error().to_string()));
  midi::SmfFile& file = *parsed;

  model::Session& session = engine.session_mut();
  if (take_tempo_map)
    if (auto merged = merge_midi_tempo_map(session.tempo, file); !merged) return std::unexpected(merged.error());

  const std::uint32_t rate = session.sample_rate;
  const std::int64_t at_tick = session.tempo.sample_to_tick(at, rate);
  const std::int64_t day = sat_mul(std::int64_t(rate), kMidiSecondsPerDay);
  // Numbers count the file's tracks, a dropped tempo track included.
  const std::size_t first_number = file.tempo_track_removed ? 2 : 1;

  std::vector<std::uint64_t> made;
  for (std::size_t i = 0; i < file.tracks.size(); ++i) {
    midi::SmfTrack& track = file.tracks[i];
    if (track.notes.empty()) continue;
    const std::size_t number = first_number + i;
    const std::string name = imported_midi_track_name(track.name, number);

    const std::int64_t end_sample = session.tempo.tick_to_sample(sat_add(at_tick, midi_track_end_tick(track)), rate);
    const std::int64_t length = sat_sub(end_sample, at);
    if (length > day)
      return std::unexpected(engine::CommandError::failed(fmt::format(fmt::runtime(kMidiLongerThanADay), number)));

    auto track_id = session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, name);
    if (!track_id) return std::unexpected(engine::CommandError::failed(std::move(track_id.error())));
    session.track_by_id_mut(*track_id)->instrument =
        engine::new_insert(std::string(midi_track_plays_drums(track) ? kMidiDrumInstrument : kMidiSynthInstrument));

    auto clip_id = session.take_id();
    if (!clip_id) return std::unexpected(engine::CommandError::failed(std::move(clip_id.error())));
    model::Sequence sequence{std::move(track.notes), std::move(track.ctrls)};
    model::Clip clip = engine::clip::new_clip(*clip_id, name, at, std::max<std::int64_t>(length, 1),
                                              model::content::Midi{std::move(sequence)});
    if (auto placed = edit::place_clip(session, *track_id, std::move(clip)); !placed)
      return std::unexpected(engine::CommandError::failed(std::move(placed.error())));
    made.push_back(*track_id);
  }
  return made;
}

namespace export_midi {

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

std::vector<std::pair<std::int64_t, std::string>> marker_events(const model::Session& session) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  out.reserve(session.markers.size());
  for (const model::MemoryLocation& m : session.markers)
    out.emplace_back(session.tempo.sample_to_tick(m.start, session.sample_rate), m.name);
  return out;
}

}  // namespace export_midi

std::expected<std::vector<std::uint8_t>, engine::CommandError> build_midi_file(
    const engine::Engine& engine, const std::optional<std::vector<std::uint64_t>>& tracks) {
  const model::Session& session = engine.session();
  midi::SmfFile file;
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
  if (gated->native().find('\0') != std::string::npos)
    return std::unexpected(
        engine::CommandError::io(fmt::format(fmt::runtime(kPathError), path_text(path), kMidiNulInPath)));
  struct stat st {};
  if (::lstat(gated->c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return std::unexpected(engine::CommandError::io(fmt::format(fmt::runtime(kMidiTargetNotAFile), path_text(path))));
  return write_file_atomic(temporary_path(path), path,
                           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

engine::CommandResult midi_import_command(engine::Engine& engine, const nlohmann::json& params) {
  const auto path = engine::params::string(params, "path");
  if (!path) return std::unexpected(engine::CommandError::bad_params_str(kMidiImportCommand, kMidiPathRequired));
  auto at = engine::params::position(engine, kMidiImportCommand, params, "at");
  if (!at) return std::unexpected(std::move(at.error()));
  auto bytes = read_input_file(std::filesystem::path(std::string(*path)));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const bool tempo_map = engine::params::bool_or(params, "tempo_map", true);
  auto ids = import_midi_file(engine, *bytes, at->value_or(0), tempo_map);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return nlohmann::json{{"tracks", *ids}};
}

engine::CommandResult midi_export_command(engine::Engine& engine, const nlohmann::json& params) {
  const auto path = engine::params::string(params, "path");
  if (!path) return std::unexpected(engine::CommandError::bad_params_str(kMidiExportCommand, kMidiPathRequired));
  std::optional<std::vector<std::uint64_t>> tracks;
  if (engine::params::member(params, "track") || engine::params::member(params, "tracks")) {
    auto ids = engine::params::tracks(engine, kMidiExportCommand, params);
    if (!ids) return std::unexpected(std::move(ids.error()));
    tracks = std::move(*ids);
  }
  auto bytes = build_midi_file(engine, tracks);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = write_midi_export(std::filesystem::path(std::string(*path)), *bytes); !written)
    return std::unexpected(std::move(written.error()));
  return nlohmann::json{{"bytes", bytes->size()}, {"path", std::string(*path)}};
}

}  // namespace dravelin::io
