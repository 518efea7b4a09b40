// Shuffle gap closing, clip boundaries and moving clips.

#include "cmd/edit_moves.hpp"

#include <algorithm>
#include <numeric>

#include "cmd/edit_iter.hpp"
#include "cmd/placement.hpp"
#include "placement_internal.hpp"

namespace dravelin::edit {

using detail::track_index;

namespace {

// The listed ids, for quick membership tests while walking long playlists.
class IdLookup {
 public:
  // Copies the ids, so the caller's span need not outlive the lookup. Sorting is what makes the
  // binary search in `contains` valid, and the caller may pass ids in any order or twice.
  explicit IdLookup(std::span<const std::uint64_t> ids) : ids_(ids.begin(), ids.end()) {
    std::ranges::sort(ids_);
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  }
  bool contains(std::uint64_t id) const { return std::ranges::binary_search(ids_, id); }
  // Locked clips never count as moving, even when listed. `contains` ignores the lock, for callers
  // that ask where the listed clips are.
  bool moves(const model::Clip& c) const { return !is_locked(c) && contains(c.id); }

 private:
  std::vector<std::uint64_t> ids_;
};

// The id breaks ties between equal starts, so the order doesn't depend on how the playlist happens
// to be stored.
bool span_less(const ClipSpan& a, const ClipSpan& b) noexcept {
  return a.start != b.start ? a.start < b.start : a.id < b.id;
}

// The gap closing of a playlist with, for every input span, how far it moves
// (staying spans) or that it leaves (lifted unlocked spans).
struct Closing {
  // One entry per leaving span, the rightmost first, because `close` walks backwards. lift_out
  // relies on that order when it shifts automation.
  std::vector<GapEntry> gaps;
  std::vector<std::size_t> order;   // input indexes in (start, id) order
  std::vector<std::int64_t> delta;  // per input index
  std::vector<bool> leaves;         // per input index
};

// `lifted[i]`: the i-th span is in the lifted set.
Closing close(const std::vector<ClipSpan>& spans, const std::vector<bool>& lifted) {
  const std::size_t n = spans.size();
  Closing out;
  out.order.resize(n);
  std::iota(out.order.begin(), out.order.end(), std::size_t{0});
  if (!std::is_sorted(spans.begin(), spans.end(), span_less))
    std::ranges::stable_sort(out.order, [&](std::size_t a, std::size_t b) { return span_less(spans[a], spans[b]); });
  out.delta.assign(n, 0);
  out.leaves.assign(n, false);

  // before[k]: the largest end among the spans before the k-th.
  std::vector<std::int64_t> before(n, kI64Min);
  // The running maximum is needed because a long early span may reach past the end of later ones;
  // the end of the direct neighbour would not be enough.
  for (std::size_t k = 1; k < n; ++k) before[k] = std::max(before[k - 1], spans[out.order[k - 1]].end);

  std::vector<std::int64_t> shift_of(n, 0);  // by sorted position
  std::int64_t c = 0;
  bool seen = false;
  bool pulls = false;
  std::int64_t next_lock = kI64Max;
  // Walks from right to left. `c` is where the material to the right begins once the gaps handled
  // so far are closed, `seen` says that there is any, and `pulls` says that an unlocked staying
  // span lies before the next lock.
  for (std::size_t k = n; k-- > 0;) {
    const ClipSpan& sp = spans[out.order[k]];
    // A locked span can't be pulled, so a lifted span directly before it leaves its gap open, and
    // nothing beyond the lock affects what lies to the left.
    if (sp.locked) {
      c = sp.start;
      next_lock = sp.start;
      seen = true;
      pulls = false;
    } else if (!lifted[out.order[k]]) {
      c = sp.start;
      seen = true;
      pulls = true;
    } else {
      // The gap is the part of the lifted span that its neighbours don't overlap, from the largest
      // earlier end to the start of what follows. With A 0 to 100, B 100 to 250 lifted and C at
      // 250, it is 100 to 250 and C is pulled by -150. If C started at 230, the width would be 130
      // and C would still arrive at 100.
      const std::int64_t o = std::max(sp.start, before[k]);
      const std::int64_t u = seen && sp.end >= c ? c : sp.end;
      const std::int64_t w = std::max<std::int64_t>(sat_sub(u, o), 0);
      // The pull is never larger than `c`, so the material to the right isn't pulled below zero.
      const std::int64_t shift = pulls ? sat_neg(std::min(std::max<std::int64_t>(c, 0), w)) : 0;
      out.gaps.push_back(GapEntry{sp.id, sp.start, o, w, shift, next_lock});
      shift_of[k] = shift;
      out.leaves[out.order[k]] = true;
      // Moves the reference along for the next lifted span. With 0 to 100 and 100 to 250 both
      // lifted before a clip at 250, the second gives -150 and leaves `c` at 100, the first then
      // gives -100, and the clip ends at 0.
      c = sat_add(c, shift);
    }
  }

  // The shifts add up from left to right: each staying span moves by the sum of the shifts before
  // it, back to the nearest lock. A lock resets the sum, so it and the spans after it don't
  // inherit pulls from its left.
  std::int64_t s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = out.order[k];
    if (spans[i].locked) {
      s = 0;
    } else if (out.leaves[i]) {
      s = sat_add(s, shift_of[k]);
    } else {
      out.delta[i] = s;
    }
  }
  return out;
}

// Gives the playlist as it will be after the lift, without touching the session. Spans may be
// pulled by different amounts, so the order is checked again at the end.
std::vector<ClipSpan> staying_spans(const std::vector<ClipSpan>& spans, const Closing& closing) {
  std::vector<ClipSpan> out;
  out.reserve(spans.size());
  for (std::size_t i : closing.order) {
    if (closing.leaves[i]) continue;
    ClipSpan sp = spans[i];
    sp.start = sat_add(sp.start, closing.delta[i]);
    sp.end = sat_add(sp.end, closing.delta[i]);
    out.push_back(sp);
  }
  if (!std::is_sorted(out.begin(), out.end(), span_less)) std::stable_sort(out.begin(), out.end(), span_less);
  return out;
}

std::vector<ClipSpan> staying_of(const model::Session& session, std::uint64_t track,
                                 std::span<const std::uint64_t> lifted) {
  const model::Playlist* list = active_playlist(session, track);
  // A track without an active playlist counts as empty, which makes nearest_boundary answer 0.
  if (list == nullptr) return {};
  std::vector<ClipSpan> spans = clip_spans(list->clips);
  const IdLookup ids(lifted);
  std::vector<bool> flags(spans.size());
  // A listed but locked clip is flagged too; `close` tests the lock first, so it stays where it
  // is.
  for (std::size_t i = 0; i < spans.size(); ++i) flags[i] = ids.contains(spans[i].id);
  return staying_spans(spans, close(spans, flags));
}

// The boundaries a dropped clip may land on: the starts and ends of the
// staying spans (sorted by start) that no span starting before them covers.
// Those are exactly the edges of the runs of spans that overlap one another
// (spans that only touch form separate runs), so one sweep finds them, in
// ascending order.
std::vector<std::int64_t> boundaries_of(const std::vector<ClipSpan>& given) {
  auto by_start = [](const ClipSpan& a, const ClipSpan& b) { return a.start < b.start; };
  std::vector<ClipSpan> sorted;
  if (!std::is_sorted(given.begin(), given.end(), by_start)) {
    sorted = given;
    std::ranges::stable_sort(sorted, by_start);
  }
  // `sorted` is filled only when the input was out of order, and such an input can't be empty, so
  // emptiness safely means that `given` is used as it stands.
  const std::vector<ClipSpan>& spans = sorted.empty() ? given : sorted;
  std::vector<std::int64_t> out;
  std::int64_t reach = kI64Min;  // largest end among the spans before the current group
  for (std::size_t k = 0; k < spans.size();) {
    const std::int64_t start = spans[k].start;
    std::int64_t group_reach = reach;
    std::size_t next = k;
    // Spans with the same start are taken as one group, since none of them starts before the
    // others and so none may hide their common start.
    for (; next < spans.size() && spans[next].start == start; ++next)
      group_reach = std::max(group_reach, spans[next].end);
    // Spans 0 to 100, 80 to 200, 200 to 300 and 350 to 400 give 0, 200, 300, 350 and 400. The
    // start at 80 and the end at 100 lie inside an overlap and are not offered.
    if (start >= reach) {
      // A new run begins: the previous run's end and this start are offered.
      if (!out.empty() || reach != kI64Min) out.push_back(reach);
      out.push_back(start);
    }
    reach = group_reach;
    k = next;
  }
  if (!spans.empty()) out.push_back(reach);
  // Touching runs push the same position twice, as the end of one and the start of the next. The
  // list is ascending, so removing neighbours is enough.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// `bounds` must be ascending for the binary search. No boundaries gives 0, so clips dropped on an
// empty track land at its start. A tie goes to the earlier boundary: 200 between 100 and 300 gives
// 100.
std::int64_t nearest_in(const std::vector<std::int64_t>& bounds, std::int64_t p) {
  if (bounds.empty()) return 0;
  const auto above = std::lower_bound(bounds.begin(), bounds.end(), p);
  if (above == bounds.end()) return bounds.back();
  if (above == bounds.begin()) return *above;
  const std::int64_t below = *(above - 1);
  // Distances as wide integers: positions may lie far apart.
  return i128(*above) - i128(p) < i128(p) - i128(below) ? *above : below;
}

// The room checks of `make_room` on a list of spans.
std::optional<std::string> room_refusal(const std::vector<ClipSpan>& spans, std::int64_t p, std::int64_t amount) {
  if (amount <= 0) return std::nullopt;
  // Spans are half open, so a point where two spans merely touch is held by the second alone. Two
  // or more holders mean the point lies in an overlap, where no room can be opened.
  std::size_t holding = 0;
  for (const ClipSpan& s : spans)
    if (s.start <= p && p < s.end) ++holding;
  if (holding > 1) return std::string(kInsideCrossfade);
  // The nearest locked span that ends after `p`. One that covers `p` counts as well: its start is
  // not after `p`, so the distance below can't reach a positive amount and the request is refused.
  std::int64_t lock = kI64Max;
  for (const ClipSpan& s : spans)
    if (s.locked && s.end > p) lock = std::min(lock, s.start);
  if (lock == kI64Max) return std::nullopt;
  // What lies between `p` and the lock has to fit in front of it after the push. With `p` 100, a
  // span from 100 to 250 and a lock at 400, there are 150 free: an amount of 150 passes, 200 is
  // refused.
  std::int64_t reach = p;
  for (const ClipSpan& s : spans)
    if (s.start < lock && s.end > p) reach = std::max(reach, s.end);
  if (sat_sub(lock, reach) < amount) return std::string(kNoRoomBeforeLock);
  return std::nullopt;
}

bool points_less(const model::AutomationPoint& a, const model::AutomationPoint& b) noexcept { return a.at < b.at; }

// Of several points at the same time the one that came first in the list survives, because the
// sort is stable and `unique` keeps the first of each run.
void sort_dedupe(std::vector<model::AutomationPoint>& points) {
  std::stable_sort(points.begin(), points.end(), points_less);
  points.erase(
      std::unique(points.begin(), points.end(),
                  [](const model::AutomationPoint& a, const model::AutomationPoint& b) { return a.at == b.at; }),
      points.end());
}

}  // namespace

// ---------------------------------------------------------------------------
// Gap closing and boundaries

std::vector<ClipSpan> clip_spans(std::span<const model::Clip> clips) {
  // Span i describes clip i. Callers that use span indexes on the playlist depend on this order
  // being kept.
  std::vector<ClipSpan> out;
  out.reserve(clips.size());
  for (const model::Clip& c : clips) out.push_back(ClipSpan{c.id, c.start, clip_end(c), is_locked(c)});
  return out;
}

ClosedGaps close_gaps(std::vector<ClipSpan> spans, const LiftedSet& lifted) {
  std::vector<bool> flags(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) flags[i] = lifted.contains(spans[i].id);
  Closing closing = close(spans, flags);
  ClosedGaps out;
  out.staying = staying_spans(spans, closing);
  out.gaps = std::move(closing.gaps);
  return out;
}

std::vector<std::int64_t> clip_boundaries(const model::Session& session, std::uint64_t track,
                                          std::span<const std::uint64_t> lifted) {
  return boundaries_of(staying_of(session, track, lifted));
}

// `p` is compared with boundaries as they will be after the lifted clips are gone and their gaps
// closed, not with the positions now in the playlist.
std::int64_t nearest_boundary(const model::Session& session, std::uint64_t track, std::int64_t p,
                              std::span<const std::uint64_t> lifted) {
  return nearest_in(boundaries_of(staying_of(session, track, lifted)), p);
}

// ---------------------------------------------------------------------------
// Grid correction and track maps

std::int64_t snap_move_delta(const model::Session& session, const model::Clip& clip, std::int64_t offset,
                             bool relative) {
  const model::GridValue& grid = session.edit.grid;
  const std::uint32_t rate = session.sample_rate;
  auto floor = [&](std::int64_t pos) { return grid.floor(pos, rate, session.tempo, session.frame_rate); };
  // The sync point is what lands on the grid, if it lies inside the clip; otherwise the clip's
  // start takes its place.
  const std::int64_t anchor =
      clip.sync_point >= 0 && clip.sync_point < clip.length ? sat_add(clip.start, clip.sync_point) : clip.start;
  // Relative mode measures from the grid line at or before the anchor, so the clip keeps its
  // distance from the grid. With lines every 1000, a clip at 1300 and an offset of 900, absolute
  // mode returns 700 and lands on 2000; relative mode returns 1000 and lands on 2300.
  const std::int64_t base = relative ? floor(anchor) : anchor;
  const std::int64_t target = sat_add(base, offset);
  const std::int64_t lower = floor(target);
  const std::int64_t step = std::max<std::int64_t>(grid.step_at(lower, rate, session.tempo, session.frame_rate), 1);
  const std::int64_t next = sat_add(lower, step);
  // Where grid lines are unevenly spaced, `next` may lie past a line, so it is floored to a real
  // one. If flooring falls back to `lower`, `next` itself is used, which keeps the two candidates
  // apart.
  const std::int64_t upper = floor(next) > lower ? floor(next) : next;
  // A tie goes to the earlier line. The differences are taken as wide integers so that distant
  // positions can't overflow.
  const std::int64_t snapped = i128(target) - i128(lower) <= i128(upper) - i128(target) ? lower : upper;
  return sat_sub(snapped, base);
}

// A track without a pair maps to itself, so an empty map keeps clips on their tracks. The first
// matching pair decides.
std::uint64_t map_track(const TrackMap& map, std::uint64_t track) noexcept {
  for (const auto& [from, to] : map)
    if (from == track) return to;
  return track;
}

bool is_visible_track(const model::Session& session, const model::Track& track) {
  if (track.hidden) return false;
  std::optional<std::uint64_t> parent = track.folder;
  // The level limit ends the walk even if folder references form a loop. An unknown parent ends it
  // too, and the track then counts as visible.
  for (int level = 0; parent && level < 64; ++level) {
    const model::Track* p = session.track_by_id(*parent);
    if (p == nullptr) break;
    if (!p->folder_open) return false;
    parent = p->folder;
  }
  return true;
}

namespace {

// Indexes of the tracks whose active playlist holds one of the ids, locked or not.
std::vector<std::size_t> holders(const model::Session& session, const IdLookup& ids) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < session.tracks.size(); ++i) {
    const model::Playlist* list = session.tracks[i]->active();
    if (list == nullptr) continue;
    if (std::ranges::any_of(list->clips, [&](const model::Clip& c) { return ids.contains(c.id); })) out.push_back(i);
  }
  return out;
}

}  // namespace

std::optional<TrackMap> move_allowed(const model::Session& session, std::span<const std::uint64_t> clips,
                                     std::uint64_t source, std::uint64_t target) {
  const IdLookup ids(clips);
  const std::vector<std::size_t> holding = holders(session, ids);
  auto visible = [&](std::uint64_t id) {
    const model::Track* t = session.track_by_id(id);
    return t != nullptr && is_visible_track(session, *t);
  };
  // If every track involved is visible, hidden ones are left out of the count; one hidden track
  // among them makes all tracks count. With A, hidden H and B, moving from A to B is one step, but
  // two steps if a listed clip sits on H.
  bool all_visible = visible(source) && visible(target);
  for (std::size_t i : holding) all_visible = all_visible && is_visible_track(session, *session.tracks[i]);

  std::vector<std::uint64_t> list;  // the candidate tracks
  for (const auto& t : session.tracks)
    if (!all_visible || is_visible_track(session, *t)) list.push_back(t->id);
  const auto from = std::ranges::find(list, source);
  const auto to = std::ranges::find(list, target);
  // Either track may be missing from the session, and then there is no step to work out.
  if (from == list.end() || to == list.end()) return std::nullopt;
  // The step is signed, negative when the target lies above the source, and is counted in places
  // of `list`, not in session indexes.
  return move_pair_step(session, clips, list, std::int64_t(to - from));
}

namespace {

// A track holding moving clips: its index, the track its clips go to, and
// the indexes of the moving clips in its active playlist.
struct Holding {
  std::size_t track;
  std::uint64_t dest;
  std::vector<std::size_t> moving;
  std::vector<ClipSpan> spans;  // of the whole playlist, when asked for
};

// One walk over the playlists serves every step of a move.
std::vector<Holding> holdings(const model::Session& session, const IdLookup& ids, const TrackMap& map,
                              bool with_spans = false) {
  std::vector<Holding> out;
  for (std::size_t i = 0; i < session.tracks.size(); ++i) {
    const model::Playlist* list = session.tracks[i]->active();
    if (list == nullptr) continue;
    // The destination is settled here for the whole track; all its moving clips go to the same
    // place.
    Holding h{i, map_track(map, session.tracks[i]->id), {}, {}};
    if (with_spans) h.spans.reserve(list->clips.size());
    for (std::size_t j = 0; j < list->clips.size(); ++j) {
      const model::Clip& c = list->clips[j];
      // Indexes are added in ascending order, which the compaction in relocate_clips depends on.
      if (ids.moves(c)) h.moving.push_back(j);
      if (with_spans) h.spans.push_back(ClipSpan{c.id, c.start, clip_end(c), is_locked(c)});
    }
    // Tracks without a moving clip are dropped, so `moving` is never empty in the result and its
    // front can be read without a test.
    if (!h.moving.empty()) out.push_back(std::move(h));
  }
  return out;
}

// Clips from several source tracks may share a destination, and the smallest of their present
// starts becomes its reference. The entries keep the order in which destinations first turn up.
std::vector<std::pair<std::uint64_t, std::int64_t>> earliest_of(const model::Session& session,
                                                                const std::vector<Holding>& held) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> out;
  for (const Holding& h : held) {
    const std::vector<model::Clip>& list = session.tracks[h.track]->active()->clips;
    for (std::size_t j : h.moving) {
      auto it = std::ranges::find_if(out, [&](const auto& e) { return e.first == h.dest; });
      if (it == out.end()) {
        out.emplace_back(h.dest, list[j].start);
      } else {
        it->second = std::min(it->second, list[j].start);
      }
    }
  }
  return out;
}

// The first destination that refuses decides for the whole move, so callers ask before they change
// anything.
std::optional<std::string> refusal_of(const model::Session& session, const std::vector<Holding>& held) {
  for (const Holding& h : held)
    if (auto refusal = placement_refusal(session, h.dest)) return refusal;
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::int64_t>> earliest_moved_starts(const model::Session& session,
                                                                          std::span<const std::uint64_t> clips,
                                                                          const TrackMap& map) {
  return earliest_of(session, holdings(session, IdLookup(clips), map));
}

std::optional<std::string> move_refusal(const model::Session& session, std::span<const std::uint64_t> clips,
                                        const TrackMap& map) {
  return refusal_of(session, holdings(session, IdLookup(clips), map));
}

// ---------------------------------------------------------------------------
// Moves

std::expected<std::uint64_t, std::string> relocate_clips(model::Session& session, std::span<const std::uint64_t> clips,
                                                         std::int64_t offset, const TrackMap& map) {
  const std::vector<Holding> held = holdings(session, IdLookup(clips), map);
  if (auto refusal = refusal_of(session, held)) return std::unexpected(std::move(*refusal));
  if (held.empty()) return 0;

  // Lift every moving clip before clearing anything.
  struct Lifted {
    model::Clip clip;
    std::size_t dest;  // track index
  };
  std::vector<Lifted> lifted;
  for (const Holding& h : held) {
    const std::size_t dest = *track_index(session, h.dest);
    std::vector<model::Clip>& list = detail::writable_playlist(session, h.track).clips;
    // `w` is the next place to keep a clip, `r` the one being read. With a, b, c, d and moving
    // indexes 1 and 2, b and c are taken out, d goes to index 1 and the tail is erased.
    std::size_t w = h.moving.front();
    for (std::size_t r = w, next = 0; r < list.size(); ++r) {
      if (next < h.moving.size() && h.moving[next] == r) {
        ++next;
        model::Clip c = std::move(list[r]);
        // Each clip is stopped at zero on its own, so distances can shrink: starts of 200 and 900
        // moved by -500 become 0 and 400.
        c.start = std::max<std::int64_t>(0, sat_add(c.start, offset));
        lifted.push_back(Lifted{std::move(c), dest});
      } else {
        if (w != r) list[w] = std::move(list[r]);
        ++w;
      }
    }
    list.erase(list.begin() + std::ptrdiff_t(w), list.end());
  }
  // Each clip clears at most two cuts' worth of ids.
  if (std::uint64_t(lifted.size()) > (kU64Max - std::max<std::uint64_t>(session.next_id, 1)) / 2)
    return std::unexpected(std::string(model::kIdsExhausted));

  // A destination that receives one clip takes it in the same splice that
  // clears its span; the others are cleared first and then merged.
  std::vector<std::size_t> arrivals(session.tracks.size(), 0);
  for (const Lifted& l : lifted) ++arrivals[l.dest];
  for (Lifted& l : lifted) {
    // Start and end are read first because the clip itself may be moved away a few lines below.
    const std::int64_t start = l.clip.start;
    const std::int64_t end = clip_end(l.clip);
    if (start >= end) continue;  // clears nothing; merged below
    std::optional<model::Clip> inserted;
    // Inserting at once is only possible for a lone arrival. With several, the cut for a later
    // clip could cut into one already placed, so all spans are cleared before any of them is
    // merged.
    if (arrivals[l.dest] == 1) inserted = std::move(l.clip);
    if (auto cleared = detail::cut_span(session, l.dest, start, end, std::move(inserted)); !cleared)
      return std::unexpected(cleared.error());
    // Zero marks the destination as done, so the merge below doesn't pick up the emptied clip.
    // Clips without length skip the cut and keep their count.
    if (arrivals[l.dest] == 1) arrivals[l.dest] = 0;  // placed
  }
  for (std::size_t d = 0; d < arrivals.size(); ++d) {
    if (arrivals[d] == 0) continue;
    std::vector<model::Clip> arriving;
    for (Lifted& l : lifted)
      if (l.dest == d) arriving.push_back(std::move(l.clip));
    detail::merge_sorted(detail::writable_playlist(session, d).clips, std::move(arriving));
  }
  return std::uint64_t(lifted.size());
}

namespace {

// The lift of one source track, worked out before anything changes.
struct Lift {
  std::size_t track;  // index
  std::uint64_t dest;
  std::vector<ClipSpan> spans;
  // Its per-span lists are indexed by playlist position, so the playlist must stay unchanged from
  // here until lift_out has run.
  Closing closing;
  // The spans after the closing, used to find the landing boundary when the track is also a
  // destination.
  std::vector<ClipSpan> staying;
};

// Takes the lifted clips out of the track and closes the gaps, with the
// automation following when the editor says so.
void lift_out(model::Session& session, const Lift& lift, std::vector<MovedClip>& moved) {
  const std::uint64_t dest = lift.dest;
  model::Track& t = session.tracks[lift.track].mut();
  std::vector<std::vector<TravellingPoint>> travelling(lift.closing.gaps.size());
  if (session.edit.automation_follows_edit) {
    // Gaps come rightmost first. The points in and before a gap are therefore still at their
    // original positions when its turn comes, and the recorded bounds match them.
    for (std::size_t g = 0; g < lift.closing.gaps.size(); ++g) {
      const GapEntry& gap = lift.closing.gaps[g];
      const std::int64_t gap_end = sat_add(gap.gap_start, gap.gap_width);
      for (model::AutomationLane& lane : t.automation) {
        if (gap.gap_width > 0) {
          std::erase_if(lane.points, [&](const model::AutomationPoint& p) {
            if (p.at < gap.gap_start || p.at >= gap_end) return false;
            // The offset counts from the clip's start, not from the gap's. If the clip starts at
            // 100 and its gap at 130, a point at 150 is kept as 50 and is set at 1050 when the
            // clip lands at 1000.
            travelling[g].push_back(TravellingPoint{lane.param, sat_sub(p.at, gap.start), p.value});
            return true;
          });
        }
        if (gap.shift != 0) {
          // Clears the stretch that the pulled points are about to fill, so that nothing there
          // gets mixed with them.
          const std::int64_t closing_from = sat_add(gap_end, gap.shift);
          std::erase_if(lane.points,
                        [&](const model::AutomationPoint& p) { return closing_from <= p.at && p.at < gap_end; });
          // Automation follows the clips only up to the next lock. With a gap end of 250, a shift
          // of -150 and a lock at 400, a point at 300 moves to 150 and one at 450 stays.
          for (model::AutomationPoint& p : lane.points)
            if (gap_end <= p.at && p.at < gap.next_lock) p.at = sat_add(p.at, gap.shift);
          sort_dedupe(lane.points);
        }
      }
    }
  }
  // Compaction from the first lifted clip: the clips before it stay put.
  std::vector<model::Clip>& list = t.active()->clips;
  const auto& leaves = lift.closing.leaves;
  std::size_t w = 0;
  // The shift is added here as well, because `delta` was worked out in start order, and a clip
  // stored before the first lifted one may still come after it in that order.
  while (w < list.size() && !leaves[w]) {
    list[w].start = sat_add(list[w].start, lift.closing.delta[w]);
    ++w;
  }
  for (std::size_t r = w; r < list.size(); ++r) {
    if (leaves[r]) {
      // The clip leaves with its old start; move_clips needs that to keep the spacing between
      // clips when they land.
      MovedClip m{std::move(list[r]), dest, {}};
      // Gaps are in reverse start order and not in playlist order, so the clip's points are found
      // by its id.
      for (std::size_t g = 0; g < lift.closing.gaps.size(); ++g)
        if (lift.closing.gaps[g].id == m.clip.id) m.points = std::move(travelling[g]);
      moved.push_back(std::move(m));
    } else {
      model::Clip& c = list[r];
      c.start = sat_add(c.start, lift.closing.delta[r]);
      if (w != r) list[w] = std::move(c);
      ++w;
    }
  }
  list.erase(list.begin() + std::ptrdiff_t(w), list.end());
  detail::restore_order(list);
}

}  // namespace

std::expected<std::uint64_t, std::string> move_clips(model::Session& session, std::span<const std::uint64_t> clips,
                                                     std::int64_t offset, const TrackMap& map) {
  // The spans are asked for because the closing needs the whole playlist, not only the moving
  // clips.
  std::vector<Holding> held = holdings(session, IdLookup(clips), map, true);
  if (auto refusal = refusal_of(session, held)) return std::unexpected(std::move(*refusal));
  if (held.empty()) return 0;

  // Everything is worked out on the session as it stands: the lift of each
  // source track, and for each destination the playlist it will have once
  // the lift is done, its landing boundary and its room check. A refused
  // move therefore changes nothing.
  std::vector<Lift> lifts;
  for (Holding& h : held) {
    Lift lift{h.track, h.dest, std::move(h.spans), {}, {}};
    std::vector<bool> flags(lift.spans.size(), false);
    // Moving indexes and spans come from the same walk over the playlist, so one index fits both.
    for (std::size_t j : h.moving) flags[j] = true;
    lift.closing = close(lift.spans, flags);
    lift.staying = staying_spans(lift.spans, lift.closing);
    lifts.push_back(std::move(lift));
  }
  // Taken from the positions before the lift. The same starts serve again after it, since lifted
  // clips keep theirs until they land.
  const auto earliest = earliest_of(session, held);
  std::vector<std::int64_t> landing;
  for (const auto& [dest, e] : earliest) {
    const std::size_t di = *track_index(session, dest);
    // A destination that also loses clips is judged by its closed-up state. With A, B and C of
    // length 100 from 0 on, moving A by 120 first pulls B to 0 and C to 100; the boundaries are 0,
    // 100 and 200, so A lands at 100 between them.
    const Lift* own = nullptr;
    for (const Lift& lift : lifts)
      if (lift.track == di) own = &lift;
    std::vector<ClipSpan> after;
    if (own == nullptr) {
      // A track without lifted clips stays as it is.
      after = staying_of(session, dest, clips);
    }
    const std::vector<ClipSpan>& spans = own != nullptr ? own->staying : after;
    const std::int64_t land = nearest_in(boundaries_of(spans), sat_add(e, offset));
    std::int64_t extent = kI64Min;
    for (const Holding& h : held) {
      if (h.dest != dest) continue;
      const std::vector<model::Clip>& list = session.tracks[h.track]->active()->clips;
      for (std::size_t j : h.moving) extent = std::max(extent, clip_end(list[j]));
    }
    // The room needed runs from the earliest start to the latest end of all arriving clips, with
    // the spaces between them: 500 to 600 and 700 to 900 need 400.
    const std::int64_t amount = extent == kI64Min ? 0 : sat_sub(extent, e);
    if (auto refusal = room_refusal(spans, land, amount)) return std::unexpected(std::move(*refusal));
    landing.push_back(land);
  }
  // Checks before the first change that one new id per destination is left.
  if (std::uint64_t(earliest.size()) > kU64Max - std::max<std::uint64_t>(session.next_id, 1))
    return std::unexpected(std::string(model::kIdsExhausted));

  std::vector<MovedClip> moved;
  // All lifts come before any landing, because the landing positions were worked out for tracks
  // that are already closed up and a track can be both source and destination.
  for (const Lift& lift : lifts) lift_out(session, lift, moved);

  std::uint64_t count = 0;
  // `landing` was filled in the same loop order as `earliest`, so index k means the same
  // destination in both.
  for (std::size_t k = 0; k < earliest.size(); ++k) {
    const auto [dest, e] = earliest[k];
    const std::int64_t land = landing[k];
    // The arriving clips still carry their old starts, so this gives the same amount that passed
    // the room check.
    std::int64_t extent = kI64Min;
    for (const MovedClip& m : moved)
      if (m.destination == dest) extent = std::max(extent, clip_end(m.clip));
    const std::int64_t amount = extent == kI64Min ? 0 : sat_sub(extent, e);
    // The room was checked before the lift.
    if (auto room = detail::open_room(session, dest, land, amount); !room) return std::unexpected(room.error());

    model::Track& d = *session.track_by_id_mut(dest);
    std::vector<model::Clip> arriving;
    for (MovedClip& m : moved) {
      if (m.destination != dest) continue;
      // Only the earliest clip lands exactly on the boundary; the others keep their distance to
      // it. Starts of 500 and 700 landing at 2000 become 2000 and 2200. The automation points
      // below need this new start.
      m.clip.start = sat_add(sat_sub(m.clip.start, e), land);
      for (const TravellingPoint& p : m.points)
        d.lane_or_insert(p.param).set_point(sat_add(m.clip.start, p.offset), p.value);
      arriving.push_back(std::move(m.clip));
    }
    count += arriving.size();
    // Merged only after every arriving clip has its final start, as the merge works by order.
    detail::merge_sorted(d.active()->clips, std::move(arriving));
  }
  return count;
}

}  // namespace dravelin::edit
