/*
 * Opens the application's first window, plays a splash over it and, when asked, saves one
 * screenshot and quits. run_first_window sets up the platform, fonts, context and splash in that
 * order, then hands the frame loop a callback. Every frame draws the window and then, until it is
 * done, the splash, which takes its art from a shared painter. In screenshot mode the image comes
 * back as an event in the callback, which writes it and ends the loop.
 */
#include "dravelin_desktop/first_window.hpp"

#include "nv_art/animation.hpp"
#include "nv_dialogs/rtl_label.hpp"
#include "uitk/platform_sdl.hpp"
#include "uitk/ui.hpp"

#include <cstdio>

namespace dravelin::desktop {

namespace {
// "Welcome to Vavaruz Audio" and "Save".
constexpr const char* kWelcome = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a \u0641\u0627\u0641\u0627\u0631\u0648\u0632";
constexpr const char* kSave = "\u062d\u0641\u0638";
}  // namespace

nv_splash::SplashTexts splash_texts() {
  return {"Vavaruz Audio", "0.7.1", "Alpha", "Record, edit and mix multitrack audio and MIDI.", ""};
}

nv_splash::ArtPainter make_art_painter(nv_art::BrandArt art) {
  // std::function needs a copyable callable, so the lambda holds a shared pointer. Its copies
  // share one read-only art object, which lives as long as the last of them.
  auto shared = std::make_shared<const nv_art::BrandArt>(std::move(art));
  return std::make_shared<const std::function<uitk::Rect(uitk::Painter&, const nv_splash::ArtFrame&)>>(
      [shared](uitk::Painter& p, const nv_splash::ArtFrame& f) {
        nv_art::ArtParams params{f.title, f.screen, f.elapsed, f.duration, f.opacity, f.reduce_motion};
        return nv_art::paint_art(*shared, p, params);
      });
}

// Called every frame: it lays out the widgets and reads their input in the same pass. Only the art
// and the click count carry over between frames, in state.
void draw_first_window(FirstWindowState& state, uitk::Context& ctx) {
  uitk::Rect screen = ctx.screen_rect();
  uitk::Painter bg = ctx.layer_painter(uitk::LayerId::background());
  bg.rect_filled(screen, 0, ctx.style().visuals.panel_fill);
  uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("first_window"), screen.shrink(16));
  nv_art::paint_mark(state.art, ui, true, 0);
  ui.add_space(12);
  // Right-to-left text: the block sits at the right edge.
  ui.with_layout(uitk::Layout::top_down(uitk::Align::Max), [&](uitk::Ui& col) {
    nv_dialogs::rtl_label(col, kWelcome, true, uitk::FontId::proportional(24), nv_dialogs::TextTone::Strong,
                          nv_dialogs::LineAlign::Right);
    col.add_space(12);
    // The click is counted in the same call that draws the button, so skipping the draw would also
    // lose the click.
    if (nv_dialogs::rtl_button(col, kSave, true, nv_dialogs::ButtonKind::Accent, 84, 28).clicked()) state.clicks++;
  });
}

// Returns 1 when the platform or the fonts cannot be set up or the screenshot cannot be written,
// and 0 otherwise.
int run_first_window(const FirstWindowOptions& options) {
  uitk::ViewportBuilder b;
  b.title = "Vavaruz Audio";
  b.inner_size = options.size;
  // Fixed in size while a screenshot is wanted, so the window cannot be resized before the
  // capture.
  b.resizable = !options.screenshot;
  auto platform = uitk::sdl::Platform::create(b);
  if (!platform) {
    std::fprintf(stderr, "dravelin: %s\n", platform.error().c_str());
    return 1;
  }
  auto fonts = uitk::make_system_font_backend(uitk::FontDefinitions::defaults());
  if (!fonts) {
    std::fprintf(stderr, "dravelin: %s\n", fonts.error().c_str());
    return 1;
  }
  uitk::Context ctx(std::move(*fonts));
  nv_splash::SplashState splash = nv_splash::splash_new(splash_texts());
  nv_splash::with_art_painter(splash, make_art_painter(nv_art::build_brand_art()), false);
  FirstWindowState state;
  constexpr uint64_t kShot = 1;
  // Keeps the request to a single one, since the condition below stays true in the frames before
  // the image arrives.
  bool requested = false;
  int status = 0;
  bool finished = false;
  uitk::sdl::Platform& p = **platform;
  uitk::sdl::run(
      p, ctx,
      [&](uitk::Context& c) {
        // The image arrives as an event after the request. The id picks out this request, and a
        // failed write still sets finished, so the program ends with status 1 instead of waiting
        // on.
        for (const auto& e : c.events())
          if (e.kind == uitk::Event::Kind::Screenshot && e.user_id == kShot && e.image && options.screenshot) {
            if (!uitk::sdl::write_png(*options.screenshot, *e.image)) {
              std::fprintf(stderr, "dravelin: the screenshot could not be written to %s\n", options.screenshot->c_str());
              status = 1;
            }
            finished = true;
          }
        // Drawn before the splash and also while it plays, so the window is already in place when
        // the splash ends.
        draw_first_window(state, c);
        // Once the splash is done, the short circuit keeps splash_frame from being called again.
        bool shown = !splash.done && nv_splash::splash_frame(splash, c, p.now());
        // The screenshot shows the window as it stays once the splash is gone.
        if (options.screenshot && !shown && !requested && c.frame_nr() > 2) {
          c.request_screenshot(kShot);
          requested = true;
        }
        // Keeps frames coming without user input. The splash has to run out and the image has to
        // be delivered before the loop can finish.
        if (options.screenshot && !finished) c.request_repaint();
      },
      [&](const uitk::FullOutput&) { return !finished; });
  return status;
}

}  // namespace dravelin::desktop
