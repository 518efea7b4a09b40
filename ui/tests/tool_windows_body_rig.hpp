#pragma once
// A tool window's body drawn alone in a fixed area of the window-less
// harness, over the command-logging App of the Edit window's input rig, and
// a session with one MIDI track holding one MIDI clip.

#include "edit_window_input_rig.hpp"
#include "uitk/testing.hpp"

namespace tool_windows_body_rig {

namespace dv = dravelin;
using edit_window_input_rig::RoadCall;
using nlohmann::json;
using uitk::Event;
using uitk::Vec2;

struct BodyRig : edit_window_input_rig::InputRig {
  std::function<void(dv::ui::App&, uitk::Ui&)> body;
  uitk::Rect area{{0, 0}, {560, 400}};

  explicit BodyRig(std::function<void(dv::ui::App&, uitk::Ui&)> draw) : body(std::move(draw)) {}

  // Track 1 "MIDI 1" (selected) with clip 10 from `clip_start`, one second
  // long at 48 kHz, holding these notes.
  void midi_session(std::vector<dv::model::Note> notes, std::int64_t clip_start = 0) {
    dv::model::Session s;
    dv::model::Track t = dv::model::Track::create(1, "MIDI 1", dv::model::TrackKind::Midi,
                                                  dv::model::ChannelFormat::Mono, {100, 150, 200});
    dv::model::Clip c;
    c.id = 10;
    c.name = "Notes";
    c.start = clip_start;
    c.length = 48000;
    c.content = dv::model::content::Midi{dv::model::Sequence{std::move(notes), {}}};
    t.playlists[0].clips = {c};
    s.tracks.push_back(std::move(t));
    s.edit.selected_tracks = {1};
    s.next_id = 100;
    r.app.engine = dv::engine::Engine::with_commands(std::move(s), rows);
    log.clear();
  }

  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return r.run(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("tool-window-body"), area);
      body(r.app, ui);
    });
  }
  // The centre of the first text shape drawing `text`, if any.
  std::optional<Vec2> text_at(std::string_view text) {
    const auto found = uitk::testing::find_texts(frame().shapes, text);
    if (found.empty()) return std::nullopt;
    return found.front()->pos + found.front()->galley->size() * 0.5f;
  }
  bool shows(std::string_view text) { return !uitk::testing::find_texts(frame().shapes, text).empty(); }
  void click(Vec2 p) {
    r.h.clock().advance(1.0);
    frame({Event::pointer_moved(p)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, true, r.mods)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, false, r.mods)});
  }
  void double_click(Vec2 p) {
    r.h.clock().advance(1.0);
    frame({Event::pointer_moved(p)});
    for (int i = 0; i < 2; ++i) {
      frame({Event::pointer_button(p, uitk::PointerButton::Primary, true, r.mods)});
      frame({Event::pointer_button(p, uitk::PointerButton::Primary, false, r.mods)});
    }
  }
  bool click_text(std::string_view text) {
    const std::optional<Vec2> at = text_at(text);
    if (at) click(*at);
    return at.has_value();
  }
};

}  // namespace tool_windows_body_rig
