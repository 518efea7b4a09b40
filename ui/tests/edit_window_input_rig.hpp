#pragma once
// The Edit window's frame with its input pass in front, as the drawing pass
// runs them, over an App whose engine writes down every command it is asked
// to run and by which road: through the App's user-action path, or straight
// to the engine. Two audio tracks with one clip each; 100 samples a point.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/registry.hpp"
#include "recording_app.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/edit_window/input_pass.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace edit_window_input_rig {

namespace dv = dravelin;
namespace ew = dravelin::ui::edit_window;
using nlohmann::json;
using uitk::Event;
using uitk::Vec2;

// A command as it reached a handler (`r.calls` also holds those the App's
// path ran that the engine refused before their handler): "run_command" (the App's user-action
// path) or "engine" (`Engine::execute` or `execute_coalesced`).
struct RoadCall {
  std::string id;
  std::string road;
  json params;
  bool operator==(const RoadCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const RoadCall& c) {
  return os << c.id << " via " << c.road << " " << c.params.dump();
}

struct InputRig {
  // Replaces the handler of a command (to make it fail, for instance).
  std::map<std::string, dv::engine::CommandSpec::Run> stubs;
  std::vector<RoadCall> log;
  bool via_app = false;
  std::vector<dv::engine::CommandSpec> rows;
  recording_app::RecordingApp r{{1400, 600}};
  // The canvas is 1000 points wide.
  ew::Box panel{0, 0, 1148, 600};

  InputRig() {
    rows = dv::engine::command_specs();
    for (auto& row : rows) {
      const std::string id(row.id);
      row.run = [this, id, inner = row.run](dv::engine::Engine& e, const json& p) -> dv::engine::CommandResult {
        log.push_back({id, via_app ? "run_command" : "engine", p});
        via_app = false;
        if (auto stub = stubs.find(id); stub != stubs.end()) return stub->second(e, p);
        return inner(e, p);
      };
    }
    dv::model::Session s;
    for (std::uint64_t id : {1, 2}) {
      dv::model::Track t = dv::model::Track::create(id, "Audio " + std::to_string(id), dv::model::TrackKind::Audio,
                                                    dv::model::ChannelFormat::Mono, {100, 150, 200});
      dv::model::Clip c;
      c.id = 10 + id;
      c.name = "Clip " + std::to_string(id);
      c.start = 48000;
      c.length = 48000;
      c.content = dv::model::content::Audio{1, 0};
      t.playlists[0].clips = {c};
      s.tracks.push_back(std::move(t));
    }
    s.next_id = 100;
    s.edit.zoom.samples_per_px = 100;
    s.edit.edit_mode = dv::model::EditMode::Slip;
    r.app.engine = dv::engine::Engine::with_commands(std::move(s), rows);
    r.app.ui_commands = [this](dv::ui::App&, std::string_view id, const json& params) -> dv::ui::UiCommandOutcome {
      r.calls.push_back({std::string(id), params});
      via_app = true;
      return std::nullopt;
    };
    frame();
  }

  dv::model::Session& session() { return r.app.engine.session_mut(); }
  const dv::model::Session& view() const { return r.app.engine.session(); }
  ew::Box canvas() const { return r.app.edit_layout.timeline; }
  const ew::TrackRow& row(std::size_t i) const { return r.app.edit_layout.rows.at(i); }
  // The x of a sample position and the y a fraction down row i's lane.
  float x(std::int64_t p) const {
    return ew::x_of(p, canvas().left, view().edit.zoom.scroll, view().edit.zoom.samples_per_px);
  }
  float y(std::size_t i, float f = 0.5f) const {
    const float h = view().track_by_id(row(i).track)->height.pixels();
    return row(i).top + h * f;
  }
  void tool(dv::model::Tool t) { session().edit.tool = t; }

  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return r.run(std::move(events), [&](uitk::Context& ctx) {
      ew::continue_gesture(r.app, ctx);
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("edit-frame"), ew::box_rect(panel));
      ew::show(r.app, ui);
    });
  }
  void move(Vec2 p) { frame({Event::pointer_moved(p)}); }
  void press(Vec2 p, uitk::PointerButton b = uitk::PointerButton::Primary) {
    frame({Event::pointer_button(p, b, true, r.mods)});
  }
  void release(Vec2 p, uitk::PointerButton b = uitk::PointerButton::Primary) {
    frame({Event::pointer_button(p, b, false, r.mods)});
  }
  // Press at `from`, move to `to` in `steps` frames, still held.
  void drag_to(Vec2 from, Vec2 to, int steps = 4) {
    r.h.clock().advance(1.0);
    move(from);
    press(from);
    for (int i = 1; i <= steps; ++i) move(from + (to - from) * (float(i) / float(steps)));
  }
  void drag(Vec2 from, Vec2 to, int steps = 4) {
    drag_to(from, to, steps);
    release(to);
  }
  void click(Vec2 p) {
    r.h.clock().advance(1.0);
    move(p);
    press(p);
    release(p);
  }
  // A click whose press and release come in one frame (a touchpad tap).
  void quick_click(Vec2 p) {
    r.h.clock().advance(1.0);
    move(p);
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, true, r.mods),
           Event::pointer_button(p, uitk::PointerButton::Primary, false, r.mods)});
  }

  std::vector<RoadCall> calls_of(std::string_view id) const {
    std::vector<RoadCall> out;
    for (const RoadCall& c : log)
      if (c.id == id) out.push_back(c);
    return out;
  }
  // The calls that change something: the log without the selection and
  // scrolling a press or a drag sends on the way.
  std::vector<RoadCall> edits() const {
    std::vector<RoadCall> out;
    for (const RoadCall& c : log)
      if (c.id != "edit.select" && c.id != "view.scroll") out.push_back(c);
    return out;
  }
};

}  // namespace edit_window_input_rig
