/*
 * Turns recorded take files into session content: each file is read, decoded, added as an audio
 * source and laid out as clips on its track. commit_recording runs add_takes and then, for a punch
 * recording, trims the new clips through an engine command. A take that fails is skipped and the
 * rest still go in. The ids of the placed clips tie the steps together: they decide whether an
 * undo step is pushed and tell the trim which clips to work on.
 */
#include "io/take_commit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "audio_io/audio_io.hpp"
#include "cmd/placement.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/routines.hpp"
#include "io/files.hpp"
#include "io/import.hpp"
#include "io/names.hpp"

namespace dravelin::io {

namespace {

// Takes the path and the reason, for a failed decode and a refused source alike.
constexpr std::string_view kTakeDecodeFailed = "{}: {}";
constexpr std::string_view kRecordUndoLabel = "Record";
constexpr std::string_view kTrimToFill = "edit.trim_to_fill_selection";
constexpr std::string_view kRecordGesture = "record";

std::string take_source_name(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  auto stem = file_stem(last);
  if (!stem || stem->empty() || !is_valid_utf8(*stem)) return std::string(kTakeFallbackName);
  return *stem;
}

}  // namespace

std::vector<std::uint64_t> add_takes(engine::Engine& engine, std::int64_t start, const std::vector<RecordedTake>& takes,
                                     std::optional<std::int64_t> pass) {
  // Held before the first session_mut(), because push_undo is given the state from before any take
  // went in.
  const engine::SessionPtr before = engine.session_ptr();
  std::vector<std::uint64_t> ids;
  for (const RecordedTake& take : takes) {
    auto bytes = read_input_file(take.path);
    if (!bytes) {
      engine.notify(bytes.error().message);
      continue;
    }
    auto decoded = audio_io::decode(*bytes, extension_hint(take.path));
    if (!decoded) {
      engine.notify(fmt::format(fmt::runtime(kTakeDecodeFailed), path_text(take.path), decoded.error().to_string()));
      continue;
    }
    bytes->clear();
    model::Session& session = engine.session_mut();
    // A take whose track is gone is dropped before its source would be added.
    if (session.track_by_id(take.track) == nullptr) continue;
    const std::string name = take_source_name(take.path);
    const std::uint32_t take_rate = decoded->buffer.sample_rate;
    auto source = add_audio_source(session, name, std::move(decoded->buffer), take.path, decoded->info.format);
    if (!source) {
      engine.notify(fmt::format(fmt::runtime(kTakeDecodeFailed), path_text(take.path), source.error()));
      continue;
    }
    model::Source& added = session.sources.back();
    added.unsaved = take_rate != session.sample_rate;
    const std::int64_t frames = added.frames > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(added.frames);
    if (frames == 0) continue;
    // Without a pass length the whole take is one pass, and the loop below ends at k = 1. The
    // floor of 1 keeps the offsets advancing.
    const std::int64_t loop = std::max<std::int64_t>(pass.value_or(frames), 1);

    // Passes share one start on the timeline and differ only in their offset into the source.
    auto place = [&](std::int64_t offset, std::int64_t length) {
      auto id = session.take_id();
      if (!id) return false;
      model::Clip clip = engine::clip::new_clip(*id, name, start, length, model::content::Audio{*source, offset});
      if (!edit::place_clip(session, take.track, std::move(clip))) return false;
      ids.push_back(*id);
      return true;
    };
    if (!place(0, std::min(frames, loop))) continue;
    // With 250 frames and a pass of 100, this adds offsets 100 and 200, the last one 50 long. With
    // 210 frames the remaining 10 are fewer than 100 / 8 = 12 and are dropped.
    for (std::uint64_t k = 1; k <= kMaxExtraPasses; ++k) {
      // Tested by division, since the product itself could overflow.
      if (loop > INT64_MAX / std::int64_t(k)) break;
      const std::int64_t offset = std::int64_t(k) * loop;
      if (offset >= frames) break;
      const std::int64_t length = std::min(frames - offset, loop);
      if (length < loop / 8) break;
      model::Track* track = session.track_by_id_mut(take.track);
      // A track "Vox" with one playlist gets "Vox.02" at index 1.
      const std::size_t count = track->playlists.size() + 1;
      track->playlists.push_back(model::Playlist{fmt::format("{}.{:02}", track->name, count), {}});
      track->active_playlist = count - 1;
      if (!place(offset, length)) break;
    }
  }
  // One undo step covers all the takes together.
  if (!ids.empty()) engine.push_undo(kRecordUndoLabel, before);
  return ids;
}

std::vector<std::uint64_t> commit_recording(engine::Engine& engine, const model::Recording& recording,
                                            const std::vector<RecordedTake>& takes) {
  std::vector<std::uint64_t> ids = add_takes(engine, recording.start, takes, recording.pass);
  // The trim's result is discarded, so the ids are returned even when it fails.
  if (recording.punch) {
    const nlohmann::json params{{"clips", ids}, {"end", recording.punch->end}, {"start", recording.punch->start}};
    (void)engine.execute_coalesced(kTrimToFill, params, kRecordGesture);
  }
  return ids;
}

}  // namespace dravelin::io
