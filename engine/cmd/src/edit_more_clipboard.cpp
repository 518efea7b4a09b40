// Special cut, copy and paste: automation lanes, clip gain, clip-effect
// settings, merged MIDI, merged markers and rescaled automation.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cmd/edit_more.hpp"
#include "command_texts.hpp"
#include "cmd/edit_session.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "edit_more_internal.hpp"
#include "midi/notes.hpp"

namespace dravelin::edit {

using engine::Clipboard;
using engine::CommandError;
using nlohmann::json;
using namespace more;

namespace {

// The settings of one clip: the entries of `values` under its prefix.
auto clip_fx_entries(const model::EditState& edit, const std::string& prefix) {
  // The map is ordered by key, so the entries of one clip lie side by side. The prefix ends in a
  // dot, which keeps clip 1 (`clip_fx.1.`) from taking in the settings of clip 12 (`clip_fx.12.`).
  auto first = edit.values.lower_bound(prefix);
  auto last = first;
  while (last != edit.values.end() && last->first.starts_with(prefix)) ++last;
  return std::pair{first, last};
}

// Returns how many settings went, counted before the erase invalidates the iterators. The bypass
// flag lives in `flags` under another key and has to be removed separately.
std::size_t erase_clip_fx(model::EditState& edit, const std::string& prefix) {
  auto [first, last] = clip_fx_entries(edit, prefix);
  const auto n = std::size_t(std::distance(first, last));
  edit.values.erase(first, last);
  return n;
}

}  // namespace

// Adds the fixed gain and the envelope at `offset`, counted from the clip start; without an
// envelope value there it adds 0 dB. Once set_gain_curve stores such sums as an envelope it zeroes
// gain_db, or the fixed part would count twice.
float total_gain_db(const model::Clip& clip, std::int64_t offset) noexcept {
  return clip.gain_db + clip.envelope_db_at(offset).value_or(0.0f);
}

void set_gain_curve(model::Clip& clip, std::vector<model::GainPoint> points) {
  std::erase_if(points, [&](const model::GainPoint& p) {
    return p.offset < 0 || p.offset > clip.length || !std::isfinite(p.db);
  });
  // Stable, because std::unique then keeps the first of equal offsets: the point the caller pushed
  // first wins.
  std::stable_sort(points.begin(), points.end(),
                   [](const model::GainPoint& a, const model::GainPoint& b) { return a.offset < b.offset; });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const model::GainPoint& a, const model::GainPoint& b) { return a.offset == b.offset; }),
               points.end());
  // Clamping comes before the flatness test, so points of 40 and 50 dB both turn into 36 and count
  // as flat.
  for (model::GainPoint& p : points) p.db = std::clamp(p.db, -144.0f, 36.0f);
  const bool varies =
      std::adjacent_find(points.begin(), points.end(), [](const model::GainPoint& a, const model::GainPoint& b) {
        return a.db != b.db;
      }) != points.end();
  // An envelope needs at least two points and two different values. Three points of -3 dB become a
  // fixed gain of -3, and no points at all reset the clip to 0 dB.
  if (points.size() >= 2 && varies) {
    clip.gain_env = std::move(points);
    clip.gain_db = 0.0f;
  } else {
    clip.gain_db = points.empty() ? 0.0f : points.front().db;
    clip.gain_env.clear();
  }
}

// ---------------------------------------------------------------------------
// Automation cut and copy

CommandResult cut_copy_automation(engine::Engine& engine, const json& params, LaneKind kind, bool cut,
                                  std::string_view id) {
  auto targets_and_range = engine::params::tracks_and_range(engine, id, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  const auto [start, end] = range;
  if (start >= end) return refuse(id, std::string(kSelectionEmpty));

  const model::Session& session = engine.session();
  // The first pass only reads and fills the board; points are removed in a second pass, so the
  // copied values are those from before the cut.
  Clipboard board = Clipboard::create(session, start, end);
  board.automation_only = true;
  const std::int64_t length = board.length;
  std::size_t lanes = 0;
  for (std::uint64_t t : tracks) {
    // Even a track that is not found gets its entry in both lists, so one index stands for the
    // same track in `clips` and `automation`.
    board.clips.emplace_back();
    std::vector<model::AutomationLane>& list = board.automation.emplace_back();
    const model::Track* track = session.track_by_id(t);
    if (track == nullptr) continue;
    for (const model::AutomationLane& lane : track->automation) {
      if (!lane_of_kind(lane.param, kind) || lane.points.empty()) continue;
      model::AutomationLane copy;
      copy.param = lane.param;
      copy.enabled = lane.enabled;
      // A border point holds the value the lane has at `start`, even where no point lies there.
      // With a range of 1000 to 1500, a point at 1200 is stored at 200 and the border points sit
      // at 0 and 499.
      copy.set_point(0, lane.value_at(start, 0.0f));
      for (const model::AutomationPoint& p : lane.points)
        if (start < p.at && p.at < end) copy.set_point(sat_sub(p.at, start), p.value);
      // The end is exclusive, so the closing value is read one sample before it.
      copy.set_point(sat_sub(length, 1), lane.value_at(sat_sub(end, 1), 0.0f));
      list.push_back(std::move(copy));
      ++lanes;
    }
  }

  if (cut) {
    cmd::change_session(engine, [&](model::Session& work) {
      for (std::uint64_t t : tracks) {
        const model::Track* track = work.track_by_id(t);
        if (track == nullptr) continue;
        for (std::size_t l = 0; l < track->automation.size(); ++l) {
          const model::AutomationLane& lane = work.track_by_id(t)->automation[l];
          if (!lane_of_kind(lane.param, kind)) continue;
          // Only lanes with a point in the half-open range are touched; a curve that merely passes
          // through is copied but not altered.
          const bool inside = std::ranges::any_of(
              lane.points, [&](const model::AutomationPoint& p) { return start <= p.at && p.at < end; });
          if (inside) work.track_by_id_mut(t)->automation[l].remove_range(start, end);
        }
      }
      return true;
    });
  }
  engine.clipboard = std::move(board);
  return json{{"lanes", lanes}, {"length", length}};
}

// ---------------------------------------------------------------------------
// Clip gain

CommandResult copy_clip_gain(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.copy_clip_gain";
  auto targets_and_range = engine::params::tracks_and_range(engine, id, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  const auto [start, end] = range;
  if (start >= end) return refuse(id, std::string(kSelectionEmpty));

  Clipboard board;
  board.length = sat_sub(end, start);
  std::size_t total = 0;
  for (std::uint64_t t : tracks) {
    // A track with no active playlist leaves an empty list, so the list index still matches the
    // track index when paste_clip_gain picks by position.
    std::vector<model::GainPoint>& list = board.clip_gain.emplace_back();
    const model::Playlist* playlist = active_playlist(engine.session(), t);
    if (playlist == nullptr) continue;
    for (const model::Clip& c : playlist->clips) {
      const std::int64_t cs = c.start;
      const std::int64_t ce = clip_end(c);
      // The part of the clip inside the selection, `pe` exclusive. For a selection of 1000 to 2000
      // and a clip at 800 to 1500 it is 1000 to 1500, stored as border points at 0 and 499 that
      // read the clip at offsets 200 and 699.
      const std::int64_t ps = std::max(cs, start);
      const std::int64_t pe = std::min(ce, end);
      if (!(ps < pe)) continue;
      list.push_back({sat_sub(ps, start), total_gain_db(c, sat_sub(ps, cs))});
      for (const model::GainPoint& p : c.gain_env) {
        const std::int64_t abs = sat_add(cs, p.offset);
        if (ps < abs && abs < sat_sub(pe, 1)) list.push_back({sat_sub(abs, start), total_gain_db(c, p.offset)});
      }
      list.push_back({sat_sub(sat_sub(pe, 1), start), total_gain_db(c, sat_sub(sat_sub(pe, 1), cs))});
    }
    // A part one sample long yields its border point twice, and overlapping clips can share
    // offsets; of equal offsets the value pushed first is kept.
    std::stable_sort(list.begin(), list.end(),
                     [](const model::GainPoint& a, const model::GainPoint& b) { return a.offset < b.offset; });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const model::GainPoint& a, const model::GainPoint& b) { return a.offset == b.offset; }),
               list.end());
    total += list.size();
  }
  const std::int64_t length = board.length;
  engine.clipboard = std::move(board);
  return json{{"length", length}, {"points", total}};
}

CommandResult paste_clip_gain(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.paste_clip_gain";
  auto tracks = engine::params::tracks(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = insertion_point(engine, id, params, false);
  if (!at) return std::unexpected(at.error());
  const Clipboard board = *engine.clipboard;
  const std::int64_t paste_start = *at;
  const std::int64_t paste_end = sat_add(paste_start, std::max<std::int64_t>(board.length, 1));

  std::size_t changed = 0;
  cmd::change_session(engine, [&](model::Session& work) {
    if (board.clip_gain.empty()) return true;
    for (std::size_t k = 0; k < tracks->size(); ++k) {
      const std::uint64_t t = (*tracks)[k];
      // Lists repeat when there are more tracks than lists: with two lists, the third track takes
      // the first again. The test for an empty board above also keeps this remainder from dividing
      // by zero.
      const std::vector<model::GainPoint>& pasted = board.clip_gain[k % board.clip_gain.size()];
      const model::Playlist* playlist = active_playlist(work, t);
      if (playlist == nullptr) continue;
      for (std::size_t i = 0; i < playlist->clips.size(); ++i) {
        const model::Clip& c = active_playlist(work, t)->clips[i];
        const std::int64_t cs = c.start;
        const std::int64_t len = c.length;
        if (!(std::max(cs, paste_start) < std::min(clip_end(c), paste_end))) continue;
        // The paste window in clip offsets, cut to the clip, with `oe` exclusive. A clip at 1000
        // with length 500 and a paste over 1200 to 1300 give 200 and 300.
        const std::int64_t os = sat_sub(std::max(cs, paste_start), cs);
        const std::int64_t oe = sat_sub(std::min(clip_end(c), paste_end), cs);
        std::vector<model::GainPoint> points;
        // Keeps the old total gain at an offset outside the window. `oe` itself is left out
        // because it gets its own point below.
        auto keep_outside = [&](std::int64_t off) {
          if (off < os || off > oe) points.push_back({off, total_gain_db(c, off)});
        };
        for (const model::GainPoint& p : c.gain_env) keep_outside(p.offset);
        keep_outside(0);
        keep_outside(len);
        // Guard points hold the old gain right beside the window, at 199 and 300 in the example
        // above, so that pasted values do not bend the curve outside.
        if (os > 0) points.push_back({os - 1, total_gain_db(c, os - 1)});
        if (oe < len) points.push_back({oe, total_gain_db(c, oe)});
        for (const model::GainPoint& p : pasted) {
          const std::int64_t r = sat_sub(sat_add(paste_start, p.offset), cs);
          if (os <= r && r < oe) points.push_back({r, p.db});
        }
        // Built on a copy and compared, so a clip whose gain stays the same is not written. The
        // old clip has to stay intact until here because total_gain_db reads it for the outside
        // points.
        model::Clip result = c;
        set_gain_curve(result, std::move(points));
        if (!(result == c)) work.track_by_id_mut(t)->active()->clips[i] = std::move(result);
        ++changed;
      }
    }
    return true;
  });
  return json{{"clips", changed}};
}

// ---------------------------------------------------------------------------
// Clip effects

CommandResult clip_effects_clipboard(engine::Engine& engine, const json& params, bool copy, bool remove,
                                     std::string_view id) {
  auto clips = engine::params::clip_ids(engine, id, params);
  if (!clips) return std::unexpected(clips.error());
  if (clips->empty()) return refuse(id, std::string(kSelectClip));

  // Copying comes first, so a cut takes the settings while they still exist, and a refusal here
  // returns before anything is erased. Only the first clip is copied, while removal covers the
  // full list.
  if (copy) {
    const std::string prefix = fmt::format(fmt::runtime(kClipFxPrefix), clips->front());
    auto [first, last] = clip_fx_entries(engine.session().edit, prefix);
    if (first == last) return refuse(id, std::string(kNoClipEffects));
    Clipboard board;
    // The clip id is stripped: `clip_fx.7.x` is kept as `x`, which paste_clip_effects can put
    // under another clip.
    for (auto it = first; it != last; ++it)
      board.clip_effects.emplace_back(it->first.substr(prefix.size()), it->second);
    engine.clipboard = std::move(board);
  }
  std::size_t removed = 0;
  if (remove) {
    cmd::change_session(engine, [&](model::Session& work) {
      for (std::uint64_t c : *clips) {
        removed += erase_clip_fx(work.edit, fmt::format(fmt::runtime(kClipFxPrefix), c));
        if (auto it = work.edit.flags.find(fmt::format(fmt::runtime(kClipFxBypass), c)); it != work.edit.flags.end())
          work.edit.flags.erase(it);
      }
      return true;
    });
  }
  return json{{"clips", clips->size()}, {"copied", engine.clipboard->clip_effects.size()}, {"removed", removed}};
}

// Gives the reason why a copy would be refused, or nullopt when it can run. The clip tests mirror
// those in clip_effects_clipboard, so change both together.
std::optional<std::string> clip_effects_to_copy(const engine::Engine& engine) {
  if (auto reason = engine::check::has_selection(engine)) return reason;
  auto clips = engine::params::clip_ids(engine, "edit.copy_clip_effects", json::object());
  if (!clips || clips->empty()) return std::string(kSelectClip);
  const std::string prefix = fmt::format(fmt::runtime(kClipFxPrefix), clips->front());
  auto [first, last] = clip_fx_entries(engine.session().edit, prefix);
  if (first == last) return std::string(kNoClipEffects);
  return std::nullopt;
}

CommandResult paste_clip_effects(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.paste_clip_effects";
  auto clips = engine::params::clip_ids(engine, id, params);
  if (!clips) return std::unexpected(clips.error());
  if (clips->empty()) return refuse(id, std::string(kSelectClip));
  const auto effects = engine.clipboard->clip_effects;
  cmd::change_session(engine, [&](model::Session& work) {
    for (std::uint64_t c : *clips) {
      const std::string prefix = fmt::format(fmt::runtime(kClipFxPrefix), c);
      // Old settings go first, so the clip ends up with just the copied set and not a mixture. The
      // bypass flag stays as it is.
      erase_clip_fx(work.edit, prefix);
      for (const auto& [suffix, value] : effects) work.edit.values.insert_or_assign(prefix + suffix, value);
    }
    return true;
  });
  return json{{"clips", clips->size()}};
}

// ---------------------------------------------------------------------------
// Merge MIDI and markers

CommandResult paste_merge_midi(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.paste_merge_midi";
  auto tracks = engine::params::tracks(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = insertion_point(engine, id, params, true);
  if (!at) return std::unexpected(at.error());
  const Clipboard board = *engine.clipboard;
  if (auto refusal = board.paste_refusal()) return refuse(id, std::move(*refusal));

  std::uint64_t merged = 0;
  std::uint64_t placed = 0;
  auto done = cmd::change_session(engine, [&](model::Session& work) -> std::expected<void, CommandError> {
    if (board.clips.empty()) return {};
    for (std::size_t k = 0; k < tracks->size(); ++k) {
      const std::uint64_t t = (*tracks)[k];
      if (placement_refusal(work, t)) continue;
      for (const model::Clip& p : board.clips[k % board.clips.size()]) {
        const std::int64_t pos = sat_add(*at, p.start);
        const auto* incoming = std::get_if<model::content::Midi>(&p.content);
        // Fetched anew for each clip, because placing or merging the one before may have changed
        // the list.
        const std::vector<model::Clip>& view = active_playlist(work, t)->clips;
        // Looks for the first MIDI clip that covers `pos`, its end excluded. The loop stops at the
        // first clip starting after `pos`, which relies on clips being ordered by start. A pasted
        // clip that is not MIDI gets no match and is placed as it is.
        std::optional<std::size_t> into;
        if (incoming != nullptr)
          for (std::size_t i = 0; i < view.size() && view[i].start <= pos && !into; ++i)
            if (std::holds_alternative<model::content::Midi>(view[i].content) && pos < clip_end(view[i])) into = i;
        if (!into) {
          auto new_id = work.take_id();
          if (!new_id) return std::unexpected(CommandError::bad_params(id, new_id.error()));
          model::Clip copy = p;
          copy.id = *new_id;
          copy.start = pos;
          if (auto r = place_clip(work, t, std::move(copy)); !r)
            return std::unexpected(CommandError::bad_params(id, r.error()));
          ++placed;
          continue;
        }
        // Events are in ticks from the clip start, so they move by the tick distance between the
        // two starts. Each position is converted by itself, so tempo changes in between count:
        // ticks 2880 and 960 give a shift of 1920.
        const std::int64_t shift = sat_sub(work.tempo.sample_to_tick(pos, work.sample_rate),
                                           work.tempo.sample_to_tick(view[*into].start, work.sample_rate));
        std::vector<model::Clip>& clips = work.track_by_id_mut(t)->active()->clips;
        model::Clip& target = clips[*into];
        model::Sequence& seq = std::get<model::content::Midi>(target.content).sequence;
        for (model::Note n : incoming->sequence.notes) {
          n.start = sat_add(n.start, shift);
          seq.notes.push_back(n);
        }
        for (model::CtrlEvent e : incoming->sequence.ctrls) {
          e.tick = sat_add(e.tick, shift);
          seq.ctrls.push_back(e);
        }
        // The incoming events were appended behind the existing ones and have to be brought into
        // order again.
        midi::sort_sequence(seq);
        const std::int64_t wanted = sat_add(pos, p.length);
        if (clip_end(target) < wanted) {
          // Grows up to the next clip, never shrinks below its present end.
          const std::int64_t next = next_clip_start_in(clips, target, wanted);
          // With a present end of 2000, a `next` of 2500 extends the clip to 2500, while 1800
          // leaves it at 2000.
          target.trim_end_to(std::max(next, clip_end(target)));
        }
        ++merged;
      }
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return json{{"merged", merged}, {"placed", placed}};
}

CommandResult paste_merge_markers(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.paste_merge_markers";
  const std::vector<model::MemoryLocation> markers = engine.clipboard->markers;
  if (markers.empty()) return refuse(id, std::string(kNoMarkersToMerge));
  auto at = insertion_point(engine, id, params, true);
  if (!at) return std::unexpected(at.error());

  std::uint64_t added = 0;
  auto done = cmd::change_session(engine, [&](model::Session& work) -> std::expected<void, CommandError> {
    for (const model::MemoryLocation& m : markers) {
      const std::int64_t pos = sat_add(*at, m.start);
      // Position, name and ruler decide, so the same paste done twice adds nothing the second
      // time. A marker that differs only in length, comments or color counts as present and is not
      // updated.
      const bool there = std::ranges::any_of(work.markers, [&](const model::MemoryLocation& e) {
        return e.start == pos && e.name == m.name && e.ruler == m.ruler;
      });
      if (there) continue;
      // The length is kept: a marker from 200 to 700 pasted at 10000 runs from 10200 to 10700.
      auto new_id = work.add_marker(m.name, m.kind, pos, sat_add(pos, sat_sub(m.end, m.start)));
      if (!new_id) return std::unexpected(CommandError::bad_params(id, new_id.error()));
      // The call above is not given comments, color or ruler, so the new marker is found by its id
      // and completed. The ruler is also needed by the duplicate test for the markers that follow.
      for (model::MemoryLocation& e : work.markers)
        if (e.id == *new_id) {
          e.comments = m.comments;
          e.color = m.color;
          e.ruler = m.ruler;
        }
      ++added;
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return json{{"added", added}};
}

// ---------------------------------------------------------------------------
// Paste to the current automation type

namespace {

// Keeps the relative place of a value between two parameter ranges: 2.5 in 0 to 10 becomes 25 in 0
// to 100. Equal parameters, and a plugin parameter on either side, pass the value through
// unchanged.
float rescale(float v, const model::AutoParam& from, const model::AutoParam& to) {
  if (from == to) return v;
  if (from.is<model::auto_param::Plugin>() || to.is<model::auto_param::Plugin>()) return v;
  const model::ParamBounds s = from.bounds();
  const model::ParamBounds d = to.bounds();
  const double t = (double(v) - double(s.lo)) / (double(s.hi) - double(s.lo));
  return float(double(d.lo) + t * (double(d.hi) - double(d.lo)));
}

}  // namespace

// Writes one copied lane per track into the lane given by `param`, or else the one named by the
// track's `view`, rescaling the values on the way.
CommandResult paste_to_current_automation(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.paste_to_current_automation";
  auto tracks = engine::params::tracks(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = insertion_point(engine, id, params, true);
  if (!at) return std::unexpected(at.error());
  std::optional<model::AutoParam> param;
  if (auto text = engine::params::string(params, "param")) {
    param = model::AutoParam::parse(*text);
    if (!param) return refuse(id, fmt::format(fmt::runtime(kUnknownParam), *text));
  }
  const Clipboard board = *engine.clipboard;

  std::uint64_t written = 0;
  cmd::change_session(engine, [&](model::Session& work) {
    if (board.automation.empty()) return true;
    for (std::size_t k = 0; k < tracks->size(); ++k) {
      const std::uint64_t t = (*tracks)[k];
      const std::vector<model::AutomationLane>& lanes = board.automation[k % board.automation.size()];
      const model::AutomationLane* source = nullptr;
      // Picks the lane with the most points; on a tie the later one wins, so of lanes with 3, 5
      // and 5 points the third is used.
      for (const model::AutomationLane& l : lanes)
        if (source == nullptr || l.points.size() >= source->points.size()) source = &l;
      if (source == nullptr || source->points.empty()) continue;
      const model::Track* track = work.track_by_id(t);
      if (track == nullptr) continue;
      // A `view` that does not parse as a parameter falls back to volume.
      const model::AutoParam dest =
          param ? *param : model::AutoParam::parse(track->view).value_or(model::AutoParam(model::auto_param::Volume{}));
      model::AutomationLane& lane = work.track_by_id_mut(t)->lane_or_insert(dest);
      // The window is emptied first, or old points between the pasted ones would remain in the
      // curve.
      lane.remove_range(*at, sat_add(*at, board.length));
      for (const model::AutomationPoint& p : source->points) {
        lane.set_point(sat_add(*at, p.at), rescale(p.value, source->param, dest));
        ++written;
      }
    }
    return true;
  });
  return json{{"points", written}};
}

bool lane_of_kind(const model::AutoParam& param, LaneKind kind) {
  switch (kind) {
    case LaneKind::All: return true;
    case LaneKind::Pan: return param.is<model::auto_param::Pan>();
    case LaneKind::Plugin: return param.is<model::auto_param::Plugin>();
  }
  // Reached only if `kind` holds a value outside the cases above.
  return false;
}

}  // namespace dravelin::edit
