/*
 * Works out what an edit applies to: tracks, clips, automation points and markers picked from a
 * session or a list by id, group or time range. The functions leave their input unchanged and
 * return new lists, so the caller applies the result itself. Time ranges are half-open, with the
 * start included and the end not, and positions are moved with saturating arithmetic so that
 * extreme values do not wrap. Ids that match nothing are mostly dropped without an error.
 */
#include "engine/targets.hpp"

#include <algorithm>

#include "common/arith.hpp"

namespace dravelin::engine {

namespace {
bool listed(std::span<const std::uint64_t> ids, std::uint64_t id) { return std::ranges::find(ids, id) != ids.end(); }
}  // namespace

std::vector<std::uint64_t> track::visible_track_ids(const model::Session& session) {
  std::vector<std::uint64_t> out;
  for (const auto& t : session.tracks)
    if (!t->hidden) out.push_back(t->id);
  return out;
}

// The result follows the order of the session's tracks, not of ids, and an id listed twice still
// gives one entry.
std::vector<std::pair<std::uint64_t, model::TrackHeight>> view::zoom_toggle_tracks(const model::Session& session,
                                                                                   std::span<const std::uint64_t> ids) {
  std::vector<std::pair<std::uint64_t, model::TrackHeight>> out;
  for (const auto& t : session.tracks)
    if (!t->hidden && listed(ids, t->id)) out.emplace_back(t->id, t->height);
  return out;
}

// One listed member brings in its whole group, provided the group is active and linked for
// editing. Groups that overlap put a shared member in the result more than once, and a listed
// track in no such group does not appear.
std::vector<std::uint64_t> edit::select_targets(std::span<const model::Group> groups,
                                                std::span<const std::uint64_t> tracks) {
  std::vector<std::uint64_t> out;
  for (const model::Group& g : groups) {
    if (!g.active || !g.edit) continue;
    const bool hit = std::ranges::any_of(g.members, [&](std::uint64_t m) { return listed(tracks, m); });
    if (hit) out.insert(out.end(), g.members.begin(), g.members.end());
  }
  return out;
}

// Returns positions in session.tracks, not ids, in the order of ids. They hold only until tracks
// are added, removed or reordered.
std::vector<std::size_t> edit::extend_selection_tracks(const model::Session& session,
                                                       std::span<const std::uint64_t> ids) {
  std::vector<std::size_t> out;
  for (std::uint64_t id : ids) {
    auto it = std::ranges::find_if(session.tracks, [&](const auto& t) { return t->id == id; });
    if (it != session.tracks.end()) out.push_back(std::size_t(it - session.tracks.begin()));
  }
  return out;
}

std::vector<model::AutomationPoint> edit::points_in_range(std::span<const model::AutomationPoint> points,
                                                          std::int64_t start, std::int64_t end) {
  std::vector<model::AutomationPoint> out;
  for (const auto& p : points)
    if (start <= p.at && p.at < end) out.push_back(p);
  return out;
}

// Selects by the original position, then measures from origin: a point at 150 with origin 100
// comes out at 50.
std::vector<model::AutomationPoint> edit::points_relative(std::span<const model::AutomationPoint> points,
                                                          std::int64_t start, std::int64_t end, std::int64_t origin) {
  std::vector<model::AutomationPoint> out;
  for (const auto& p : points)
    if (start <= p.at && p.at < end) out.push_back({sat_sub(p.at, origin), p.value});
  return out;
}

// The start alone decides whether a marker is taken, so its end may lie beyond the range. Both are
// then shifted by the same origin; locations of other kinds are skipped.
std::vector<model::MemoryLocation> edit::copy_markers_in_range(std::span<const model::MemoryLocation> markers,
                                                               std::int64_t start, std::int64_t end,
                                                               std::int64_t origin) {
  std::vector<model::MemoryLocation> out;
  for (const auto& m : markers) {
    if (m.kind != model::MarkerKind::Marker || m.start < start || m.start >= end) continue;
    model::MemoryLocation copy = m;
    copy.start = sat_sub(m.start, origin);
    copy.end = sat_sub(m.end, origin);
    out.push_back(std::move(copy));
  }
  return out;
}

// The copies keep their original start: offset serves only to compare with fill_end, and the
// caller still has to move them. For start 100, length 50, offset 1000 and fill_end 1120, the copy
// would span 1100 to 1150, so its length becomes 1120 - 1000 - 100 = 20.
std::vector<model::Clip> edit::fill_copies(std::span<const model::Clip> clips, std::int64_t offset,
                                           std::int64_t fill_end) {
  std::vector<model::Clip> out;
  for (const model::Clip& c : clips) {
    if (sat_add(c.start, offset) >= fill_end) continue;
    model::Clip copy = c;
    if (sat_add(sat_add(c.start, c.length), offset) > fill_end) {
      copy.length = std::max<std::int64_t>(1, sat_sub(sat_sub(fill_end, offset), c.start));
      // A shortened copy may have lost its sync point, which must lie inside the clip, and its
      // fades may not outlast it.
      if (copy.sync_point < 0 || copy.sync_point >= copy.length) copy.sync_point = 0;
      copy.fade_in.len = std::min(copy.fade_in.len, copy.length);
      copy.fade_out.len = std::min(copy.fade_out.len, copy.length);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

std::set<std::uint64_t> edit::source_id_set(const model::Session& session) {
  std::set<std::uint64_t> out;
  for (const auto& s : session.sources) out.insert(s.id);
  return out;
}

// Clips for which delta returns nothing are left out; a delta of zero still gives an entry.
std::vector<std::pair<std::uint64_t, std::int64_t>> clip::quantize_targets(std::span<const std::uint64_t> ids,
                                                                           const QuantizeDelta& delta) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> out;
  for (std::uint64_t id : ids)
    if (auto d = delta(id)) out.emplace_back(id, *d);
  return out;
}

std::set<std::uint64_t> clip::collect_clip_id_set(const model::Session& session) { return session.clip_id_set(); }

std::set<std::uint64_t> clip::collect_ids(std::span<const std::uint64_t> ids) { return {ids.begin(), ids.end()}; }

}  // namespace dravelin::engine
