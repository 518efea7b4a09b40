#pragma once
// The MIDI Keyboard window's body: four octaves of keys (pitches 48 to 95)
// that step-enter notes into the MIDI editor's clip at the insertion point.

#include <cstdint>
#include <optional>
#include <vector>

#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct TempoMap;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

inline constexpr int kKeyboardLowPitch = 48;
inline constexpr int kKeyboardHighPitch = 95;
// Each entered note's length, and how far the insertion point moves on.
inline constexpr std::int64_t kStepTicks = 480;

struct KeyboardKey {
  int pitch = 0;
  bool black = false;
  uitk::Rect rect;
};

// The keys laid over `area`: the 28 white keys left to right, then the 20
// black keys, in painting (and hit-testing) order.
std::vector<KeyboardKey> keyboard_keys(uitk::Rect area);

// The pitch of the key under `at` (edges included, the last key listed
// winning, so a black key over its white neighbours), or none in a gap.
std::optional<int> keyboard_key_at(const std::vector<KeyboardKey>& keys, uitk::Vec2 at);

// The step entered by a click: the note's start relative to the clip (never
// before it) and where the insertion point goes next, in samples.
struct KeyboardStep {
  std::int64_t start_ticks = 0;
  std::int64_t next_position = 0;
};
KeyboardStep keyboard_step(const model::TempoMap& tempo, std::uint32_t sample_rate, std::int64_t insertion_point,
                           std::int64_t clip_start);

// The body, drawn every frame while the window is open.
void midi_keyboard(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
