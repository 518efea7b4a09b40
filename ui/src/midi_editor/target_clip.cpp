// The MIDI editor's clip.

#include "ui/midi_editor/target_clip.hpp"

#include <algorithm>
#include <variant>

#include "common/arith.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/session_lookup.hpp"

namespace dravelin::ui::midi_editor {

namespace {

// Audio and other track kinds are refused before the selection is searched, so a selected track
// counts only if its kind is Midi or Instrument.
bool selected_note_track(const model::Session& s, const model::Track& t) {
  if (t.kind != model::TrackKind::Midi && t.kind != model::TrackKind::Instrument) return false;
  const auto& sel = s.edit.selected_tracks;
  return std::find(sel.begin(), sel.end(), t.id) != sel.end();
}

// Three passes in falling priority: a selected MIDI clip, then a clip touching the edit selection
// on a selected note track, then the first clip of such a track. The lookup is passed in so both
// overloads share this order.
template <typename FindClip>
std::optional<std::uint64_t> target_clip_by(const model::Session& s, const FindClip& find_clip) {
  // An id that no longer resolves, or a clip with other content, is skipped rather than ending the
  // search.
  for (std::uint64_t id : s.edit.selected_clips)
    if (const model::Clip* c = find_clip(id); c && std::holds_alternative<model::content::Midi>(c->content)) return id;

  // The end is exclusive and the start inclusive. With a selection of 100 to 200, a clip at 150
  // matches through its start, while one ending at 100 does not. An empty selection at 100 still
  // matches a clip that begins there.
  const std::int64_t at = s.edit.selection.start;
  const std::int64_t sel_end = s.edit.selection.end;
  for (const auto& cow : s.tracks) {
    const model::Track& t = cow.get();
    if (!selected_note_track(s, t)) continue;
    const model::Playlist* p = t.active();
    if (!p) continue;
    for (const model::Clip& c : p->clips)
      if ((at >= c.start || c.start < sel_end) && at < sat_add(c.start, c.length)) return c.id;
  }
  // Reached when nothing touches the selection, so the clip may lie anywhere on the timeline.
  for (const auto& cow : s.tracks) {
    const model::Track& t = cow.get();
    if (!selected_note_track(s, t)) continue;
    if (const model::Playlist* p = t.active(); p && !p->clips.empty()) return p->clips.front().id;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> target_clip(const model::Session& s) {
  return target_clip_by(s, [&](std::uint64_t id) { return s.find_clip(id); });
}

// Asked every frame by three windows: the selected clips are found through
// the remembered lookup.
std::optional<std::uint64_t> target_clip(const App& app) {
  return target_clip_by(app.engine.session(), [&](std::uint64_t id) { return find_clip(app.engine, id); });
}

}  // namespace dravelin::ui::midi_editor
