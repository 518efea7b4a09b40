// The Renderer window.

#include "ui/tool_windows/renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/containers.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

using uitk::Color32;

// Draws a top view of the main output: speakers on two rings, sized and coloured by level, with
// object tracks placed by their surround pan. The App overload gathers the format, the meter peaks
// and the objects from the session, then passes them to the drawing overload. That one asks
// renderer_speakers and renderer_objects for dots, which are computed from plain values and an
// area without painting anything. Both helpers and the drawn rings must use the same radius
// factors, or the dots leave their rings.
struct SpeakerPlace {
  float degrees;
  bool inner;
};
// By `model::Speaker`; the LFE channel has no direction.
constexpr std::array<SpeakerPlace, model::kSpeakerCount> kSpeakerPlaces{{
    {-30, false}, {30, false},  {0, false},   {0, false},  {-110, false}, {110, false}, {-15, false},
    {15, false},  {180, false}, {-90, false}, {90, false}, {-150, false}, {150, false}, {-60, false},
    {60, false},  {-45, true},  {45, true},   {-90, true}, {90, true},    {-135, true}, {135, true},
}};

// Upper limit for the side of the square picture, however large the window grows.
constexpr float kRendererMaxSide = 360;

Color32 renderer_primary() {
  return theme::is_light() ? Color32::from_rgb(0x18, 0x19, 0x1C) : Color32::from_rgb(0xD6, 0xD6, 0xD6);
}
Color32 renderer_secondary() {
  return theme::is_light() ? Color32::from_rgb(0x44, 0x46, 0x4C) : Color32::from_rgb(0x96, 0x96, 0x98);
}

// Values that are not finite become lo. std::clamp alone would let a NaN through into positions
// and colours.
float renderer_clamp(float v, float lo, float hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; }

}  // namespace

// The mark lives in the edit flags under "object." and the track id, not on the track itself. The
// master track never counts, even if such a flag is set.
bool is_object_track(const model::Session& session, const model::Track& track) {
  return track.kind != model::TrackKind::Master && session.edit.flag(fmt::format("object.{}", track.id));
}

std::vector<RendererObject> object_tracks(const model::Session& session) {
  std::vector<RendererObject> out;
  for (const auto& cow : session.tracks) {
    const model::Track& t = cow.get();
    if (!is_object_track(session, t)) continue;
    // A track without a surround pan keeps the default position of RendererObject.
    RendererObject o{.name = t.name};
    if (const auto& pan = t.mixer.surround) {
      o.x = pan->x;
      o.y = pan->y;
      o.z = pan->z;
    }
    out.push_back(std::move(o));
  }
  return out;
}

// Only the first output counts. With no output, with mono, or with ambisonics above 16 channels
// the picture falls back to stereo.
model::ChannelFormat renderer_format(const model::Session& session) {
  using K = model::ChannelFormat::Kind;
  if (session.outputs.empty()) return K::Stereo;
  const model::ChannelFormat f = session.outputs.front().format;
  if (f.kind == K::Mono) return K::Stereo;
  if (f.kind == K::Ambisonics && f.channels() > 16) return K::Stereo;
  return f;
}

// Levels are matched to speakers by position in the format's speaker order. Missing levels count
// as 0, so an empty span draws all speakers at rest.
std::vector<RendererDot> renderer_speakers(model::ChannelFormat format, std::span<const float> levels,
                                           uitk::Rect area) {
  std::vector<RendererDot> out;
  const uitk::Vec2 c = area.center();
  // The radius comes from the shorter side, which leaves a margin for dots and labels: a side of
  // 360 gives 144.
  const float big_r = 0.4f * std::min(area.width(), area.height());
  const std::span<const model::Speaker> speakers = format.speaker_order();
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    const model::Speaker sp = speakers[i];
    const float level = i < levels.size() ? renderer_clamp(levels[i], 0, 1) : 0.0f;
    uitk::Vec2 at;
    if (sp == model::Speaker::LFE) {
      // Without a direction, the LFE dot sits slightly below the centre.
      at = {c.x, c.y + 0.2f * big_r};
    } else {
      // Indexed by the enum value, so the table order must follow model::Speaker.
      const SpeakerPlace place = kSpeakerPlaces[std::size_t(sp)];
      const float r = place.inner ? 0.55f * big_r : big_r;
      // Angles run clockwise from the front. Screen y grows downwards, hence the minus before the
      // cosine: 30 degrees on a radius of 144 lands 72 to the right of the centre and about 125
      // above it.
      const float theta = place.degrees * std::numbers::pi_v<float> / 180.0f;
      at = {c.x + r * std::sin(theta), c.y - r * std::cos(theta)};
    }
    // Level 0 gives (40, 90, 70) and level 1 gives (100, 230, 110). The clamped level keeps every
    // channel within a byte.
    const Color32 fill = Color32::from_rgb(std::uint8_t(40 + int(std::floor(60 * level))),
                                           std::uint8_t(90 + int(std::floor(140 * level))),
                                           std::uint8_t(70 + int(std::floor(40 * level))));
    out.push_back({sp == model::Speaker::LFE ? std::string("Lfe") : std::string(model::speaker_name(sp)), at,
                   9 + 6 * level, fill});
  }
  return out;
}

// Pan x runs left to right and y back to front, so y = 1 is at the top. Height does not move the
// dot; it only widens it, from a radius of 5 at z = 0 to 8 at z = 1.
std::vector<RendererDot> renderer_objects(std::span<const RendererObject> objects, uitk::Rect area) {
  std::vector<RendererDot> out;
  const uitk::Vec2 c = area.center();
  const float big_r = 0.4f * std::min(area.width(), area.height());
  for (const RendererObject& o : objects) {
    // Out-of-range pans stop at the edge. The limits form a square, so a corner position lies
    // outside the outer ring.
    const float x = renderer_clamp(o.x, -1, 1), y = renderer_clamp(o.y, -1, 1), z = renderer_clamp(o.z, 0, 1);
    out.push_back({o.name, {c.x + x * big_r, c.y - y * big_r}, 5 + 3 * z, Color32::from_rgb(0xF0, 0xB4, 0x3C)});
  }
  return out;
}

void renderer(uitk::Ui& ui, model::ChannelFormat format, std::span<const float> levels,
              std::span<const RendererObject> objects) {
  uitk::label_colored(ui, fmt::format("Main output: {}", format.display_name()), renderer_primary());
  // The picture gives way to the line under it: that line shows whole.
  const std::string closing =
      objects.empty()
          ? std::string("No object tracks. Use the Object view in the Mix window to route tracks as objects.")
          : fmt::format("{} object track(s)", objects.size());
  const uitk::Style& st = ui.style();
  // Measured at the available width because a narrow window can wrap the text onto more lines.
  // Only the size is used, so the colour is a placeholder.
  const float closing_h = ui.ctx()
                              .fonts()
                              .layout(closing, st.font(uitk::TextStyle::Body), uitk::Color32::placeholder(),
                                      std::max(ui.available_width(), 0.0f))
                              ->size()
                              .y;
  // Must match what follows the picture: the space of 4, the closing line and two item gaps.
  const float below = 4 + closing_h + 2 * st.spacing.item_spacing.y;
  // With 380 of width, 300 of height and 28 needed below, the side is min(380, 360, 272) = 272.
  // The outer maximum keeps it from going negative in a tiny window.
  const float side = std::max(0.0f, std::min({ui.available_width(), kRendererMaxSide, ui.available_size().y - below}));
  const auto [area, response] = ui.allocate_exact_size({side, side}, uitk::Sense::hover());
  uitk::Painter& p = ui.painter();
  const uitk::Vec2 c = area.center();
  // The area is square, so this equals the radius the dot helpers derive from it.
  const float big_r = 0.4f * side;
  p.rect_filled(area, 6, Color32::from_rgb(0x10, 0x13, 0x17));
  p.circle_stroke(c, big_r, {1, Color32::from_rgb(0x3C, 0x44, 0x4E)});
  p.circle_stroke(c, 0.55f * big_r, {1, Color32::from_rgb(0x2C, 0x32, 0x3A)});
  p.text({c.x, area.min.y + 8}, uitk::Align::Center, uitk::Align::Min, "front", uitk::FontId::proportional(9),
         renderer_secondary());
  for (const RendererDot& d : renderer_speakers(format, levels, area)) {
    p.circle_filled(d.center, d.radius, d.fill);
    // The outline stays at 9, the radius of a silent speaker, so the fill visibly grows past it as
    // the level rises.
    p.circle_stroke(d.center, 9, {1, Color32::from_rgb(0x96, 0xA0, 0xAA)});
    p.text(d.center, uitk::Align::Center, uitk::Align::Center, d.label, {8, "bold"}, Color32::white());
  }
  // Drawn after the speakers so that objects lie on top.
  for (const RendererDot& d : renderer_objects(objects, area)) {
    p.circle_filled(d.center, d.radius, d.fill);
    p.text({d.center.x + 8, d.center.y}, uitk::Align::Min, uitk::Align::Center, d.label, uitk::FontId::proportional(9),
           Color32::from_rgb(0xF0, 0xC8, 0x78));
  }
  ui.add_space(4);
  uitk::label_colored(ui, closing, renderer_secondary());
}

void renderer(App& app, uitk::Ui& ui) {
  const model::Session& s = app.engine.session();
  std::vector<float> levels;
  // Without a player the levels stay empty and the speakers are drawn at rest.
  if (app.player) levels = app.levels.main_meter.peaks;
  const std::vector<RendererObject> objects = object_tracks(s);
  renderer(ui, renderer_format(s), levels, objects);
}

// The window gets the App's flag itself, so closing it there is enough to stop the drawing on the
// next frame.
void renderer_window(App& app, uitk::Context& ctx) {
  if (!app.show_renderer) return;
  uitk::window(ctx, {.title = "Renderer", .open = &app.show_renderer, .default_size = {380, 440}},
               [&](uitk::Ui& ui) { renderer(app, ui); });
}

}  // namespace dravelin::ui::windows
