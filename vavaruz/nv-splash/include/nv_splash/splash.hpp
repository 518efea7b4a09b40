#pragma once
// The start-up splash: an overlay over the whole main window for the first moments, held for 1.4 s (or
// until a click or key press), then faded out in 0.35 s while the application draws underneath.
#include "uitk/context.hpp"
#include "uitk/painter.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nv_splash {

struct SplashTexts {
  std::string title, version, badge, tagline, footer;
};

// What the art painter is called with.
struct ArtFrame {
  const std::string& title;
  uitk::Rect screen;
  double elapsed = 0;
  double duration = 0;
  float opacity = 1;
  bool reduce_motion = false;
};

// Paints the mark and the title; returns the caption's rectangle.
using ArtPainter = std::shared_ptr<const std::function<uitk::Rect(uitk::Painter&, const ArtFrame&)>>;

inline constexpr double kHoldSeconds = 1.4;
inline constexpr double kFadeSeconds = 0.35;

struct SplashState {
  std::optional<double> started_at;    // monotonic seconds
  std::optional<double> hold_ends_at;  // set when the user cut the hold short
  std::optional<std::pair<ArtPainter, bool>> art;
  SplashTexts texts;
  bool done = false;
};

// done is set when NV_NO_SPLASH is present with a value other than empty or "0".
SplashState splash_new(SplashTexts texts);
// The same, with the variable's value given (nullptr: absent).
SplashState splash_new_with_env(SplashTexts texts, const char* nv_no_splash);
void with_art_painter(SplashState& state, ArtPainter painter, bool reduce_motion);
// One frame of the splash at monotonic time `now`; false once it is finished.
bool splash_frame(SplashState& state, uitk::Context& ctx, double now);

}  // namespace nv_splash
