#pragma once
// The App's one open modal dialog (`Dialog`): seventeen kinds, each with the
// fields its body edits while it is open. Nothing of a dialog outlives it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ui/edit_window/spot.hpp"

namespace dravelin::ui::dialogs {

struct NewTracks {
  std::string format = "Mono";
  std::string kind = "audio";
  std::string timebase = "samples";
  std::string name = "Audio";
  std::uint32_t count = 1;
  bool operator==(const NewTracks&) const = default;
};
struct NewSession {
  std::string name = "Untitled";
  std::uint32_t sample_rate = 48000;
  bool demo = false;
  bool operator==(const NewSession&) const = default;
};
struct Bounce {
  std::string path;
  std::string format = "wav";
  std::string bit_depth = "24";
  bool normalize = false;
  // Why the last "Bounce" was refused (a path that names no file).
  std::string refusal;
  bool operator==(const Bounce&) const = default;
};
struct RenameTrack {
  std::uint64_t track = 0;
  std::string name;
  bool operator==(const RenameTrack&) const = default;
};
struct RenameClip {
  std::uint64_t clip = 0;
  std::string name;
  bool operator==(const RenameClip&) const = default;
};
struct RenameMarker {
  std::uint64_t marker = 0;
  std::string name;
  bool operator==(const RenameMarker&) const = default;
};
// The remove-media prompt: the lists as given, found or not.
struct ClearClips {
  std::vector<std::uint64_t> clips;
  std::vector<std::uint64_t> sources;
  std::string message;
  bool operator==(const ClearClips&) const = default;
};
// The one file or folder parameter of a command; `key` is "path" or "dir".
struct Path {
  std::string command;
  std::string title;
  std::string path;
  std::string key = "path";
  // Whether the path field has had the keyboard focus since the opening.
  bool focused = false;
  bool operator==(const Path&) const = default;
};
struct Number {
  std::string command;
  std::string title;
  std::string key;
  std::string unit;
  double value = 0;
  bool operator==(const Number&) const = default;
};
struct TempoChange {
  std::int64_t position = 0;
  double bpm = 120;
  bool operator==(const TempoChange&) const = default;
};
struct Spot {
  SpotDialog value;
  bool operator==(const Spot&) const = default;
};
struct Fades {
  std::string shape = "equal power";
  bool operator==(const Fades&) const = default;
};
struct StripSilence {
  double threshold_db = -48;
  double min_length_ms = 50;
  double pad_before_ms = 5;
  double pad_after_ms = 20;
  bool operator==(const StripSilence&) const = default;
};
struct GroupRow {
  std::string name;
  std::uint64_t track = 0;
  bool ticked = false;
  bool operator==(const GroupRow&) const = default;
};
struct Group {
  std::string name;
  std::vector<GroupRow> tracks;
  bool edit = true;
  bool mix = true;
  bool operator==(const Group&) const = default;
};
struct SessionSetup {
  std::string frame_rate = "30";
  std::string bit_depth = "24";
  bool operator==(const SessionSetup&) const = default;
};
struct ScoreSetup {
  std::string title;
  std::string composer;
  std::uint32_t bars_per_system = 4;
  bool show_track_names = true;
  bool operator==(const ScoreSetup&) const = default;
};
// A command held back until the user has said what becomes of the unsaved
// changes: its identifier and its parameters as JSON text.
struct HeldCommand {
  std::string command;
  std::string params = "{}";
  bool operator==(const HeldCommand&) const = default;
};
struct SaveChanges {
  HeldCommand held;
  bool operator==(const SaveChanges&) const = default;
};

// In the order of the kind names.
using Dialog =
    std::variant<NewTracks, NewSession, Bounce, RenameTrack, RenameClip, RenameMarker, ClearClips, Path, Number,
                 TempoChange, Spot, Fades, StripSilence, Group, SessionSetup, ScoreSetup, SaveChanges>;

inline constexpr std::array<std::string_view, 17> kKindNames = {
    "new_tracks",    "new_session", "bounce",  "rename_track", "rename_clip", "rename_marker",
    "clear_clips",   "path",        "number",  "tempo_change", "spot",        "fades",
    "strip_silence", "group",       "session", "score_setup",  "save_changes"};
static_assert(std::variant_size_v<Dialog> == kKindNames.size());

// The kind's name, as the control channel reports it.
inline std::string_view kind_name(const Dialog& d) noexcept { return kKindNames[d.index()]; }
inline std::optional<std::string_view> kind_name(const std::optional<Dialog>& d) noexcept {
  if (!d) return std::nullopt;
  return kind_name(*d);
}
// The window title: the kind's own, the title field of `path` and `number`.
std::string title(const Dialog& d);

}  // namespace dravelin::ui::dialogs
