#pragma once
// A window-less driver for the Mix window's widgets: frames with held
// modifiers (the harness itself sends none), pointer gestures, and finders
// for the shapes a frame drew.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window_testing {

class MixDriver {
 public:
  using Body = std::function<void(uitk::Ui&)>;

  explicit MixDriver(uitk::Vec2 screen = {400, 700}) : h_(screen, uitk::testing::fixed_advance_font()) {}

  uitk::testing::Harness& harness() { return h_; }
  uitk::Context& ctx() { return h_.ctx(); }
  uitk::Modifiers modifiers;

  uitk::FullOutput frame(std::vector<uitk::Event> events, const Body& body) {
    uitk::RawInput in;
    in.screen_rect = {{0, 0}, h_.screen};
    in.time = h_.clock().now();
    in.pixels_per_point = h_.pixels_per_point;
    in.modifiers = modifiers;
    in.events = std::move(events);
    uitk::FullOutput out = h_.ctx().run(std::move(in), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("mix-test"), ctx.screen_rect());
      body(ui);
    });
    h_.clock().advance(h_.frame_dt);
    return out;
  }
  uitk::FullOutput frame(const Body& body) { return frame({}, body); }

  static uitk::Event moved(uitk::Vec2 p) { return uitk::Event::pointer_moved(p); }
  static uitk::Event pressed(uitk::Vec2 p, uitk::PointerButton b = uitk::PointerButton::Primary) {
    return uitk::Event::pointer_button(p, b, true);
  }
  static uitk::Event released(uitk::Vec2 p, uitk::PointerButton b = uitk::PointerButton::Primary) {
    return uitk::Event::pointer_button(p, b, false);
  }
  static uitk::Event key(uitk::Key k) { return uitk::Event::key_event(k, true); }
  static uitk::Event text(std::string t) { return uitk::Event::text_event(std::move(t)); }

  // Lets time pass so that the next click does not join the last one.
  void pause() { h_.clock().advance(1.0); }

  // A click at p: hover, press, release, one frame each.
  void click(uitk::Vec2 p, const Body& body) {
    pause();
    frame({moved(p)}, body);
    frame({pressed(p)}, body);
    frame({released(p)}, body);
  }
  // A click whose press and release come in one frame (a touchpad tap).
  void quick_click(uitk::Vec2 p, const Body& body) {
    pause();
    frame({moved(p)}, body);
    frame({pressed(p), released(p)}, body);
  }
  // Two clicks in quick succession; the second release is a double-click.
  void double_click(uitk::Vec2 p, const Body& body) {
    pause();
    frame({moved(p)}, body);
    frame({pressed(p), released(p)}, body);
    frame({pressed(p)}, body);
    frame({released(p)}, body);
  }

 private:
  uitk::testing::Harness h_;
};

template <class T>
std::vector<const T*> shapes_of_kind(const uitk::FullOutput& out) {
  std::vector<const T*> found;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
    if (const auto* s = std::get_if<T>(&shape->v)) found.push_back(s);
  return found;
}

inline std::vector<std::string> texts_of(const uitk::FullOutput& out) {
  std::vector<std::string> texts;
  for (const auto* t : shapes_of_kind<uitk::TextShape>(out)) texts.push_back(t->galley->job.text);
  return texts;
}

}  // namespace dravelin::ui::mix_window_testing
