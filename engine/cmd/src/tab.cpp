/*
 * Moves the edit selection to the next or previous stop on the selected tracks: a clip edge or
 * sync point and, in tab-to-transient mode, also a note edge or an audio transient. The command
 * asks next_stop for a position; it picks the nearest structural stop first, then has audio
 * analysed only between the starting point and that stop. Detector results pass through a
 * mutex-guarded cache keyed by window, clips, decoded audio and clip effects, so tabbing again
 * over unchanged material reuses them. The session is written last, once a new position is known.
 */
#include "cmd/tab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <variant>

#include "cmd/edit_analysis.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"

namespace dravelin::cmd::tab {

using json = nlohmann::json;

// A failed detection gives an empty list, so the search treats the range as one without transients
// and goes on.
std::vector<std::int64_t> track_transients(const model::Session& session, std::uint64_t track, std::int64_t start,
                                           std::int64_t end, float sensitivity) {
  auto found = edit::detect_transients(session, track, start, end, sensitivity);
  return found ? std::move(*found) : std::vector<std::int64_t>{};
}

// ---- The transient cache ------------------------------------------------------

namespace {

// Both references name the same buffer (also after it has been freed: the
// comparison is by ownership, never by address).
bool same_buffer(const std::weak_ptr<const model::DecodedAudio>& a, const std::weak_ptr<const model::DecodedAudio>& b) {
  // Ownership order compares control blocks, and a weak_ptr keeps its control block alive. A new
  // buffer placed at a freed buffer's address therefore still counts as different.
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// The result field, transients, takes no part, so a finished entry can match a request whose
// result is still empty.
bool TransientCache::Entry::same_key(const Entry& other) const {
  if (track != other.track || range_start != other.range_start || range_end != other.range_end || rate != other.rate)
    return false;
  if (clips != other.clips) return false;
  // Element-wise ==, so a NaN setting never matches.
  if (effects != other.effects) return false;
  // A clip whose audio is not loaded adds nothing to the list, so the key changes once that audio
  // arrives.
  if (audio.size() != other.audio.size()) return false;
  for (std::size_t i = 0; i < audio.size(); ++i)
    if (!same_buffer(audio[i], other.audio[i])) return false;
  return true;
}

// Returns a copy made under the lock, so the caller's result survives an eviction by another
// thread.
std::optional<std::vector<std::int64_t>> TransientCache::find(const Entry& request) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (e.same_key(request)) return e.transients;
  return std::nullopt;
}

// The oldest insertion goes first; a hit in find does not renew an entry. Equal keys are not
// looked for, so two callers that miss together may each store one.
void TransientCache::insert(Entry entry) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::size_t TransientCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<std::pair<std::int64_t, std::int64_t>> TransientCache::ranges() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const Entry& e : entries_) out.emplace_back(e.range_start, e.range_end);
  return out;
}

void TransientCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

TransientCache& TransientCache::process() {
  static TransientCache cache;
  return cache;
}

// ---- The search -----------------------------------------------------------------

namespace {

// The selected tracks in session order.
std::vector<const model::Track*> target_tracks(const model::Session& session) {
  // The order of selected_tracks and duplicates in it have no effect. The returned pointers refer
  // into the session and hold only while its tracks are unchanged.
  const auto& selected = session.edit.selected_tracks;
  std::vector<const model::Track*> out;
  for (const auto& t : session.tracks)
    if (std::find(selected.begin(), selected.end(), t->id) != selected.end()) out.push_back(&*t);
  return out;
}

// Clip starts, ends and sync points of the track's active playlist, and with
// `notes` the starts and ends of MIDI notes that lie within their clip.
void collect_stops(const model::Session& session, const model::Track& track, bool notes,
                   std::vector<std::int64_t>& stops) {
  const model::Playlist* playlist = track.active();
  if (playlist == nullptr) return;
  const std::uint32_t rate = session.sample_rate;
  for (const model::Clip& clip : playlist->clips) {
    const std::int64_t start = clip.start;
    const std::int64_t end = edit::clip_end(clip);
    stops.push_back(start);
    stops.push_back(end);
    if (clip.sync_point > 0 && clip.sync_point < clip.length) stops.push_back(sat_add(start, clip.sync_point));
    if (!notes) continue;
    const auto* midi = std::get_if<model::content::Midi>(&clip.content);
    if (midi == nullptr) continue;
    // Note positions are ticks relative to the clip, so they are added in ticks and the sum is
    // converted to samples. Adding converted offsets would go wrong where the tempo changes.
    const std::int64_t clip_tick = session.tempo.sample_to_tick(start, rate);
    for (const model::Note& n : midi->sequence.notes) {
      const std::int64_t on_tick = sat_add(clip_tick, n.start);
      const std::int64_t off_tick = sat_add(on_tick, n.length);
      for (const std::int64_t tick : {on_tick, off_tick}) {
        const std::int64_t pos = session.tempo.tick_to_sample(tick, rate);
        // The range is half-open: a note end exactly on the clip's end is already in the list as a
        // stop.
        if (start <= pos && pos < end) stops.push_back(pos);
      }
    }
  }
}

// The key of an analysis window: the track's clips overlapping the range,
// their decoded audio and their clip-effect settings.
TransientCache::Entry window_key(const model::Session& session, std::uint64_t track, std::int64_t range_start,
                                 std::int64_t range_end) {
  TransientCache::Entry key;
  key.track = track;
  key.range_start = range_start;
  key.range_end = range_end;
  key.rate = session.sample_rate;
  const model::Playlist* playlist = edit::active_playlist(session, track);
  if (playlist == nullptr) return key;
  const auto& values = session.edit.values;
  for (const model::Clip& clip : playlist->clips) {
    // A clip that only touches the range, ending at range_start or starting at range_end, stays
    // out of the key, so editing it keeps the cached window valid.
    if (!(clip.start < range_end && edit::clip_end(clip) > range_start)) continue;
    key.clips.push_back(clip);
  }
  for (const model::Clip& clip : key.clips) {
    if (const auto* a = std::get_if<model::content::Audio>(&clip.content)) {
      const auto found = session.source_audio.find(a->source);
      if (found != session.source_audio.end() && found->second != nullptr) key.audio.emplace_back(found->second);
    }
  }
  for (const model::Clip& clip : key.clips) {
    const std::string prefix = fmt::format("clip_fx.{}.", clip.id);
    // The keys are sorted, so all settings of a clip lie together. The prefix's final dot keeps
    // clip 1 from picking up the keys of clip 12.
    for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix); ++it)
      key.effects.emplace_back(it->first, it->second);
  }
  return key;
}

std::vector<std::int64_t> window_transients(const model::Session& session, std::uint64_t track,
                                            std::int64_t range_start, std::int64_t range_end,
                                            const TransientDetector& detect, TransientCache& cache) {
  // The key names neither detector nor sensitivity: the sensitivity is a constant, and a cache
  // must serve one detector only. Empty results are stored too, so a window without transients is
  // not analysed twice.
  TransientCache::Entry key = window_key(session, track, range_start, range_end);
  if (auto hit = cache.find(key)) return std::move(*hit);
  // The cache is not locked while the detector runs.
  std::vector<std::int64_t> found =
      detect ? detect(session, track, range_start, range_end, kSensitivity) : std::vector<std::int64_t>{};
  key.transients = found;
  cache.insert(std::move(key));
  return found;
}

// The differences use 128 bits because distant 64-bit positions could overflow. The limit is
// inclusive: with a tolerance of 480, 10480 is near a stop at 10000 and 10481 is not.
bool near_a_stop(std::int64_t t, const std::vector<std::int64_t>& stops, std::int64_t tolerance) {
  for (const std::int64_t s : stops)
    if (i128(t) - s <= tolerance && i128(s) - t <= tolerance) return true;
  return false;
}

}  // namespace

std::optional<std::int64_t> next_stop(const model::Session& session, bool back, std::int64_t from,
                                      const TransientDetector& detect, TransientCache& cache) {
  const std::vector<const model::Track*> targets = target_tracks(session);
  const bool transients = session.edit.tab_to_transient;

  std::vector<std::int64_t> stops;
  for (const model::Track* t : targets) collect_stops(session, *t, transients, stops);
  std::optional<std::int64_t> best;
  for (const std::int64_t s : stops) {
    // The strict comparison with the starting point makes repeated tabbing advance instead of
    // staying on the same stop.
    if (back ? s < from && (!best || s > *best) : s > from && (!best || s < *best)) best = s;
  }
  if (!transients) return best;

  // At 48000 Hz the tolerance is 480 samples, the window 480000 and the padding 12000. The window
  // is at least 1 because it is used as a divisor.
  const double rate = double(session.sample_rate);
  const std::int64_t tolerance = sat_abs(round_i64(rate * 0.01));
  const std::int64_t window = std::max<std::int64_t>(1, round_i64(rate * 10.0));
  const std::int64_t padding = round_i64(rate * 0.25);
  constexpr i128 kMaxWindows = 64;

  for (const model::Track* track : targets) {
    const model::Playlist* playlist = track->active();
    if (playlist == nullptr) continue;
    for (const model::Clip& clip : playlist->clips) {
      if (!std::holds_alternative<model::content::Audio>(clip.content)) continue;
      const std::int64_t cs = clip.start;
      const std::int64_t ce = edit::clip_end(clip);
      std::int64_t lo = 0;
      std::int64_t hi = 0;
      // Only positions that beat the current best are searched: from + 1 up to best going forward,
      // best + 1 up to from going back, cut to the clip. A transient accepted below can thus
      // replace best without another comparison.
      if (back) {
        lo = best ? std::max(cs, sat_add(*best, 1)) : cs;
        hi = std::min(ce, from);
      } else {
        lo = std::max(cs, sat_add(from, 1));
        hi = best ? std::min(ce, *best) : ce;
      }
      if (lo >= hi) continue;
      // Windows are counted from the clip's start, not from the cursor, so successive tabs ask for
      // the same ranges and hit the cache. With cs 0, window 480000, lo 500001 and hi 2000000,
      // first is 1 and last is 4.
      const i128 first = (i128(lo) - cs) / window;
      const i128 last = (i128(hi) - 1 - cs) / window;
      if (last < first) continue;
      // This allows at most 65 windows per clip and call, which bounds the work on a long clip
      // without transients.
      const i128 count = std::min<i128>(std::max<i128>(last - first, 0), kMaxWindows) + 1;
      for (i128 j = 0; j < count; ++j) {
        // The window nearest the starting point comes first, which is why the loop may stop at the
        // first one with a candidate.
        const i128 k = back ? last - j : first + j;
        const std::int64_t a = sat_i64(i128(cs) + k * window);
        const std::int64_t b = std::min(sat_add(a, window), ce);
        // The padding gives the detector context at the edges: a window from 480000 to 960000 is
        // analysed from 468000 to 972000.
        const std::vector<std::int64_t> found =
            window_transients(session, track->id, sat_sub(a, padding), sat_add(b, padding), detect, cache);
        std::optional<std::int64_t> candidate;
        for (const std::int64_t t : found) {
          // Hits in the padding belong to a neighbouring window.
          if (!(a <= t && t < b && lo <= t && t < hi)) continue;
          if (near_a_stop(t, stops, tolerance)) continue;
          if (!candidate || (back ? t > *candidate : t < *candidate)) candidate = t;
        }
        if (candidate) {
          best = candidate;
          break;
        }
      }
    }
  }
  return best;
}

// ---- The command ------------------------------------------------------------------

namespace {

bool flag(const json& params, const char* key) {
  if (!params.is_object()) return false;
  const auto it = params.find(key);
  return it != params.end() && it->is_boolean() && it->get<bool>();
}

json selection_json(std::int64_t start, std::int64_t end) {
  return json{{"selection", json{{"start", start}, {"end", end}}}};
}

}  // namespace

engine::CommandResult edit_tab(engine::Engine& engine, const json& params, const TransientDetector& detect,
                               TransientCache& cache) {
  const bool back = flag(params, "back");
  const bool extend = flag(params, "extend");
  const model::Range sel = engine.session().edit.selection;
  const std::int64_t s = sel.start;
  const std::int64_t e = sel.end;

  std::optional<model::Range> next;
  if (!extend) {
    if (auto p = next_stop(engine.session(), back, s, detect, cache)) next = model::Range{*p, *p};
  } else if (!back) {
    if (auto p = next_stop(engine.session(), false, e, detect, cache))
      next = model::Range{std::min(s, *p), std::max(s, *p)};
  } else {
    // Going back first pulls the end in, and moves the start only when the end would reach or pass
    // it. With stops at 0, 100 and 200, the selection 100 to 300 becomes 100 to 200, then 0 to
    // 200.
    const auto p = next_stop(engine.session(), true, e, detect, cache);
    if (p && *p > s) {
      next = model::Range{s, *p};
    } else if (auto q = next_stop(engine.session(), true, s, detect, cache)) {
      next = model::Range{std::min(*q, e), std::max(*q, e)};
    }
  }
  // Without a stop the session is not touched, and the reply repeats the old selection.
  if (!next) return selection_json(s, e);

  model::EditState& edit = engine.session_mut().edit;
  edit.selection = *next;
  edit.selected_clips.clear();
  if (edit.link_timeline_edit) edit.timeline_selection = *next;
  // Extending leaves the playhead where it is; only a plain tab locates the transport.
  if (!extend) {
    edit.playhead = next->start;
    engine.request_transport(engine::TransportRequest::locate(next->start));
  }
  return selection_json(next->start, next->end);
}

// The row keeps a reference to the cache, so the cache must outlive it. The one from process() is
// a static and does.
engine::CommandSpec row(TransientDetector detect, TransientCache& cache) {
  return engine::inline_rows::edit_tab(
      [detect = std::move(detect), &cache](engine::Engine& engine, const json& params) -> engine::CommandResult {
        return edit_tab(engine, params, detect, cache);
      });
}

std::vector<engine::CommandSpec> specs() {
  std::vector<engine::CommandSpec> rows;
  rows.push_back(row(&track_transients, TransientCache::process()));
  return rows;
}

}  // namespace dravelin::cmd::tab
