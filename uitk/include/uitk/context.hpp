#pragma once
// The immediate-mode context: frames, passes, viewports, input, interaction, memory, layers, plug-ins and
// the frame's output.
#include "uitk/fonts.hpp"
#include "uitk/input.hpp"
#include "uitk/memory.hpp"
#include "uitk/shapes.hpp"
#include "uitk/style.hpp"
#include "uitk/ui_fwd.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace uitk {

// Paint layers, drawn in this order; areas of one order are drawn in their own order (the last one
// pressed on top).
enum class Order : uint8_t { Background = 0, Middle = 1, Foreground = 2, Tooltip = 3, Debug = 4 };
struct LayerId {
  Order order = Order::Background;
  Id id;
  bool operator==(const LayerId&) const = default;
  static LayerId background() { return {Order::Background, Id::root("background")}; }
  static LayerId debug() { return {Order::Debug, Id::root("debug")}; }
};

struct Sense {
  bool click = false, drag = false, focusable = false;
  static constexpr Sense hover() { return {}; }
  static constexpr Sense click_only() { return {true, false, true}; }
  static constexpr Sense drag_only() { return {false, true, true}; }
  static constexpr Sense click_and_drag() { return {true, true, true}; }
  static constexpr Sense focusable_noninteractive() { return {false, false, true}; }
  bool interactive() const { return click || drag; }
  bool operator==(const Sense&) const = default;
};

enum class CursorIcon : uint8_t {
  // clang-format off
  Default, None, ContextMenu, Help, PointingHand, Progress, Wait, Cell, Crosshair, Text, VerticalText, Alias,
  Copy, Move, NoDrop, NotAllowed, Grab, Grabbing, AllScroll, ResizeHorizontal, ResizeNeSw, ResizeNwSe,
  ResizeVertical, ResizeEast, ResizeWest, ResizeNorth, ResizeSouth, ZoomIn, ZoomOut,
  // clang-format on
};

// What a widget is, for the accessibility tree and the output events.
enum class WidgetType : uint8_t {
  // clang-format off
  Label, Link, TextEdit, Button, Checkbox, RadioButton, SelectableLabel, ComboBox, Slider, DragValue,
  ColorButton, ImageButton, CollapsingHeader, ProgressIndicator, Window, Panel, Menu, Other,
  // clang-format on
};
struct WidgetInfo {
  WidgetType type = WidgetType::Other;
  bool enabled = true;
  std::string label;
  std::optional<bool> selected;
  std::optional<double> value;
  std::string text_value;
};
struct AccessNode {
  Id id;
  Id parent;
  Rect rect;
  WidgetInfo info;
  bool focused = false;
};

struct Response {
  Id id;
  Rect rect;
  Sense sense;
  LayerId layer;
  bool enabled = true;
  bool contains_pointer = false;
  bool hovered = false;
  bool clicked_by[kPointerButtons] = {};
  // A button went down on the widget in this frame; it may have come up
  // again in the same frame (a quick click), so the button need not be down.
  bool pressed_by[kPointerButtons] = {};
  bool double_clicked = false;
  bool triple_clicked = false;
  bool drag_started = false;
  bool dragged = false;
  bool drag_stopped = false;
  bool is_pointer_button_down_on = false;
  bool has_focus = false, gained_focus = false, lost_focus = false;
  bool changed = false;
  Vec2 drag_delta_;
  std::optional<Vec2> interact_pointer_pos;

  bool clicked() const { return clicked_by[0]; }
  bool pressed() const { return pressed_by[0]; }
  bool secondary_clicked() const { return clicked_by[1]; }
  bool middle_clicked() const { return clicked_by[2]; }
  Vec2 drag_delta() const { return drag_delta_; }
  void mark_changed() { changed = true; }
  // Both responses' states, as for a widget made of two parts.
  Response operator|(const Response& o) const;
};

struct ViewportBuilder {
  std::string title;
  std::optional<Vec2> inner_size, min_inner_size, position;
  bool resizable = true, decorations = true, visible = true, maximized = false;
  // The main window's only: the application id the window system groups
  // windows by (X11's WM_CLASS, Wayland's app id), and the window's icon.
  std::string app_id;
  std::shared_ptr<const ColorImage> icon;
};

struct ViewportCommand {
  // InnerPosition moves the inner area's top left to `size` (screen coordinates).
  enum class Kind : uint8_t {
    // clang-format off
    Close, CancelClose, Title, Focus, Maximized, Minimized, InnerSize, InnerPosition, Visible, Screenshot
    // clang-format on
  };
  Kind kind = Kind::Close;
  std::string text;
  bool flag = false;
  Vec2 size;
  uint64_t user_id = 0;
};

struct ViewportOutput {
  ViewportId parent;
  ViewportBuilder builder;
  std::vector<ViewportCommand> commands;
  std::vector<ClippedShape> shapes;     // secondary viewports; the root's are in FullOutput::shapes
  std::optional<double> repaint_delay;  // seconds; 0 = at once
  uint64_t frame_nr = 0;
  std::vector<uint64_t> screenshot_requests;
};

struct OutputEvent {
  enum class Kind : uint8_t { Clicked, DoubleClicked, TripleClicked, FocusGained, TextSelectionChanged, ValueChanged };
  Kind kind = Kind::Clicked;
  WidgetInfo info;
};

struct PlatformOutput {
  CursorIcon cursor_icon = CursorIcon::Default;
  std::string copied_text;
  std::optional<std::string> open_url;
  std::vector<OutputEvent> events;
  std::vector<AccessNode> accessibility;
  // Where text input happens, for the input method's window.
  std::optional<Rect> ime_rect;
};

struct TexturesDelta {
  struct Set {
    TextureId id;
    std::shared_ptr<const ColorImage> image;
    std::optional<std::pair<int, int>> pos;  // replace a part in place
    bool nearest = false;
  };
  std::vector<Set> set;
  std::vector<TextureId> free;
  bool atlas_changed = false;
};

struct FullOutput {
  PlatformOutput platform_output;
  TexturesDelta textures_delta;
  std::vector<ClippedShape> shapes;  // of the root viewport
  float pixels_per_point = 1;
  std::map<ViewportId, ViewportOutput> viewport_output;
};

// How long the platform may wait for events before it draws the next frame: 0 while a screenshot is
// pending, else the shortest repaint delay a viewport asked for; none when nothing asked, so the platform
// sleeps until an event or a repaint request from another thread wakes it.
std::optional<double> next_frame_delay(const FullOutput& out);

// A plug-in of the context: at most one per type. Hooks run on the interface thread.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual const char* debug_name() const = 0;
  virtual void setup(Context&) {}
  virtual void on_begin_pass(Context&) {}
  virtual void on_end_pass(Context&) {}
  // Before the frame's input is processed.
  virtual void input_hook(RawInput&) {}
  // The frame's full output, once per frame, before it goes to the platform layer.
  virtual void output_hook(Context&, FullOutput&) {}
};

// A handle of a texture the program loaded; freed with the handle's owner calling free_texture.
struct TextureHandle {
  TextureId id;
  Vec2 size;
};

class Context {
 public:
  explicit Context(std::unique_ptr<FontBackend> fonts);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // One frame of the root viewport: input in, the ui run (again when a pass asks to be discarded), output
  // out. Input for secondary viewports is handed over before with set_viewport_input.
  FullOutput run(RawInput input, const std::function<void(Context&)>& ui);
  void set_viewport_input(ViewportId id, RawInput input);

  // ---- passes and frames
  int pass_index() const { return pass_; }
  // Asks for the current frame to be drawn again (at most rules::kMaxPasses passes); its shapes are dropped.
  void request_discard(std::string reason);
  bool will_discard() const { return discard_requested_; }
  // Frames of the current viewport since it first appeared.
  uint64_t frame_nr() const;
  uint64_t cumulative_frame_nr() const { return total_frames_; }

  // ---- viewports
  ViewportId viewport_id() const { return vp_stack_.empty() ? ViewportId::root() : vp_stack_.back(); }
  ViewportId parent_viewport_id() const;
  // A secondary native window, drawn now, inside the caller's frame.
  void show_viewport_immediate(ViewportId id, ViewportBuilder builder, const std::function<void(Context&)>& ui);
  void send_viewport_cmd(ViewportCommand cmd);
  void request_screenshot(uint64_t user_id);
  // Screen rectangle of the current viewport.
  Rect screen_rect() const;
  // The current viewport's monitor size in window points and its maximized flag, as its window system
  // reported them with this frame's input (none: not said).
  std::optional<Vec2> monitor_size() const;
  std::optional<Rect> inner_rect() const;
  std::optional<Rect> room() const;
  std::optional<bool> maximized() const;

  // ---- input of the current viewport
  struct PointerState {
    std::optional<Vec2> latest_pos, hover_pos, press_origin;
    Vec2 delta;  // movement during this frame
    bool down[kPointerButtons] = {};
    bool any_pressed = false, any_released = false;
    bool has_moved_too_much_for_click = false;
    double press_start_time = 0;
    Vec2 interact_pos() const { return latest_pos.value_or(Vec2{-1e9f, -1e9f}); }
    bool primary_down() const { return down[0]; }
  };
  const PointerState& pointer() const;
  const std::vector<Event>& events() const;
  Modifiers modifiers() const;
  double time() const;
  float unstable_dt() const;
  bool key_pressed(Key k) const;
  bool key_released(Key k) const;
  bool key_down(Key k) const;
  // Consumes a key press with these modifiers (true once per press).
  bool consume_key(Modifiers m, Key k);
  float zoom_delta() const;
  const std::vector<DroppedFile>& dropped_files() const;
  // Files are being dragged over the current viewport's window.
  bool files_hovered() const;
  // The user asked to close the current viewport's window this frame.
  bool close_requested() const;
  Vec2 scroll_delta() const;

  // ---- interaction
  Response interact(Rect rect, Id id, Sense sense, LayerId layer);
  Response interact(Rect rect, Id id, Sense sense) { return interact(rect, id, sense, current_layer_); }
  LayerId current_layer() const { return current_layer_; }
  void set_current_layer(LayerId l) { current_layer_ = l; }
  void move_to_top(LayerId l);
  bool is_being_dragged(Id id) const;
  bool dragging_something_else(Id id) const;
  void stop_dragging();

  // ---- focus
  std::optional<Id> focused() const;
  bool has_focus(Id id) const;
  void request_focus(Id id);
  void surrender_focus(Id id);
  // Gives the widget the keyboard focus in this frame (a text field that was clicked).
  void take_focus(Id id);
  // Marks the widget as one that keeps Tab (multi-line text edits).
  void lock_focus(Id id, bool keep_tab);
  // A modal dialog is drawn on this layer in this frame: from the next frame
  // on, until a frame draws none, only the widgets of that layer (and of the
  // layers above it) take keys and Tab, and Enter no longer presses the
  // focused widget (it is the dialog's own key).
  void set_modal_layer(LayerId layer);
  bool modal_open() const { return vp().modal_prev.has_value(); }

  // ---- memory
  IdTypeMap& data() { return data_; }
  // Where the program keeps things across frames that are not widget state.
  bool everything_is_visible() const { return false; }

  // ---- style and fonts
  const Style& style() const { return style_; }
  void set_style(Style s) { style_ = std::move(s); }
  void set_visuals(Visuals v) { style_.visuals = std::move(v); }
  float pixels_per_point() const { return ppp_; }
  float zoom_factor() const { return zoom_; }
  void set_zoom_factor(float z);
  Fonts& fonts() { return *fonts_; }
  void set_fonts(std::unique_ptr<FontBackend> backend);

  // ---- painting
  void add_shape(LayerId layer, ClippedShape shape);
  Painter layer_painter(LayerId layer);
  Painter debug_painter();

  // ---- output
  void set_cursor_icon(CursorIcon c);
  void copy_text(std::string text);
  void open_url(std::string url);
  void request_repaint();
  void request_repaint_after(double seconds);
  // Thread-safe: another thread asks for a frame; the platform's callback wakes its event loop.
  void request_repaint_from_other_thread();
  void set_request_repaint_callback(std::function<void()> cb);
  void add_widget_info(Id id, Rect rect, WidgetInfo info, Id parent = {});
  void output_event(OutputEvent e);
  void set_ime_rect(Rect r);
  // The accessibility nodes of the last finished frame (for the control channel).
  const std::vector<AccessNode>& last_accessibility() const { return last_access_; }

  // ---- textures
  TextureHandle load_texture(std::string name, std::shared_ptr<const ColorImage> image, bool nearest = false);
  void set_texture(TextureId id, std::shared_ptr<const ColorImage> image, std::optional<std::pair<int, int>> pos = {});
  void free_texture(TextureId id);

  // ---- plug-ins: at most one of a type; the first added stays
  template <class P>
  bool add_plugin(std::unique_ptr<P> p) {
    P* raw = p.get();
    {
      std::unique_lock lock(plugins_mutex_);
      if (plugin_index_.contains(std::type_index(typeid(P)))) return false;
      plugin_index_.emplace(std::type_index(typeid(P)), plugins_.size());
      plugins_.push_back(std::move(p));
    }
    raw->setup(*this);
    return true;
  }
  template <class P>
  P* plugin() {
    std::shared_lock lock(plugins_mutex_);
    auto it = plugin_index_.find(std::type_index(typeid(P)));
    return it == plugin_index_.end() ? nullptr : static_cast<P*>(plugins_[it->second].get());
  }
  size_t plugin_count() const {
    std::shared_lock lock(plugins_mutex_);
    return plugins_.size();
  }

 private:
  struct HitEntry {
    Id id;
    Rect rect;
    uint64_t rank;
  };
  struct ClickRecord {
    double time = -1e9;
    Vec2 pos;
    int count = 0;
  };
  struct PointerEvt {
    bool pressed;
    PointerButton button;
    Vec2 pos;
    int clicks;  // on release: 0 (no click), 1, 2 or 3
  };
  struct ViewportState {
    ViewportId parent;
    ViewportBuilder builder;
    RawInput input;
    std::optional<RawInput> pending;
    PointerState pointer;
    std::vector<PointerEvt> pointer_events;
    ClickRecord last_click;
    std::map<Key, bool> keys_down;
    std::vector<std::pair<Modifiers, Key>> consumed;
    // The layer of the modal dialog drawn in the last frame, and in this one.
    std::optional<LayerId> modal_prev, modal_now;
    double prev_time = 0;
    float dt = 1.0f / 60.0f;
    uint64_t frame_nr = 0;
    Id active;
    bool drag_reported = false;
    std::vector<HitEntry> hits_prev, hits_now;
    std::map<int, std::vector<std::pair<Id, std::vector<ClippedShape>>>> layers;  // by order, then area
    // Emptied shape lists of earlier passes, kept with their room so that a
    // frame's areas do not grow theirs from nothing again.
    std::vector<std::vector<ClippedShape>> spare_shape_lists;
    std::vector<std::pair<Order, Id>> area_order;
    std::vector<ViewportCommand> commands;
    std::vector<uint64_t> screenshots;
    std::optional<double> repaint_delay;
  };

  ViewportState& vp();
  const ViewportState& vp() const;
  void begin_pass(ViewportState& s, bool first_pass);
  std::vector<ClippedShape> end_pass(ViewportState& s);
  uint64_t layer_rank(ViewportState& s, LayerId l);
  bool allowed_at(const ViewportState& s, Id id, uint64_t rank, Vec2 pos) const;
  bool takes_keys(ViewportState& s, LayerId layer, uint64_t rank);
  static bool key_taken(const ViewportState& s, const Event& e);
  void run_passes(ViewportState& s, const std::function<void(Context&)>& ui, std::vector<ClippedShape>& shapes);

  std::unique_ptr<Fonts> fonts_;
  Style style_;
  float ppp_ = 1, zoom_ = 1, native_ppp_ = 1;
  int pass_ = 0;
  bool discard_requested_ = false;
  std::string discard_reason_;
  uint64_t total_frames_ = 0;
  std::map<ViewportId, ViewportState> viewports_;
  std::vector<ViewportId> vp_stack_;
  FullOutput* out_ = nullptr;
  LayerId current_layer_ = LayerId::background();
  IdTypeMap data_;
  std::optional<Id> focus_, focus_requested_, focus_prev_;
  bool keep_tab_ = false;
  std::vector<Id> focus_order_prev_, focus_order_now_;
  std::vector<AccessNode> access_now_, last_access_;
  PlatformOutput platform_;
  TexturesDelta textures_;
  uint64_t next_texture_ = 1;
  std::function<void()> repaint_cb_;
  std::mutex repaint_mutex_;
  mutable std::shared_mutex plugins_mutex_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::type_index, size_t> plugin_index_;
};

}  // namespace uitk
