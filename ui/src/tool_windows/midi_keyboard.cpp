// The MIDI Keyboard window's body.

#include "ui/tool_windows/midi_keyboard.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "common/arith.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/midi_editor/target_clip.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

// Draws a row of piano keys and turns a click on one into a note in the target MIDI clip, then
// moves the transport on by one step. Painting and hit testing share the list from
// `keyboard_keys`, built from the same rectangle, so the key clicked is the key seen. White keys
// come before black ones in that list, and both uses rely on it. Without a target clip a click
// changes nothing.
constexpr std::string_view kKeyboardHint =
    "Click keys to step-enter notes into the selected MIDI clip at the insertion point.";
constexpr float kKeyboardMinWidth = 400;
constexpr float kKeyboardHeight = 80;
constexpr int kWhiteKeys = 28;

// Expects a pitch of zero or more, as C++ gives negative remainders for negative numbers. Pitch 61
// leaves 1 and is black.
bool black_pitch(int pitch) {
  switch (pitch % 12) {
    // clang-format off
    case 1: case 3: case 6: case 8: case 10: return true;
    // clang-format on
    default: return false;
  }
}

bool inside_with_edges(const uitk::Rect& r, uitk::Vec2 p) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

// The clip's start on the first active playlist holding it, else 0.
std::int64_t keyboard_clip_start(const model::Session& s, std::uint64_t clip) {
  const model::Clip* c = s.find_clip(clip);
  return c ? c->start : 0;
}

}  // namespace

// `kWhiteKeys` must equal the number of white pitches between the low and high pitch, or the keys
// will not fill the area exactly.
std::vector<KeyboardKey> keyboard_keys(uitk::Rect area) {
  const float w = area.width() / float(kWhiteKeys);
  std::vector<KeyboardKey> white, black;
  int whites_before = 0;
  for (int pitch = kKeyboardLowPitch; pitch <= kKeyboardHighPitch; ++pitch) {
    if (black_pitch(pitch)) {
      // Centres the black key on the border between two white ones. With `w` at 20 and two whites
      // before it, the border is at 40 and the key spans 34 to 46.
      const float x = area.min.x + float(whites_before) * w - 0.3f * w;
      black.push_back({pitch, true, uitk::Rect::from_min_size({x, area.min.y}, {0.6f * w, 0.6f * area.height()})});
    } else {
      const float x = area.min.x + float(whites_before) * w;
      // Ending one unit early leaves a visible gap between white keys. A click inside the gap hits
      // no white key.
      white.push_back({pitch, false, uitk::Rect::from_min_max({x, area.min.y}, {x + w - 1, area.max.y})});
      ++whites_before;
    }
  }
  white.insert(white.end(), black.begin(), black.end());
  return white;
}

// The last match wins, so a black key beats the white key beneath it.
std::optional<int> keyboard_key_at(const std::vector<KeyboardKey>& keys, uitk::Vec2 at) {
  std::optional<int> hit;
  for (const KeyboardKey& k : keys)
    if (inside_with_edges(k.rect, at)) hit = k.pitch;
  return hit;
}

// An insertion point before the clip puts the note at the clip's start, tick 0, while the next
// position still counts from the insertion point. The step is added in ticks, so it keeps its
// musical length at any tempo.
KeyboardStep keyboard_step(const model::TempoMap& tempo, std::uint32_t sample_rate, std::int64_t insertion_point,
                           std::int64_t clip_start) {
  const std::int64_t at_tick = tempo.sample_to_tick(insertion_point, sample_rate);
  const std::int64_t clip_tick = tempo.sample_to_tick(clip_start, sample_rate);
  const std::int64_t relative = sat_sub(at_tick, clip_tick);
  return {relative >= 1 ? relative : 0, tempo.tick_to_sample(sat_add(at_tick, kStepTicks), sample_rate)};
}

void midi_keyboard(App& app, uitk::Ui& ui) {
  const float width = std::max(ui.available_width(), kKeyboardMinWidth);
  const auto [rect, response] = ui.allocate_exact_size({width, kKeyboardHeight}, uitk::Sense::click_only());
  const std::vector<KeyboardKey> keys = keyboard_keys(rect);
  const uitk::Color32 white = uitk::Color32::from_rgb(0xEB, 0xEB, 0xEB);
  const uitk::Color32 black = uitk::Color32::from_rgb(0x14, 0x14, 0x14);
  for (const KeyboardKey& k : keys) ui.painter().rect_filled(k.rect, uitk::CornerRadius(2), k.black ? black : white);

  if (response.clicked() && response.interact_pointer_pos) {
    if (const std::optional<int> pitch = keyboard_key_at(keys, *response.interact_pointer_pos)) {
      if (const std::optional<std::uint64_t> clip = midi_editor::target_clip(app)) {
        const model::Session& s = app.engine.session();
        // Both positions are worked out before the first command changes the session.
        const KeyboardStep step =
            keyboard_step(s.tempo, s.sample_rate, s.edit.selection.start, keyboard_clip_start(s, *clip));
        (void)app.run_command(
            "midi.note_add",
            {{"clip", *clip}, {"pitch", *pitch}, {"start_ticks", step.start_ticks}, {"length_ticks", kStepTicks}});
        (void)app.run_command("transport.locate", {{"at", step.next_position}});
      }
    }
  }
  uitk::small_text(ui, kKeyboardHint);
}

}  // namespace dravelin::ui::windows
