// Cutting one playlist at many positions in a single pass.
//
// One `split_at` per position shifts the tail of the playlist for every cut;
// at grid resolution that is quadratic. Here the playlist is swept once with
// the positions: every clip keeps a running right-hand piece while positions
// fall inside it, each position cuts the running pieces that straddle it (in
// playlist order, the first taking the highest of that position's ids, as
// `split_at` does), and the pieces are collected into a new clip list.

#include <algorithm>
#include <functional>

#include "cmd/edit_separate.hpp"
#include "cmd/placement.hpp"
#include "placement_internal.hpp"

namespace dravelin::edit {

namespace {

// How many of the ascending positions lie strictly inside the clip.
std::size_t cuts_inside(std::span<const std::int64_t> positions, const model::Clip& clip) {
  const auto lo = std::upper_bound(positions.begin(), positions.end(), clip.start);
  const auto hi = std::lower_bound(lo, positions.end(), clip_end(clip));
  return std::size_t(hi - lo);
}

bool strictly_ordered(std::span<const model::Clip> clips) {
  return std::adjacent_find(clips.begin(), clips.end(), [](const model::Clip& a, const model::Clip& b) {
           return !detail::key_less(a, b);
         }) == clips.end();
}

std::expected<std::uint64_t, std::string> split_one_by_one(model::Session& session, std::uint64_t track,
                                                           std::span<const std::int64_t> positions) {
  std::uint64_t cuts = 0;
  for (const std::int64_t p : positions) {
    auto r = split_at(session, track, p);
    if (!r) return r;
    cuts += *r;
  }
  return cuts;
}

}  // namespace

std::expected<std::uint64_t, std::string> split_at_each(model::Session& session, std::uint64_t track,
                                                        std::span<const std::int64_t> positions) {
  const auto ti = detail::track_index(session, track);
  if (!ti || session.tracks[*ti]->active() == nullptr) return 0;
  const std::vector<model::Clip>& view = session.tracks[*ti]->active()->clips;
  // The sweep relies on ascending positions and a playlist in strict
  // (start, id) order; anything else takes the cuts one at a time.
  const bool ascending =
      std::adjacent_find(positions.begin(), positions.end(), std::greater_equal<>()) == positions.end();
  if (!ascending || !strictly_ordered(view)) return split_one_by_one(session, track, positions);

  std::size_t total = 0;
  for (const model::Clip& c : view) total += cuts_inside(positions, c);
  if (total == 0) return 0;
  const auto first = detail::take_ids(session, total);
  if (!first) return std::unexpected(first.error());

  std::vector<model::Clip>& clips = detail::writable_playlist(session, *ti).clips;
  const model::TempoMap& tempo = session.tempo;
  const std::uint32_t rate = session.sample_rate;
  std::vector<model::Clip> out;
  out.reserve(clips.size() + total);
  std::vector<model::Clip> live;  // running pieces that still reach past the last position
  std::size_t next = 0;           // the first clip not yet reached
  std::uint64_t base = *first;
  for (const std::int64_t p : positions) {
    // Pieces that end at or before p are finished.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (clip_end(live[i]) <= p)
        out.push_back(std::move(live[i]));
      else if (keep++ != i)
        live[keep - 1] = std::move(live[i]);
    }
    live.resize(keep);
    // Clips that start before p: straddling ones run on, the others are done.
    for (; next < clips.size() && clips[next].start < p; ++next) {
      if (clip_end(clips[next]) > p)
        live.push_back(std::move(clips[next]));
      else
        out.push_back(std::move(clips[next]));
    }
    if (live.empty()) continue;
    // Every running piece straddles p; they are cut in playlist order.
    if (live.size() > 1) std::stable_sort(live.begin(), live.end(), detail::key_less);
    std::uint64_t id = base + (live.size() - 1);
    for (model::Clip& piece : live) {
      auto pieces = split_clip(piece, p, id--, tempo, rate);
      out.push_back(std::move(pieces->first));
      piece = std::move(pieces->second);
    }
    base += live.size();
  }
  for (model::Clip& piece : live) out.push_back(std::move(piece));
  for (; next < clips.size(); ++next) out.push_back(std::move(clips[next]));
  detail::restore_order(out);
  clips = std::move(out);
  return std::uint64_t(total);
}

}  // namespace dravelin::edit
