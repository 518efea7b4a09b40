/*
 * Builds tracks, finds their names, heights, playlists and automation lanes, and brings their
 * contents back within limits. Track::create makes the mixer and the first playlist, after which
 * active and lane look things up and lane_or_insert adds what is absent. Track::sanitize restores
 * the conditions the lookups rely on: at least one playlist, a valid active index and clips in
 * order.
 */
#include "model/track.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "model/limits.hpp"

namespace dravelin::model {

namespace {
// Rows are indexed by the numeric value of TrackKind and must follow its order. short_name must
// stay lower-case, since lookups compare it with lower-cased input.
struct KindNames {
  std::string_view default_name, display, short_name;
};
// clang-format off
constexpr KindNames kKindNames[] = {
    {"Audio", "Audio Track", "audio"},   {"Aux", "Aux Input", "aux"},
    {"Master", "Master Fader", "master"}, {"MIDI", "MIDI Track", "midi"},
    {"Inst", "Instrument Track", "instrument"}, {"VCA", "VCA Master", "vca"},
    {"Folder", "Routing Folder Track", "folder"}, {"Video", "Video Track", "video"},
};
// clang-format on
constexpr std::string_view kHeightNames[] = {"micro", "mini", "small", "medium", "large", "jumbo", "extreme"};
// Parallel to kHeightNames. Entry i belongs to the preset whose Kind value is i + 1, so jumbo,
// value 6, is 220 pixels.
constexpr float kHeightPixels[] = {16, 24, 46, 88, 132, 220, 440};
}  // namespace

std::string_view default_track_name(TrackKind k) noexcept {
  return kKindNames[static_cast<std::size_t>(k)].default_name;
}
std::string_view display_name(TrackKind k) noexcept { return kKindNames[static_cast<std::size_t>(k)].display; }
std::string_view short_name(TrackKind k) noexcept { return kKindNames[static_cast<std::size_t>(k)].short_name; }

std::optional<TrackKind> track_kind_from_display_name(std::string_view text) {
  // Takes the short or the display name but not default_name: "instrument" is found, "Inst" is
  // not.
  const std::string lower = ascii_lowercase(text);
  for (std::size_t i = 0; i < std::size(kKindNames); ++i)
    if (lower == kKindNames[i].short_name || iequals_ascii(text, kKindNames[i].display))
      return static_cast<TrackKind>(i);
  return std::nullopt;
}

float TrackHeight::pixels() const noexcept {
  switch (kind) {
    case Kind::Custom: return float(std::clamp<std::uint16_t>(px, 16, 440));
    // Unlike a custom height, a fitted one has no upper bound.
    case Kind::Fit: return float(std::max<std::uint16_t>(px, 16));
    default: return kHeightPixels[static_cast<std::size_t>(kind) - 1];
  }
}

std::optional<TrackHeight> TrackHeight::parse(std::string_view text) noexcept {
  for (std::size_t i = 0; i < std::size(kHeightNames); ++i)
    if (iequals_ascii(text, kHeightNames[i])) return preset(static_cast<Kind>(i + 1));
  return std::nullopt;
}

void Playlist::sort_clips() {
  // The id breaks ties, so clips with the same start do not depend on the order they were added
  // in.
  std::stable_sort(clips.begin(), clips.end(),
                   [](const Clip& a, const Clip& b) { return a.start != b.start ? a.start < b.start : a.id < b.id; });
}

Track Track::create(std::uint64_t id, std::string name, TrackKind kind, ChannelFormat format, Rgb color) {
  Track t;
  t.id = id;
  t.kind = kind;
  switch (kind) {
    case TrackKind::Audio:
    case TrackKind::Video: t.view = "waveform"; break;
    case TrackKind::Midi:
    case TrackKind::Instrument: t.view = "notes"; break;
    default: t.view = "volume"; break;
  }
  // Must come before the format is stored and given to the mixer, so that both see Mono.
  if (kind == TrackKind::Midi) format = ChannelFormat::Mono;
  t.format = format;
  t.color = color;
  // The playlist copies the name, which must happen before name is moved from below.
  t.playlists.push_back(Playlist{name, {}});
  t.mixer = Mixer::create(format);
  t.ticks_timebase = kind == TrackKind::Midi || kind == TrackKind::Instrument;
  t.name = std::move(name);
  return t;
}

const Playlist* Track::active() const noexcept {
  // Null when the index is out of range; sanitize guarantees a playlist again.
  return active_playlist < playlists.size() ? &playlists[active_playlist] : nullptr;
}
Playlist* Track::active() noexcept {
  return active_playlist < playlists.size() ? &playlists[active_playlist] : nullptr;
}

const AutomationLane* Track::lane(const AutoParam& param) const noexcept {
  for (const auto& l : automation)
    if (l.param == param) return &l;
  return nullptr;
}
AutomationLane* Track::lane(const AutoParam& param) noexcept {
  for (auto& l : automation)
    if (l.param == param) return &l;
  return nullptr;
}
AutomationLane& Track::lane_or_insert(const AutoParam& param) {
  // The returned reference points into the vector, so adding another lane may invalidate it.
  if (AutomationLane* l = lane(param)) return *l;
  AutomationLane fresh;
  fresh.param = param;
  fresh.enabled = true;
  automation.push_back(std::move(fresh));
  return automation.back();
}

void Track::sanitize() {
  mixer.sanitize();
  format.sanitize();
  truncate_chars_in_place(name, kNameChars);
  truncate_chars_in_place(comments, kCommentChars);
  // A playlist must exist before the index is reset, or 0 would be out of range too.
  if (playlists.empty()) playlists.push_back(Playlist{name, {}});
  if (active_playlist >= playlists.size()) active_playlist = 0;
  for (Playlist& p : playlists) {
    truncate_chars_in_place(p.name, kNameChars);
    std::erase_if(p.clips, [](const Clip& c) { return c.length < 1; });
    for (Clip& c : p.clips) c.sanitize();
    // Sorted last because sanitizing a clip may change the values it is ordered by.
    p.sort_clips();
  }
  for (AutomationLane& l : automation) l.sanitize();
  if (instrument) instrument->sanitize();
}

}  // namespace dravelin::model
