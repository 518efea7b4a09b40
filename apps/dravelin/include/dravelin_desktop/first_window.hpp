#pragma once
// The desktop program's first window: the start-up splash over a panel with the brand mark, an Arabic
// label and a button; optionally one screenshot of the window written as PNG once the splash is done.
#include "nv_art/marks.hpp"
#include "nv_splash/splash.hpp"
#include "uitk/context.hpp"

#include <optional>
#include <string>

namespace dravelin::desktop {

struct FirstWindowOptions {
  std::optional<std::string> screenshot;  // write the window here and exit
  uitk::Vec2 size{900, 600};
};

// Texts of the splash.
nv_splash::SplashTexts splash_texts();
// The art painter the splash is given: the brand mark built once, painted with the title as caption.
nv_splash::ArtPainter make_art_painter(nv_art::BrandArt art);

// What the window draws in one frame under the splash.
struct FirstWindowState {
  nv_art::BrandArt art = nv_art::build_brand_art();
  int clicks = 0;
};
void draw_first_window(FirstWindowState& state, uitk::Context& ctx);

// Runs the window; the process's exit status.
int run_first_window(const FirstWindowOptions& options);

}  // namespace dravelin::desktop
