#pragma once
// Which MIDI clip the MIDI editor edits: the clip the editor panel, the MIDI
// Event List and the MIDI Keyboard all work on.

#include <cstdint>
#include <optional>

namespace dravelin::model {
struct Session;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::midi_editor {

// The first selected clip (in selection order) that holds MIDI; else, on the
// first selected MIDI or instrument track that has one, the clip of its
// active playlist under the insertion point (or starting inside the edit
// selection); else the first clip of the first selected MIDI or instrument
// track that has clips; else none. Only the first way tests the content.
std::optional<std::uint64_t> target_clip(const model::Session& session);
std::optional<std::uint64_t> target_clip(const App& app);

}  // namespace dravelin::ui::midi_editor
