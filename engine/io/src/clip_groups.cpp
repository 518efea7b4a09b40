/*
 * Saves chosen clips as a text document with a neighbouring folder of WAV files, and brings such a
 * document back into a session. Export copies the clips into one lane per track, shifts them so
 * the earliest starts at 0, writes the audio they use, and writes the document last. Import first
 * parses, checks, decodes and resamples with the session untouched, then adds sources, missing
 * tracks and clips under new ids. Positions in the document count samples at its own rate, and
 * import scales them to the session's rate.
 */
#include "io/clip_groups.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <map>

#include "audio_io/audio_io.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "file_access/file_access.hpp"
#include "io/atomic.hpp"
#include "io/files.hpp"
#include "io/import.hpp"
#include "io/names.hpp"
#include "model/group_file.hpp"

namespace dravelin::io {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGroupExportCommand = "file.export_clip_groups";
constexpr std::string_view kGroupImportCommand = "file.import_clip_groups";
constexpr std::string_view kNoClipsToExport = "no clips to export";
// Patterns with placeholders go through `fmt::runtime`, so a placeholder that does not fit its
// arguments fails when the message is built, not when the code is compiled.
constexpr std::string_view kNotAGroupFile = "not a clip group file: {}";
constexpr std::string_view kNotOurGroupFile = "not a Dravelin clip group file";
// Also returned when the audio table, not the clip count, is over its limit.
constexpr std::string_view kTooManyGroupClips = "clip group file has too many clips";
constexpr std::string_view kEscapesGroupFolder = "audio path escapes the group folder: {}";
constexpr std::string_view kGroupDecodeFailed = "{}: {}";
constexpr std::string_view kGroupTooLarge = "{}: too large to import";
// Filled with the folder name, the source name and the source id, in that order.
constexpr std::string_view kGroupAudioPath = "{}/{}_{}.wav";
constexpr std::string_view kGroupAudioFolder = "{} Audio";
constexpr std::string_view kUnnamedClipGroup = "Clip Group";
constexpr std::string_view kGroupTrackName = "Clip Group";
constexpr std::string_view kGroupSourceName = "clip group";

// Whether `inner` lies in `folder`, compared part by part.
bool lies_within(const fs::path& inner, const fs::path& folder) {
  // Whole parts are compared, so "/a/bc" is not inside "/a/b". Equal paths count as inside, and an
  // empty folder contains everything. A ".." is just another part here, so callers must refuse or
  // resolve it first.
  auto i = inner.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++i) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/"
    if (i == inner.end() || *i != *f) return false;
  }
  return true;
}

// A product of a sample count and the rate ratio: rounded half away from
// zero, saturated, NaN as 0.
std::int64_t at_session_rate(std::int64_t value, double ratio) { return round_i64(double(value) * ratio); }

CommandError group_import_refusal(std::string message) {
  return CommandError::bad_params(kGroupImportCommand, std::move(message));
}

// One distinct audio file of the document, decoded at the session rate.
struct LoadedGroupAudio {
  // Taken from the first audio entry that names the file; later entries for the same file reuse
  // it.
  std::string name;
  model::AudioBuffer audio;
};

// The clips to export grouped by track, lanes in track order.
std::vector<std::vector<model::Clip>> collect_group_lanes(const model::Session& session,
                                                          std::span<const std::uint64_t> ids) {
  // The ordered key gives the lane order. Tracks without a chosen clip leave no gap: clips from
  // tracks 0 and 3 become lanes 0 and 1.
  std::map<std::size_t, std::vector<model::Clip>> by_track;
  // Within a lane, clips keep the order of `ids`, not their order in time. An id found in no
  // active playlist is skipped, and an id given twice adds its clip twice.
  for (std::uint64_t id : ids) {
    bool found = false;
    for (std::size_t t = 0; t < session.tracks.size() && !found; ++t) {
      const model::Playlist* list = session.tracks[t]->active();
      if (list == nullptr) continue;
      for (const model::Clip& c : list->clips)
        if (c.id == id) {
          by_track[t].push_back(c);
          found = true;
          break;
        }
    }
  }
  std::vector<std::vector<model::Clip>> lanes;
  for (auto& [_, lane] : by_track) lanes.push_back(std::move(lane));
  return lanes;
}

// The canonical form of a path, when the file system can resolve it.
std::optional<fs::path> resolved_file(const fs::path& path) {
  // The operating system ends a path at the first NUL, so it would resolve a shorter path than the
  // one held here.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return c;
}

}  // namespace

// A path that cannot be resolved, such as one that does not exist, comes back unchanged, so the
// result is not certain to be canonical.
fs::path canonical_path(const fs::path& path) { return resolved_file(path).value_or(path); }

namespace clip_groups {

fs::path document_path(const fs::path& requested) {
  fs::path doc = requested;
  const std::string name = requested.filename().native();
  if (name.empty() || name == "." || name == "..") return doc;
  // A leading dot does not count as an extension: "drums" and ".drums" both get one added, while
  // "drums.txt" is kept as it is.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) doc += fmt::format(".{}", kExtension);
  return doc;
}

std::string audio_folder_name(const fs::path& document) {
  std::string group(kUnnamedClipGroup);
  // A missing, ".." or badly encoded stem falls back to the default name. A stem of "Drums", if
  // sanitizing leaves it alone, gives "Drums Audio".
  if (auto stem = file_stem(document.native()); stem && *stem != ".." && is_valid_utf8(*stem)) group = *stem;
  return fmt::format(fmt::runtime(kGroupAudioFolder), sanitize_file_name(group));
}

std::expected<std::uint64_t, CommandError> export_group(const engine::Engine& engine,
                                                        std::span<const std::uint64_t> clips, std::string_view path) {
  const fs::path doc = document_path(fs::path(std::string(path)));
  // The check is on the completed path, because an added extension changes which file is written.
  if (auto gated = file_access::check_write(doc); !gated) return std::unexpected(CommandError::io(gated.error()));
  const model::Session& session = engine.session();

  model::GroupFile group;
  group.lanes = collect_group_lanes(session, clips);
  std::uint64_t count = 0;
  // The extremes let the first clip replace both values. They mean nothing without a clip, so the
  // count is tested before either is used.
  std::int64_t start = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  for (const auto& lane : group.lanes)
    for (const model::Clip& c : lane) {
      ++count;
      start = std::min(start, c.start);
      end = std::max(end, sat_add(c.start, c.length));
    }
  if (count == 0) return std::unexpected(CommandError::bad_params_str(kGroupExportCommand, kNoClipsToExport));
  group.sample_rate = session.sample_rate;
  // Clips at 1000 with length 500 and at 1200 with length 800 give a start of 1000, an end of 2000
  // and a group length of 1000; their own starts become 0 and 200.
  group.length = sat_sub(end, start);

  const std::string folder_name = audio_folder_name(doc);
  const fs::path doc_folder = doc.parent_path();
  audio_io::EncodeOptions options;
  options.format = audio_io::FileFormat::Wav;
  options.bit_depth = audio_io::BitDepth::Float32;
  options.dither = false;
  for (auto& lane : group.lanes)
    for (model::Clip& c : lane) {
      // Done before the skips below, so clips without audio are shifted too. Only the copy in the
      // lane changes, not the session's clip.
      c.start = sat_sub(c.start, start);
      const auto* audio = std::get_if<model::content::Audio>(&c.content);
      // A source shared by several clips is encoded once.
      if (audio == nullptr || group.audio.contains(audio->source)) continue;
      const auto held = session.source_audio.find(audio->source);
      const auto listed = std::find_if(session.sources.begin(), session.sources.end(),
                                       [&](const model::Source& s) { return s.id == audio->source; });
      // The clip stays in the document even though its source gets no audio entry; import then
      // drops it for want of a match.
      if (held == session.source_audio.end() || !held->second || listed == session.sources.end()) continue;
      // The path is relative, so the document and its folder can be moved together. The id keeps
      // equal names apart: two sources called "Kick" with ids 4 and 9 become "Kick_4.wav" and
      // "Kick_9.wav".
      std::string relative =
          fmt::format(fmt::runtime(kGroupAudioPath), folder_name, sanitize_file_name(listed->name), audio->source);
      if (auto made = create_output_dir(doc_folder / folder_name); !made) return std::unexpected(made.error());
      auto bytes = audio_io::encode(held->second->to_buffer(), options);
      if (!bytes) return std::unexpected(CommandError::io(bytes.error().to_string()));
      // Replaced whole or not at all: an export over an earlier one never
      // leaves a cut-off file behind.
      const fs::path file = doc_folder / relative;
      fs::path temporary = file;
      temporary += ".tmp";
      const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (auto w = write_file_atomic(temporary, file, data); !w) return std::unexpected(w.error());
      group.audio.emplace(audio->source, std::move(relative));
    }

  // Written after the audio, so a failed audio write returns before an earlier document is
  // replaced.
  fs::path temporary = doc;
  temporary += ".tmp";
  if (auto w = write_file_atomic(temporary, doc, group.to_json()); !w) return std::unexpected(w.error());
  return count;
}

std::expected<std::vector<std::uint64_t>, CommandError> import_group(engine::Engine& engine, const fs::path& path,
                                                                     std::optional<std::uint64_t> first_track,
                                                                     std::int64_t at) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = model::GroupFile::from_json(*text);
  if (!parsed) return std::unexpected(group_import_refusal(fmt::format(fmt::runtime(kNotAGroupFile), parsed.error())));
  model::GroupFile& group = *parsed;
  if (group.format != model::kGroupFileFormat)
    return std::unexpected(CommandError::bad_params_str(kGroupImportCommand, kNotOurGroupFile));
  std::size_t clip_count = 0;
  // An empty lane counts as one because it can still create a track. Lanes of 4, 0 and 2 clips
  // count as 7.
  for (const auto& lane : group.lanes) clip_count += std::max<std::size_t>(lane.size(), 1);
  if (clip_count > kMaxClips || group.audio.size() > kMaxAudio)
    return std::unexpected(CommandError::bad_params_str(kGroupImportCommand, kTooManyGroupClips));

  // Every audio file is read, checked and converted before the session
  // changes.
  const std::uint32_t rate = engine.session().sample_rate;
  const fs::path folder = path.parent_path();
  const fs::path real_folder = canonical_path(folder.empty() ? fs::path(".") : folder);
  std::vector<LoadedGroupAudio> loaded;
  // Both maps hold indexes into `loaded`. Two document ids that reach the same file share one
  // decoded buffer, and later one session source.
  std::map<fs::path, std::size_t> by_file;
  std::map<std::uint64_t, std::size_t> by_source;
  for (const auto& [source, relative] : group.audio) {
    const fs::path rel(relative);
    const fs::path joined = folder / rel;
    const auto escapes = [&] {
      return std::unexpected(group_import_refusal(fmt::format(fmt::runtime(kEscapesGroupFolder), relative)));
    };
    // This test needs no file system access. It refuses ".." anywhere in the text, even in a name
    // like "take..2.wav", since `lies_within` does not collapse such parts.
    if (rel.is_absolute() || relative.find("..") != std::string::npos || !lies_within(joined, folder)) return escapes();
    // The test is made on the resolved paths, so a link inside the audio
    // folder cannot lead out of it; the resolved path is the one read.
    const std::optional<fs::path> resolved = resolved_file(joined);
    if (resolved && !lies_within(*resolved, real_folder)) return escapes();
    // An unresolvable path is passed on as joined, leaving the read to settle the outcome.
    const fs::path real = resolved.value_or(joined);
    if (auto seen = by_file.find(real); seen != by_file.end()) {
      by_source[source] = seen->second;
      continue;
    }
    auto bytes = read_input_file(real);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto decoded = audio_io::decode(*bytes, "wav");
    if (!decoded)
      return std::unexpected(
          CommandError::io(fmt::format(fmt::runtime(kGroupDecodeFailed), relative, decoded.error().to_string())));
    // The encoded bytes are released before resampling to keep peak memory down; `clear` alone
    // would keep the capacity.
    bytes->clear();
    bytes->shrink_to_fit();
    auto audio = resample_buffer(std::move(decoded->buffer), rate, kImportSampleLimit);
    if (!audio) return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kGroupTooLarge), relative)));
    const std::string name = display_file_name(rel).value_or(std::string(kGroupSourceName));
    // The current size is the index the new entry will get, so both maps must be filled before the
    // push.
    by_file.emplace(real, loaded.size());
    by_source[source] = loaded.size();
    loaded.push_back({name, std::move(*audio)});
  }

  // From here on the session changes; a failure is undone by `execute`.
  model::Session& session = engine.session_mut();
  // Runs parallel to `loaded`, which lets the indexes in `by_source` lead straight to the new
  // session ids.
  std::vector<std::uint64_t> new_sources;
  for (LoadedGroupAudio& entry : loaded) {
    auto id = add_audio_source(session, entry.name, std::move(entry.audio), std::nullopt, model::FileFormat::Wav);
    if (!id) return std::unexpected(CommandError::io(std::move(id.error())));
    new_sources.push_back(*id);
  }
  std::map<std::uint64_t, std::uint64_t> source_map;
  for (const auto& [old, index] : by_source) source_map.emplace(old, new_sources[index]);

  // A document rate of 0 is taken as the session's own.
  const double ratio = group.sample_rate == 0 ? 1.0 : double(rate) / double(group.sample_rate);
  // One new id is shared by all the imported clips, so importing the same document twice gives two
  // separate groups.
  auto group_id = session.take_id();
  if (!group_id) return std::unexpected(CommandError::io(std::move(group_id.error())));

  // Stays empty when the given track is not found, and then every lane gets a new track, as if
  // none had been given.
  std::optional<std::size_t> first_position;
  if (first_track)
    for (std::size_t i = 0; i < session.tracks.size(); ++i)
      if (session.tracks[i]->id == *first_track) {
        first_position = i;
        break;
      }

  std::vector<std::uint64_t> placed;
  for (std::size_t n = 0; n < group.lanes.size(); ++n) {
    auto& lane = group.lanes[n];
    std::uint64_t target = 0;
    // Lanes fill consecutive tracks from the first one. Starting at index 2 of 4 tracks, three
    // lanes use tracks 2 and 3 and one new track.
    if (first_position && *first_position + n < session.tracks.size()) {
      target = session.tracks[*first_position + n]->id;
    } else {
      bool has_audio = false;
      std::optional<std::size_t> channels;
      // One audio clip makes the whole lane an audio track, and the first one whose audio is found
      // sets the channel count. The clips still carry document ids here, hence the lookup through
      // `source_map`.
      for (const model::Clip& c : lane) {
        const auto* audio = std::get_if<model::content::Audio>(&c.content);
        if (audio == nullptr) continue;
        has_audio = true;
        if (channels) continue;
        if (auto m = source_map.find(audio->source); m != source_map.end())
          if (auto held = session.source_audio.find(m->second); held != session.source_audio.end() && held->second)
            channels = held->second->num_channels();
      }
      // An unknown channel count compares unequal to 1 and so gives stereo.
      const auto format = channels == 1u ? model::ChannelFormat::Kind::Mono : model::ChannelFormat::Kind::Stereo;
      auto made = session.add_track(has_audio ? model::TrackKind::Audio : model::TrackKind::Midi, format,
                                    std::string(kGroupTrackName));
      if (!made) return std::unexpected(CommandError::io(std::move(made.error())));
      target = *made;
    }
    for (model::Clip& clip : lane) {
      // Video clips are left out of the result, though a track made for their lane remains.
      if (std::holds_alternative<model::content::Video>(clip.content)) continue;
      if (auto* audio = std::get_if<model::content::Audio>(&clip.content)) {
        const auto m = source_map.find(audio->source);
        if (m == source_map.end()) continue;
        audio->source = m->second;
        audio->offset = at_session_rate(audio->offset, ratio);
      }
      // Taken after the skips, so dropped clips use up no ids.
      auto id = session.take_id();
      if (!id) return std::unexpected(CommandError::io(std::move(id.error())));
      clip.id = *id;
      // A negative start is raised to 0, so no clip lands before `at`. With a ratio of 2 and `at`
      // 1000, a start of 300 becomes 1600.
      clip.start = sat_add(at, at_session_rate(std::max<std::int64_t>(clip.start, 0), ratio));
      clip.length = at_session_rate(clip.length, ratio);
      // Every position inside the clip counts samples at the document's rate
      // too.
      clip.fade_in.len = at_session_rate(clip.fade_in.len, ratio);
      clip.fade_out.len = at_session_rate(clip.fade_out.len, ratio);
      for (model::GainPoint& p : clip.gain_env) p.offset = at_session_rate(p.offset, ratio);
      clip.sync_point = at_session_rate(clip.sync_point, ratio);
      clip.group = *group_id;
      // Must follow the scaling, because each value is rounded on its own. At a ratio of 0.5, a
      // length of 4 with fades of 1 and 3 becomes a length of 2 with fades of 1 and 2, which no
      // longer fit.
      clip.sanitize();
      if (auto ok = edit::place_clip(session, target, std::move(clip)); !ok)
        return std::unexpected(CommandError::io(std::move(ok.error())));
      // Uses the saved id because the clip has been moved from.
      placed.push_back(*id);
    }
  }
  // Replaces the earlier selection, and leaves it empty when every clip was skipped.
  session.edit.selected_clips = placed;
  return placed;
}

}  // namespace clip_groups

}  // namespace dravelin::io
