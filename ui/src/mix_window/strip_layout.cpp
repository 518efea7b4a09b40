/*
 * Rules and constants behind a mix strip, computed from the arguments alone, with no drawing and
 * no state kept between calls. The section functions filter one constant table by the keys a
 * user's view list holds, so the table fixes the order on screen. The panner functions work on the
 * session model: one decides whether a track feeds a surround destination, the other gives the
 * position to show for it.
 */
#include "ui/mix_window/strip_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "model/session.hpp"

namespace dravelin::ui::mix_window {

namespace {

using uitk::Color32;
using model::ChannelFormat;

// Sections come out in this order, whatever the order of the view list. The second field is the
// key the list is matched against.
constexpr std::array<StripSectionInfo, 10> kSections{{
    {StripSection::Preamp, "mic_preamps", "PREAMP", 34},
    {StripSection::Instrument, "instruments", "INSTRUMENT", 34},
    {StripSection::Object, "object", "", 20},
    {StripSection::InsertsAE, "inserts_ae", "INSERTS A-E", 101},
    {StripSection::InsertsFJ, "inserts_fj", "INSERTS F-J", 101},
    {StripSection::SendsAE, "sends_ae", "SENDS A-E", 101},
    {StripSection::SendsFJ, "sends_fj", "SENDS F-J", 101},
    {StripSection::EqCurve, "eq_curve", "", 40},
    {StripSection::Comments, "comments", "", 44},
    {StripSection::Io, "io", "I / O", 82},
}};

bool listed(std::span<const std::string> views, std::string_view key) noexcept {
  return std::find(views.begin(), views.end(), key) != views.end();
}

// A destination whose panning is a pair of pans or an ambisonic field, not
// speakers round the listener.
bool surround_format(ChannelFormat f) noexcept {
  using K = ChannelFormat::Kind;
  return f.kind != K::Mono && f.kind != K::Stereo && f.kind != K::Ambisonics;
}

std::uint8_t strip_channel(float v) noexcept { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

float strip_width(bool narrow) noexcept { return narrow ? kNarrowStripWidth : kStripWidth; }

float strip_height(float available) noexcept {
  // The finite check comes first because std::max would hand a NaN straight back as the height.
  return std::isfinite(available) ? std::max(available, kMinStripHeight) : kMinStripHeight;
}

std::span<const StripSectionInfo> strip_sections() noexcept { return kSections; }

std::vector<StripSectionInfo> shown_sections(std::span<const std::string> mix_views) {
  // The key "all" brings in each section of the table. Since the loop runs over the table and not
  // over the list, a repeated key adds no second copy and an unknown key is ignored.
  const bool all = listed(mix_views, "all");
  std::vector<StripSectionInfo> shown;
  for (const StripSectionInfo& s : kSections)
    if (all || listed(mix_views, s.key)) shown.push_back(s);
  return shown;
}

// The bar answers to its own key; "all" does not bring it in.
bool shows_color_bar(std::span<const std::string> mix_views) noexcept { return listed(mix_views, "color"); }

StripPalette strip_palette(bool light) noexcept {
  using C = Color32;
  // clang-format off
  if (light)
    return {C::from_rgb(198, 200, 204), C::from_rgb(184, 200, 224), C::from_rgb(210, 212, 216),
            C::from_rgb(100, 103, 109), C::from_rgb(224, 226, 228), C::from_rgba_premultiplied(150, 150, 150, 150),
            C::from_rgba_premultiplied(0, 0, 0, 60), C::from_rgb(24, 25, 28), C::from_rgb(68, 70, 76),
            C::from_rgb(236, 237, 239), C::from_rgb(224, 232, 244), C::from_rgb(16, 17, 20),
            C::from_rgb(100, 103, 109)};
  return {C::from_rgb(46, 46, 48),    C::from_rgb(54, 58, 64),    C::from_rgb(36, 36, 38),
          C::from_rgb(14, 14, 14),    C::from_rgb(4, 4, 4),       C::from_rgba_premultiplied(20, 20, 20, 20),
          C::from_rgba_premultiplied(0, 0, 0, 60), C::from_rgb(214, 214, 214), C::from_rgb(172, 172, 174),
          C::from_rgb(208, 208, 208), C::from_rgb(232, 232, 232), C::from_rgb(16, 16, 16),
          C::from_rgb(14, 14, 14)};
  // clang-format on
}

Color32 strip_top_color(Color32 c) noexcept {
  // Moves a channel 6% of the way to 255: 0 becomes 15, 200 becomes 203 and 255 stays 255, so an
  // opaque colour stays opaque.
  const auto lift = [](std::uint8_t v) { return strip_channel(float(v) * 0.94f + 15.3f); };
  return {lift(c.r), lift(c.g), lift(c.b), lift(c.a)};
}

// Follows the output one step: a bus counts by its own format, not by where it leads. Empty when
// there is no output, the bus id is not found or the route is of another kind.
std::optional<ChannelFormat> surround_destination(const model::Session& session, const model::Track& track) {
  if (track.kind == model::TrackKind::Master || track.kind == model::TrackKind::Vca) return std::nullopt;
  if (track.format.kind != ChannelFormat::Kind::Mono && track.format.kind != ChannelFormat::Kind::Stereo)
    return std::nullopt;
  std::optional<ChannelFormat> destination;
  if (std::holds_alternative<model::route::Main>(track.mixer.output)) {
    if (!session.outputs.empty()) destination = session.outputs.front().format;
  } else if (const auto* bus = std::get_if<model::route::Bus>(&track.mixer.output)) {
    for (const model::Bus& b : session.busses)
      if (b.id == bus->id) {
        destination = b.format;
        break;
      }
  }
  if (destination && surround_format(*destination)) return destination;
  return std::nullopt;
}

model::SurroundPan panner_position(const model::Track& track) noexcept {
  if (track.mixer.surround) return *track.mixer.surround;
  model::SurroundPan p;
  p.x = 0.0f;
  // A lone pan value carries over to x; with two pans, or none, x stays 0. A NaN is caught here
  // because clamp would let it through.
  if (track.mixer.pan.size() == 1) {
    const float v = track.mixer.pan.front();
    p.x = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
  }
  p.y = 1.0f;
  p.z = 0.0f;
  p.divergence = 0.0f;
  return p;
}

}  // namespace dravelin::ui::mix_window
