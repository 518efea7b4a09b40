// Fades, crossfades, healing and MIDI consolidation.

#include "cmd/edit_joins.hpp"

#include <algorithm>
#include <cmath>

#include "cmd/placement.hpp"
#include "engine/routines.hpp"
#include "midi/notes.hpp"
#include "placement_internal.hpp"

namespace dravelin::edit {

using detail::first_after;
using detail::first_at_or_after;
using detail::track_index;

// Edits the joins between clips on a track: lays crossfades over butt joins and single fades at
// range edges, takes fades away, merges pieces that continue one another, and gathers a range of
// MIDI into one clip. The fade and heal edits look at the playlist read-only before asking for a
// writable one, restore clip order because they work on neighbouring pairs, and return a count. A
// crossfade needs source material beyond a clip's edge; the tail part is computed here as source
// length less head handle less clip length, or 0 for MIDI or an unknown length.
std::int64_t tail_handle(const model::Session& session, const model::Clip& clip) {
  if (std::holds_alternative<model::content::Midi>(clip.content)) return 0;
  const std::optional<std::int64_t> length = detail::source_length(session, clip);
  if (!length) return 0;
  return sat_sub(sat_sub(*length, detail::head_handle(clip)), clip.length);
}

std::vector<std::pair<std::uint64_t, std::int64_t>> fade_neighbours(const model::Session& session,
                                                                    std::span<const model::Clip> clips) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> out;
  out.reserve(clips.size());
  for (const model::Clip& c : clips) out.emplace_back(c.id, tail_handle(session, c));
  return out;
}

namespace {

model::Fade fade_of(std::int64_t len, model::FadeShape shape) { return model::Fade{len, shape, 0.0f}; }

// Whether some clip has material inside [s, e) (or holds s, for an empty range).
bool touches(const std::vector<model::Clip>& list, std::int64_t s, std::int64_t e) {
  const detail::OrderedView ordered(list);  // a reordered playlist is searched in order
  const std::vector<model::Clip>& clips = ordered.clips();
  // For an empty range a clip starting exactly at s counts too: with s = e = 100, [100, 200) is a
  // hit and [50, 100) is not, since ends are exclusive.
  const std::size_t k = s < e ? first_at_or_after(clips, e) : first_after(clips, s);
  // Overlapping clips can end in a different order than they start, so every candidate's end is
  // tested, not just the last one's.
  for (std::size_t i = 0; i < k; ++i)
    if (clip_end(clips[i]) > s) return true;
  return false;
}

}  // namespace

std::uint64_t fade_range(model::Session& session, std::uint64_t track, std::int64_t s, std::int64_t e,
                         model::FadeShape shape) {
  if (s >= e) return 0;
  auto ti = track_index(session, track);
  if (!ti || session.tracks[*ti]->active() == nullptr) return 0;
  if (!touches(session.tracks[*ti]->active()->clips, s, e)) return 0;

  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  detail::restore_order(clips);
  const std::size_t n = clips.size();
  std::vector<bool> crossfaded(n, false);
  std::uint64_t count = 0;

  // A junction J inside the range where the next clip starts exactly at J.
  // Only clips that start before e can end inside the range.
  const std::size_t last = std::min(first_at_or_after(clips, e), n == 0 ? 0 : n - 1);
  // Stopping at n - 1 keeps clips[k + 1] valid. j is taken before either clip is changed, so the
  // lengths below are measured from the old junction.
  for (std::size_t k = 0; k < last; ++k) {
    model::Clip& a = clips[k];
    model::Clip& b = clips[k + 1];
    const std::int64_t j = clip_end(a);
    if (!(s < j && j < e && b.start == j)) continue;
    // p and q are the stretches of the range on either side of j, and each clip is extended over
    // the other by at most that much and at most its handle. With range 100..300, clips [0, 200)
    // and [200, 400), a tail of 50 and a head of 30: p = q = 100, y = 50, sb = 30. Clip a then
    // ends at 250 with a fade-out of 150, and b starts at 170 with a fade-in of 130, so the fades
    // run from 100 and up to 300.
    const std::int64_t p = sat_sub(j, std::max(s, a.start));
    const std::int64_t q = sat_sub(std::min(clip_end(b), e), j);
    const std::int64_t y = std::max<std::int64_t>(0, std::min(tail_handle(session, a), q));
    const std::int64_t sb = std::max<std::int64_t>(0, std::min(detail::head_handle(b), p));
    a.length = sat_add(a.length, y);
    a.fade_out = fade_of(std::min(a.length, sat_add(p, y)), shape);
    b.trim_start_to(sat_sub(j, sb));
    b.fade_in = fade_of(std::min(b.length, sat_add(sb, q)), shape);
    crossfaded[k] = crossfaded[k + 1] = true;
    ++count;
  }

  for (std::size_t i = 0; i < n; ++i) {
    // Extended clips can match the tests below as well; in the example above both would, and one
    // crossfade would be counted as three fades.
    if (crossfaded[i]) continue;
    model::Clip& c = clips[i];
    const std::int64_t end = clip_end(c);
    // A clip that crosses one edge of the range is faded over the part inside it: [150, 500) with
    // range 100..300 gets a fade-in of 150. A clip lying wholly inside or reaching past both edges
    // is left as it is.
    if (s <= c.start && c.start < e && end > e) {
      c.fade_in = fade_of(sat_sub(e, c.start), shape);
      ++count;
    } else if (c.start < s && s < end && end <= e) {
      c.fade_out = fade_of(sat_sub(end, s), shape);
      ++count;
    }
  }
  detail::restore_order(clips);
  return count;
}

// Works in two passes, because closing an overlap needs to know whether either neighbour was
// affected. The count is of clips that had a fade, not of overlaps closed.
std::uint64_t remove_fades(model::Session& session, std::uint64_t track, std::int64_t s, std::int64_t e) {
  auto ti = track_index(session, track);
  if (!ti || session.tracks[*ti]->active() == nullptr) return 0;
  if (!touches(session.tracks[*ti]->active()->clips, s, e)) return 0;

  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  detail::restore_order(clips);
  const std::size_t n = clips.size();
  std::vector<bool> affected(n, false);
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    model::Clip& c = clips[i];
    const std::int64_t end = clip_end(c);
    affected[i] = s < e ? (c.start < e && end > s) : (c.start <= s && s < end);
    if (!affected[i]) continue;
    if (c.fade_in.len > 0 || c.fade_out.len > 0) ++count;
    c.fade_in = reset_fade();
    c.fade_out = reset_fade();
  }
  // Overlaps involving an affected clip become butt joins in the middle of
  // the overlap; crossfades elsewhere on the track are left alone.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (!affected[k] && !affected[k + 1]) continue;
    model::Clip& a = clips[k];
    model::Clip& b = clips[k + 1];
    const std::int64_t a_end = clip_end(a);
    if (!(b.start < a_end)) continue;
    // Halving the overlap, not adding the two positions, keeps the sum small. An overlap of
    // 170..250 gives m = 210, where a now ends and b begins.
    const std::int64_t m = sat_add(b.start, sat_sub(a_end, b.start) / 2);
    a.trim_end_to(m);
    detail::start_trim(b, m, session);
  }
  detail::restore_order(clips);
  return count;
}

namespace {

// Whether x's gain envelope plays, over x's span, what p's envelope gives
// past p's end (as a cut leaves the two pieces): after a join only p's
// envelope remains. Both envelopes are piecewise linear between their
// points, so comparing them at every point of either (and one sample
// after, where two points at one offset make a step) compares them all.
bool envelope_continues(const model::Clip& p, const model::Clip& x) {
  if (p.gain_env.empty() && x.gain_env.empty()) return true;
  const std::int64_t last = sat_sub(x.length, std::int64_t{1});
  // Offset o in x corresponds to p.length + o in p. Offsets outside x count as equal because they
  // are not heard after the join, and a missing envelope value counts as 0 dB.
  const auto same_at = [&](std::int64_t o) {
    if (o < 0 || o > last) return true;
    const float a = x.envelope_db_at(o).value_or(0.0f);
    const float b = p.envelope_db_at(sat_add(p.length, o)).value_or(0.0f);
    return std::abs(double(a) - double(b)) < 0.0001;
  };
  const auto same_around = [&](std::int64_t o) { return same_at(o) && same_at(sat_add(o, std::int64_t{1})); };
  if (!same_around(0) || !same_at(last)) return false;
  for (const model::GainPoint& g : x.gain_env)
    if (!same_around(g.offset)) return false;
  for (const model::GainPoint& g : p.gain_env)
    if (!same_around(sat_sub(g.offset, p.length))) return false;
  return true;
}

// Both clips must be audio from one source, touch on the timeline within s..e inclusive, and touch
// in the source too: p with offset 500 and length 1000 needs x at offset 1500. Fades are not
// compared, since heal_range drops those at the join.
bool continues(const model::Clip& p, const model::Clip& x, std::int64_t s, std::int64_t e) {
  const auto* pa = std::get_if<model::content::Audio>(&p.content);
  const auto* xa = std::get_if<model::content::Audio>(&x.content);
  if (pa == nullptr || xa == nullptr || pa->source != xa->source) return false;
  if (clip_end(p) != x.start || x.start < s || x.start > e) return false;
  if (sat_add(pa->offset, p.length) != xa->offset) return false;
  // The joined clip keeps p's mute, stretch and envelope.
  if (p.muted != x.muted || p.stretch != x.stretch || !envelope_continues(p, x)) return false;
  return std::abs(double(p.gain_db) - double(x.gain_db)) < 0.000001;
}

}  // namespace

std::uint64_t heal_range(model::Session& session, std::uint64_t track, std::int64_t s, std::int64_t e) {
  auto ti = track_index(session, track);
  if (!ti || session.tracks[*ti]->active() == nullptr) return 0;
  const std::vector<model::Clip>& view = session.tracks[*ti]->active()->clips;
  const bool sorted = std::is_sorted(view.begin(), view.end(), detail::key_less);
  const std::size_t lo = std::max<std::size_t>(first_at_or_after(view, s), 1);
  const std::size_t hi = first_after(view, e);
  if (sorted) {
    // The first merge of a run joins two neighbours as they stand.
    bool any = false;
    for (std::size_t i = lo; i < hi && !any; ++i) any = continues(view[i - 1], view[i], s, e);
    if (!any) return 0;
  }

  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  detail::restore_order(clips);
  std::uint64_t merges = 0;
  std::size_t w = 0;
  // Compacts in place: r reads, w is the number kept. Comparing with the last kept clip, already
  // lengthened, lets a run of three pieces collapse into one with two merges.
  for (std::size_t r = 0; r < clips.size(); ++r) {
    if (w > 0 && continues(clips[w - 1], clips[r], s, e)) {
      model::Clip& p = clips[w - 1];
      p.length = sat_add(p.length, clips[r].length);
      p.fade_out = clips[r].fade_out;
      ++merges;
      continue;
    }
    if (w != r) clips[w] = std::move(clips[r]);
    ++w;
  }
  clips.erase(clips.begin() + std::ptrdiff_t(w), clips.end());
  return merges;
}

std::expected<bool, std::string> consolidate_midi(model::Session& session, std::uint64_t track, std::int64_t s,
                                                  std::int64_t e) {
  auto ti = track_index(session, track);
  if (!ti) return false;
  const model::Track& t = *session.tracks[*ti];
  if (t.kind != model::TrackKind::Midi && t.kind != model::TrackKind::Instrument) return false;
  if (t.active() == nullptr) return false;

  const std::int64_t ts = detail::ticks(session, s);
  model::Sequence seq;
  for (const model::Clip& c : copy_range(session, track, s, e)) {
    if (c.muted) continue;
    const auto* midi = std::get_if<model::content::Midi>(&c.content);
    if (midi == nullptr) continue;
    // Both ends are converted as absolute positions and then subtracted. If s is tick 960 and the
    // clip spans ticks 1440 to 2400, l = 480 and n = 960.
    const std::int64_t l = sat_sub(detail::ticks(session, sat_add(s, c.start)), ts);
    const std::int64_t n = sat_sub(sat_sub(detail::ticks(session, sat_add(s, clip_end(c))), ts), l);
    for (const model::Note& note : midi->sequence.notes) {
      if (note.start < 0 || note.start >= n) continue;
      model::Note moved = note;
      moved.start = sat_add(note.start, l);
      // Cuts a note at its clip's end: with n = 960, a note at 900 of length 200 keeps 60.
      moved.length = std::min(note.length, sat_sub(n, note.start));
      seq.notes.push_back(moved);
    }
    for (const model::CtrlEvent& ev : midi->sequence.ctrls) {
      if (ev.tick < 0 || ev.tick >= n) continue;
      model::CtrlEvent moved = ev;
      moved.tick = sat_add(ev.tick, l);
      seq.ctrls.push_back(moved);
    }
  }
  // Events were appended clip by clip, so overlapping clips can leave them out of time order.
  midi::sort_sequence(seq);

  auto id = session.take_id();
  if (!id) return std::unexpected(id.error());
  model::Clip clip = engine::clip::new_clip(*id, t.name, s, std::max<std::int64_t>(1, sat_sub(e, s)),
                                            model::content::Midi{std::move(seq)});
  if (auto placed = place_clip(session, track, std::move(clip)); !placed) return std::unexpected(placed.error());
  return true;
}

}  // namespace dravelin::edit
