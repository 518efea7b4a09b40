#pragma once
// What the MIDI editor keeps between frames: the clip its view was centred
// on, the selected notes, the note drag and the rubber band, the vertical
// scroll. Owned by the App for its lifetime; never saved.

#include <cstdint>
#include <optional>
#include <vector>

#include "uitk/geometry.hpp"

namespace dravelin::ui::midi_editor {

enum class DragMode : std::uint8_t { None, Move, Resize };

struct MidiEditorState {
  // The clip for which the vertical view was last centred.
  std::optional<std::uint64_t> centred_clip;
  // The clip that `selected_notes` index into: the selection belongs to one
  // clip and is emptied when another one is shown.
  std::optional<std::uint64_t> selection_clip;
  // Indices into the shown clip's notes, in the order they were selected.
  std::vector<std::uint64_t> selected_notes;
  std::uint64_t drag_note = 0;
  uitk::Vec2 drag_origin;
  std::int64_t drag_ticks = 0;
  std::int64_t drag_semitones = 0;
  DragMode drag_mode = DragMode::None;
  std::optional<uitk::Vec2> marquee_origin;
  // Pixels; 0 shows pitch 127 at the top of the roll.
  float scroll_offset = 0;
  bool operator==(const MidiEditorState&) const = default;
};

}  // namespace dravelin::ui::midi_editor
