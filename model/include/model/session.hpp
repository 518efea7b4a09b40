#pragma once
// The root record of the model: one open document with its tracks, sources,
// busses, outputs, markers, groups, tempo map, edit state and settings. Plain
// data: no input or output, no threads, no locks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/audio_buffer.hpp"
#include "model/cow.hpp"
#include "model/edit_state.hpp"
#include "model/frame_rate.hpp"
#include "model/limits.hpp"
#include "model/markers.hpp"
#include "model/mixer.hpp"
#include "model/sequence.hpp"
#include "model/tempo.hpp"
#include "model/time.hpp"
#include "model/track.hpp"

namespace dravelin::model {

// A folder path compared by its components, so a doubled or trailing
// separator makes no difference.
struct FolderPath {
  std::filesystem::path path;
  bool operator==(const FolderPath& other) const;
};

// Text given when the identifier counter has nothing left to hand out.
inline constexpr std::string_view kIdsExhausted = "the session has run out of identifiers";

// Why a session document could not be read (`Session::from_json`).
namespace session_load_error {
// Not JSON, no usable `format_version`, or a record, key or value that does
// not read; `reason` is the parser's or reader's message.
struct NotASession {
  std::string reason;
  bool operator==(const NotASession&) const = default;
};
// Written by a newer version of the program.
struct TooNew {
  std::uint32_t version = 0;
  bool operator==(const TooNew&) const = default;
};
}  // namespace session_load_error

struct SessionLoadError {
  using NotASession = session_load_error::NotASession;
  using TooNew = session_load_error::TooNew;
  using Kind = std::variant<NotASession, TooNew>;

  Kind kind;

  // "not a Dravelin session: {}" or
  // "session file version {} is newer than this Dravelin supports".
  std::string message() const;

  bool operator==(const SessionLoadError&) const = default;
};

struct Session {
  std::uint32_t format_version = 1;
  std::string name = "Untitled";
  std::uint32_t sample_rate = 48000;
  BitDepthSetting bit_depth = BitDepthSetting::Int24;
  FrameRate frame_rate = FrameRate::Fps30;
  std::int64_t timecode_start = 0;
  TempoMap tempo{};
  std::vector<std::pair<std::int64_t, std::string>> key_signatures;
  // Tracks are shared copy-on-write between a session and its snapshots:
  // write through `tracks[i].mut()`.
  std::vector<Cow<Track>> tracks;
  std::vector<Source> sources;
  std::vector<VideoSource> videos;
  std::vector<Bus> busses;
  std::vector<OutputPath> outputs = {default_output_path()};
  std::vector<MemoryLocation> markers;
  std::vector<Group> groups;
  EditState edit{};
  std::uint64_t next_id = 1;
  std::string comments;
  std::map<std::uint64_t, Sequence> midi_originals;
  // In memory only, never stored.
  std::optional<FolderPath> session_folder;
  std::map<std::uint64_t, SharedAudio> source_audio;

  static OutputPath default_output_path();

  // Hands out the next identifier (0 counts as 1); the counter never wraps.
  // Refused once the counter is exhausted, so no identifier is handed out twice.
  [[nodiscard]] std::expected<std::uint64_t, std::string> take_id();

  [[nodiscard]] std::expected<std::uint64_t, std::string> add_track(TrackKind kind, ChannelFormat format,
                                                                    std::optional<std::string> name = {});
  std::string unique_track_name(std::string_view name) const;
  [[nodiscard]] std::expected<std::uint64_t, std::string> ensure_bus(std::string_view name, ChannelFormat format);
  [[nodiscard]] std::expected<std::uint64_t, std::string> add_marker(std::string name, MarkerKind kind,
                                                                     std::int64_t start, std::int64_t end);

  const Bus* bus_by_name(std::string_view name) const noexcept;
  const Track* track_by_name(std::string_view name) const noexcept;
  const Track* track_by_id(std::uint64_t id) const noexcept;
  // The track for writing (cloned first when a snapshot shares it).
  Track* track_by_id_mut(std::uint64_t id);
  const Clip* find_clip(std::uint64_t id) const noexcept;
  std::optional<std::pair<std::uint64_t, const Clip*>> find_clip_and_track(std::uint64_t id) const noexcept;

  // The largest clip end over the active playlists; 0 without clips.
  std::int64_t end() const noexcept;

  // The feet+frames origin stored in the edit state (0 when absent or not finite).
  std::int64_t feet_frames_origin() const noexcept;
  [[nodiscard]] std::expected<std::int64_t, TimeError> parse_position(std::string_view text, TimeFormat format) const;
  std::string format_position(std::int64_t pos, TimeFormat format) const;

  // Repair after loading: brings every value into its range, keeps the
  // identifier counter above every identifier, drops stale MIDI originals.
  void sanitize();

  // Numbers n for which some track is named `prefix` followed by the
  // canonical decimal text of n.
  std::set<std::uint64_t> taken_track_numbers(std::string_view prefix) const;
  // The largest of `start` and every identifier held in the session.
  std::uint64_t max_id(std::uint64_t start) const noexcept;
  // Identifiers of the clips of every playlist of every track.
  std::set<std::uint64_t> clip_id_set() const;

  // The session document: pretty-printed JSON, keys in declaration order, no
  // line break at the end; `session_folder` and `source_audio` are not
  // stored. A session holding numbers that are not finite is written as its
  // repaired copy would be (`sanitize`), so that the text always reads back.
  // The error is the writer's message; the model's records cause none.
  [[nodiscard]] std::expected<std::string, std::string> to_json() const;
  // Reads a session document: the version gate (`format_version` 0 or 1),
  // the records, then the repair (`sanitize`).
  [[nodiscard]] static std::expected<Session, SessionLoadError> from_json(std::string_view text);
  // Writes the document to a file through a temporary file beside it and a
  // rename, so the previous file survives any failure; "{path}: {message}".
  [[nodiscard]] std::expected<void, std::string> write_file(const std::filesystem::path& path) const;

  bool operator==(const Session&) const = default;
};

// The engine's dirty check: equal after giving `saved` the current values of
// the six view fields (selection, timeline selection, selected tracks,
// selected clips, playhead and zoom) and of the selection entries of the edit
// state's `values` (keys beginning with `kSelectionValuePrefix`).
bool same_ignoring_view(const Session& current, const Session& saved);

}  // namespace dravelin::model
