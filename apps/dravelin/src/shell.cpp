// The window shell: the program's run from the command line to the ordered
// exit. Each frame takes the synthetic input, runs the control requests, the
// frame update and the drawing pass under a guard, and ends with the pending
// screenshots.

#include <nlohmann/json.hpp>

#include <signal.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "autosave/recovery.hpp"
#include "cmd/mix.hpp"
#include "common/log.hpp"
#include "demo/demo.hpp"
#include "dravelin_desktop/control_server.hpp"
#include "dravelin_desktop/file_dialogs.hpp"
#include "dravelin_desktop/logging.hpp"
#include "dravelin_desktop/settings.hpp"
#include "dravelin_desktop/startup.hpp"
#include "io/audio_cache.hpp"
#include "nv_art/animation.hpp"
#include "nv_splash/splash.hpp"
#include "ui/control/methods.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/draw.hpp"
#include "ui/lib/fonts.hpp"
#include "ui/lib/window_fit.hpp"
#include "ui/menus/bar.hpp"
#include "ui/toolbar/toolbar.hpp"
#include "uitk/ui.hpp"
#include "ui/shortcuts/keys.hpp"
#include "uitk/fonts.hpp"
#include "uitk/platform_sdl.hpp"

namespace dravelin::desktop::startup {

namespace {

nv_splash::ArtPainter make_art_painter(nv_art::BrandArt art) {
  auto shared = std::make_shared<const nv_art::BrandArt>(std::move(art));
  return std::make_shared<const std::function<uitk::Rect(uitk::Painter&, const nv_splash::ArtFrame&)>>(
      [shared](uitk::Painter& p, const nv_splash::ArtFrame& f) {
        nv_art::ArtParams params{f.title, f.screen, f.elapsed, f.duration, f.opacity, f.reduce_motion};
        return nv_art::paint_art(*shared, p, params);
      });
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string_view>(v) : std::nullopt;
}

// SIGINT and SIGTERM reach the window as a quit request (the window system
// layer turns them into one). A quit from a signal is a terminal or the
// system ending the program, not the user at the window: it closes without
// asking, and the exit autosaves what is unsaved.
volatile std::sig_atomic_t g_quit_signal = 0;
void (*g_next_quit_handler[2])(int) = {nullptr, nullptr};

void note_quit_signal(int sig) {
  g_quit_signal = 1;
  if (auto next = g_next_quit_handler[sig == SIGINT ? 0 : 1]) next(sig);
}

// Notes the quit signals in front of the handlers the window system layer
// installed; where it installed none, the signals keep their default.
void watch_quit_signals() {
  const int signals[2] = {SIGINT, SIGTERM};
  for (int i = 0; i < 2; ++i) {
    struct sigaction old {};
    if (::sigaction(signals[i], nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN ||
        old.sa_handler == note_quit_signal)
      continue;
    g_next_quit_handler[i] = old.sa_handler;
    struct sigaction sa {};
    sa.sa_handler = note_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = old.sa_flags;
    ::sigaction(signals[i], &sa, nullptr);
  }
}

// What shows where the frame paints nothing.
constexpr uitk::Rgba kShellClearColor{8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 180 / 255.0f};

template <class F>
void guarded(ui::App& app, std::string_view what, F&& call) {
  guarded_call(app, what, std::function<void()>(std::forward<F>(call)));
}

// The per-frame logic before drawing: log records from the audio thread,
// control requests, the frame update, dropped files, the fit of the first
// frame to the monitor, the window's geometry and title, and ui.json when
// asked.
void logic(ui::App& app, uitk::Context& ctx, logging::Logger* logger, std::string& title, bool& close_held) {
  if (logger) logger->drain_realtime();
  guarded(app, "control requests", [&] { ui::control::drain_requests(app, ctx); });
  guarded(app, "frame update", [&] { app.update(ctx); });
  // Closing the window with unsaved changes asks first; the prompt holds
  // the quit and the window stays. A quit already answered closes at once.
  close_held = false;
  guarded(app, "close request", [&] {
    close_held = ctx.close_requested() && !app.quit_requested && g_quit_signal == 0 &&
                 app.confirm_unsaved("app.quit", nlohmann::json::object());
    if (close_held) ctx.send_viewport_cmd({.kind = uitk::ViewportCommand::Kind::CancelClose});
  });
  guarded(app, "dropped files", [&] {
    for (const uitk::DroppedFile& file : app.open_dropped_file(ctx))
      if (!file.path.empty()) open_by_extension(app, file.path);
  });
  ui::fit_window_to_monitor(ctx);
  FrameWindow window;
  window.maximized = ctx.maximized();
  const uitk::Rect screen = ctx.screen_rect();
  window.inner_size = std::array<float, 2>{screen.width(), screen.height()};
  window.zoom = ctx.zoom_factor();
  window.ui_scale = app.ui_scale;
  record_frame(app.ui, window);
  if (app.ui_state_dirty) {
    app.ui_state_dirty = false;
    save_ui_state(app.ui);
  }
  std::string wanted = app.engine.session().name + " \u2014 " + std::string(kDisplayName);
  if (wanted != title) {
    title = wanted;
    ctx.send_viewport_cmd({.kind = uitk::ViewportCommand::Kind::Title, .text = std::move(wanted)});
  }
}

void exit_sequence(ui::App& app, logging::Logger* logger) {
  app.shutdown();
  save_ui_state(app.ui);
  if (logger) logger->drain_realtime();
  app.player.reset();
  // A plug-in still being described keeps its library in use until then.
  cmd::finish_descriptions();
}

}  // namespace

int run(int argc, char** argv) {
  logging::Logger* logger = logging::init();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine line = parse_command_line(args, env("DRAVELIN_CONTROL_PORT"));
  if (line.version) {
    std::printf("%s %s\n%s\n", kDisplayName.data(), kVersion.data(), kWebPage.data());
    return 0;
  }
  log::log(log::Level::Info, kLogTarget, "Vavaruz Audio {} (linux x86_64)", kVersion);
  const std::optional<std::filesystem::path> settings = settings_dir();
  if (logger) {
    if (env("DRAVELIN_NO_PREFS")) {
      logger->disable_file();
    } else if (!settings) {
      logger->disable_file();
      log::log(
          log::Level::Warn, kLogTarget,
          "no log file: no settings directory (profile override is empty or platform configuration is unavailable)");
    } else if (auto file = logging::open_log_file(*logger, *settings / "logs")) {
      log::log(log::Level::Info, kLogTarget, "log file {}", file->string());
    } else {
      log::log(log::Level::Warn, kLogTarget, "no log file: {}", file.error());
    }
  }

  // Decoded source audio is kept in the user's cache folder between runs;
  // the window never waits for another program making an entry.
  io::use_environment_audio_cache(std::chrono::milliseconds(0));
  // The player makes plug-in instances on threads of their own: commands
  // and the windows read a plug-in that no instance has described yet from
  // the catalogue, instead of making one on this thread.
  cmd::set_hosted_lookup(cmd::HostedLookup::Listing);
  engine::Engine engine(line.demo ? demo::demo_session() : model::Session{});
  ui::UiState state = startup_ui_state();
  const WindowOpening opening = window_opening(state);

  uitk::ViewportBuilder builder;
  builder.title = std::string(kDisplayName);
  builder.inner_size = uitk::Vec2{opening.inner_size[0], opening.inner_size[1]};
  builder.min_inner_size = uitk::Vec2{opening.min_inner_size[0], opening.min_inner_size[1]};
  builder.maximized = opening.maximized;
  builder.app_id = std::string(kAppId);
  builder.icon = std::make_shared<const uitk::ColorImage>(nv_art::render_mark(nv_art::build_brand_art(), 256));
  auto platform = uitk::sdl::Platform::create(builder);
  if (!platform) {
    // The display named, which did not answer; the window system's own
    // words for the rest.
    const std::string& error = platform.error();
    const auto display = [] {
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return std::string(v);
      return std::string();
    }();
    if (error.starts_with("the display could not be opened") && !display.empty())
      std::fprintf(stderr, "dravelin: the display `%s` could not be opened\n", display.c_str());
    else
      std::fprintf(stderr, "dravelin: %s\n", error.c_str());
    return 1;
  }
  (*platform)->set_clear_color(kShellClearColor);
  auto fonts = uitk::make_system_font_backend(ui::fonts::load_system_fonts().definitions);
  if (!fonts) {
    std::fprintf(stderr, "dravelin: %s\n", fonts.error().c_str());
    return 1;
  }
  uitk::Context ctx(std::move(*fonts));
  uitk::sdl::Platform& p = **platform;
  p.connect(ctx);
  watch_quit_signals();

  ui::FileDialogHooks dialogs{&file_dialogs::pick_file_for_command, &file_dialogs::save_file_for_command,
                              &file_dialogs::pick_folder};
  ui::App app = ui::App::make(std::move(engine), nullptr, std::move(dialogs));
  app.devices = ui::system_audio_devices();
  if (settings) {
    app.autosave_folder = *settings / "Autosave";
    app.recoverable = autosave::recover_autosave(*app.autosave_folder);
    app.presets_folder = *settings / "Presets";
  }
  app.ui = std::move(state);
  app.ui_scale = opening.ui_scale;
  app.fonts_ready = true;  // the toolkit's own fonts
  if (line.control_port) {
    control_server::ServerOptions options;
    options.request_repaint = [&ctx] { ctx.request_repaint_from_other_thread(); };
    app.control_requests.emplace(control_server::start(*line.control_port, std::move(options)));
  }
  for (const std::string& file : line.files) open_by_extension(app, file);
  // The output opens on a thread of its own while the window draws: a
  // device that does not answer holds up neither the window nor the
  // control channel.
  if (!line.no_audio) app.start_output(std::nullopt);

  nv_splash::SplashState splash = nv_splash::splash_new({std::string(kDisplayName), std::string(kVersion), "Alpha",
                                                         "Record, edit and mix multitrack audio and MIDI.", ""});
  nv_splash::with_art_painter(splash, make_art_painter(nv_art::build_brand_art()), false);

  std::string title;
  bool close_held = false;
  std::optional<double> wait = 0.0;
  while (p.pump_events(wait)) {
    uitk::RawInput input = p.prepare_frame(ctx, p.now());
    app.inject_input(input);
    uitk::FullOutput out = ctx.run(std::move(input), [&](uitk::Context& c) {
      // A pass drawn again repeats only the drawing.
      const bool first_pass = c.pass_index() == 0;
      if (first_pass) logic(app, c, logger, title, close_held);
      // A pass drawn again (the prompt just opened) starts its window
      // commands afresh: the held close is cancelled again.
      else if (close_held)
        c.send_viewport_cmd({.kind = uitk::ViewportCommand::Kind::CancelClose});
      guarded(app, "drawing", [&] { ui::draw(app, c); });
      if (!splash.done) nv_splash::splash_frame(splash, c, p.now());
      if (first_pass) guarded(app, "screenshots", [&] { ui::control::finish_screenshots(app, c); });
    });
    p.paint(ctx, out);
    if (app.quit_requested) break;
    // Nothing asked for a frame: sleep until input, a control request or
    // another thread's repaint request wakes the loop.
    wait = uitk::next_frame_delay(out);
  }
  // The window goes before the exit work; the receiver closes with the App.
  exit_sequence(app, logger);
  return 0;
}

}  // namespace dravelin::desktop::startup
