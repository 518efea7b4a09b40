/*
 * Works out track selections and the parameters of selection commands, and lists the rows for
 * memory locations and used sources. The functions only read the session and return values;
 * applying a result is left to the caller. Tracks are handled by id, and the order of an id list
 * matters: it decides ties between anchors and whether two selections count as equal.
 */
#include "ui/edit_window/selection.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/arith.hpp"
#include "ui/edit_window/timeline.hpp"

namespace dravelin::ui::edit_window {

namespace {

using nlohmann::json;

std::optional<std::size_t> index_in(const std::vector<std::uint64_t>& list, std::uint64_t id) {
  const auto at = std::find(list.begin(), list.end(), id);
  if (at == list.end()) return std::nullopt;
  return std::size_t(at - list.begin());
}

bool holds(const std::vector<std::uint64_t>& list, std::uint64_t id) { return index_in(list, id).has_value(); }

}  // namespace

// Ctrl takes precedence over shift and toggles the one track. Shift fills the shown rows between
// the clicked track and the nearest selected one, keeping what was selected already. If the
// clicked track or every selected track is not shown, the click selects just t.
std::vector<std::uint64_t> tracks_after_name_click(const std::vector<std::uint64_t>& selected, std::uint64_t t,
                                                   bool ctrl, bool shift, const std::vector<std::uint64_t>& shown) {
  if (ctrl) {
    std::vector<std::uint64_t> out = selected;
    if (holds(out, t)) {
      std::erase(out, t);
    } else {
      out.push_back(t);
    }
    return out;
  }
  if (shift) {
    if (const auto j = index_in(shown, t)) {
      std::optional<std::size_t> anchor;
      std::size_t best = 0;
      for (std::uint64_t s : selected) {
        const auto o = index_in(shown, s);
        if (!o) continue;
        const std::size_t d = *o > *j ? *o - *j : *j - *o;
        // The strict comparison leaves ties to the track listed first in selected: with rows 1 to
        // 5, selected 5 then 1 and a click on 3, the anchor is 5, and tracks 3 and 4 are added.
        if (!anchor || d < best) {
          anchor = o;
          best = d;
        }
      }
      if (anchor) {
        std::vector<std::uint64_t> out = selected;
        for (std::size_t k = std::min(*anchor, *j); k <= std::max(*anchor, *j); ++k)
          if (!holds(out, shown[k])) out.push_back(shown[k]);
        return out;
      }
    }
  }
  return {t};
}

std::vector<std::uint64_t> edit_shown_tracks(const model::Session& session) {
  std::vector<std::uint64_t> out;
  for (const auto& t : session.tracks)
    if (track_shown(session, *t)) out.push_back(t->id);
  return out;
}

// Expects b already snapped. A plain click sends one track and a start, with no end. When
// extending on a selected track the parameters leave out the tracks, since only the range changes.
json insertion_point_params(const model::Session& session, std::uint64_t track, std::int64_t b, bool extend) {
  const auto& selected = session.edit.selected_tracks;
  if (!extend || selected.empty()) return json{{"tracks", json::array({track})}, {"start", b}};
  const std::int64_t s = session.edit.selection.start;
  const std::int64_t e = session.edit.selection.end;
  if (holds(selected, track)) {
    // At or after the start, b becomes the end, so a click inside shrinks the range: 100 to 200
    // with b at 150 gives 100 to 150. Before it, b becomes the start: 50 gives 50 to 200.
    const std::int64_t start = b >= s ? s : std::min(b, e);
    const std::int64_t end = b >= s ? b : std::max(b, e);
    return json{{"start", start}, {"end", end}};
  }
  json tracks = json::array();
  for (std::uint64_t id : selected) tracks.push_back(id);
  tracks.push_back(track);
  // Reaching a new track only ever widens the range: 150 leaves 100 to 200 as it was, 250 makes it
  // 100 to 250.
  return json{{"tracks", std::move(tracks)}, {"start", std::min(b, s)}, {"end", std::max(b, e)}};
}

// Only the moving end is snapped; the anchor is used as given. Returning nothing when tracks and
// range already match spares a drag from sending the same selection repeatedly.
std::optional<json> range_select_params(const model::Session& session, const std::vector<std::uint64_t>& tracks,
                                        std::int64_t anchor, std::int64_t position) {
  const std::int64_t p = snap_position(session, position);
  const std::int64_t s = std::min(anchor, p);
  const std::int64_t e = std::max(anchor, p);
  if (tracks == session.edit.selected_tracks && s == session.edit.selection.start && e == session.edit.selection.end)
    return std::nullopt;
  return json{{"tracks", tracks}, {"start", s}, {"end", e}};
}

std::vector<MemoryLocationRow> memory_location_rows(const model::Session& session) {
  std::vector<MemoryLocationRow> out;
  const model::TimeFormat format = session.edit.main_counter;
  for (const model::MemoryLocation& m : session.markers) {
    MemoryLocationRow row;
    row.name = m.name;
    row.start = session.format_position(m.start, format);
    // Only a Selection marker has a length to show; the other kinds leave the field as
    // constructed.
    if (m.kind == model::MarkerKind::Selection) row.length = session.format_position(sat_sub(m.end, m.start), format);
    row.number = m.number;
    // The label table is indexed by the enum's value, so the two must stay in the same order.
    row.kind = model::kMarkerKindLabels[static_cast<std::size_t>(m.kind)];
    out.push_back(std::move(row));
  }
  return out;
}

// Counts clips on all playlists, not just the active ones, and leaves out those in removed_clips,
// so the result describes the session as if they were gone. A source with no remaining clip gets
// no entry.
std::vector<std::pair<std::string, std::size_t>> sources_in_use(const model::Session& session,
                                                                const std::vector<model::Source>& sources,
                                                                const std::set<std::uint64_t>& removed_clips) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const model::Source& src : sources) {
    std::size_t count = 0;
    for (const auto& t : session.tracks)
      for (const model::Playlist& pl : t->playlists)
        for (const model::Clip& c : pl.clips) {
          const auto* audio = std::get_if<model::content::Audio>(&c.content);
          if (audio != nullptr && audio->source == src.id && !removed_clips.contains(c.id)) ++count;
        }
    if (count > 0) out.emplace_back(src.name, count);
  }
  return out;
}

}  // namespace dravelin::ui::edit_window
