// Copying, pasting and trimming clips.

#include <algorithm>

#include "cmd/placement.hpp"
#include "placement_internal.hpp"

namespace dravelin::edit {

using detail::first_after;
using detail::first_at_or_after;
using detail::track_index;

// Copies the parts of clips inside [s, e) and places them relative to s, the form paste_clips
// expects. The copies keep their ids, since pasting assigns new ones.
std::vector<model::Clip> copy_range(const model::Session& session, std::uint64_t track, std::int64_t s,
                                    std::int64_t e) {
  std::vector<model::Clip> out;
  const model::Playlist* list = active_playlist(session, track);
  if (list == nullptr || s >= e) return out;
  const detail::OrderedView ordered(list->clips);
  const std::vector<model::Clip>& clips = ordered.clips();
  const std::size_t k = first_at_or_after(clips, e);
  for (std::size_t i = 0; i < k; ++i) {
    const model::Clip& c = clips[i];
    // The strict comparison leaves out clips that only touch an edge and clips without length.
    if (!(std::max(c.start, s) < std::min(clip_end(c), e))) continue;
    model::Clip copy = c;
    if (copy.start < s) detail::start_trim(copy, s, session);
    if (clip_end(copy) > e) copy.trim_end_to(e);
    // This comes last because both trims work with timeline positions. With the range 300..600, a
    // clip 100..400 is first trimmed to 300..400 and then becomes 0..100.
    copy.start = std::max<std::int64_t>(sat_sub(copy.start, s), 0);
    out.push_back(std::move(copy));
  }
  return out;
}

// Pastes clips whose starts are relative to offset and returns their new ids in the same order.
// They are placed one after another, so where two of them overlap, the later one cuts the earlier.
std::expected<std::vector<std::uint64_t>, std::string> paste_clips(model::Session& session, std::uint64_t track,
                                                                   std::int64_t offset,
                                                                   std::span<const model::Clip> clips,
                                                                   std::int64_t min_room, bool shuffle) {
  std::vector<std::uint64_t> ids;
  if (!clips.empty())
    if (auto refusal = placement_refusal(session, track)) return std::unexpected(std::move(*refusal));
  // The extent is the furthest end, not the sum of lengths: clips 0..100 and 400..500 need 500.
  // min_room can ask for more, and with shuffle it opens space even when the clip list is empty.
  std::int64_t extent = 0;
  for (const model::Clip& c : clips) extent = std::max(extent, clip_end(c));
  if (shuffle)
    if (auto room = make_room(session, track, offset, std::max(min_room, extent)); !room)
      return std::unexpected(room.error());
  ids.reserve(clips.size());
  for (const model::Clip& c : clips) {
    auto id = session.take_id();
    if (!id) return std::unexpected(id.error());
    // The input is read-only and may be pasted again, so id and start are changed on a copy.
    model::Clip copy = c;
    copy.id = *id;
    copy.start = sat_add(copy.start, offset);
    if (auto placed = place_clip(session, track, std::move(copy)); !placed) return std::unexpected(placed.error());
    ids.push_back(*id);
  }
  return ids;
}

namespace {

// Indexes of the clips that hold the position strictly inside.
std::vector<std::size_t> holding(const std::vector<model::Clip>& clips, std::int64_t p) {
  std::vector<std::size_t> out;
  // Clips from k on start at p or later and so can't hold it strictly inside.
  const std::size_t k = first_at_or_after(clips, p);
  for (std::size_t i = 0; i < k; ++i)
    if (clip_end(clips[i]) > p) out.push_back(i);
  return out;
}

}  // namespace

// Moves the start of each clip holding p up to p and returns how many were trimmed: 100..500 with
// p = 300 becomes 300..500. The indexes come from the ordered list, so reordering has to wait
// until the loop has used them all.
std::uint64_t trim_starts_at(model::Session& session, std::uint64_t track, std::int64_t p) {
  auto ti = track_index(session, track);
  if (!ti || session.tracks[*ti]->active() == nullptr) return 0;
  const std::vector<std::size_t> hits = holding(detail::ordered_clips(session, *ti), p);
  if (hits.empty()) return 0;
  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  for (std::size_t i : hits) detail::start_trim(clips[i], p, session);
  // The trimmed clips now start at p; clips that started between them and p
  // would otherwise stand after them.
  detail::restore_order(clips);
  return hits.size();
}

// Like trim_starts_at for the other edge. The starts stay where they are, so no reordering
// follows.
std::uint64_t trim_ends_at(model::Session& session, std::uint64_t track, std::int64_t p) {
  auto ti = track_index(session, track);
  if (!ti || session.tracks[*ti]->active() == nullptr) return 0;
  const std::vector<std::size_t> hits = holding(detail::ordered_clips(session, *ti), p);
  if (hits.empty()) return 0;
  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  for (std::size_t i : hits) clips[i].trim_end_to(p);
  return hits.size();
}

// Trims clips that reach over an edge of [s, e) and returns their number. With 300..600, a clip
// 100..700 becomes 300..600; one at 350..500 already fits and is not counted, and clips outside
// the range are left alone.
std::uint64_t trim_to_range(model::Session& session, std::uint64_t track, std::int64_t s, std::int64_t e) {
  auto ti = track_index(session, track);
  if (!ti || session.tracks[*ti]->active() == nullptr) return 0;
  const std::vector<model::Clip>& view = detail::ordered_clips(session, *ti);
  std::vector<std::size_t> hits;
  const std::size_t k = first_at_or_after(view, e);
  for (std::size_t i = 0; i < k; ++i) {
    const model::Clip& c = view[i];
    const std::int64_t end = clip_end(c);
    if (std::max(c.start, s) < std::min(end, e) && (c.start < s || end > e)) hits.push_back(i);
  }
  if (hits.empty()) return 0;
  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  for (std::size_t i : hits) {
    model::Clip& c = clips[i];
    // The old end is read before the start changes. For a clip that starts inside the range, the
    // new start equals the old one.
    const std::int64_t end = clip_end(c);
    detail::start_trim(c, std::max(c.start, s), session);
    c.trim_end_to(std::min(end, e));
  }
  detail::restore_order(clips);
  return hits.size();
}

// Sets a new start, a new end or both, each held within what neighbours, locks and source material
// allow. The result is empty if no active playlist has the clip or it is edit-locked; otherwise it
// is the clip as it now stands, even when nothing changed.
std::optional<model::Clip> trim_clip(model::Session& session, std::uint64_t clip_id, std::optional<std::int64_t> s,
                                     std::optional<std::int64_t> t, bool shuffle) {
  std::optional<std::size_t> ti;
  std::size_t at = 0;
  for (std::size_t i = 0; i < session.tracks.size() && !ti; ++i) {
    const model::Playlist* list = session.tracks[i]->active();
    if (list == nullptr) continue;
    for (std::size_t j = 0; j < list->clips.size(); ++j)
      if (list->clips[j].id == clip_id) {
        ti = i;
        at = j;
        break;
      }
  }
  if (!ti) return std::nullopt;
  const std::uint64_t track = session.tracks[*ti]->id;
  const std::vector<model::Clip>& view = detail::ordered_clips(session, *ti);
  // Looked up again because the ordered list may hold the clip at a different index than the one
  // found above.
  at = std::size_t(std::ranges::find(view, clip_id, &model::Clip::id) - view.begin());
  // A copy, since the old start and end are still needed after the list entry has been
  // overwritten.
  const model::Clip x = view[at];
  if (x.edit_locked) return std::nullopt;
  const std::int64_t x_end = clip_end(x);

  std::int64_t lo = 0;
  std::int64_t hi = kI64Max;
  if (shuffle) {
    // In shuffle mode growth at either edge pushes later clips to the right, so the room before
    // the next lock limits both. A negative room counts as none.
    const std::int64_t room = std::max<std::int64_t>(room_before_lock(session, track, x_end), 0);
    lo = sat_sub(x.start, room);
    hi = sat_add(x_end, room);
  } else {
    bool before = false;
    std::int64_t reach = kI64Min;
    for (std::size_t i = 0, k = first_at_or_after(view, x.start); i < k; ++i)
      if (view[i].id != x.id) {
        before = true;
        reach = std::max(reach, clip_end(view[i]));
      }
    // Without shuffle the clip may grow only up to its neighbours. For 1000..2000 between a clip
    // ending at 400 and one starting at 3000, lo is 400 and hi is 3000. An overlap that already
    // exists is tolerated: the limits never force the clip to shrink.
    lo = before ? std::max<std::int64_t>(std::min(reach, x.start), 0) : 0;
    for (std::size_t i = first_after(view, x.start); i < view.size(); ++i)
      if (view[i].id != x.id) {
        hi = std::max(view[i].start, x_end);
        break;
      }
  }

  model::Clip y = x;
  const std::optional<std::int64_t> source = detail::source_length(session, y);
  if (s) {
    // The start can't go back further than the source has material: with a start of 1000 and a
    // head handle of 300, lo is at least 700.
    if (source) lo = std::max(lo, std::min(y.start, sat_sub(y.start, detail::head_handle(y))));
    detail::start_trim(y, std::max(*s, lo), session);
    // Shuffle keeps the clip's place, so a trimmed start shows up as an earlier end instead. The
    // end position t is applied after this step.
    if (shuffle) y.start = x.start;
  }
  if (t) {
    std::int64_t cap = hi;
    if (source) {
      // The timeline position where the source runs out, worked out from y because the start may
      // just have changed. Start 1000, head handle 300 and 5000 samples of source give 5700.
      const std::int64_t source_end = sat_add(sat_sub(y.start, detail::head_handle(y)), *source);
      cap = std::min(hi, std::max(source_end, clip_end(y)));
    }
    y.trim_end_to(std::min(*t, cap));
  }
  // Nothing changed, so write access is not taken.
  if (y == x) return y;

  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  clips[at] = y;
  detail::restore_order(clips);
  if (shuffle) {
    // Starting one sample after the clip's own start keeps the clip itself out of the move. Later
    // clips follow the change of its end: from 2000 to 1700 moves them by -300. Automation is
    // moved from the old end onward.
    const ShiftResult shift = shift_clips_from(session, track, sat_add(x.start, 1), sat_sub(clip_end(y), x_end));
    shift_automation(session, track, x_end, shift.applied, shift.limit);
  }
  return y;
}

// Finds the nearest start after the clip's own, or bound if none comes sooner. Clips sharing its
// start don't count, and the list need not be sorted. Other starts at 500 and 900 with a bound of
// 700 give 500 for a clip at 100.
std::int64_t next_clip_start_in(std::span<const model::Clip> clips, const model::Clip& clip, std::int64_t bound) {
  std::int64_t best = bound;
  for (const model::Clip& c : clips)
    if (c.id != clip.id && c.start > clip.start) best = std::min(best, c.start);
  return best;
}

}  // namespace dravelin::edit
