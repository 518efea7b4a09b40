/*
 * Runs the frames of an immediate-mode UI: run() queues the root input, calls the ui callback in
 * one or more passes and gathers shapes, commands and texture changes into a FullOutput. Input,
 * layers and hit areas are kept per viewport and reached through vp(), while keyboard focus is
 * shared by all viewports. In a pass, begin_pass turns raw events into pointer state, interact
 * answers for one widget at a time, and end_pass settles Tab focus and sorts the shapes for
 * painting. Pointer hits are judged by the rectangles of the pass before, because the current pass
 * does not yet know what will be drawn on top.
 */
#include "uitk/context.hpp"

#include "uitk/painter.hpp"
#include "uitk/rules.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace uitk {

namespace {

// At most this many emptied shape lists wait for the areas of the next pass.
constexpr std::size_t kSpareShapeLists = 256;

}  // namespace

// Flags are or-ed, but id, sense, layer and drag delta stay those of the left operand, so a | b
// and b | a can differ.
Response Response::operator|(const Response& o) const {
  Response r = *this;
  r.rect = rect.union_with(o.rect);
  r.contains_pointer |= o.contains_pointer;
  r.hovered |= o.hovered;
  for (int b = 0; b < kPointerButtons; b++) r.clicked_by[b] |= o.clicked_by[b];
  for (int b = 0; b < kPointerButtons; b++) r.pressed_by[b] |= o.pressed_by[b];
  r.double_clicked |= o.double_clicked;
  r.triple_clicked |= o.triple_clicked;
  r.drag_started |= o.drag_started;
  r.dragged |= o.dragged;
  r.drag_stopped |= o.drag_stopped;
  r.is_pointer_button_down_on |= o.is_pointer_button_down_on;
  r.has_focus |= o.has_focus;
  r.gained_focus |= o.gained_focus;
  r.lost_focus |= o.lost_focus;
  r.changed |= o.changed;
  // The left side's pointer position wins; the right one only fills a gap.
  if (!r.interact_pointer_pos) r.interact_pointer_pos = o.interact_pointer_pos;
  return r;
}

Context::Context(std::unique_ptr<FontBackend> fonts) : fonts_(std::make_unique<Fonts>(std::move(fonts))) {}
Context::~Context() = default;

void Context::set_fonts(std::unique_ptr<FontBackend> backend) { fonts_ = std::make_unique<Fonts>(std::move(backend)); }

Context::ViewportState& Context::vp() { return viewports_[viewport_id()]; }
// A const lookup must not insert, so a viewport without state reads as one shared empty state,
// while the non-const vp() creates it.
const Context::ViewportState& Context::vp() const {
  static const ViewportState empty;
  auto it = viewports_.find(viewport_id());
  return it == viewports_.end() ? empty : it->second;
}

void Context::set_viewport_input(ViewportId id, RawInput input) {
  input.viewport = id;
  auto& s = viewports_[id];
  if (s.pending) {
    // Input not yet taken: events keep their order across both.
    for (auto& e : input.events) s.pending->events.push_back(std::move(e));
    // Only the newest geometry, time and modifiers count, so these replace the waiting values
    // instead of queueing like the events.
    s.pending->screen_rect = input.screen_rect;
    s.pending->time = input.time;
    s.pending->modifiers = input.modifiers;
    s.pending->monitor_size = input.monitor_size;
    s.pending->inner_rect = input.inner_rect;
    s.pending->room = input.room;
    s.pending->maximized = input.maximized;
  } else {
    s.pending = std::move(input);
  }
}

uint64_t Context::frame_nr() const { return vp().frame_nr; }

ViewportId Context::parent_viewport_id() const {
  // With fewer than two viewports on the stack there is no parent, and the root stands in.
  return vp_stack_.size() >= 2 ? vp_stack_[vp_stack_.size() - 2] : ViewportId::root();
}

Rect Context::screen_rect() const {
  // The input rectangle is divided by the zoom to match the pointer positions: 1600 wide at zoom 2
  // reads as 800.
  const Rect& r = vp().input.screen_rect;
  return {r.min / zoom_, r.max / zoom_};
}

std::optional<Vec2> Context::monitor_size() const { return vp().input.monitor_size; }
std::optional<Rect> Context::inner_rect() const { return vp().input.inner_rect; }
std::optional<Rect> Context::room() const { return vp().input.room; }
std::optional<bool> Context::maximized() const { return vp().input.maximized; }

void Context::set_zoom_factor(float z) {
  // NaN and factors outside the open range 0.1 to 10 are ignored and the old zoom stays. ppp_
  // follows only at the next begin_pass.
  if (std::isfinite(z) && z > 0.1f && z < 10) zoom_ = z;
}

// Only the first pass of a frame takes input, advances the clock and reads events; later passes
// redraw with the state it left, so a click is not handled twice.
void Context::begin_pass(ViewportState& s, bool first_pass) {
  RawInput in;
  if (first_pass) {
    if (s.pending) {
      in = std::move(*s.pending);
      s.pending.reset();
    } else {
      // Without new input the last frame's geometry, time and modifiers carry over, but not its
      // events, so an idle repaint repeats no click or key.
      in.screen_rect = s.input.screen_rect;
      in.time = s.input.time;
      in.pixels_per_point = s.input.pixels_per_point;
      in.modifiers = s.input.modifiers;
      in.monitor_size = s.input.monitor_size;
      in.inner_rect = s.input.inner_rect;
      in.room = s.input.room;
      in.maximized = s.input.maximized;
    }
    {
      std::shared_lock lock(plugins_mutex_);
      for (auto& p : plugins_) p->input_hook(in);
    }
    s.frame_nr++;
    // A clock that went back gives 0 and a five-second pause gives 1, so animations neither run
    // backwards nor leap.
    s.dt = static_cast<float>(std::clamp(in.time - s.prev_time, 0.0, 1.0));
    s.prev_time = in.time;
    PointerState& p = s.pointer;
    std::optional<Vec2> start_pos = p.latest_pos;
    p.any_pressed = p.any_released = false;
    s.pointer_events.clear();
    s.consumed.clear();
    // The modal layer named in the last frame governs this one, so a dialog has to call
    // set_modal_layer in each frame it is open, or its hold on the keys lapses.
    s.modal_prev = std::exchange(s.modal_now, std::nullopt);
    // Events are taken in order: presses and releases within one frame are all seen.
    for (auto& e : in.events) {
      if (e.kind != Event::Kind::Key && e.kind != Event::Kind::Text) {
        // Pointer events scale with the zoom factor.
        e.pos = e.pos / zoom_;
      }
      switch (e.kind) {
        case Event::Kind::PointerMoved:
          p.latest_pos = e.pos;
          p.hover_pos = e.pos;
          // The flag stays set until the next press: moving away and back to the starting point
          // does not turn a drag into a click again.
          if (p.press_origin && (p.down[0] || p.down[1] || p.down[2]) &&
              distance(e.pos, *p.press_origin) > rules::kDragThreshold)
            p.has_moved_too_much_for_click = true;
          break;
        case Event::Kind::PointerButton: {
          int b = static_cast<int>(e.button);
          // The button indexes fixed arrays, so a value outside them is dropped here.
          if (b < 0 || b >= kPointerButtons) break;
          p.latest_pos = e.pos;
          p.hover_pos = e.pos;
          // An event's own time stamp is preferred, so a slow frame does not stretch a short click
          // beyond the limit.
          const double at = e.time.value_or(in.time);
          if (e.pressed) {
            p.down[b] = true;
            p.any_pressed = true;
            p.press_origin = e.pos;
            p.press_start_time = at;
            p.has_moved_too_much_for_click = false;
            s.pointer_events.push_back({true, e.button, e.pos, 0});
          } else {
            // A release can arrive at a new position with no move event before it, so the distance
            // is checked again.
            if (p.press_origin && distance(e.pos, *p.press_origin) > rules::kDragThreshold)
              p.has_moved_too_much_for_click = true;
            int clicks = 0;
            // A click needs a press seen earlier, little movement and a short hold; otherwise the
            // release is still queued, with a click count of 0.
            if (p.down[b] && !p.has_moved_too_much_for_click && at - p.press_start_time <= rules::kMaxClickDuration) {
              clicks = 1;
              // A click stamped before the last one (events from another clock) starts afresh.
              const double since = at - s.last_click.time;
              if (since >= 0 && since < rules::kDoubleClickTime &&
                  distance(e.pos, s.last_click.pos) <= rules::kDragThreshold)
                clicks = std::min(3, s.last_click.count + 1);
              // The count is stored so that the next quick click nearby can build on it: 1, 2, 3,
              // and then 3 again for a fourth.
              s.last_click = {at, e.pos, clicks};
            }
            p.down[b] = false;
            p.any_released = true;
            s.pointer_events.push_back({false, e.button, e.pos, clicks});
          }
          break;
        }
        case Event::Kind::PointerGone: p.hover_pos.reset(); break;
        case Event::Kind::Key:
          if (e.key != Key::None) s.keys_down[e.key] = e.pressed;
          break;
        default: break;
      }
    }
    // Measured from the position before this frame's events to the last one, so several moves add
    // up; without an earlier position the delta is zero.
    p.delta = (p.latest_pos && start_pos) ? *p.latest_pos - *start_pos : Vec2{};
    s.input = std::move(in);
  } else {
    // A later pass of the same frame sees the same state without the events.
    s.input.events.clear();
    s.pointer_events.clear();
    s.pointer.any_pressed = s.pointer.any_released = false;
    s.pointer.delta = {};
  }
  // A scale of zero or less would break the layout and counts as 1. Native scale 1.5 with zoom 2
  // gives ppp_ = 3.
  native_ppp_ = s.input.pixels_per_point > 0 ? s.input.pixels_per_point : 1;
  ppp_ = native_ppp_ * zoom_;
  // The fonts are shared by all viewports, so their frame starts once, with the root's first pass;
  // other passes only switch the scale.
  if (first_pass && viewport_id() == ViewportId::root())
    fonts_->begin_frame(ppp_);
  else
    fonts_->set_pixels_per_point(ppp_);
  // end_pass moved the shapes out but left the lists their memory. Up to kSpareShapeLists of them
  // are kept for add_shape, which saves allocating again in each pass.
  for (auto& [order, areas] : s.layers)
    for (auto& area : areas) {
      area.second.clear();
      if (area.second.capacity() > 0 && s.spare_shape_lists.size() < kSpareShapeLists)
        s.spare_shape_lists.push_back(std::move(area.second));
    }
  s.layers.clear();
  s.hits_now.clear();
  // What the frame asked of its window holds through the passes drawn again.
  if (first_pass) {
    s.commands.clear();
    s.screenshots.clear();
  }
  focus_order_now_.clear();
  // Only the root empties the list, because child viewports shown inside its pass add their nodes
  // to the same one.
  if (viewport_id() == ViewportId::root()) access_now_.clear();
  current_layer_ = LayerId::background();
  {
    std::shared_lock lock(plugins_mutex_);
    for (auto& pl : plugins_) pl->on_begin_pass(*this);
  }
}

// Plugins go first, so shapes they add in on_end_pass still reach the output. Releasing the held
// widget comes last, after the widgets have had their chance to see the button go up.
std::vector<ClippedShape> Context::end_pass(ViewportState& s) {
  {
    std::shared_lock lock(plugins_mutex_);
    for (auto& pl : plugins_) pl->on_end_pass(*this);
  }
  // Tab moves keyboard focus along the order of this frame's focusable widgets.
  if (viewport_id() == ViewportId::root() && !keep_tab_) {
    for (const auto& e : s.input.events)
      if (e.kind == Event::Kind::Key && e.key == Key::Tab && e.pressed && !focus_order_now_.empty()) {
        auto it =
            focus_ ? std::find(focus_order_now_.begin(), focus_order_now_.end(), *focus_) : focus_order_now_.end();
        size_t n = focus_order_now_.size();
        // Focus wraps at both ends: with three widgets and the first focused, Shift+Tab gives (0 +
        // 3 - 1) % 3 = 2, the last. With nothing focused, Tab picks the first and Shift+Tab the
        // last.
        size_t k = it == focus_order_now_.end() ? (e.modifiers.shift ? n - 1 : 0)
                   : e.modifiers.shift          ? (static_cast<size_t>(it - focus_order_now_.begin()) + n - 1) % n
                                                : (static_cast<size_t>(it - focus_order_now_.begin()) + 1) % n;
        // This is only a request; interact grants it when the widget is next drawn. Two Tabs in
        // one frame both start from focus_, so they move one step.
        focus_requested_ = focus_order_now_[k];
      }
  }
  std::vector<ClippedShape> out;
  std::vector<int> orders;
  std::size_t total = 0;
  for (const auto& [order, areas] : s.layers) {
    orders.push_back(order);
    for (const auto& area : areas) total += area.second.size();
  }
  out.reserve(total);
  for (int order : orders) {
    auto& areas = s.layers[order];
    // Areas in their stacking order: the order they first appeared in, the last moved to the top.
    std::stable_sort(areas.begin(), areas.end(), [&](const auto& a, const auto& b) {
      auto pos = [&](Id id) {
        auto it = std::find(s.area_order.begin(), s.area_order.end(), std::pair{static_cast<Order>(order), id});
        return it - s.area_order.begin();
      };
      return pos(a.first) < pos(b.first);
    });
    for (auto& [id, shapes] : areas)
      for (auto& c : shapes) out.push_back(std::move(c));
  }
  // The held widget is let go only here, at the end of the pass, because interact matches a
  // release against s.active to report clicks and ended drags.
  if (!s.pointer.down[0] && !s.pointer.down[1] && !s.pointer.down[2]) {
    s.active = {};
    s.drag_reported = false;
  }
  // Swapped, not moved: both lists keep their room for the next pass.
  std::swap(s.hits_prev, s.hits_now);
  s.hits_now.clear();
  return out;
}

// Gives a layer's place in the stack as one number and registers an unseen area at the top of its
// order. The order fills the high 32 bits, so order 2 at place 5 outranks order 1 at place 900.
uint64_t Context::layer_rank(ViewportState& s, LayerId l) {
  std::pair key{l.order, l.id};
  auto it = std::find(s.area_order.begin(), s.area_order.end(), key);
  if (it == s.area_order.end()) {
    s.area_order.push_back(key);
    it = s.area_order.end() - 1;
  }
  return (static_cast<uint64_t>(l.order) << 32) | static_cast<uint64_t>(it - s.area_order.begin());
}

// The area becomes the last entry of area_order, yet since the order leads in the rank, it rises
// only above areas of its own order.
void Context::move_to_top(LayerId l) {
  auto& s = vp();
  std::pair key{l.order, l.id};
  std::erase(s.area_order, key);
  s.area_order.push_back(key);
}

bool Context::allowed_at(const ViewportState& s, Id id, uint64_t rank, Vec2 pos) const {
  // The topmost widget of the last frame under the point takes it; widgets new in this frame compete by
  // their layer only.
  const HitEntry* top = nullptr;
  // With equal ranks the later entry wins, since widgets of one layer are painted in the order
  // they were added.
  for (const auto& h : s.hits_prev)
    if (h.rect.contains(pos) && (!top || h.rank >= top->rank)) top = &h;
  if (!top || top->id == id) return true;
  // A widget that was there in the last pass and was not on top loses. An unknown one wins if its
  // layer is at least as high as the top widget's, so a freshly opened popup can be clicked at
  // once.
  bool known = std::any_of(s.hits_prev.begin(), s.hits_prev.end(), [&](const HitEntry& h) { return h.id == id; });
  return !known && rank >= top->rank;
}

// Answers what the pointer and keyboard did to one widget and records its rectangle for the next
// pass. The call order matters: the first widget to accept a press becomes s.active, and those
// asked later find it taken.
Response Context::interact(Rect rect, Id id, Sense sense, LayerId layer) {
  auto& s = vp();
  Response r;
  r.id = id;
  r.rect = rect;
  r.sense = sense;
  r.layer = layer;
  uint64_t rank = layer_rank(s, layer);
  Rect hit = rect.intersect(Rect::everything());
  const bool keys_here = takes_keys(s, layer, rank);
  if (sense.focusable && keys_here) focus_order_now_.push_back(id);
  // Only widgets that react are recorded, so a plain label drawn over a button does not block it.
  if (sense.interactive() || sense.focusable) s.hits_now.push_back({id, hit, rank});
  // Focus is granted when the requested widget is drawn; until then the request waits, and
  // gained_focus is reported just this once.
  if (focus_requested_ && *focus_requested_ == id) {
    focus_ = id;
    focus_requested_.reset();
    r.gained_focus = true;
  }
  const PointerState& p = s.pointer;
  if (p.hover_pos && hit.contains(*p.hover_pos)) {
    r.contains_pointer = true;
    // While one widget is held, no other counts as hovered, even with the pointer over it.
    r.hovered = allowed_at(s, id, rank, *p.hover_pos) && (s.active.is_null() || s.active == id);
  }
  if (sense.interactive()) {
    for (const auto& e : s.pointer_events) {
      int b = static_cast<int>(e.button);
      if (e.pressed) {
        // s.active stays set until all buttons are up, so a second button pressed during a drag
        // cannot hand the pointer to another widget.
        if (s.active.is_null() && hit.contains(e.pos) && allowed_at(s, id, rank, e.pos)) {
          s.active = id;
          s.drag_reported = false;
          // A click gives no keyboard focus (a text field takes it itself), and takes it from the
          // widget that had it: Enter and Space stay with the commands and the dialog's default.
          if (focus_ && *focus_ != id) focus_.reset();
          move_to_top(layer);
        }
        if (s.active == id && hit.contains(e.pos)) r.pressed_by[b] = true;
      } else if (s.active == id) {
        // Press and release must both fall on this widget: s.active proves the first, the
        // rectangle test the second. The time and distance limits are already in e.clicks.
        if (sense.click && e.clicks > 0 && hit.contains(e.pos)) {
          r.clicked_by[b] = true;
          r.double_clicked |= e.clicks == 2;
          r.triple_clicked |= e.clicks == 3;
        }
        if (sense.drag && s.drag_reported) r.drag_stopped = true;
      }
    }
    if (s.active == id) {
      r.is_pointer_button_down_on = p.down[0] || p.down[1] || p.down[2];
      r.interact_pointer_pos = p.latest_pos;
      // A drag begins once the pointer moved past the threshold (or at once for widgets without clicks).
      bool dragging = sense.drag && (p.has_moved_too_much_for_click || !sense.click);
      // any_released lets a drag be reported in the frame it ends. Press, long move and release
      // within one frame give drag_started, dragged and drag_stopped together.
      if (dragging && (r.is_pointer_button_down_on || p.any_released)) {
        if (!s.drag_reported) {
          r.drag_started = true;
          s.drag_reported = true;
          // The first delta covers the whole way from the press, so the distance spent on reaching
          // the threshold is not lost: pressed at x = 10 and recognised at x = 18, it is 8. Later
          // frames report only their own movement.
          r.drag_delta_ = p.latest_pos && p.press_origin ? *p.latest_pos - *p.press_origin : Vec2{};
        } else {
          r.drag_delta_ = p.delta;
        }
        r.dragged = true;
        if (!r.is_pointer_button_down_on) r.drag_stopped = true;
      }
      if (!r.is_pointer_button_down_on && r.drag_stopped) r.dragged = r.drag_started || r.dragged;
    }
  }
  r.has_focus = focus_ && *focus_ == id;
  // A focused clickable widget is activated from the keyboard by Enter or Space, unless a command took
  // the key; under a modal dialog Enter is the dialog's, and widgets behind it take no key at all.
  if (r.has_focus && sense.click && keys_here)
    for (const auto& e : s.input.events)
      if (e.kind == Event::Kind::Key && e.pressed && !e.repeat &&
          (e.key == Key::Space || (e.key == Key::Enter && !s.modal_prev)) && !key_taken(s, e))
        r.clicked_by[0] = true;
  return r;
}

// With a modal layer set, only that layer and those ranked above it get keys, so a menu opened
// over a dialog still works.
bool Context::takes_keys(ViewportState& s, LayerId layer, uint64_t rank) {
  if (!s.modal_prev || layer == *s.modal_prev) return true;
  return rank > layer_rank(s, *s.modal_prev);
}

// Only command, shift and alt are compared, the same three that consume_key matches events by.
bool Context::key_taken(const ViewportState& s, const Event& e) {
  return std::ranges::any_of(s.consumed, [&](const auto& c) {
    return c.second == e.key && c.first.command == e.modifiers.command && c.first.shift == e.modifiers.shift &&
           c.first.alt == e.modifiers.alt;
  });
}

void Context::set_modal_layer(LayerId layer) { vp().modal_now = layer; }

// A press alone is not enough; this turns true once interact has reported the drag.
bool Context::is_being_dragged(Id id) const { return vp().active == id && vp().drag_reported; }
bool Context::dragging_something_else(Id id) const { return !vp().active.is_null() && vp().active != id; }
// Since only a press event sets s.active, no widget picks up the drag while the button stays held.
void Context::stop_dragging() {
  vp().active = {};
  vp().drag_reported = false;
}

std::optional<Id> Context::focused() const { return focus_; }
bool Context::has_focus(Id id) const { return focus_ && *focus_ == id; }
// The request waits for the widget to be drawn and then shows up as gained_focus, whereas
// take_focus acts at once and drops a pending request for the same widget.
void Context::request_focus(Id id) { focus_requested_ = id; }
void Context::take_focus(Id id) {
  focus_ = id;
  if (focus_requested_ == id) focus_requested_.reset();
}
void Context::surrender_focus(Id id) {
  if (focus_ && *focus_ == id) focus_.reset();
}
// Ignored unless the widget has focus. run() clears the flag when focus changes, so the next
// widget does not inherit a blocked Tab.
void Context::lock_focus(Id id, bool keep_tab) {
  if (has_focus(id)) keep_tab_ = keep_tab;
}

const Context::PointerState& Context::pointer() const { return vp().pointer; }
const std::vector<Event>& Context::events() const { return vp().input.events; }
Modifiers Context::modifiers() const { return vp().input.modifiers; }
double Context::time() const { return vp().input.time; }
float Context::unstable_dt() const { return vp().dt; }

// Repeats of a held key count as presses here. Later passes of a frame have no events, so they get
// false.
bool Context::key_pressed(Key k) const {
  for (const auto& e : vp().input.events)
    if (e.kind == Event::Kind::Key && e.key == k && e.pressed) return true;
  return false;
}
bool Context::key_released(Key k) const {
  for (const auto& e : vp().input.events)
    if (e.kind == Event::Kind::Key && e.key == k && !e.pressed) return true;
  return false;
}
bool Context::key_down(Key k) const {
  auto it = vp().keys_down.find(k);
  return it != vp().keys_down.end() && it->second;
}
// A shortcut goes to its first caller in a frame; a second call with the same key and modifiers
// gets false. The event itself stays in events(), and the entry in s.consumed stops interact from
// also treating it as activation.
bool Context::consume_key(Modifiers m, Key k) {
  auto& s = vp();
  for (const auto& [cm, ck] : s.consumed)
    if (ck == k && cm == m) return false;
  for (const auto& e : s.input.events)
    if (e.kind == Event::Kind::Key && e.key == k && e.pressed && e.modifiers.command == m.command &&
        e.modifiers.shift == m.shift && e.modifiers.alt == m.alt) {
      s.consumed.emplace_back(m, k);
      return true;
    }
  return false;
}
const std::vector<DroppedFile>& Context::dropped_files() const { return vp().input.dropped_files; }
bool Context::files_hovered() const { return vp().input.files_hovered; }
bool Context::close_requested() const { return vp().input.close_requested; }

// Several zoom events multiply: 1.5 and 2 give 3. A zero, negative or non-finite factor would
// spoil the product and is skipped.
float Context::zoom_delta() const {
  float z = 1;
  for (const auto& e : vp().input.events)
    if (e.kind == Event::Kind::Zoom && std::isfinite(e.factor) && e.factor > 0) z *= e.factor;
  return z;
}
Vec2 Context::scroll_delta() const {
  Vec2 d;
  for (const auto& e : vp().input.events)
    if (e.kind == Event::Kind::MouseWheel) {
      // Wheel steps become lengths: a line counts 20, a page the screen height, so three lines
      // scroll by 60.
      float k = e.unit == MouseWheelUnit::Line ? 20.0f : e.unit == MouseWheelUnit::Page ? screen_rect().height() : 1.0f;
      d += e.delta * k;
    }
  return d;
}

void Context::request_discard(std::string reason) {
  discard_requested_ = true;
  discard_reason_ = std::move(reason);
}

// Calling layer_rank registers the area, so that end_pass finds its place when sorting.
void Context::add_shape(LayerId layer, ClippedShape shape) {
  auto& s = vp();
  layer_rank(s, layer);
  auto& areas = s.layers[static_cast<int>(layer.order)];
  auto it = std::find_if(areas.begin(), areas.end(), [&](const auto& a) { return a.first == layer.id; });
  if (it == areas.end()) {
    std::vector<ClippedShape> list;
    if (!s.spare_shape_lists.empty()) {
      list = std::move(s.spare_shape_lists.back());
      s.spare_shape_lists.pop_back();
    }
    areas.emplace_back(layer.id, std::move(list));
    it = areas.end() - 1;
  }
  it->second.push_back(std::move(shape));
}

Painter Context::layer_painter(LayerId layer) { return Painter(*this, layer, screen_rect()); }
Painter Context::debug_painter() { return layer_painter(LayerId::debug()); }

void Context::set_cursor_icon(CursorIcon c) { platform_.cursor_icon = c; }
void Context::copy_text(std::string text) { platform_.copied_text = std::move(text); }
void Context::open_url(std::string url) { platform_.open_url = std::move(url); }
void Context::request_repaint() { request_repaint_after(0); }
// The earliest request wins: 0.5 followed by 0.2 leaves 0.2. Negative or non-finite delays mean at
// once.
void Context::request_repaint_after(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  auto& s = vp();
  s.repaint_delay = s.repaint_delay ? std::min(*s.repaint_delay, seconds) : seconds;
}
void Context::request_repaint_from_other_thread() {
  std::function<void()> cb;
  {
    std::lock_guard lock(repaint_mutex_);
    // Copied under the lock and called after it is released, so a callback that sets a new
    // callback does not deadlock on the mutex.
    cb = repaint_cb_;
  }
  if (cb) cb();
}
void Context::set_request_repaint_callback(std::function<void()> cb) {
  std::lock_guard lock(repaint_mutex_);
  repaint_cb_ = std::move(cb);
}
void Context::add_widget_info(Id id, Rect rect, WidgetInfo info, Id parent) {
  AccessNode n;
  n.id = id;
  n.parent = parent;
  n.rect = rect;
  n.focused = has_focus(id);
  n.info = std::move(info);
  access_now_.push_back(std::move(n));
}
void Context::output_event(OutputEvent e) { platform_.events.push_back(std::move(e)); }
void Context::set_ime_rect(Rect r) { platform_.ime_rect = r; }
void Context::send_viewport_cmd(ViewportCommand cmd) { vp().commands.push_back(std::move(cmd)); }
void Context::request_screenshot(uint64_t user_id) { vp().screenshots.push_back(user_id); }

TextureHandle Context::load_texture(std::string, std::shared_ptr<const ColorImage> image, bool nearest) {
  // The id is valid at once, but the pixels leave with the textures_delta of the frame. A null
  // image gives a zero size.
  TextureId id{next_texture_++};
  Vec2 size = image ? Vec2{static_cast<float>(image->width), static_cast<float>(image->height)} : Vec2{};
  textures_.set.push_back({id, std::move(image), std::nullopt, nearest});
  return {id, size};
}
void Context::set_texture(TextureId id, std::shared_ptr<const ColorImage> image,
                          std::optional<std::pair<int, int>> pos) {
  textures_.set.push_back({id, std::move(image), pos, false});
}
void Context::free_texture(TextureId id) { textures_.free.push_back(id); }

void Context::run_passes(ViewportState& s, const std::function<void(Context&)>& ui, std::vector<ClippedShape>& shapes) {
  // Each pass replaces the shapes of the one before. The last permitted pass is kept even if it
  // asks to be discarded, so the loop ends.
  for (int pass = 0; pass < rules::kMaxPasses; pass++) {
    pass_ = pass;
    discard_requested_ = false;
    begin_pass(s, pass == 0);
    ui(*this);
    shapes = end_pass(s);
    if (!discard_requested_) break;
  }
  discard_requested_ = false;
}

// Runs a child viewport's passes inside the parent's ui callback. Outside run(), or for the
// viewport already being drawn, the ui is simply called in place.
void Context::show_viewport_immediate(ViewportId id, ViewportBuilder builder, const std::function<void(Context&)>& ui) {
  if (!out_ || id == viewport_id()) {
    ui(*this);
    return;
  }
  ViewportId parent = viewport_id();
  // run_passes overwrites these members, so the parent's values are put aside and restored
  // afterwards; otherwise a discard the parent had asked for would be forgotten, and its Tab order
  // emptied.
  int saved_pass = pass_;
  bool saved_discard = discard_requested_;
  LayerId saved_layer = current_layer_;
  auto saved_order = std::move(focus_order_now_);
  auto& s = viewports_[id];
  s.parent = parent;
  s.builder = builder;
  // A window that has had no input yet is laid out at the size its builder asks for.
  if (!s.pending && s.frame_nr == 0 && builder.inner_size) s.input.screen_rect = {{0, 0}, *builder.inner_size};
  vp_stack_.push_back(id);
  std::vector<ClippedShape> shapes;
  run_passes(s, ui, shapes);
  auto& o = out_->viewport_output[id];
  o.parent = parent;
  o.builder = std::move(builder);
  o.shapes = std::move(shapes);
  o.commands = std::move(s.commands);
  o.screenshot_requests = std::move(s.screenshots);
  o.repaint_delay = s.repaint_delay;
  o.frame_nr = s.frame_nr;
  s.repaint_delay.reset();
  vp_stack_.pop_back();
  pass_ = saved_pass;
  discard_requested_ = saved_discard;
  current_layer_ = saved_layer;
  focus_order_now_ = std::move(saved_order);
  // The child may have another pixel density, so the parent's scale is worked out again before it
  // goes on measuring text.
  ViewportState& ps = vp();
  native_ppp_ = ps.input.pixels_per_point > 0 ? ps.input.pixels_per_point : 1;
  ppp_ = native_ppp_ * zoom_;
  fonts_->set_pixels_per_point(ppp_);
}

// Produces one frame. out_ and the viewport stack are set up before the passes because
// show_viewport_immediate relies on both, and are cleared at the end.
FullOutput Context::run(RawInput input, const std::function<void(Context&)>& ui) {
  FullOutput out;
  out_ = &out;
  total_frames_++;
  platform_ = {};
  set_viewport_input(ViewportId::root(), std::move(input));
  vp_stack_ = {ViewportId::root()};
  // This reference is held while ui may add viewports, so the container must keep its elements in
  // place when it grows.
  auto& s = viewports_[ViewportId::root()];
  run_passes(s, ui, out.shapes);
  // Swapped, not copied: the next frame's first pass empties access_now_.
  last_access_.swap(access_now_);
  if (focus_ != focus_prev_) {
    if (focus_) output_event({OutputEvent::Kind::FocusGained, {}});
    focus_prev_ = focus_;
    keep_tab_ = false;
  }
  auto& root = out.viewport_output[ViewportId::root()];
  root.builder = s.builder;
  root.commands = std::move(s.commands);
  root.screenshot_requests = std::move(s.screenshots);
  root.repaint_delay = s.repaint_delay;
  root.frame_nr = s.frame_nr;
  // A repaint request counts for one frame, so an animation has to ask again each time.
  s.repaint_delay.reset();
  platform_.accessibility = last_access_;
  out.platform_output = std::move(platform_);
  platform_ = {};
  out.textures_delta = std::move(textures_);
  textures_ = {};
  out.textures_delta.atlas_changed = fonts_->take_atlas_changed();
  out.pixels_per_point = ppp_;
  {
    // The hooks come after the output is filled in, so they see the whole frame.
    std::shared_lock lock(plugins_mutex_);
    for (auto& pl : plugins_) pl->output_hook(*this, out);
  }
  out_ = nullptr;
  vp_stack_.clear();
  return out;
}

// A waiting screenshot needs a frame immediately; otherwise the shortest delay of any viewport
// counts. No value means that nothing asked for another frame.
std::optional<double> next_frame_delay(const FullOutput& out) {
  std::optional<double> delay;
  for (const auto& [id, vo] : out.viewport_output) {
    if (!vo.screenshot_requests.empty()) return 0.0;
    if (vo.repaint_delay) delay = delay ? std::min(*delay, *vo.repaint_delay) : *vo.repaint_delay;
  }
  return delay;
}

}  // namespace uitk
