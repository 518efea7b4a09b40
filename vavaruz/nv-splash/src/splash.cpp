/*
 * Runs the splash as a small state machine driven by the caller's clock. Each call to
 * `splash_frame` works out the opacity from the start time and the end of the hold, paints the
 * overlay, and then reads clicks and key presses that may end the hold early. All progress is kept
 * in `SplashState`, so the same state must be passed on each frame until the function returns
 * false.
 */
#include "nv_splash/splash.hpp"

#include "uitk/ui.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace nv_splash {

namespace {

constexpr uitk::Color32 kTile{8, 145, 178, 255};

// Adding one half before the cast rounds to the nearest value, and clamping first keeps the
// conversion in range: 127.5 becomes 128.
uint8_t byte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// Scales the colour channels together with alpha, as premultiplied colours need: grey 150 at half
// opacity is (75, 75, 75, 128).
uitk::Color32 grey(uint8_t v, float alpha) {
  uint8_t c = byte(static_cast<float>(v) * alpha);
  return {c, c, c, byte(255.0f * alpha)};
}

uitk::Color32 rgb_at(uint8_t r, uint8_t g, uint8_t b, float alpha) {
  return {byte(r * alpha), byte(g * alpha), byte(b * alpha), byte(255.0f * alpha)};
}

uitk::Rect centred_text(uitk::Painter& p, uitk::Vec2 centre, std::string_view text, float size, uitk::Color32 c) {
  return p.text(centre, uitk::Align::Center, uitk::Align::Center, text, uitk::FontId::proportional(size), c);
}

bool paint_splash(SplashState& state, uitk::Context& ctx, double now, float alpha) {
  uitk::Rect s = ctx.screen_rect();
  uitk::LayerId layer{uitk::Order::Foreground, uitk::Id::root("nv_splash")};
  uitk::Ui ui(ctx, layer, layer.id, s);
  // The click area spans the whole screen, so a click anywhere in it can end the hold.
  uitk::Response resp = ui.interact(s, layer.id.with("click"), uitk::Sense::click_only());
  uitk::Painter& p = ui.painter();
  bool dark = ctx.style().visuals.dark_mode;
  uitk::Color32 bg = dark ? rgb_at(16, 20, 24, alpha) : rgb_at(244, 247, 249, alpha);
  uint8_t g1 = dark ? 235 : 25, g2 = dark ? 150 : 95;
  float cx = s.center().x, cy = s.center().y;
  p.rect_filled(s, 0, bg);
  uitk::Rect caption;
  if (state.art) {
    // A clock that runs backwards counts as zero elapsed time. During the fade the value goes past
    // the duration passed below, which covers only the hold.
    double elapsed = state.started_at && now > *state.started_at ? now - *state.started_at : 0.0;
    ArtFrame f{state.texts.title, s, elapsed, kHoldSeconds, alpha, state.art->second};
    caption = (*state.art->first)(p, f);
  } else {
    uitk::Rect tile{{cx - 48, cy - 118}, {cx + 48, cy - 22}};
    p.rect_filled(tile, 22, rgb_at(kTile.r, kTile.g, kTile.b, alpha));
    centred_text(p, tile.center(), "Nv", 46, grey(255, alpha));
    caption = centred_text(p, {cx, cy - 22 + 34}, state.texts.title, 34, grey(g1, alpha));
  }
  // Badge, tagline and version are placed from the caption's rectangle, so the one an art painter
  // returns moves them too.
  float d = caption.center().y;
  if (!state.texts.badge.empty()) {
    // The badge is laid out before it is drawn because its size sets the pill: a text of 40 by 16
    // gives a pill of 56 by 24, with the text inset by (8, 4).
    uitk::GalleyRef g = p.layout_no_wrap(state.texts.badge, uitk::FontId::proportional(13), grey(255, alpha));
    uitk::Vec2 tl{caption.max.x + 10, d - 11};
    uitk::Rect pill = uitk::Rect::from_min_size(tl, g->size() + uitk::Vec2{16, 8});
    p.rect_filled(pill, 11, rgb_at(kTile.r, kTile.g, kTile.b, alpha));
    p.galley(tl + uitk::Vec2{8, 4}, g, grey(255, alpha));
  }
  centred_text(p, {cx, d + 32}, state.texts.tagline, 16, grey(g2, alpha));
  centred_text(p, {cx, d + 56}, "Version " + state.texts.version, 13, grey(g2, alpha));
  centred_text(p, {cx, s.max.y - 46}, "Vavaruz Desktop", 14, grey(g1, alpha));
  if (!state.texts.footer.empty()) centred_text(p, {cx, s.max.y - 26}, state.texts.footer, 12, grey(g2, alpha));
  return resp.clicked();
}

}  // namespace

SplashState splash_new_with_env(SplashTexts texts, const char* nv_no_splash) {
  SplashState s;
  s.texts = std::move(texts);
  // Null is tested first, since a string view must not be built from it. Values such as "false"
  // also skip the splash; only empty and "0" keep it.
  s.done = nv_no_splash != nullptr && std::string_view(nv_no_splash) != "" && std::string_view(nv_no_splash) != "0";
  return s;
}

SplashState splash_new(SplashTexts texts) { return splash_new_with_env(std::move(texts), std::getenv("NV_NO_SPLASH")); }

void with_art_painter(SplashState& state, ArtPainter painter, bool reduce_motion) {
  state.art = std::make_pair(std::move(painter), reduce_motion);
}

bool splash_frame(SplashState& state, uitk::Context& ctx, double now) {
  if (state.done) return false;
  if (!state.started_at) state.started_at = now;
  // With a start at 10.0 the fade begins at 11.4, is half done at 11.575 and ends at about 11.75.
  // A click at 10.5 moves its beginning to 10.5.
  double deadline = state.hold_ends_at.value_or(*state.started_at + kHoldSeconds);
  float alpha = 1;
  if (now >= deadline) {
    float diff = static_cast<float>(now - deadline);
    // An infinite time difference counts as no progress, so the splash is painted at full opacity.
    float x = std::isfinite(diff) ? diff / static_cast<float>(kFadeSeconds) : 0.0f;
    if (x >= 1) {
      state.done = true;
      return false;
    }
    alpha = 1 - x;
    if (!(alpha > 0)) return false;
  }
  // The opacity was fixed above, so input read after painting starts the fade on the next frame.
  bool clicked = paint_splash(state, ctx, now, alpha);
  bool key = false;
  for (const auto& e : ctx.events()) key |= e.kind == uitk::Event::Kind::Key && e.pressed;
  // Only the first press during the hold counts. Moving the end again during the fade would make
  // the splash jump back to full opacity.
  if ((clicked || key) && !state.hold_ends_at && now < *state.started_at + kHoldSeconds) state.hold_ends_at = now;
  // The fade must advance without any input, so each painted frame asks for the next one.
  ctx.request_repaint();
  return true;
}

}  // namespace nv_splash
