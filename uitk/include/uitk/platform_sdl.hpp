#pragma once
// The SDL2 and OpenGL 3.3 platform: one GL context shared by every native window, SDL2 events translated
// into each window's raw input, the frame's meshes drawn with premultiplied blending and a scissor per clip
// rectangle, screenshots read back before the swap and delivered as input events carrying their id,
// cursors, the clipboard, and repaints requested from other threads. No SDL or GL header is included here.
#include "uitk/context.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace uitk::sdl {

class Platform {
 public:
  // Opens the main window (hidden when `visible` is false) and the GL context.
  [[nodiscard]] static std::expected<std::unique_ptr<Platform>, std::string> create(const ViewportBuilder& main);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Takes the waiting SDL events into the windows' input; waits up to `timeout` seconds for one when asked,
  // and without a limit when `timeout` is none. False once the main window was asked to close.
  bool pump_events(std::optional<double> timeout = 0.0);
  // The input gathered for a window since the last call, at the monotonic time `time`.
  RawInput take_input(ViewportId id, double time);
  // Hands the secondary windows' input to the context and takes the root's: call before Context::run.
  RawInput prepare_frame(Context& ctx, double time);
  // Draws every viewport of the output, answers its screenshot requests, applies its commands, cursor and
  // clipboard; windows of viewports no longer shown are closed. The shapes' meshes may be moved into the
  // drawing, so the output's shapes are spent afterwards.
  void paint(Context& ctx, FullOutput& out);
  // The colour every window is cleared with before its shapes are drawn (premultiplied; opaque black
  // until set).
  void set_clear_color(Rgba color);
  // Thread-safe: wakes pump_events for a new frame.
  void request_repaint();
  // Connects the context's repaint-from-other-thread requests to this platform.
  void connect(Context& ctx);
  bool has_window(ViewportId id) const;
  Vec2 window_size(ViewportId id) const;
  double now() const;

  struct Timing {
    double tessellate_ms = 0, draw_ms = 0;
    size_t triangles = 0;
  };
  Timing last_timing() const;

 private:
  Platform();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs frames until the main window closes or `keep_going` returns false (after each frame).
void run(Platform& platform, Context& ctx, const std::function<void(Context&)>& ui,
         const std::function<bool(const FullOutput&)>& keep_going = {});

// Writes premultiplied-opaque pixels as PNG.
bool write_png(const std::string& path, const ColorImage& image);

}  // namespace uitk::sdl
