#pragma once
// Helpers shared by the files of the placement core. Playlists are sorted by
// (start, id), so the clips that start before a position form a prefix that
// a binary search finds; the helpers below keep that order without sorting
// whole playlists, except one that another command left out of order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "model/session.hpp"

namespace dravelin::edit::detail {

inline bool key_less(const model::Clip& a, const model::Clip& b) noexcept {
  return a.start != b.start ? a.start < b.start : a.id < b.id;
}

// Index of the first clip whose start is at or after the position.
inline std::size_t first_at_or_after(std::span<const model::Clip> clips, std::int64_t position) {
  return std::size_t(
      std::partition_point(clips.begin(), clips.end(), [&](const model::Clip& c) { return c.start < position; }) -
      clips.begin());
}

// Index of the first clip whose start is after the position.
inline std::size_t first_after(std::span<const model::Clip> clips, std::int64_t position) {
  return std::size_t(
      std::partition_point(clips.begin(), clips.end(), [&](const model::Clip& c) { return c.start <= position; }) -
      clips.begin());
}

// Index of the first track with the id.
inline std::optional<std::size_t> track_index(const model::Session& session, std::uint64_t id) {
  for (std::size_t i = 0; i < session.tracks.size(); ++i)
    if (session.tracks[i]->id == id) return i;
  return std::nullopt;
}

// The active playlist of the track at the index, for writing (the track is
// cloned first when a snapshot shares it). The index must hold a track with
// a valid active playlist.
inline model::Playlist& writable_playlist(model::Session& session, std::size_t track) {
  return *session.tracks[track].mut().active();
}

// Restores the (start, id) order with a stable sort, when it is broken.
inline void restore_order(std::vector<model::Clip>& clips) {
  if (!std::is_sorted(clips.begin(), clips.end(), key_less)) std::stable_sort(clips.begin(), clips.end(), key_less);
}

// The clips of the active playlist of the track at the index (which must
// have one), in (start, id) order. The stacking commands leave a playlist in
// any order; an operation that searches it by start sorts it first (stable),
// so the stacking order lasts until the next edit of the playlist.
inline const std::vector<model::Clip>& ordered_clips(model::Session& session, std::size_t track) {
  const std::vector<model::Clip>& view = session.tracks[track]->active()->clips;
  if (std::is_sorted(view.begin(), view.end(), key_less)) return view;
  std::vector<model::Clip>& clips = writable_playlist(session, track).clips;
  std::stable_sort(clips.begin(), clips.end(), key_less);
  return clips;
}

// The same for a read-only operation: the clips themselves when they are in
// order, otherwise a stable-sorted copy that the view holds.
class OrderedView {
 public:
  explicit OrderedView(const std::vector<model::Clip>& clips) : clips_(&clips) {
    if (std::is_sorted(clips.begin(), clips.end(), key_less)) return;
    copy_ = clips;
    std::stable_sort(copy_.begin(), copy_.end(), key_less);
    clips_ = &copy_;
  }
  OrderedView(const OrderedView&) = delete;
  OrderedView& operator=(const OrderedView&) = delete;
  const std::vector<model::Clip>& clips() const noexcept { return *clips_; }

 private:
  const std::vector<model::Clip>* clips_;
  std::vector<model::Clip> copy_;
};

// Ids first .. first + count - 1 taken in one run.
[[nodiscard]] inline std::expected<std::uint64_t, std::string> take_ids(model::Session& session, std::size_t count) {
  const std::uint64_t first = session.next_id == 0 ? 1 : session.next_id;
  if (count == 0) return first;
  if (std::uint64_t(count) > kU64Max - first) return std::unexpected(std::string(model::kIdsExhausted));
  session.next_id = first + std::uint64_t(count);
  return first;
}

// A position in ticks through the session's tempo map.
inline std::int64_t ticks(const model::Session& session, std::int64_t position) {
  return session.tempo.sample_to_tick(position, session.sample_rate);
}

// Start trim: `Clip::trim_start_to`, then the MIDI content follows.
inline void start_trim(model::Clip& clip, std::int64_t position, const model::Session& session) {
  const std::int64_t old = clip.start;
  clip.trim_start_to(position);
  trim_midi_front(clip, old, session.tempo, session.sample_rate);
}

// Inserts the clip where a stable sort of the playlist with the clip
// appended would put it.
inline void insert_sorted(std::vector<model::Clip>& clips, model::Clip clip) {
  restore_order(clips);
  auto at = std::upper_bound(clips.begin(), clips.end(), clip, key_less);
  clips.insert(at, std::move(clip));
}

// Appends the clips and restores the order as a stable sort would: the
// incoming clips are sorted among themselves and merged behind equal keys.
inline void merge_sorted(std::vector<model::Clip>& clips, std::vector<model::Clip> incoming) {
  if (incoming.empty()) return;
  restore_order(clips);
  if (incoming.size() <= 4) {
    // A few clips: one shift each beats merging the whole tail.
    for (model::Clip& c : incoming) insert_sorted(clips, std::move(c));
    return;
  }
  std::stable_sort(incoming.begin(), incoming.end(), key_less);
  const std::size_t old = clips.size();
  clips.insert(clips.end(), std::make_move_iterator(incoming.begin()), std::make_move_iterator(incoming.end()));
  // Only the old clips after the first incoming one take part in the merge.
  auto lo = std::upper_bound(clips.begin(), clips.begin() + std::ptrdiff_t(old), clips[old], key_less);
  std::inplace_merge(lo, clips.begin() + std::ptrdiff_t(old), clips.end(), key_less);
}

// Cuts the playlist of the track at index `ti` (which must have an active
// playlist) at s and then at e (s < e) and takes out the clips that start in
// [s, e), as `split_at` twice and an erase would, with the same pieces, ids
// and order, but in one splice of the playlist; `inserted` (for a placement
// starting at s) goes where the removed clips stood. Returns the removed
// clips, starts unchanged.
[[nodiscard]] std::expected<std::vector<model::Clip>, std::string> cut_span(model::Session& session, std::size_t ti,
                                                                            std::int64_t s, std::int64_t e,
                                                                            std::optional<model::Clip> inserted);

// The work of `make_room` once its checks have passed: cuts at the position
// and pushes the later clips (and their automation) right.
[[nodiscard]] std::expected<void, std::string> open_room(model::Session& session, std::uint64_t track,
                                                         std::int64_t position, std::int64_t amount);

// Head handle of a clip: its source offset for audio and video, 0 for MIDI.
inline std::int64_t head_handle(const model::Clip& clip) noexcept {
  if (const auto* a = std::get_if<model::content::Audio>(&clip.content)) return a->offset;
  if (const auto* v = std::get_if<model::content::Video>(&clip.content)) return v->offset;
  return 0;
}

// The length in samples of the clip's source (audio frames, or the movie's
// duration clamped to 0..10^7 s at the session rate), when the source is known.
std::optional<std::int64_t> source_length(const model::Session& session, const model::Clip& clip);

}  // namespace dravelin::edit::detail
