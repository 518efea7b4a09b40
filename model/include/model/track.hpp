#pragma once
// Tracks with their playlists of clips, and the audio and video sources that
// clips refer to.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/automation.hpp"
#include "model/channel_format.hpp"
#include "model/clip.hpp"
#include "model/color.hpp"
#include "model/file_format.hpp"
#include "model/mixer.hpp"

namespace dravelin::model {

enum class TrackKind : std::uint8_t { Audio, Aux, Master, Midi, Instrument, Vca, Folder, Video };

// Default name of a new track of the kind ("Audio", "Aux", "Master", "MIDI",
// "Inst", "VCA", "Folder", "Video").
std::string_view default_track_name(TrackKind kind) noexcept;
// "Audio Track", "Aux Input", "Master Fader", ...
std::string_view display_name(TrackKind kind) noexcept;
// "audio", "aux", "master", ...
std::string_view short_name(TrackKind kind) noexcept;
// A kind named by its short name or its display name, ASCII case ignored.
std::optional<TrackKind> track_kind_from_display_name(std::string_view text);

// Height of a track in the Edit window: a preset, or a pixel value for
// `Custom` and `Fit`.
struct TrackHeight {
  enum class Kind : std::uint8_t { Custom, Micro, Mini, Small, Medium, Large, Jumbo, Extreme, Fit };
  Kind kind = Kind::Medium;
  std::uint16_t px = 0;  // only Custom and Fit use it

  static constexpr TrackHeight preset(Kind k) noexcept { return {k, 0}; }
  static constexpr TrackHeight custom(std::uint16_t px) noexcept { return {Kind::Custom, px}; }
  static constexpr TrackHeight fit(std::uint16_t px) noexcept { return {Kind::Fit, px}; }

  float pixels() const noexcept;
  // One of the seven preset names ("micro" .. "extreme"), ASCII case ignored.
  static std::optional<TrackHeight> parse(std::string_view text) noexcept;

  friend constexpr bool operator==(const TrackHeight& a, const TrackHeight& b) noexcept {
    if (a.kind != b.kind) return false;
    return (a.kind == Kind::Custom || a.kind == Kind::Fit) ? a.px == b.px : true;
  }
};

struct Playlist {
  std::string name;
  std::vector<Clip> clips;  // ascending start, then ascending id
  bool operator==(const Playlist&) const = default;

  // Restores the order of `clips` (stable: by start, then by id).
  void sort_clips();
};

// The colours of new tracks, by index.
// clang-format off
inline constexpr std::array<Rgb, 16> TRACK_PALETTE = {{
    {86, 132, 214},  {94, 170, 214},  {80, 190, 168},  {104, 186, 98},
    {168, 196, 76},  {222, 196, 72},  {230, 152, 62},  {222, 104, 72},
    {214, 82, 110},  {196, 86, 168},  {150, 98, 206},  {110, 104, 214},
    {130, 150, 170}, {178, 140, 110}, {120, 170, 140}, {190, 120, 150},
}};
// clang-format on
inline constexpr Rgb kMasterTrackColor = {140, 140, 140};

struct Track {
  std::uint64_t id = 0;
  std::string name;
  TrackKind kind = TrackKind::Audio;
  ChannelFormat format{};
  Rgb color{};
  TrackHeight height{};
  std::vector<Playlist> playlists;
  std::size_t active_playlist = 0;
  Mixer mixer{};
  std::vector<AutomationLane> automation;
  std::string view;
  bool hidden = false;
  bool inactive = false;
  bool frozen = false;
  std::string comments;
  std::optional<std::uint64_t> folder;
  bool folder_open = true;
  std::optional<Insert> instrument;
  bool ticks_timebase = false;
  std::optional<std::string> elastic;
  bool pinned = false;

  // The new track: one empty playlist named like the track, the mixer of the
  // format (mono for a MIDI track), the view and time base of the kind.
  static Track create(std::uint64_t id, std::string name, TrackKind kind, ChannelFormat format, Rgb color);

  // The active playlist, or nothing when the index is out of range.
  const Playlist* active() const noexcept;
  Playlist* active() noexcept;

  const AutomationLane* lane(const AutoParam& param) const noexcept;
  AutomationLane* lane(const AutoParam& param) noexcept;
  AutomationLane& lane_or_insert(const AutoParam& param);

  // Per-track repair after loading (the session's repair calls it).
  void sanitize();

  bool operator==(const Track&) const = default;
};

struct Source {
  std::uint64_t id = 0;
  std::string name;
  std::string path;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  FileFormat format = FileFormat::Wav;
  std::uint64_t time_reference = 0;
  bool unsaved = false;
  bool operator==(const Source&) const = default;
};

struct VideoSource {
  std::uint64_t id = 0;
  std::string name;
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double frame_rate = 0.0;
  double duration = 0.0;
  std::string codec;
  bool operator==(const VideoSource&) const = default;
};

// What a movie says of itself when it is imported (the result's `info`).
struct MovieInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double pixel_aspect = 1.0;
  double duration = 0.0;
  double frame_rate = 0.0;
  std::uint64_t frame_count = 0;
  std::string codec;
  std::string codec_detail;
  bool decodable = false;
  bool has_audio = false;
  bool quicktime = false;
  bool operator==(const MovieInfo&) const = default;
};

}  // namespace dravelin::model
