#pragma once
// A tool window's body drawn frame after frame on an App without audio in
// the window-less harness. `calls` holds every command sent through the
// App's user-action path; `reached` every engine command that reached its
// handler, by either road.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/registry.hpp"
#include "recording_app.hpp"
#include "ui/lib/app.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace tool_windows_rig {

namespace dv = dravelin;
using nlohmann::json;
using uitk::Rect;
using uitk::Vec2;

struct Reached {
  std::string id;
  json params;
};

struct ToolRig : recording_app::RecordingApp {
  std::vector<dv::engine::CommandSpec> rows;
  std::vector<Reached> reached;
  std::function<void(dv::ui::App&, uitk::Ui&)> body;
  Rect area{{0, 0}, {600, 650}};
  uitk::FullOutput last;

  explicit ToolRig(dv::model::Session session = {}) : RecordingApp({900, 700}) {
    rows = dv::engine::command_specs();
    for (auto& row : rows) {
      row.run = [this, id = std::string(row.id), inner = row.run](dv::engine::Engine& e,
                                                                  const json& p) -> dv::engine::CommandResult {
        reached.push_back({id, p});
        return inner(e, p);
      };
    }
    app.engine = dv::engine::Engine::with_commands(std::move(session), rows);
  }

  const uitk::FullOutput& frame(std::vector<uitk::Event> events = {}) {
    last = run(std::move(events), [this](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("tool-window-test"), area);
      body(app, ui);
    });
    return last;
  }
  std::optional<Rect> text_rect(std::string_view text) const {
    const auto found = uitk::testing::find_texts(last.shapes, text);
    if (found.empty()) return std::nullopt;
    return Rect::from_min_size(found.front()->pos, found.front()->galley->size());
  }
  bool shows(std::string_view text) const { return text_rect(text).has_value(); }
  Vec2 text_at(std::string_view text) const {
    const auto r = text_rect(text);
    EXPECT_TRUE(r) << "no text " << text;
    return r ? r->center() : Vec2{};
  }
  // The rectangle of the widget of that type and label drawn last frame.
  std::optional<Rect> widget_rect(uitk::WidgetType type, std::string_view label) {
    for (const uitk::AccessNode& n : h.ctx().last_accessibility())
      if (n.info.type == type && n.info.label == label) return n.rect;
    return std::nullopt;
  }
  void click(Vec2 p) {
    h.clock().advance(1.0);
    frame({uitk::Event::pointer_moved(p)});
    frame({uitk::Event::pointer_button(p, uitk::PointerButton::Primary, true, mods)});
    frame({uitk::Event::pointer_button(p, uitk::PointerButton::Primary, false, mods)});
  }
  void click_text(std::string_view text) { click(text_at(text)); }
  // Press at `from`, `steps` moves to `to` with the button held; released
  // only when `release` is set.
  void drag(Vec2 from, Vec2 to, int steps = 4, bool release = true) {
    h.clock().advance(1.0);
    frame({uitk::Event::pointer_moved(from)});
    frame({uitk::Event::pointer_button(from, uitk::PointerButton::Primary, true)});
    for (int i = 1; i <= steps; ++i)
      frame({uitk::Event::pointer_moved(from + (to - from) * (float(i) / float(steps)))});
    if (release) frame({uitk::Event::pointer_button(to, uitk::PointerButton::Primary, false)});
  }
  std::vector<Reached> reached_of(std::string_view id) const {
    std::vector<Reached> out;
    for (const Reached& r : reached)
      if (r.id == id) out.push_back(r);
    return out;
  }
};

}  // namespace tool_windows_rig
