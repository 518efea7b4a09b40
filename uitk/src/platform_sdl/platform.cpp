#include "uitk/platform_sdl.hpp"

#include "uitk/damage.hpp"
#include "uitk/tessellate.hpp"
#include "gl_x11.hpp"
#include "x11_title.hpp"
#include "xdnd_x11.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace uitk::sdl {

namespace {

const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform vec2 u_screen;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = vec4(2.0 * a_pos.x / u_screen.x - 1.0, 1.0 - 2.0 * a_pos.y / u_screen.y, 0.0, 1.0);
})";

// Premultiplied colour times the texture: the atlas gives coverage in its red channel, other textures
// premultiplied RGBA.
const char* kFragmentShader = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
uniform int u_coverage;
out vec4 o_color;
void main() {
  vec4 t = texture(u_tex, v_uv);
  o_color = u_coverage == 1 ? v_color * t.r : v_color * t;
})";

GLuint compile(GLenum kind, const char* src, std::string& err) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    err = log;
  }
  return s;
}

Key translate_key(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (k - SDLK_F1));
  switch (k) {
    case SDLK_DOWN: return Key::ArrowDown;
    case SDLK_LEFT: return Key::ArrowLeft;
    case SDLK_RIGHT: return Key::ArrowRight;
    case SDLK_UP: return Key::ArrowUp;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_TAB: return Key::Tab;
    case SDLK_BACKSPACE: return Key::Backspace;
    // clang-format off
    case SDLK_RETURN: case SDLK_KP_ENTER: return Key::Enter;
    // clang-format on
    case SDLK_SPACE: return Key::Space;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_COMMA: return Key::Comma;
    case SDLK_PERIOD: return Key::Period;
    case SDLK_MINUS: return Key::Minus;
    // clang-format off
    case SDLK_PLUS: case SDLK_KP_PLUS: return Key::Plus;
    // clang-format on
    case SDLK_EQUALS: return Key::Equals;
    case SDLK_SEMICOLON: return Key::Semicolon;
    case SDLK_SLASH: return Key::Slash;
    case SDLK_BACKSLASH: return Key::Backslash;
    case SDLK_LEFTBRACKET: return Key::OpenBracket;
    case SDLK_RIGHTBRACKET: return Key::CloseBracket;
    case SDLK_BACKQUOTE: return Key::Backtick;
    case SDLK_QUOTE: return Key::Quote;
    default: return Key::None;
  }
}

Modifiers translate_mods(Uint16 m) {
  Modifiers r;
  r.alt = m & KMOD_ALT;
  r.ctrl = m & KMOD_CTRL;
  r.shift = m & KMOD_SHIFT;
  r.mac_cmd = false;
  r.command = r.ctrl;
  return r;
}

SDL_SystemCursor system_cursor(CursorIcon c) {
  switch (c) {
    case CursorIcon::Text:
    case CursorIcon::VerticalText: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Wait: return SDL_SYSTEM_CURSOR_WAIT;
    case CursorIcon::Progress: return SDL_SYSTEM_CURSOR_WAITARROW;
    case CursorIcon::Crosshair:
    case CursorIcon::Cell: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::ResizeNwSe: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case CursorIcon::ResizeNeSw: return SDL_SYSTEM_CURSOR_SIZENESW;
    // clang-format off
    case CursorIcon::ResizeHorizontal: case CursorIcon::ResizeEast: case CursorIcon::ResizeWest:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::ResizeVertical: case CursorIcon::ResizeNorth: case CursorIcon::ResizeSouth:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::Move: case CursorIcon::AllScroll: return SDL_SYSTEM_CURSOR_SIZEALL;
    // SDL has no open or closed hand: the pointing hand stands in for both.
    case CursorIcon::Grab: case CursorIcon::Grabbing: return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::NoDrop: case CursorIcon::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::PointingHand: case CursorIcon::Alias: return SDL_SYSTEM_CURSOR_HAND;
    // clang-format on
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

}  // namespace

struct Platform::Impl {
  struct Window {
    SDL_Window* w = nullptr;
    std::vector<Event> pending;
    std::vector<DroppedFile> dropped;
    bool close_requested = false;
    bool files_hovered = false;  // files dragged over the window, not yet dropped
    Modifiers mods;
    bool focused = true;
    // The last picture, kept in a framebuffer of its own so that a frame
    // repaints only what changed, with the summaries of its shapes.
    GLuint fbo = 0, fbo_tex = 0;
    int fbo_w = 0, fbo_h = 0;
    int back_w = 0, back_h = 0;  // the back buffer's size when the picture was kept in it
    float drawn_ppp = 0;
    bool picture = false;  // the framebuffer holds a whole frame
    bool exposed = false;  // the window system lost what the window showed
    bool in_back = false;  // the picture is kept in the back buffer, not in `fbo`
    std::vector<ShapeSummary> summaries;
    std::vector<GalleyRef> galleys;
  };
  std::map<ViewportId, Window> windows;
  SDL_GLContext gl = nullptr;
  GLuint prog = 0, vao = 0, vbo = 0, ebo = 0, atlas = 0;
  GLint loc_screen = -1, loc_coverage = -1;
  int atlas_w = 0, atlas_h = 0;
  std::map<TextureId, std::pair<GLuint, std::pair<int, int>>> textures;
  std::map<CursorIcon, SDL_Cursor*> cursors;
  CursorIcon cursor = CursorIcon::Default;
  Rgba clear_color{0, 0, 0, 1};
  Uint32 repaint_event = 0;
  bool quit = false;
  bool root_close_pending = false;
  Timing timing;
  XdndListener xdnd;
  std::vector<ClippedPrimitive> prims;  // reused from frame to frame
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  ~Impl() {
    for (auto& [c, cur] : cursors) SDL_FreeCursor(cur);
    if (gl) {
      for (auto& [id, w] : windows) release_picture(w);
      SDL_GL_DeleteContext(gl);
    }
    for (auto& [id, w] : windows)
      if (w.w) SDL_DestroyWindow(w.w);
    SDL_Quit();
  }

  std::expected<SDL_Window*, std::string> open(ViewportId id, const ViewportBuilder& b) {
    Vec2 size = b.inner_size.value_or(Vec2{800, 600});
    // The main window opens no larger than the work area of the display it
    // opens on (a saved size from a larger screen among them); its frame is
    // known only once it is shown, and the first frame fits it to the rest.
    SDL_Rect work;
    if (id == ViewportId::root() && SDL_GetDisplayUsableBounds(0, &work) == 0 && work.w > 0 && work.h > 0) {
      size.x = std::min(size.x, static_cast<float>(work.w));
      size.y = std::min(size.y, static_cast<float>(work.h));
    }
    Uint32 flags = SDL_WINDOW_OPENGL | (b.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    if (b.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (!b.decorations) flags |= SDL_WINDOW_BORDERLESS;
    if (b.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    int x = b.position ? static_cast<int>(b.position->x) : SDL_WINDOWPOS_UNDEFINED;
    int y = b.position ? static_cast<int>(b.position->y) : SDL_WINDOWPOS_UNDEFINED;
    SDL_Window* w = SDL_CreateWindow(b.title.c_str(), x, y, static_cast<int>(size.x), static_cast<int>(size.y), flags);
    if (!w) return std::unexpected(std::string("the window could not be opened: ") + SDL_GetError());
    if (b.min_inner_size)
      SDL_SetWindowMinimumSize(w, static_cast<int>(b.min_inner_size->x), static_cast<int>(b.min_inner_size->y));
    if (b.icon) set_icon(w, *b.icon);
    windows[id].w = w;
    return w;
  }

  // The window system wants straight (not premultiplied) alpha.
  static void set_icon(SDL_Window* w, const ColorImage& icon) {
    if (icon.width <= 0 || icon.height <= 0 || icon.pixels.size() < static_cast<size_t>(icon.width) * icon.height)
      return;
    std::vector<uint8_t> rgba;
    rgba.reserve(icon.pixels.size() * 4);
    for (const Color32& c : icon.pixels) {
      const auto straight = [&](uint8_t v) {
        return c.a == 0 ? uint8_t(0) : uint8_t(std::min(255, (v * 255 + c.a / 2) / c.a));
      };
      rgba.insert(rgba.end(), {straight(c.r), straight(c.g), straight(c.b), c.a});
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), icon.width, icon.height, 32, icon.width * 4,
                                                              SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_SetWindowIcon(w, surface);
    SDL_FreeSurface(surface);
  }

  ViewportId window_of(Uint32 sdl_id) const {
    for (const auto& [id, w] : windows)
      if (w.w && SDL_GetWindowID(w.w) == sdl_id) return id;
    return ViewportId::root();
  }

  void upload_atlas(const Fonts& fonts) {
    const AlphaImage& a = fonts.atlas();
    glBindTexture(GL_TEXTURE_2D, atlas);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, a.width, a.height, 0, GL_RED, GL_UNSIGNED_BYTE, a.pixels.data());
    atlas_w = a.width;
    atlas_h = a.height;
  }

  void apply_textures(const TexturesDelta& d) {
    for (const auto& s : d.set) {
      if (!s.image) continue;
      auto it = textures.find(s.id);
      GLuint tex = 0;
      if (it == textures.end()) {
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        GLint filter = s.nearest ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        textures[s.id] = {tex, {s.image->width, s.image->height}};
      } else {
        tex = it->second.first;
        glBindTexture(GL_TEXTURE_2D, tex);
      }
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      if (s.pos) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, s.pos->first, s.pos->second, s.image->width, s.image->height, GL_RGBA,
                        GL_UNSIGNED_BYTE, s.image->pixels.data());
      } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s.image->width, s.image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     s.image->pixels.data());
        textures[s.id].second = {s.image->width, s.image->height};
      }
    }
    for (TextureId id : d.free) {
      auto it = textures.find(id);
      if (it == textures.end()) continue;
      glDeleteTextures(1, &it->second.first);
      textures.erase(it);
    }
  }

  void release_picture(Window& w) {
    if (w.fbo) glDeleteFramebuffers(1, &w.fbo);
    if (w.fbo_tex) glDeleteTextures(1, &w.fbo_tex);
    w.fbo = w.fbo_tex = 0;
    w.fbo_w = w.fbo_h = 0;
    w.picture = false;
  }

  // The window's own framebuffer at the drawable's size; false when there is none.
  bool picture_buffer(Window& w, int fw, int fh) {
    if (w.fbo && w.fbo_w == fw && w.fbo_h == fh) return true;
    release_picture(w);
    glGenTextures(1, &w.fbo_tex);
    glBindTexture(GL_TEXTURE_2D, w.fbo_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fw, fh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &w.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, w.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, w.fbo_tex, 0);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
      release_picture(w);
      return false;
    }
    w.fbo_w = fw;
    w.fbo_h = fh;
    return true;
  }

  // One frame of a window. Only the area where this frame's shapes differ
  // from the last frame's is repainted (all of it after a resize, a change
  // of scale or of a texture), and only the shapes that reach into it are
  // tessellated; a frame that changed nothing draws nothing.
  void draw(ViewportId id, Window& w, std::vector<ClippedShape>& shapes, const std::vector<uint64_t>& shots,
            Fonts& fonts, float ppp, bool textures_changed) {
    using clk = std::chrono::steady_clock;
    auto t0 = clk::now();
    SDL_GL_MakeCurrent(w.w, gl);
    int fw = 0, fh = 0;
    SDL_GL_GetDrawableSize(w.w, &fw, &fh);
    if (fw <= 0 || fh <= 0 || ppp <= 0) return;
    const Rect screen{{0, 0}, {static_cast<float>(fw) / ppp, static_cast<float>(fh) / ppp}};
    std::vector<ShapeSummary> summaries;
    std::vector<GalleyRef> galleys;
    summarize_shapes(shapes, summaries, galleys);
    // The back buffer itself keeps the picture where only its changed part is shown (never swapped),
    // while the window is the only one: a context made current on another drawable may lose it.
    // Elsewhere a framebuffer of the window's own keeps it, shown whole at each frame.
    const bool in_back = windows.size() == 1 && can_copy_sub_buffer(w.w);
    if (in_back != w.in_back) {
      w.in_back = in_back;
      w.picture = false;
    }
    const bool kept = in_back || picture_buffer(w, fw, fh);
    const bool resized = in_back && (fw != w.back_w || fh != w.back_h);
    const bool whole = !kept || !w.picture || textures_changed || ppp != w.drawn_ppp || resized;
    std::optional<Rect> damage = whole ? std::optional(screen) : changed_area(w.summaries, summaries);
    if (!damage && shots.empty() && !w.exposed) {
      w.summaries.swap(summaries);
      w.galleys.swap(galleys);
      return;
    }
    // The damaged pixels, one more on every side for the rounding.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (damage) {
      x0 = std::clamp(static_cast<int>(std::floor(damage->min.x * ppp)) - 1, 0, fw);
      y0 = std::clamp(static_cast<int>(std::floor(damage->min.y * ppp)) - 1, 0, fh);
      x1 = std::clamp(static_cast<int>(std::ceil(damage->max.x * ppp)) + 1, 0, fw);
      y1 = std::clamp(static_cast<int>(std::ceil(damage->max.y * ppp)) + 1, 0, fh);
    }
    size_t tris = 0;
    auto t1 = t0;
    if (x1 > x0 && y1 > y0) {
      const Rect area = whole ? screen
                              : Rect{{static_cast<float>(x0) / ppp, static_cast<float>(y0) / ppp},
                                     {static_cast<float>(x1) / ppp, static_cast<float>(y1) / ppp}};
      if (!whole) {
        // Only the shapes that reach into the area, clipped to it.
        std::vector<ClippedShape> reaching;
        for (size_t i = 0; i < shapes.size() && i < summaries.size(); ++i)
          if (summaries[i].area.intersects(area))
            reaching.push_back({shapes[i].clip.intersect(area), std::move(shapes[i].shape)});
        shapes.swap(reaching);
      }
      TessellationOptions opt;
      opt.pixels_per_point = ppp;
      opt.atlas_size = {static_cast<float>(atlas_w), static_cast<float>(atlas_h)};
      opt.white_uv = fonts.white_uv();
      tessellate_shapes_taking_meshes(shapes, opt, prims);
      t1 = clk::now();
      glBindFramebuffer(GL_FRAMEBUFFER, kept && !in_back ? w.fbo : 0);
      glViewport(0, 0, fw, fh);
      glEnable(GL_SCISSOR_TEST);
      glScissor(x0, fh - y1, x1 - x0, y1 - y0);
      glClearColor(clear_color.r, clear_color.g, clear_color.b, clear_color.a);
      glClear(GL_COLOR_BUFFER_BIT);
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glUseProgram(prog);
      glUniform2f(loc_screen, screen.max.x, screen.max.y);
      glBindVertexArray(vao);
      glBindBuffer(GL_ARRAY_BUFFER, vbo);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, pos)));
      glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, uv)));
      glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                            reinterpret_cast<void*>(offsetof(Vertex, color)));
      glEnableVertexAttribArray(0);
      glEnableVertexAttribArray(1);
      glEnableVertexAttribArray(2);
      for (const auto& p : prims) {
        if (p.mesh.indices.empty()) continue;
        Rect c = p.clip.intersect(area);
        if (!c.is_positive()) continue;
        int cx0 = std::max(x0, static_cast<int>(std::round(c.min.x * ppp)));
        int cy0 = std::max(y0, static_cast<int>(std::round(c.min.y * ppp)));
        int cx1 = std::min(x1, static_cast<int>(std::round(c.max.x * ppp)));
        int cy1 = std::min(y1, static_cast<int>(std::round(c.max.y * ppp)));
        if (cx1 <= cx0 || cy1 <= cy0) continue;
        glScissor(cx0, fh - cy1, cx1 - cx0, cy1 - cy0);
        if (p.mesh.texture == TextureId::font_atlas()) {
          glBindTexture(GL_TEXTURE_2D, atlas);
          glUniform1i(loc_coverage, 1);
        } else {
          auto it = textures.find(p.mesh.texture);
          if (it == textures.end()) continue;
          glBindTexture(GL_TEXTURE_2D, it->second.first);
          glUniform1i(loc_coverage, 0);
        }
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(p.mesh.vertices.size() * sizeof(Vertex)),
                     p.mesh.vertices.data(), GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(p.mesh.indices.size() * sizeof(uint32_t)),
                     p.mesh.indices.data(), GL_STREAM_DRAW);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(p.mesh.indices.size()), GL_UNSIGNED_INT, nullptr);
        tris += p.mesh.indices.size() / 3;
      }
      glDisable(GL_SCISSOR_TEST);
    }
    // The kept picture onto the window: all of it, as the back buffer holds nothing after a swap.
    if (kept && !in_back) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, w.fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glBlitFramebuffer(0, 0, fw, fh, 0, 0, fw, fh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Screenshots are read from the back buffer before the swap, then flipped to rows from the top.
    for (uint64_t req : shots) {
      auto img = std::make_shared<ColorImage>(fw, fh);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, img->pixels.data());
      for (int y = 0; y < fh / 2; y++)
        std::swap_ranges(img->pixels.begin() + static_cast<ptrdiff_t>(y) * fw,
                         img->pixels.begin() + static_cast<ptrdiff_t>(y + 1) * fw,
                         img->pixels.begin() + static_cast<ptrdiff_t>(fh - 1 - y) * fw);
      w.pending.push_back(Event::screenshot(id, req, std::move(img)));
    }
    bool shown = false;
    if (in_back) {
      // What changed, or all of it when the window system lost what it showed. After a resize
      // the driver may still hold buffers of the old size (Mesa sizes them at a swap), which a
      // partial copy cannot follow: the whole frame goes up with a swap, and the next frame,
      // drawn whole into buffers of the new size, is kept again.
      glFlush();
      if (resized)
        shown = false;
      else if (w.exposed || whole)
        shown = copy_sub_buffer(w.w, 0, 0, fw, fh);
      else if (x1 > x0 && y1 > y0)
        shown = copy_sub_buffer(w.w, x0, fh - y1, x1 - x0, y1 - y0);
      else
        shown = true;
      w.back_w = fw;
      w.back_h = fh;
    }
    if (!shown) SDL_GL_SwapWindow(w.w);
    if (in_back && !shown) {
      // The back buffer holds nothing after the swap: a frame of its own puts the kept picture
      // back without waiting for input.
      SDL_Event again{};
      again.type = repaint_event;
      SDL_PushEvent(&again);
    }
    w.picture = kept && shown;
    w.exposed = false;
    w.drawn_ppp = ppp;
    w.summaries.swap(summaries);
    w.galleys.swap(galleys);
    auto t2 = clk::now();
    timing.tessellate_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    timing.draw_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    timing.triangles += tris;
  }
};

Platform::Platform() : impl_(std::make_unique<Impl>()) {}
Platform::~Platform() = default;

std::expected<std::unique_ptr<Platform>, std::string> Platform::create(const ViewportBuilder& main) {
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // SDL reads the window class (X11) and app id (Wayland) from these when
  // the video system starts.
  if (!main.app_id.empty()) {
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", main.app_id.c_str(), 1);
    SDL_setenv("SDL_VIDEO_WAYLAND_WMCLASS", main.app_id.c_str(), 1);
  }
  // Only a real display will do: left to itself, SDL falls back to an
  // off-screen driver when the display does not answer, and the program
  // would run unseen. SDL_VIDEODRIVER, when set, still names the driver
  // (e.g. "offscreen" on purpose).
  if (!SDL_getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    return std::unexpected(std::string("the display could not be opened: ") + SDL_GetError());
  std::unique_ptr<Platform> p(new Platform());
  Impl& m = *p->impl_;
  XdndListener::enable();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  auto w = m.open(ViewportId::root(), main);
  if (!w) return std::unexpected(w.error());
  m.gl = SDL_GL_CreateContext(*w);
  if (!m.gl) return std::unexpected(std::string("no OpenGL 3.3 context: ") + SDL_GetError());
  SDL_GL_SetSwapInterval(0);
  std::string err;
  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader, err);
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader, err);
  if (!err.empty()) return std::unexpected("the shaders did not compile: " + err);
  m.prog = glCreateProgram();
  glAttachShader(m.prog, vs);
  glAttachShader(m.prog, fs);
  glLinkProgram(m.prog);
  glDeleteShader(vs);
  glDeleteShader(fs);
  m.loc_screen = glGetUniformLocation(m.prog, "u_screen");
  m.loc_coverage = glGetUniformLocation(m.prog, "u_coverage");
  glGenVertexArrays(1, &m.vao);
  glGenBuffers(1, &m.vbo);
  glGenBuffers(1, &m.ebo);
  glGenTextures(1, &m.atlas);
  glBindTexture(GL_TEXTURE_2D, m.atlas);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  m.repaint_event = SDL_RegisterEvents(1);
  SDL_StartTextInput();
  return p;
}

double Platform::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - impl_->start).count();
}

bool Platform::pump_events(std::optional<double> timeout) {
  Impl& m = *impl_;
  // A close the last frame let through ends the loop without a wait.
  if (m.quit) return false;
  SDL_Event e;
  bool got = false;
  if (!timeout) {
    // SDL turns SIGTERM and SIGINT into a quit event only while it pumps, and a signal does not end its
    // wait: the wait goes in slices, and a slice that ends without an event draws nothing.
    while (!got) got = SDL_WaitEventTimeout(&e, 1000) != 0;
  } else if (*timeout > 0)
    got = SDL_WaitEventTimeout(&e, static_cast<int>(std::ceil(std::min(*timeout, 3600.0) * 1000))) != 0;
  else
    got = SDL_PollEvent(&e) != 0;
  while (got) {
    switch (e.type) {
      case SDL_QUIT: m.windows[ViewportId::root()].close_requested = true; break;
      case SDL_WINDOWEVENT: {
        ViewportId id = m.window_of(e.window.windowID);
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) m.windows[id].close_requested = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          Event ev;
          ev.kind = Event::Kind::WindowFocused;
          ev.pressed = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
          m.windows[id].focused = ev.pressed;
          m.windows[id].pending.push_back(ev);
        }
        if (e.window.event == SDL_WINDOWEVENT_LEAVE) m.windows[id].pending.push_back(Event::pointer_gone());
        // The window system lost the window's pixels: the kept picture goes up again.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) m.windows[id].exposed = true;
        break;
      }
      case SDL_MOUSEMOTION:
        m.windows[m.window_of(e.motion.windowID)].pending.push_back(
            Event::pointer_moved({static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)}));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        auto& w = m.windows[m.window_of(e.button.windowID)];
        PointerButton b = e.button.button == SDL_BUTTON_RIGHT    ? PointerButton::Secondary
                          : e.button.button == SDL_BUTTON_MIDDLE ? PointerButton::Middle
                          : e.button.button == SDL_BUTTON_X1     ? PointerButton::Extra1
                          : e.button.button == SDL_BUTTON_X2     ? PointerButton::Extra2
                                                                 : PointerButton::Primary;
        Event button = Event::pointer_button({static_cast<float>(e.button.x), static_cast<float>(e.button.y)}, b,
                                             e.type == SDL_MOUSEBUTTONDOWN, w.mods);
        // SDL stamps the event in milliseconds of its own clock: its age puts it on the frame clock.
        const Uint32 age_ms = SDL_GetTicks() - e.button.timestamp;
        button.time = now() - age_ms / 1000.0;
        w.pending.push_back(std::move(button));
        break;
      }
      case SDL_MOUSEWHEEL: {
        auto& w = m.windows[m.window_of(e.wheel.windowID)];
        w.pending.push_back(
            Event::wheel({e.wheel.preciseX * 20, e.wheel.preciseY * 20}, MouseWheelUnit::Point, w.mods));
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        auto& w = m.windows[m.window_of(e.key.windowID)];
        w.mods = translate_mods(e.key.keysym.mod);
        Key k = translate_key(e.key.keysym.sym);
        bool down = e.type == SDL_KEYDOWN;
        if (down && w.mods.command && k == Key::V) {
          if (char* clip = SDL_GetClipboardText()) {
            Event p;
            p.kind = Event::Kind::Paste;
            p.text = clip;
            SDL_free(clip);
            w.pending.push_back(std::move(p));
          }
        } else if (down && w.mods.command && (k == Key::C || k == Key::X)) {
          Event c;
          c.kind = k == Key::C ? Event::Kind::Copy : Event::Kind::Cut;
          w.pending.push_back(c);
        }
        if (k != Key::None) w.pending.push_back(Event::key_event(k, down, w.mods, e.key.repeat != 0));
        break;
      }
      case SDL_DROPFILE:
        if (e.drop.file) {
          Impl::Window& w = m.windows[m.window_of(e.drop.windowID)];
          w.dropped.push_back({e.drop.file});
          w.files_hovered = false;
          SDL_free(e.drop.file);
        }
        break;
      case SDL_SYSWMEVENT: {
        const auto update = m.xdnd.read(e.syswm.msg, [&](unsigned long xwindow) -> SDL_Window* {
          for (const auto& [id, w] : m.windows)
            if (w.w && x11_window_of(w.w) == xwindow) return w.w;
          return nullptr;
        });
        if (!update) break;
        Impl::Window& w = m.windows[m.window_of(SDL_GetWindowID(update->window))];
        w.files_hovered = update->files;
        // The drag holds the pointer: its positions come only from the drag source.
        if (update->position) w.pending.push_back(Event::pointer_moved(*update->position));
        if (update->left) w.pending.push_back(Event::pointer_gone());
        break;
      }
      case SDL_TEXTINPUT:
        m.windows[m.window_of(e.text.windowID)].pending.push_back(Event::text_event(e.text.text));
        break;
      default: break;
    }
    got = SDL_PollEvent(&e) != 0;
  }
  return !m.quit;
}

RawInput Platform::take_input(ViewportId id, double time) {
  Impl& m = *impl_;
  RawInput in;
  in.viewport = id;
  in.time = time;
  auto it = m.windows.find(id);
  if (it == m.windows.end()) return in;
  int w = 0, h = 0, dw = 0, dh = 0;
  if (it->second.w) {
    SDL_GetWindowSize(it->second.w, &w, &h);
    SDL_GL_GetDrawableSize(it->second.w, &dw, &dh);
  }
  in.screen_rect = {{0, 0}, {static_cast<float>(w), static_cast<float>(h)}};
  in.pixels_per_point = w > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
  in.modifiers = it->second.mods;
  in.focused = it->second.focused;
  in.events = std::move(it->second.pending);
  it->second.pending.clear();
  in.dropped_files = std::move(it->second.dropped);
  it->second.dropped.clear();
  in.files_hovered = it->second.files_hovered;
  in.close_requested = it->second.close_requested;
  if (it->second.w) {
    in.maximized = (SDL_GetWindowFlags(it->second.w) & SDL_WINDOW_MAXIMIZED) != 0;
    // The room the window's inner area has on its monitor, in the window's own coordinates: the
    // work area the window manager leaves (the monitor less its panels) less the window's own
    // frame and title bar; unknown when SDL cannot tell which monitor or how large.
    SDL_Rect bounds;
    const int display = SDL_GetWindowDisplayIndex(it->second.w);
    if (display >= 0 &&
        (SDL_GetDisplayUsableBounds(display, &bounds) == 0 || SDL_GetDisplayBounds(display, &bounds) == 0) &&
        bounds.w > 0 && bounds.h > 0) {
      int top = 0, left = 0, bottom = 0, right = 0;
      if (SDL_GetWindowBordersSize(it->second.w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
      const int room_w = bounds.w - std::max(left, 0) - std::max(right, 0);
      const int room_h = bounds.h - std::max(top, 0) - std::max(bottom, 0);
      if (room_w > 0 && room_h > 0) {
        in.monitor_size = Vec2{static_cast<float>(room_w), static_cast<float>(room_h)};
        const Vec2 at{static_cast<float>(bounds.x + std::max(left, 0)),
                      static_cast<float>(bounds.y + std::max(top, 0))};
        in.room = Rect::from_min_size(at, *in.monitor_size);
      }
    }
    int x = 0, y = 0;
    SDL_GetWindowPosition(it->second.w, &x, &y);
    in.inner_rect = Rect::from_min_size({static_cast<float>(x), static_cast<float>(y)},
                                        {static_cast<float>(w), static_cast<float>(h)});
  }
  if (id == ViewportId::root()) impl_->root_close_pending = it->second.close_requested;
  it->second.close_requested = false;
  return in;
}

RawInput Platform::prepare_frame(Context& ctx, double time) {
  for (auto& [id, w] : impl_->windows)
    if (id != ViewportId::root()) ctx.set_viewport_input(id, take_input(id, time));
  return take_input(ViewportId::root(), time);
}

void Platform::paint(Context& ctx, FullOutput& out) {
  Impl& m = *impl_;
  m.timing = {};
  SDL_GL_MakeCurrent(m.windows[ViewportId::root()].w, m.gl);
  Fonts& fonts = ctx.fonts();
  bool textures_changed = !out.textures_delta.set.empty() || !out.textures_delta.free.empty();
  if (out.textures_delta.atlas_changed || fonts.atlas().width != m.atlas_w || fonts.atlas().height != m.atlas_h) {
    m.upload_atlas(fonts);
    textures_changed = true;
  }
  m.apply_textures(out.textures_delta);
  // Windows of viewports that were not shown this frame close.
  for (auto it = m.windows.begin(); it != m.windows.end();) {
    if (it->first != ViewportId::root() && !out.viewport_output.contains(it->first)) {
      m.release_picture(it->second);
      SDL_DestroyWindow(it->second.w);
      it = m.windows.erase(it);
    } else {
      ++it;
    }
  }
  // A close of the main window goes ahead unless the frame cancelled it.
  if (m.root_close_pending) {
    bool cancelled = false;
    if (auto it = out.viewport_output.find(ViewportId::root()); it != out.viewport_output.end())
      for (const auto& c : it->second.commands) cancelled |= c.kind == ViewportCommand::Kind::CancelClose;
    if (!cancelled) m.quit = true;
    m.root_close_pending = false;
  }
  for (auto& [id, vo] : out.viewport_output) {
    auto wit = m.windows.find(id);
    if (wit == m.windows.end() || !wit->second.w) {
      if (!m.open(id, vo.builder)) continue;
      wit = m.windows.find(id);
    }
    Impl::Window& w = wit->second;
    for (const auto& c : vo.commands) {
      switch (c.kind) {
        case ViewportCommand::Kind::Title:
          SDL_SetWindowTitle(w.w, c.text.c_str());
          set_x11_title(w.w, c.text);
          break;
        case ViewportCommand::Kind::Focus: SDL_RaiseWindow(w.w); break;
        case ViewportCommand::Kind::Maximized: c.flag ? SDL_MaximizeWindow(w.w) : SDL_RestoreWindow(w.w); break;
        case ViewportCommand::Kind::Minimized:
          if (c.flag) SDL_MinimizeWindow(w.w);
          break;
        case ViewportCommand::Kind::InnerSize:
          SDL_SetWindowSize(w.w, static_cast<int>(c.size.x), static_cast<int>(c.size.y));
          break;
        case ViewportCommand::Kind::InnerPosition:
          SDL_SetWindowPosition(w.w, static_cast<int>(c.size.x), static_cast<int>(c.size.y));
          break;
        case ViewportCommand::Kind::Visible: c.flag ? SDL_ShowWindow(w.w) : SDL_HideWindow(w.w); break;
        case ViewportCommand::Kind::Close:
          if (id == ViewportId::root()) m.quit = true;
          break;
        default: break;
      }
    }
    auto& shapes = id == ViewportId::root() ? out.shapes : vo.shapes;
    m.draw(id, w, shapes, vo.screenshot_requests, fonts, out.pixels_per_point, textures_changed);
  }
  SDL_GL_MakeCurrent(m.windows[ViewportId::root()].w, m.gl);
  if (!out.platform_output.copied_text.empty()) SDL_SetClipboardText(out.platform_output.copied_text.c_str());
  if (out.platform_output.cursor_icon != m.cursor) {
    m.cursor = out.platform_output.cursor_icon;
    if (m.cursor == CursorIcon::None) {
      SDL_ShowCursor(SDL_DISABLE);
    } else {
      SDL_ShowCursor(SDL_ENABLE);
      auto& cur = m.cursors[m.cursor];
      if (!cur) cur = SDL_CreateSystemCursor(system_cursor(m.cursor));
      if (cur) SDL_SetCursor(cur);
    }
  }
}

void Platform::request_repaint() {
  SDL_Event e{};
  e.type = impl_->repaint_event;
  SDL_PushEvent(&e);
}

void Platform::set_clear_color(Rgba color) { impl_->clear_color = color; }

void Platform::connect(Context& ctx) {
  ctx.set_request_repaint_callback([this] { request_repaint(); });
}

bool Platform::has_window(ViewportId id) const { return impl_->windows.contains(id); }

Vec2 Platform::window_size(ViewportId id) const {
  auto it = impl_->windows.find(id);
  if (it == impl_->windows.end() || !it->second.w) return {};
  int w = 0, h = 0;
  SDL_GetWindowSize(it->second.w, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

Platform::Timing Platform::last_timing() const { return impl_->timing; }

void run(Platform& platform, Context& ctx, const std::function<void(Context&)>& ui,
         const std::function<bool(const FullOutput&)>& keep_going) {
  platform.connect(ctx);
  std::optional<double> wait = 0.0;
  while (platform.pump_events(wait)) {
    RawInput in = platform.prepare_frame(ctx, platform.now());
    FullOutput out = ctx.run(std::move(in), ui);
    platform.paint(ctx, out);
    if (keep_going && !keep_going(out)) break;
    // Idle until an event, a repaint request or the requested delay.
    wait = next_frame_delay(out);
  }
}

}  // namespace uitk::sdl
