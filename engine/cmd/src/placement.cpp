// Cutting, clearing and placing clips, and the shuffle primitives.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "cmd/placement.hpp"
#include "placement_internal.hpp"

namespace dravelin::edit {

using detail::first_after;
using detail::first_at_or_after;
using detail::key_less;
using detail::track_index;

// A fade of length 0. split_clip puts it on both new edges, so the left piece does not carry the
// old fade-out to the cut, nor the right piece the old fade-in.
model::Fade reset_fade() noexcept { return model::Fade{0, model::FadeShape::EqualPower, 0.0f}; }

// Null covers both an unknown track and a track without an active playlist. Callers that need to
// tell the user which it was use placement_refusal.
const model::Playlist* active_playlist(const model::Session& session, std::uint64_t track) {
  auto ti = track_index(session, track);
  return ti ? session.tracks[*ti]->active() : nullptr;
}

// An empty result means clips may be placed; otherwise the text is the reason. The track lookup
// comes first because the second message needs the track's name. The format strings are passed
// through fmt::runtime, so they are not checked at compile time: each must fit its one argument,
// or fmt throws when the message is built.
std::optional<std::string> placement_refusal(const model::Session& session, std::uint64_t track) {
  auto ti = track_index(session, track);
  if (!ti) return fmt::format(fmt::runtime(kNoSuchTrack), track);
  const model::Track& t = *session.tracks[*ti];
  if (t.active() == nullptr) return fmt::format(fmt::runtime(kNoActivePlaylist), t.name);
  return std::nullopt;
}

// Gives the length of the media behind a clip in samples, or nothing when the source isn't in the
// session or the content is neither audio nor video. trim_clip reads "nothing" as no limit from
// the source. Audio frames are unsigned and are capped at kI64Max before the cast, which would
// otherwise turn a huge count negative. Video is stored in seconds: 2.5 s in a 48000 Hz session
// gives 120000. The clamp keeps the product within the integer range.
std::optional<std::int64_t> detail::source_length(const model::Session& session, const model::Clip& clip) {
  if (const auto* a = std::get_if<model::content::Audio>(&clip.content)) {
    for (const model::Source& s : session.sources)
      if (s.id == a->source) return s.frames > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(s.frames);
    return std::nullopt;
  }
  if (const auto* v = std::get_if<model::content::Video>(&clip.content)) {
    for (const model::VideoSource& s : session.videos)
      if (s.id == v->source)
        return round_i64(clamp_finite(s.duration, 0.0, 10000000.0, 0.0) * double(session.sample_rate));
    return std::nullopt;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Cutting

namespace {

// Keeps the notes and events before `v` ticks in `left` and moves the others,
// made relative to `v`, into `right`.
void divide_sequence(model::Sequence& left, model::Sequence& right, std::int64_t v) {
  // Both arguments must come in as full copies of the same sequence, since each side only erases
  // what belongs to the other. With v = 960, a note at 959 stays on the left and one at 960
  // becomes 0 on the right. Only the note's start decides: a note that sounds across the cut stays
  // whole on the left.
  std::erase_if(left.notes, [&](const model::Note& n) { return n.start >= v; });
  std::erase_if(left.ctrls, [&](const model::CtrlEvent& e) { return e.tick >= v; });
  std::erase_if(right.notes, [&](const model::Note& n) { return n.start < v; });
  std::erase_if(right.ctrls, [&](const model::CtrlEvent& e) { return e.tick < v; });
  for (model::Note& n : right.notes) n.start = sat_sub(n.start, v);
  for (model::CtrlEvent& e : right.ctrls) e.tick = sat_sub(e.tick, v);
}

}  // namespace

std::optional<std::pair<model::Clip, model::Clip>> split_clip(const model::Clip& clip, std::int64_t p,
                                                              std::uint64_t new_id, const model::TempoMap& tempo,
                                                              std::uint32_t sample_rate) {
  if (!(clip.start < p && p < clip_end(clip))) return std::nullopt;
  model::Clip left = clip;
  left.trim_end_to(p);
  left.fade_out = reset_fade();

  model::Clip right = clip;
  right.id = new_id;
  right.trim_start_to(p);
  right.fade_in = reset_fade();

  auto* lm = std::get_if<model::content::Midi>(&left.content);
  auto* rm = std::get_if<model::content::Midi>(&right.content);
  if (lm != nullptr && rm != nullptr) {
    // Sequence positions count from the clip's start, so the cut is needed as a distance in ticks.
    // Both ends are converted and then subtracted, because the tempo may change along the way and
    // a length in samples has no fixed length in ticks. If the start is tick 1920 and p is tick
    // 2400, v is 480.
    const std::int64_t v = sat_sub(tempo.sample_to_tick(p, sample_rate), tempo.sample_to_tick(clip.start, sample_rate));
    divide_sequence(lm->sequence, rm->sequence, v);
  }
  return std::pair{std::move(left), std::move(right)};
}

// Cuts each clip that strictly contains p and returns how many were cut. An unknown track or a
// missing playlist counts as 0, not as an error; the only failure comes from running out of ids.
std::expected<std::uint64_t, std::string> split_at(model::Session& session, std::uint64_t track, std::int64_t p) {
  auto ti = track_index(session, track);
  if (!ti) return 0;
  if (session.tracks[*ti]->active() == nullptr) return 0;
  const std::vector<model::Clip>& view = detail::ordered_clips(session, *ti);

  // Clips before k start before p, so only their ends remain to be tested. A clip starting exactly
  // at p needs no cut.
  const std::size_t k = first_at_or_after(view, p);
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < k; ++i)
    if (clip_end(view[i]) > p) hits.push_back(i);
  if (hits.empty()) return 0;

  // The ids are taken before write access, so a failure here leaves the clips uncut.
  auto first = detail::take_ids(session, hits.size());
  if (!first) return std::unexpected(first.error());

  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  std::vector<model::Clip> rights;
  rights.reserve(hits.size());
  // Ids are handed out from the top down: with three hits and a first id of 10, they get 12, 11
  // and 10.
  std::uint64_t id = *first + (hits.size() - 1);
  for (std::size_t i : hits) {
    // The result can be used without a check because each hit was chosen with start < p < end,
    // which is exactly what split_clip asks for. Replacing clips[i] in place keeps the remaining
    // indexes valid; the right pieces are inserted only after the loop.
    auto pieces = split_clip(clips[i], p, id--, session.tempo, session.sample_rate);
    clips[i] = std::move(pieces->first);
    rights.push_back(std::move(pieces->second));
  }
  // The right pieces all start at p: they join the clips that start there.
  clips.insert(clips.begin() + std::ptrdiff_t(k), std::make_move_iterator(rights.begin()),
               std::make_move_iterator(rights.end()));
  // Sorts only the run that starts at p. With k = 2, two hits and one clip already at p, hi goes
  // from 4 to 5 and the elements 2 to 4 are ordered.
  std::size_t hi = k + hits.size();
  while (hi < clips.size() && clips[hi].start == p) ++hi;
  std::stable_sort(clips.begin() + std::ptrdiff_t(k), clips.begin() + std::ptrdiff_t(hi), key_less);
  return std::uint64_t(hits.size());
}

// Takes [s, e) out of the playlist, puts `inserted` in its place if given, and returns the removed
// parts sorted and still at their timeline positions. It relies on s < e, on ti naming a track
// with an active playlist, and on an inserted clip starting at s. A clip across both edges is cut
// twice: 0..1000 with the span 300..600 leaves 0..300 and 600..1000 and returns 300..600.
std::expected<std::vector<model::Clip>, std::string> detail::cut_span(model::Session& session, std::size_t ti,
                                                                      std::int64_t s, std::int64_t e,
                                                                      std::optional<model::Clip> inserted) {
  std::vector<model::Clip> removed;
  const std::vector<model::Clip>& view = detail::ordered_clips(session, ti);
  // These four indexes divide the sorted list: [ks, ks_end) starts at s, [ks, ke) starts inside
  // the span and [ke, ke_end) starts at e.
  const std::size_t ks = first_at_or_after(view, s);
  const std::size_t ks_end = first_after(view, s);
  const std::size_t ke = first_at_or_after(view, e);
  const std::size_t ke_end = first_after(view, e);

  std::vector<std::size_t> at_s;  // clips holding s: cut first
  std::size_t at_e = 0;           // pieces holding e: cut second
  for (std::size_t i = 0; i < ks; ++i)
    if (const std::int64_t end = clip_end(view[i]); end > s) {
      at_s.push_back(i);
      // A clip reaching over both edges counts twice, because its right piece from the first cut
      // is cut again at e and needs a second id.
      if (end > e) ++at_e;
    }
  for (std::size_t i = ks; i < ke; ++i)
    if (clip_end(view[i]) > e) ++at_e;
  // Nothing overlaps the span and nothing goes in, so neither ids nor write access are taken.
  if (at_s.empty() && ks == ke && !inserted) return removed;

  // One block of ids for both cuts, taken before the first change. The lower at_s.size() ids go to
  // the cut at s, the rest to the cut at e.
  auto first = detail::take_ids(session, at_s.size() + at_e);
  if (!first) return std::unexpected(first.error());
  std::vector<model::Clip>& clips = detail::writable_playlist(session, ti).clips;
  const model::TempoMap& tempo = session.tempo;
  const std::uint32_t rate = session.sample_rate;

  // The first cut: right pieces join the clips that start at s.
  std::uint64_t id = *first + at_s.size();
  for (std::size_t i : at_s) {
    auto pieces = split_clip(clips[i], s, --id, tempo, rate);
    clips[i] = std::move(pieces->first);
    removed.push_back(std::move(pieces->second));
  }
  for (std::size_t i = ks; i < ks_end; ++i) removed.push_back(std::move(clips[i]));
  // So far `removed` holds only clips that start at s, so sorting it here is enough: those
  // appended next start later and are already in order.
  std::stable_sort(removed.begin(), removed.end(), key_less);
  for (std::size_t i = ks_end; i < ke; ++i) removed.push_back(std::move(clips[i]));

  // The second cut: right pieces start at e and stay.
  std::vector<model::Clip> kept;
  kept.reserve(at_e + (inserted ? 1 : 0));
  // The inserted clip starts at s and the other kept pieces start at e, so it has to stand first.
  if (inserted) kept.push_back(std::move(*inserted));
  // Counts down through the upper part of the block. The loop cuts exactly at_e clips, the number
  // counted above; if the two tests drifted apart, ids would be reused or left over.
  id = *first + at_s.size() + at_e;
  for (model::Clip& c : removed) {
    if (clip_end(c) <= e) continue;
    auto pieces = split_clip(c, e, --id, tempo, rate);
    c = std::move(pieces->first);
    kept.push_back(std::move(pieces->second));
  }

  // Splice the kept pieces over the removed run.
  const std::size_t old = ke - ks;
  const std::size_t common = std::min(old, kept.size());
  const auto b = clips.begin();
  std::move(kept.begin(), kept.begin() + std::ptrdiff_t(common), b + std::ptrdiff_t(ks));
  if (kept.size() < old) {
    clips.erase(b + std::ptrdiff_t(ks + common), b + std::ptrdiff_t(ke));
  } else {
    clips.insert(b + std::ptrdiff_t(ke), std::make_move_iterator(kept.begin() + std::ptrdiff_t(common)),
                 std::make_move_iterator(kept.end()));
  }
  // The pieces at e come before the clips that already started there.
  const std::size_t e_from = ks + (inserted ? 1 : 0);
  // The run holds the at_e new pieces followed by the clips that already started at e. The
  // inserted clip lies before it and is left out of the sort.
  const std::size_t e_to = e_from + at_e + (ke_end - ke);
  std::stable_sort(clips.begin() + std::ptrdiff_t(e_from), clips.begin() + std::ptrdiff_t(e_to), key_less);
  return removed;
}

// Removes [s, e) and returns the cut-out clips relative to s, so a part that stood at 400 in the
// span 300..600 comes back at 100. An empty span or a track without a playlist gives an empty
// list. With shuffle, the material from e onward then moves left to close the gap.
std::expected<std::vector<model::Clip>, std::string> clear_range(model::Session& session, std::uint64_t track,
                                                                 std::int64_t s, std::int64_t e, bool shuffle) {
  if (s >= e) return std::vector<model::Clip>{};
  auto ti = track_index(session, track);
  if (!ti || session.tracks[*ti]->active() == nullptr) return std::vector<model::Clip>{};
  auto removed = detail::cut_span(session, *ti, s, e, std::nullopt);
  if (!removed) return removed;
  for (model::Clip& c : *removed) c.start = sat_sub(c.start, s);
  if (shuffle) {
    const ShiftResult shift = shift_clips_from(session, track, e, sat_neg(sat_sub(e, s)));
    // Automation moves by the distance the clips really moved and stops at the same locked clip,
    // so both stay aligned when the shift was cut short.
    shift_automation(session, track, e, shift.applied, shift.limit);
  }
  return removed;
}

// Puts the clip down and cuts away whatever lies beneath it; the parts removed are discarded.
std::expected<void, std::string> place_clip(model::Session& session, std::uint64_t track, model::Clip clip) {
  if (auto refusal = placement_refusal(session, track)) return std::unexpected(std::move(*refusal));
  const std::size_t ti = *track_index(session, track);
  // Both ends are read before the clip is moved into cut_span.
  const std::int64_t s = clip.start;
  const std::int64_t e = clip_end(clip);
  // A clip without length covers nothing, and cut_span needs s < e, so it is only sorted in.
  if (s >= e) {
    detail::insert_sorted(detail::writable_playlist(session, ti).clips, std::move(clip));
    return {};
  }
  auto removed = detail::cut_span(session, ti, s, e, std::move(clip));
  if (!removed) return std::unexpected(removed.error());
  return {};
}

// Call this after clip.start has been changed, with the earlier start as old_start. It keeps the
// notes at their timeline positions by moving them against the change. If the start moved 480
// ticks later, notes before 480 are dropped and one at 600 becomes 120. If it moved 480 earlier, h
// is -480 and a note at 0 becomes 480.
void trim_midi_front(model::Clip& clip, std::int64_t old_start, const model::TempoMap& tempo,
                     std::uint32_t sample_rate) {
  auto* midi = std::get_if<model::content::Midi>(&clip.content);
  if (midi == nullptr) return;
  const std::int64_t h =
      sat_sub(tempo.sample_to_tick(clip.start, sample_rate), tempo.sample_to_tick(old_start, sample_rate));
  if (h == 0) return;
  model::Sequence& seq = midi->sequence;
  std::erase_if(seq.notes, [&](const model::Note& n) { return n.start < h; });
  std::erase_if(seq.ctrls, [&](const model::CtrlEvent& e) { return e.tick < h; });
  for (model::Note& n : seq.notes) n.start = sat_sub(n.start, h);
  for (model::CtrlEvent& e : seq.ctrls) e.tick = sat_sub(e.tick, h);
}

// ---------------------------------------------------------------------------
// Shuffle primitives

ShiftResult shift_clips_from(model::Session& session, std::uint64_t track, std::int64_t f, std::int64_t d) {
  // Moves the clips that start at or after f by d, up to the first locked one. The result gives
  // the distance really applied and the start of that locked clip, or kI64Max without one; callers
  // pass both on to shift_automation.
  auto ti = track_index(session, track);
  if (!ti) return {0, kI64Max};
  if (session.tracks[*ti]->active() == nullptr) return {0, kI64Max};
  const std::vector<model::Clip>& view = detail::ordered_clips(session, *ti);

  const std::size_t i0 = first_at_or_after(view, f);
  std::size_t lock = i0;
  while (lock < view.size() && !is_locked(view[lock])) ++lock;
  const std::int64_t limit = lock < view.size() ? view[lock].start : kI64Max;
  // The moving clips start in [f, limit): unlocked clips that share the
  // locked clip's start stay with it.
  std::size_t j = lock;
  while (j > i0 && view[j - 1].start >= limit) --j;

  // No clip may be pushed below 0, and the first moving clip is the closest to it: if it starts at
  // 300, d = -500 is cut to -300. The whole block uses this one distance, so the gaps inside it
  // are kept.
  const std::int64_t m = i0 < j ? std::max<std::int64_t>(view[i0].start, 0) : 0;
  const std::int64_t applied = std::max(d, -m);
  if (applied == 0 || i0 == j) return {applied, limit};

  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  // Adding the same distance keeps the order unless sat_add saturates and several starts end up
  // equal; the check below sorts only then.
  for (std::size_t i = i0; i < j; ++i) clips[i].start = sat_add(clips[i].start, applied);
  const auto b = clips.begin();
  if (!std::is_sorted(b + std::ptrdiff_t(i0), b + std::ptrdiff_t(j), key_less))
    std::stable_sort(b + std::ptrdiff_t(i0), b + std::ptrdiff_t(j), key_less);
  // The moved block is still sorted but may have passed clips that stayed. Only the stretch it
  // passed is merged: to the left from the first clip that sorts after the block's head, to the
  // right up to the first that does not sort before its tail. With starts 100, 400, 900 and the
  // last moved by -600, lo points at 400 and the result is 100, 300, 400.
  if (applied < 0) {
    auto lo = std::upper_bound(b, b + std::ptrdiff_t(i0), clips[i0], key_less);
    std::inplace_merge(lo, b + std::ptrdiff_t(i0), b + std::ptrdiff_t(j), key_less);
  } else {
    auto hi = std::lower_bound(b + std::ptrdiff_t(j), clips.end(), clips[j - 1], key_less);
    std::inplace_merge(b + std::ptrdiff_t(i0), b + std::ptrdiff_t(j), hi, key_less);
  }
  return {applied, limit};
}

namespace {

// The points of one lane after the shift, or nothing when the lane keeps them.
std::optional<std::vector<model::AutomationPoint>> shifted_points(const std::vector<model::AutomationPoint>& points,
                                                                  std::int64_t f, std::int64_t d, std::int64_t limit) {
  // A move to the left closes the span [f + d, f), so its points are dropped. With f = 600 and d =
  // -300, a point at 400 goes, one at 700 becomes 400 and one at 200 stays.
  const std::int64_t closing = d < 0 ? sat_add(f, d) : f;
  const bool touched =
      std::ranges::any_of(points, [&](const model::AutomationPoint& p) { return closing <= p.at && p.at < limit; });
  if (!touched) return std::nullopt;
  std::vector<model::AutomationPoint> out;
  out.reserve(points.size());
  for (const model::AutomationPoint& p : points) {
    if (d < 0 && closing <= p.at && p.at < f) continue;  // the span that closes
    if (f <= p.at && p.at < limit) {
      const std::int64_t at = sat_add(p.at, d);
      // A point pushed onto the locked clip would overwrite its automation.
      if (d > 0 && limit != kI64Max && at >= limit) continue;
      out.push_back({at, p.value});
    } else {
      out.push_back(p);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const model::AutomationPoint& a, const model::AutomationPoint& b) { return a.at < b.at; });
  // After the stable sort, points sharing a time still stand in lane order, and unique keeps the
  // first of them. The lane ends up with one value per time.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const model::AutomationPoint& a, const model::AutomationPoint& b) { return a.at == b.at; }),
            out.end());
  return out;
}

}  // namespace

// Call it after shift_clips_from with the distance and limit that returned. It does nothing while
// the "Automation Follows Edit" option is off.
void shift_automation(model::Session& session, std::uint64_t track, std::int64_t f, std::int64_t d,
                      std::int64_t limit) {
  if (d == 0 || !session.edit.automation_follows_edit) return;
  auto ti = track_index(session, track);
  if (!ti) return;
  const std::size_t lanes = session.tracks[*ti]->automation.size();
  for (std::size_t l = 0; l < lanes; ++l) {
    // Each lane is read without write access, which is taken only when points change.
    auto points = shifted_points(session.tracks[*ti]->automation[l].points, f, d, limit);
    if (points) session.tracks[*ti].mut().automation[l].points = std::move(*points);
  }
}

// Tells how far material after p can move right before it meets a locked clip, or kI64Max if none
// is in the way. With p = 1000, a clip 2000..3500 and a locked one at 5000, the room is 1500. If
// the locked clip itself holds p, the result is negative, which callers must expect.
std::int64_t room_before_lock(const model::Session& session, std::uint64_t track, std::int64_t p) {
  const model::Playlist* list = active_playlist(session, track);
  if (list == nullptr) return kI64Max;
  const detail::OrderedView ordered(list->clips);
  const std::vector<model::Clip>& clips = ordered.clips();
  // Sorted by start: the first locked clip ending after p starts earliest.
  std::int64_t lock = kI64Max;
  for (const model::Clip& c : clips)
    if (is_locked(c) && clip_end(c) > p) {
      lock = c.start;
      break;
    }
  if (lock == kI64Max) return kI64Max;
  std::int64_t reach = p;
  // Only clips starting before the lock can run into it; the furthest end among them, or p itself,
  // uses up the room.
  const std::size_t before = first_at_or_after(clips, lock);
  for (std::size_t i = 0; i < before; ++i)
    if (const std::int64_t e = clip_end(clips[i]); e > p) reach = std::max(reach, e);
  return sat_sub(lock, reach);
}

// Opens a gap at p, or refuses with a message. Both checks come before the first change, so a
// refusal leaves the track untouched. A track without an active playlist passes both and nothing
// moves.
std::expected<void, std::string> make_room(model::Session& session, std::uint64_t track, std::int64_t p,
                                           std::int64_t amount) {
  if (amount <= 0) return {};
  if (const model::Playlist* list = active_playlist(session, track)) {
    const detail::OrderedView ordered(list->clips);
    const std::vector<model::Clip>& clips = ordered.clips();
    // first_after also takes in a clip starting exactly at p. With clips 0..1000 and 900..2000,
    // both p = 900 and p = 950 count two and are refused.
    const std::size_t k = first_after(clips, p);
    std::size_t holding = 0;
    for (std::size_t i = 0; i < k && holding < 2; ++i)
      if (clip_end(clips[i]) > p) ++holding;
    if (holding > 1) return std::unexpected(std::string(kInsideCrossfade));
  }
  if (room_before_lock(session, track, p) < amount) return std::unexpected(std::string(kNoRoomBeforeLock));
  return detail::open_room(session, track, p, amount);
}

// The split has to come first: the right piece then starts at p and moves with the rest, while an
// uncut clip across p starts earlier and would stay behind. The space itself is not checked here;
// make_room does that before calling.
std::expected<void, std::string> detail::open_room(model::Session& session, std::uint64_t track, std::int64_t p,
                                                   std::int64_t amount) {
  if (amount <= 0) return {};
  if (auto r = split_at(session, track, p); !r) return std::unexpected(r.error());
  const ShiftResult shift = shift_clips_from(session, track, p, amount);
  shift_automation(session, track, p, shift.applied, shift.limit);
  return {};
}

}  // namespace dravelin::edit
