/*
 * Decides where a header's controls go, what they say and how they are coloured, without drawing
 * or changing anything. The layout starts from the parts shown at any height and adds rows of
 * controls as the header passes each height limit, leaving out those the track's kind lacks.
 * Colours start from one of two fixed palettes and are mixed in floating point before rounding.
 * The meter helpers turn levels into fractions of a bar and split the strip into bars.
 */
#include "ui/edit_window/header_layout.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui/lib/theme.hpp"

namespace dravelin::ui::edit_window {

namespace {

using Kind = model::TrackKind;

constexpr uitk::Color32 header_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

bool kind_in(Kind k, std::initializer_list<Kind> kinds) {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

std::uint8_t header_channel(double v) noexcept {
  // Rounds halves up; a value that isn't finite becomes 0 before the cast.
  const double r = std::trunc(v + 0.5);
  return std::uint8_t(std::clamp(std::isfinite(r) ? r : 0.0, 0.0, 255.0));
}

// Channels in floating point, rounded once at the end.
struct HeaderMix {
  double r, g, b;
};
HeaderMix header_float(uitk::Color32 c) noexcept { return {double(c.r), double(c.g), double(c.b)}; }
// A weight of 0 gives `a` and 1 gives `b`.
HeaderMix header_lerp(HeaderMix a, HeaderMix b, double w) noexcept {
  return {a.r * (1 - w) + b.r * w, a.g * (1 - w) + b.g * w, a.b * (1 - w) + b.b * w};
}
HeaderMix header_times(HeaderMix a, double k) noexcept { return {a.r * k, a.g * k, a.b * k}; }
uitk::Color32 header_opaque(HeaderMix m) noexcept {
  return {header_channel(m.r), header_channel(m.g), header_channel(m.b), 255};
}

// All four numbers are edge offsets from the header's top left corner, not a width and height.
Box header_rel(const Box& h, float l, float t, float r, float b) noexcept {
  return {h.left + l, h.top + t, h.left + r, h.top + b};
}

}  // namespace

HeaderLayout header_layout(model::TrackKind kind, const Box& header, float indent) {
  const float x0 = header.left, y0 = header.top, x1 = header.right, y1 = header.bottom;
  const float h = y1 - y0;
  const bool media = kind_in(kind, {Kind::Audio, Kind::Midi, Kind::Instrument, Kind::Video});
  HeaderLayout out;
  // Reaches 2 points past the header's bottom, so the edge can be caught from just below it too.
  out.height_edge = {x0, y1 - 4, x1, y1 + 2};
  out.body = header;
  out.options = header_rel(header, 2, 2, 12, 12);
  // The indent moves only the left edge, so deeper tracks get a narrower name.
  out.name = header_rel(header, 16 + indent, 1.5f, 113, 16.5f);
  out.playlists = header_rel(header, 114, 1, 125, 15.5f);
  // `paint_header_meter` works out this same box from the header, so the two must change together.
  out.meter = {x1 - 8, y0 + 1, x1, y1 - 1.5f};
  out.options_toggles_folder = kind == Kind::Folder;
  // Placed from the bottom edge, so it moves down as the header grows.
  if (h >= kHeaderAutoLaneFrom && media) out.auto_lane = header_rel(header, 3, h - 12, 12, h - 3);
  if (h >= kHeaderTogglesFrom) {
    for (std::size_t i = 0; i < 4; ++i) {
      // The first two toggles, record and input, need a media track. Solo and mute are on
      // everything but the master.
      const bool shown = i < 2 ? media : kind != Kind::Master;
      // Left edges at 23, 49, 75 and 101, each button 16 wide.
      const float x = 23 + 26 * float(i);
      if (shown) out.toggles[i] = header_rel(header, x, 20, x + 16, 36);
    }
  }
  if (h >= kHeaderViewFrom) out.view = header_rel(header, 17, 39, 122, 56);
  if (h >= kHeaderModesFrom) {
    if (kind_in(kind, {Kind::Audio, Kind::Aux, Kind::Instrument})) out.freeze = header_rel(header, 17, 57, 30, 74);
    if (!kind_in(kind, {Kind::Master, Kind::Vca, Kind::Folder})) out.voice = header_rel(header, 31, 57, 62, 74);
    out.auto_mode = header_rel(header, 63, 57, 122, 74);
  }
  if (h >= kHeaderTimebaseFrom) {
    if (media) out.timebase = header_rel(header, 17, 75, 30, 92);
    if (kind == Kind::Audio || kind == Kind::Instrument) {
      out.wide = header_rel(header, 30, 75, 122, 92);
      // Has a meaning only when `wide` is set.
      out.wide_kind = kind == Kind::Audio ? HeaderWideButton::Elastic : HeaderWideButton::Instrument;
    }
  }
  return out;
}

float header_name_indent(const model::Session& session, const model::Track& track) {
  int levels = 0;
  std::optional<std::uint64_t> parent = track.folder;
  // The level limit caps the indent and also ends the walk if folders ever refer to each other in
  // a circle.
  while (parent && levels < kHeaderIndentLevels) {
    const model::Track* p = session.track_by_id(*parent);
    if (p == nullptr) break;
    ++levels;
    parent = p->folder;
  }
  return kHeaderIndentStep * float(levels);
}

std::string header_label(const model::Session& session, const model::Track& track) {
  if (!session.edit.flags.contains("edit_view.track_number")) return track.name;
  std::size_t position = 0;
  for (std::size_t i = 0; i < session.tracks.size(); ++i)
    if (session.tracks[i]->id == track.id) position = i + 1;
  return fmt::format("{}  {}", position, track.name);
}

bool header_mute_implied(const model::Session& session, const model::Track& track) {
  // A soloed track is itself heard, so other solos don't imply a mute on it.
  if (track.mixer.solo) return false;
  return std::any_of(session.tracks.begin(), session.tracks.end(), [](const auto& t) { return t->mixer.solo; });
}

// Any automation view goes back to the kind's normal view, not to the one shown before.
std::string_view auto_lane_toggle_view(const model::Track& track) {
  if (!model::AutoParam::parse(track.view)) return "volume";
  return track.kind == Kind::Midi || track.kind == Kind::Instrument ? "notes" : "waveform";
}

// Both palettes are built on the first call and kept, so the returned reference stays valid, and
// the inks are read from the theme just once. The four empty entries are the automation inks that
// `with_inks` fills in. The values are positional and must follow the field order of
// `HeaderPalette`.
const HeaderPalette& header_palette(bool light) noexcept {
  // The automation modes' inks are the theme's, readable on these faces.
  const auto with_inks = [](HeaderPalette p, bool light) {
    const theme::AutomationInks& inks = theme::automation_inks(light);
    p.auto_read = inks.read;
    p.auto_touch = inks.touch;
    p.auto_latch = inks.latch;
    p.auto_write = inks.write;
    return p;
  };
  // clang-format off
  static const HeaderPalette dark = with_inks(
      {header_rgb(214, 214, 214), header_rgb(150, 150, 152), header_rgb(92, 92, 92), header_rgb(75, 75, 75),
       header_rgb(66, 96, 146), header_rgb(50, 76, 120), header_rgb(232, 232, 232), header_rgb(16, 16, 16),
       header_rgb(214, 52, 46), header_rgb(70, 170, 90), header_rgb(222, 196, 52), header_rgb(232, 148, 40), {}, {}, {},
       {}, header_rgb(60, 200, 80), header_rgb(230, 210, 60), header_rgb(230, 50, 40)},
      false);
  static const HeaderPalette bright = with_inks(
      {header_rgb(24, 25, 28), header_rgb(68, 70, 76), header_rgb(244, 245, 247), header_rgb(214, 216, 220),
       header_rgb(190, 210, 240), header_rgb(160, 186, 228), header_rgb(224, 232, 244), header_rgb(16, 17, 20),
       header_rgb(190, 42, 38), header_rgb(45, 126, 64), header_rgb(178, 145, 20), header_rgb(194, 106, 22), {}, {}, {},
       {}, header_rgb(36, 160, 58), header_rgb(190, 162, 20), header_rgb(195, 42, 35)},
      true);
  // clang-format on
  return light ? bright : dark;
}

ToggleFace header_toggle_face(HeaderToggle button, bool on, bool implied, bool light) noexcept {
  const HeaderPalette& p = header_palette(light);
  const uitk::Color32 colors[] = {p.record, p.input, p.solo, p.mute};
  HeaderMix c = header_float(colors[std::size_t(button)]);
  const bool record = button == HeaderToggle::Record;
  implied = implied && button == HeaderToggle::Mute;
  // The share of the button's colour in its face. It stays 0 for a button that is off, except for
  // an implied mute and for record, which keeps a dim tint.
  double w = 0;
  if (on) {
    w = 0.85;
  } else if (implied) {
    c = header_times(c, 0.65);
    w = 0.55;
  } else if (record) {
    c = header_times(c, 0.5);
    w = 0.35;
  }
  const HeaderMix upper = header_lerp(header_float(p.face_upper), c, w);
  const HeaderMix lower = header_lerp(header_float(p.face_lower), c, w);
  ToggleFace face;
  // Lightens by 8% towards white, as 255 * 0.08 = 20.4, while the lower half is darkened by 12%. A
  // channel of 92 becomes 105 in the upper half.
  face.upper = header_opaque({upper.r * 0.92 + 20.4, upper.g * 0.92 + 20.4, upper.b * 0.92 + 20.4});
  face.lower = header_opaque(header_times(lower, 0.88));
  // The undimmed colour again, as `c` may have been darkened above.
  const HeaderMix own = header_float(colors[std::size_t(button)]);
  if (record)
    face.mark = on ? header_rgb(255, 255, 255) : header_opaque(header_lerp(header_float(p.text), own, 0.3));
  else if (on)
    face.mark = p.selected_name_text;
  else if (implied)
    face.mark = header_opaque(header_lerp(header_float(p.text), own, 0.3));
  else
    face.mark = p.text;
  return face;
}

uitk::Color32 header_name_color(bool selected, bool light) noexcept {
  const HeaderPalette& p = header_palette(light);
  if (selected) return p.selected_name_text;
  return header_opaque(header_lerp(header_float(p.text), header_float(p.muted), 0.4));
}

std::pair<std::string_view, uitk::Color32> automation_mode_face(model::AutomationMode mode, bool light) noexcept {
  using model::AutomationMode;
  const HeaderPalette& p = header_palette(light);
  // Off and Trim keep this idle ink.
  uitk::Color32 c = theme::automation_inks(light).idle;
  switch (mode) {
    case AutomationMode::Read: c = p.auto_read; break;
    case AutomationMode::Touch:
    case AutomationMode::TouchLatch: c = p.auto_touch; break;
    case AutomationMode::Latch: c = p.auto_latch; break;
    case AutomationMode::Write: c = p.auto_write; break;
    case AutomationMode::Off:
    case AutomationMode::Trim: break;
  }
  return {model::label(mode), c};
}

float meter_fill(float level) noexcept {
  // Written as a negation so that NaN also gives 0, and the logarithm never sees zero or less.
  if (!(level > 0.000001f)) return 0;
  const double d = 20.0 * std::log10(double(level));
  if (!std::isfinite(d) || d <= -80) return 0;
  if (d >= 0) return 1;
  // Three straight pieces that meet at their ends: -80 to -40 dB takes the first tenth, -40 to -20
  // the next fifth and -20 to 0 the remaining 0.7. A level of 0.5 is about -6 dB and fills 0.79.
  if (d < -40) return float((d + 80) / 40 * 0.1);
  if (d < -20) return float(0.1 + (d + 40) / 20 * 0.2);
  return float(0.3 + (d + 20) / 20 * 0.7);
}

std::vector<std::pair<float, float>> meter_bars(std::size_t channels, float x1) {
  const std::size_t n = channels <= 1 ? 1 : 2;
  // Six points are shared out after a one-point gap between bars: one bar is 6 wide, two are 2.5
  // each, starting at `x1` - 7 and `x1` - 3.5. Zero channels still give one bar.
  const float w = (6 - float(n - 1)) / float(n);
  std::vector<std::pair<float, float>> out;
  for (std::size_t j = 0; j < n; ++j) out.emplace_back(x1 - 7 + float(j) * (w + 1), w);
  return out;
}

}  // namespace dravelin::ui::edit_window
