// The main window on the screen and readable: a saved size larger than the
// screen opens inside it (under a window manager, with its frame inside the
// work area, where openbox is installed), and the Edit and Mix windows read in both themes,
// measured on their screenshots: a track in automation read and one writing, pan and volume
// away from their defaults, the Edit window's I/O column, tempo and meter
// rulers and toolbar switches, the Mix window's scales, and a clip with
// both fades. Each text is found
// by the rectangle its widget or row reports; its ink is the pixel that
// stands out most from the colour most of the rectangle has, and that pair
// must reach 4.5:1 for a text and 3:1 for a line or curve.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop_program.hpp"
#include "silent_wav.hpp"

namespace contrast_window_test {

using namespace window_test_support;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

double channel(int v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(Rgb c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }
double contrast(Rgb a, Rgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a rectangle of the screenshot shows: the colour most of it has (what
// the text or line is drawn on) and the pixel farthest from it in contrast.
// A face drawn as a gradient has a colour per row: the ratio is the ink's
// against the one of them it stands out from least (`ground` then names it).
struct Reading {
  Rgb ground, ink;
  double ratio = 0;
  int pixels = 0;
};

struct Shot {
  Png png;
  float scale = 1;  // pixels per point

  // The rectangle (x0, y0)-(x1, y1) in points, less the columns from
  // `skip_x0` to `skip_x1`.
  Reading read(float x0, float y0, float x1, float y1, float skip_x0 = 0, float skip_x1 = 0) const {
    Reading out;
    const int px0 = std::max(0, int(std::ceil(x0 * scale))), px1 = std::min(png.w, int(std::floor(x1 * scale)));
    const int py0 = std::max(0, int(std::ceil(y0 * scale))), py1 = std::min(png.h, int(std::floor(y1 * scale)));
    const auto skipped = [&](int x) { return x >= skip_x0 * scale && x < skip_x1 * scale; };
    std::map<std::uint32_t, int> counts;
    for (int y = py0; y < py1; ++y)
      for (int x = px0; x < px1; ++x) {
        if (skipped(x)) continue;
        const unsigned char* p = png.at(x, y);
        ++counts[std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]];
        ++out.pixels;
      }
    if (counts.empty()) return out;
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto rgb = [](std::uint32_t key) { return Rgb{int(key >> 16), int(key >> 8 & 255), int(key & 255)}; };
    out.ground = rgb(most->first);
    for (const auto& [key, n] : counts) {
      if (const double r = contrast(rgb(key), out.ground); r > out.ratio) {
        out.ratio = r;
        out.ink = rgb(key);
      }
    }
    // The other rows of a gradient: colours near the most common one that
    // cover a good part of the rectangle each.
    const Rgb most_common = out.ground;
    for (const auto& [key, n] : counts) {
      const Rgb c = rgb(key);
      if (n * 25 < out.pixels || contrast(c, most_common) >= 1.3) continue;
      if (const double r = contrast(c, out.ink); r < out.ratio) {
        out.ratio = r;
        out.ground = c;
      }
    }
    return out;
  }

  // Each label of a column of small labels (a scale), found as a run of rows
  // holding ink, read on its own; `x0`..`x1` and `y0`..`y1` in points.
  std::vector<Reading> labels(float x0, float y0, float x1, float y1) const {
    const Reading column = read(x0, y0, x1, y1);
    const int px0 = std::max(0, int(std::ceil(x0 * scale))), px1 = std::min(png.w, int(std::floor(x1 * scale)));
    const int py0 = std::max(0, int(std::ceil(y0 * scale))), py1 = std::min(png.h, int(std::floor(y1 * scale)));
    const auto inked = [&](int y) {
      for (int x = px0; x < px1; ++x) {
        const unsigned char* p = png.at(x, y);
        if (contrast({p[0], p[1], p[2]}, column.ground) >= 1.5) return true;
      }
      return false;
    };
    std::vector<Reading> out;
    for (int y = py0; y < py1;) {
      if (!inked(y)) {
        ++y;
        continue;
      }
      int end = y;
      while (end < py1 && inked(end)) ++end;
      out.push_back(read(x0, float(y) / scale, x1, float(end) / scale));
      y = end;
    }
    return out;
  }
};

std::string describe(const Reading& r) {
  return "ink " + std::to_string(r.ink.r) + "," + std::to_string(r.ink.g) + "," + std::to_string(r.ink.b) + " on " +
         std::to_string(r.ground.r) + "," + std::to_string(r.ground.g) + "," + std::to_string(r.ground.b) + ": " +
         std::to_string(r.ratio) + ":1 over " + std::to_string(r.pixels) + " pixels";
}

// A screenshot taken once queued input is handled and a few frames ran.
Shot shot(Program& program) {
  for (int i = 0; i < 1000; ++i)
    if (program.call("ui.inspect")["result"]["input_queued"] == 0) break;
  for (int i = 0; i < 5; ++i) program.call("ui.inspect");
  Shot s;
  s.png = decode(program.call("ui.screenshot")["result"]);
  const json size = program.call("ui.inspect")["result"]["window_size"];
  if (!s.png.px.empty()) s.scale = float(s.png.w) / size[0].get<float>();
  return s;
}

TEST(DesktopContrast, TextsAndCurvesReadInBothThemes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  const fs::path quiet = config.path / "quiet.wav";
  test_support::write_silent_wav(quiet, 96000);
  Program program(config.path);
  ASSERT_TRUE(program.running());
  // Three tracks: one writing, one reading (holding the clip) and one off.
  ASSERT_EQ(execute(program, "track.new")["ok"], true);
  const std::uint64_t writing = program.call("session.inspect")["result"]["tracks"][0]["id"];
  // The import makes a track of its own, holding the clip.
  const json imported = execute(program, "file.import_audio", {{"path", quiet.string()}});
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  const std::uint64_t reading = imported["result"]["imported"][0]["track"];
  const json off = execute(program, "track.new");
  ASSERT_EQ(off["ok"], true);
  const auto mode = [&](const json& track, const char* name) {
    return execute(program, "mix.automation_mode", {{"tracks", json::array({track})}, {"mode", name}})["ok"];
  };
  ASSERT_EQ(mode(reading, "read"), true);
  ASSERT_EQ(mode(writing, "write"), true);
  ASSERT_EQ(mode(off["result"]["tracks"][0], "off"), true) << off.dump();
  // Held here: a loop over a part of the call's own result would outlive it.
  const json made = program.call("session.inspect")["result"]["tracks"];
  ASSERT_EQ(made.size(), 3u);
  for (const json& t : made) {
    const json tracks = json::array({t["id"]});
    ASSERT_EQ(execute(program, "mix.volume", {{"tracks", tracks}, {"db", -6.5}})["ok"], true);
    ASSERT_EQ(execute(program, "mix.pan", {{"tracks", tracks}, {"index", 0}, {"pan", -0.35}})["ok"], true);
    ASSERT_EQ(execute(program, "track.height", {{"tracks", json::array({t["id"]})}, {"height", "large"}})["ok"], true);
  }
  const json clip = track_by_id(program.call("session.inspect")["result"], reading)["clips"][0];
  ASSERT_TRUE(clip.is_object()) << imported.dump();
  const std::int64_t length = clip["length"];
  for (const char* side : {"in", "out"})
    ASSERT_EQ(
        execute(program, "edit.fades_create", {{"clip", clip["id"]}, {"side", side}, {"length", length / 3}})["ok"],
        true);
  ASSERT_EQ(execute(program, "edit.tool", {{"tool", "grabber"}})["ok"], true);
  ASSERT_EQ(execute(program, "view.edit_io", {{"value", true}})["ok"], true);
  // The clip over most of the timeline: its fades are wide and far from the
  // name bar's text.
  ASSERT_EQ(execute(program, "view.zoom_set", {{"samples_per_px", 150}})["ok"], true);
  ASSERT_EQ(execute(program, "view.scroll", {{"to", 0}})["ok"], true);

  for (const bool light : {false, true}) {
    SCOPED_TRACE(light ? "light theme" : "dark theme");
    ASSERT_EQ(program.call("ui.set", {{"theme", light ? "light" : "dark"}, {"window", "Edit"}})["ok"], true);
    Shot edit = shot(program);
    ASSERT_FALSE(edit.png.px.empty());
    const json layout = program.call("ui.inspect")["result"]["edit_layout"];
    const json zoom = program.call("session.inspect")["result"]["zoom"];
    for (const json& row : layout["rows"]) {
      const std::uint64_t id = row[0];
      const json r = row[1];
      const float x = r[0], top = r[1];
      // The automation-mode button (63, 57)-(122, 74) in the header, less
      // its edges and its arrow.
      const Reading label = edit.read(x + 65, top + 59, x + 110, top + 72);
      EXPECT_GE(label.ratio, 4.5) << "automation mode of track " << id << ": " << describe(label);
    }
    // The I/O column beside the header (94 wide): the input and output
    // names on their buttons, less the arrow and the Mix window's fader
    // glyph, and the volume and pan readouts, less the line between them.
    for (const json& row : layout["rows"]) {
      const std::uint64_t id = row[0];
      const float x = float(row[1][0]) + 136, top = row[1][1], w = 94;
      struct Text {
        const char* what;
        float x0, y0, x1, y1;
      };
      const Text texts[] = {
          {"input name", x + 9, top + 6, x + w - 16, top + 17},
          {"output name", x + 9, top + 23, x + w - 20, top + 36},
          {"volume readout", x + 11, top + 47, x + w - 11, top + 58},
          {"pan readout", x + 11, top + 61, x + w - 11, top + 73},
      };
      for (const Text& t : texts) {
        const Reading got = edit.read(t.x0, t.y0, t.x1, t.y1);
        EXPECT_GE(got.ratio, 4.5) << t.what << " of track " << id << ": " << describe(got);
      }
    }
    // The tempo and meter rulers' first events ("120", "4/4") over their
    // fills, in the rows above the column header (17 high each, under the
    // two time rulers).
    {
      const float left = layout["timeline"][0], top = layout["timeline"][1];
      const Reading tempo = edit.read(left + 9, top - 68, left + 40, top - 55);
      EXPECT_GE(tempo.ratio, 4.5) << "tempo ruler's text: " << describe(tempo);
      const Reading meter = edit.read(left + 5, top - 51, left + 32, top - 38);
      EXPECT_GE(meter.ratio, 4.5) << "meter ruler's text: " << describe(meter);
    }
    // The toolbar at the window's 1280 points: the edit modes (Slip on), the
    // Grid switch (on), Count Off (off) and the a-z focus button (on), each
    // label inside its face.
    {
      struct Text {
        const char* what;
        float x0, y0, x1, y1;
      };
      const Text texts[] = {
          {"SHUFFLE", 30, 54, 88, 65}, {"SPOT", 108, 54, 145, 65}, {"SLIP", 40, 74, 78, 85},
          {"GRID", 108, 74, 145, 85},  {"Grid", 962, 48, 998, 58}, {"Count Off", 213, 117, 267, 127},
          {"a-z", 512, 81, 535, 91},
      };
      for (const Text& t : texts) {
        const Reading got = edit.read(t.x0, t.y0, t.x1, t.y1);
        EXPECT_GE(got.ratio, 4.5) << "toolbar's " << t.what << ": " << describe(got);
      }
    }
    // The fade-in's curve across the upper part of the clip's body, left of
    // its middle (the silent waveform's line), and the fade-out's.
    const json reading_row = [&] {
      for (const json& row : layout["rows"])
        if (row[0] == reading) return row[1];
      return json();
    }();
    ASSERT_TRUE(reading_row.is_array());
    const float left = layout["timeline"][0];
    const double spp = zoom["samples_per_px"], scroll = zoom["scroll"];
    const auto x_of = [&](double sample) { return float(left + (sample - scroll) / spp); };
    const float body_top = float(reading_row[1]) + 1 + 13 + 4;
    const float middle = (float(reading_row[1]) + float(reading_row[3])) / 2;
    const float start = x_of(clip["start"].get<double>()), end = x_of(clip["start"].get<double>() + length);
    const float fade = (end - start) / 3;
    for (const auto& [what, x0, x1] :
         {std::tuple{"fade-in", start + 4, start + fade - 4}, std::tuple{"fade-out", end - fade + 4, end - 4}}) {
      const Reading curve = edit.read(x0, body_top, x1, middle - 6);
      EXPECT_GE(curve.ratio, 3.0) << what << " curve: " << describe(curve);
    }

    ASSERT_EQ(program.call("ui.set", {{"mix_views", {"io"}}, {"window", "Mix"}})["ok"], true);
    Shot mix = shot(program);
    ASSERT_FALSE(mix.png.px.empty());
    const json strips = program.call("ui.inspect")["result"]["mix_layout"]["strips"];
    ASSERT_GE(strips.size(), 3u);
    for (const json& strip : strips) {
      const std::uint64_t id = strip["track"];
      const json r = strip["rect"];
      const float xl = float(r[0]) + 4, iw = float(r[2]) - float(r[0]) - 8, y0 = r[1], y1 = r[3];
      // Under the I / O section (82 high from 4 below the top): the group
      // badge, the pan knob and its value; the volume value above the name.
      struct Text {
        const char* what;
        float x0, y0, x1, y1;
      };
      const float pan_x = xl + iw / 2;
      const Text texts[] = {
          {"automation label", xl + 4, y0 + 4 + 51 + 2, xl + iw - 14, y0 + 4 + 51 + 14},
          {"group badge", xl + 4, y0 + 90 + 2, xl + iw - 14, y0 + 90 + 14},
          {"pan value", pan_x - 19, y0 + 90 + 22 + 37, pan_x + 19, y0 + 90 + 22 + 47},
          {"volume value", xl + 6, y1 - 58, xl + iw - 6, y1 - 47},
      };
      for (const Text& t : texts) {
        const Reading got = mix.read(t.x0, t.y0, t.x1, t.y1);
        EXPECT_GE(got.ratio, 4.5) << t.what << " of track " << id << ": " << describe(got);
      }
      // The fader's scale left of its knob and the meter's between the knob
      // and the meter, label by label, from the fader's top (under the pan
      // controls and the buttons) to its bottom, 64 above the strip's.
      const float fader_w = 0.6f * iw, cx = xl + fader_w / 2;
      for (const auto& [what, x0, x1] :
           {std::tuple{"fader scale", xl, cx - 10}, std::tuple{"meter scale", cx + 11, xl + fader_w + 1}}) {
        const std::vector<Reading> labels = mix.labels(x0, y0 + 90 + 22 + 54 + 48, x1, y1 - 64);
        EXPECT_GE(labels.size(), 6u) << what << " of track " << id;
        for (const Reading& got : labels)
          EXPECT_GE(got.ratio, 4.5) << what << " label of track " << id << ": " << describe(got);
      }
    }
    if (::testing::Test::HasFailure() && std::getenv("DRAVELIN_TEST_SHOTS")) {
      const std::string dir = std::getenv("DRAVELIN_TEST_SHOTS");
      program.call("ui.set", {{"window", "Edit"}});
      shot(program);
      program.call("ui.screenshot", {{"path", dir + (light ? "/edit-light.png" : "/edit-dark.png")}});
      program.call("ui.set", {{"window", "Mix"}});
      shot(program);
      program.call("ui.screenshot", {{"path", dir + (light ? "/mix-light.png" : "/mix-dark.png")}});
    }
  }
  EXPECT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

// A window's place and size as xwininfo reports them: x, y, width, height.
std::vector<int> geometry(const std::string& xwininfo_args) {
  std::istringstream in(command_output("xwininfo " + xwininfo_args + " 2>/dev/null"));
  std::vector<int> out(4, -1);
  const char* keys[] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
  for (std::string line; std::getline(in, line);)
    for (int i = 0; i < 4; ++i)
      if (const std::size_t at = line.find(keys[i]); at != std::string::npos)
        out[i] = std::atoi(line.c_str() + at + std::strlen(keys[i]));
  return out;
}

// The numbers of a root or window property as xprop prints them.
std::vector<int> property_numbers(const std::string& xprop_args) {
  std::string text = command_output("xprop " + xprop_args + " 2>/dev/null");
  std::vector<int> out;
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return out;
  std::istringstream in(text.substr(eq + 1));
  for (std::string piece; std::getline(in, piece, ',');) out.push_back(std::atoi(piece.c_str()));
  return out;
}

// A window manager with title bars (openbox) on the test's display while
// it runs, when one is installed and the display is the test's alone (it
// would frame the windows of tests beside it); its cache folder is the
// test's.
class WindowManager {
 public:
  explicit WindowManager(const fs::path& cache) {
    const char* own = std::getenv("DRAVELIN_OWN_DISPLAY");
    if (own == nullptr || std::string_view(own) != "1" || command_output("command -v openbox").empty()) return;
    const std::string home = "XDG_CACHE_HOME=" + cache.string();
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    std::vector<std::string> env_text = {home};
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("XDG_CACHE_HOME=")) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openbox", &actions, nullptr, const_cast<char* const*>(argv), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Managing once it names its window on the root window (each look runs
    // xprop).
    const auto named = [] {
      return command_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
    };
    for (int i = 0; i < 400 && running() && !named(); ++i) {
    }
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// An X capture of a window as the X server shows it (`xwd`), decoded to
// RGBA rows from the top; empty when it fails.
Png x_capture(const std::string& id) {
  const std::string bytes = command_output("xwd -silent -id " + id + " 2>/dev/null");
  Png png;
  const auto u32 = [&](std::size_t at) -> std::uint32_t {
    if (at + 4 > bytes.size()) return 0;
    const auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  };
  // The header's fields are big-endian 32-bit words; a 24-bit screen has 32
  // bits a pixel.
  const std::uint32_t header = u32(0), format = u32(8), width = u32(16), height = u32(20), order = u32(28),
                      bpp = u32(44), line = u32(48), ncolors = u32(76);
  if (format != 2 || bpp != 32 || width == 0 || height == 0 || width > 8192 || height > 8192) return png;
  const std::size_t data = std::size_t(header) + std::size_t(ncolors) * 12;
  if (data + std::size_t(line) * height > bytes.size()) return png;
  png.w = int(width);
  png.h = int(height);
  png.px.resize(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p =
          reinterpret_cast<const unsigned char*>(bytes.data()) + data + std::size_t(y) * line + x * 4;
      const std::uint32_t v = order == 0 ? std::uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24
                                         : std::uint32_t(p[3]) | p[2] << 8 | p[1] << 16 | std::uint32_t(p[0]) << 24;
      unsigned char* out = &png.px[(std::size_t(y) * width + x) * 4];
      out[0] = (v >> 16) & 0xFF;
      out[1] = (v >> 8) & 0xFF;
      out[2] = v & 0xFF;
      out[3] = 255;
    }
  return png;
}

// The share of pixels (every third in both directions) where the X capture
// shows what the frame drew. The capture holds the part of the window that
// lies on the screen: its top left when the window reaches past the
// screen's right and bottom; 0 when it is no such part.
double shown_share(const Png& shown, const Png& drawn) {
  if (shown.w > drawn.w || shown.h > drawn.h || shown.w < drawn.w / 2 || shown.h < drawn.h / 2 || shown.w == 0)
    return 0;
  std::size_t same = 0, all = 0;
  for (int y = 1; y < shown.h; y += 3)
    for (int x = 1; x < shown.w; x += 3) {
      const unsigned char* a = shown.at(x, y);
      const unsigned char* b = drawn.at(x, y);
      ++all;
      same += std::abs(a[0] - b[0]) <= 8 && std::abs(a[1] - b[1]) <= 8 && std::abs(a[2] - b[2]) <= 8;
    }
  return double(same) / double(all);
}

// Whether the X server comes to show the frame the program draws (a caret
// may blink between the two pictures); the last share seen otherwise.
double shows_its_frame(Program& program, const std::string& id) {
  double share = 0;
  for (int i = 0; i < 60 && share < 0.995; ++i) {
    const json shot = program.call("ui.screenshot");
    if (!shot.is_object() || shot["ok"] != true) return 0;
    const Png shown = x_capture(id), drawn = decode(shot["result"]);
    share = shown_share(shown, drawn);
    if (share < 0.995 && i % 10 == 9)
      std::printf("the X server shows %dx%d, the frame is %dx%d: %.3f alike\n", shown.w, shown.h, drawn.w, drawn.h,
                  share);
  }
  return share;
}

// Asks the window manager to maximize the window, as its title bar's
// button does.
void ask_maximize(const std::string& id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = ::Window(std::stoul(id, nullptr, 16));
  e.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  e.xclient.data.l[2] = long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  e.xclient.data.l[3] = 1;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XCloseDisplay(display);
}

// The picture on the screen after each change of the window's size: the
// first start at the screen's size (fitted to the work area on its first
// frame), a shrink, a grow past the size it opened at, and a maximize; each
// time the X server shows what the program drew, and the program lives on.
TEST(DesktopWindowPicture, TheScreenShowsTheFrameAfterEveryResize) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  const std::vector<int> screen = geometry("-root");
  ASSERT_GT(screen[2], 0);
  TempDir config;
  const WindowManager manager(config.path);
  std::ofstream(config.path / "ui.json") << json{{"window_size", {screen[2], screen[3]}}}.dump();
  Program program(config.path);
  ASSERT_TRUE(program.running());
  const std::string id = window_id(program);
  ASSERT_FALSE(id.empty());
  struct Step {
    std::string name;
    std::string command;  // run before the look; empty: the first start
  };
  const std::vector<Step> steps = {
      {"first start", ""},
      {"shrink",
       "xdotool windowsize " + id + " " + std::to_string(screen[2] * 2 / 3) + " " + std::to_string(screen[3] * 2 / 3)},
      {"grow",
       "xdotool windowsize " + id + " " + std::to_string(screen[2] + 40) + " " + std::to_string(screen[3] + 20)},
      {"maximize", "maximize"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.command == "maximize")
      ask_maximize(id);
    else if (!step.command.empty())
      (void)std::system((step.command + " > /dev/null 2>&1").c_str());
    EXPECT_GE(shows_its_frame(program, id), 0.995);
    ASSERT_TRUE(program.call("ui.inspect").is_object()) << "the program is gone";
  }
  ASSERT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

TEST(DesktopWindowFit, ASavedSizeLargerThanTheScreenOpensInsideIt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  const std::vector<int> screen = geometry("-root");
  ASSERT_GT(screen[2], 0);
  TempDir config;
  // Under a window manager the window and its frame (title bar and all) lie
  // inside the work area, so the status line at its bottom is seen.
  const WindowManager manager(config.path);
  if (!manager.running())
    std::printf(
        "no window manager: the window is checked bare (openbox runs for it on a display of the test's own: "
        "DRAVELIN_OWN_DISPLAY=1, as scripts/test runs it)\n");
  std::ofstream(config.path / "ui.json") << json{{"window_size", {screen[2] + 900, screen[3] + 600}}}.dump();
  Program program(config.path);
  ASSERT_TRUE(program.running());
  const json fitted = poll(program, "ui.inspect", [&](const json& r) {
    return r["window_size"][0] <= screen[2] && r["window_size"][1] <= screen[3];
  });
  EXPECT_LE(fitted["window_size"][0], screen[2]) << fitted["window_size"];
  EXPECT_LE(fitted["window_size"][1], screen[3]) << fitted["window_size"];
  EXPECT_EQ(fitted["ui"]["window_maximized"], false);
  // The window itself, as the window system has it, lies inside the screen.
  const std::string id = window_id(program);
  ASSERT_FALSE(id.empty());
  std::vector<int> at;
  for (int i = 0; i < 200; ++i) {
    at = geometry("-id " + id);
    if (at[0] >= 0 && at[1] >= 0 && at[0] + at[2] <= screen[2] && at[1] + at[3] <= screen[3]) break;
    program.call("ui.inspect");
  }
  EXPECT_GE(at[0], 0);
  EXPECT_GE(at[1], 0);
  EXPECT_LE(at[0] + at[2], screen[2]);
  EXPECT_LE(at[1] + at[3], screen[3]);
  // And the X server shows the frame the program drew.
  EXPECT_GE(shows_its_frame(program, id), 0.995);
  // The frame's left, right, top and bottom widths, and the work area.
  std::vector<int> frame, area;
  if (manager.running()) {
    frame = property_numbers("-id " + id + " _NET_FRAME_EXTENTS");
    area = property_numbers("-root _NET_WORKAREA");
    ASSERT_EQ(frame.size(), 4u);
    ASSERT_GE(area.size(), 4u);
    EXPECT_GT(frame[2], 0) << "a title bar";
    EXPECT_GE(at[0] - frame[0], area[0]);
    EXPECT_GE(at[1] - frame[2], area[1]);
    EXPECT_LE(at[0] + at[2] + frame[1], area[0] + area[2]);
    EXPECT_LE(at[1] + at[3] + frame[3], area[1] + area[3]);
  }
  // The size kept for the next start is the fitted one: with its frame it
  // fits the work area.
  ASSERT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
  const json saved = read_json(config.path / "ui.json")["window_size"];
  EXPECT_LE(saved[0], screen[2]) << saved;
  EXPECT_LE(saved[1], screen[3]) << saved;
  if (frame.size() == 4 && area.size() >= 4) {
    EXPECT_LE(saved[0].get<int>() + frame[0] + frame[1], area[2]) << saved;
    EXPECT_LE(saved[1].get<int>() + frame[2] + frame[3], area[3]) << saved;
  }
}

}  // namespace contrast_window_test
