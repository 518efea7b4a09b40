// Gain folds and trim or glide to all enabled lanes.

#include "cmd/edit_folds.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "cmd/automation_convert.hpp"
#include "cmd/edit_more.hpp"
#include "cmd/mix_automation.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "edit_more_internal.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "model/session.hpp"

namespace dravelin::edit {

using engine::CommandError;
using engine::CommandResult;
using nlohmann::json;

namespace {

// Both folds find the volume lane by this value, and the first also erases lanes by comparing with
// it.
const model::AutoParam kVolume = model::auto_param::Volume{};

bool is_audio(const model::Clip& c) { return std::holds_alternative<model::content::Audio>(c.content); }

// The clip's gain with the volume curve (or the fader level) added, sampled
// at its edges, its envelope points and the lane's points inside it.
std::vector<model::GainPoint> gain_with_volume(const model::Clip& clip, const model::AutomationLane* lane,
                                               float fader) {
  // A lane without points is treated like a missing one: the fader level is then added flat across
  // the clip.
  const bool curve = lane != nullptr && !lane->points.empty();
  // Both edges are sampled even when neither curve has a point there, so a clip with no points at
  // all still gets its level at offset 0 and at its length.
  std::vector<std::int64_t> times = {0, clip.length};
  for (const model::GainPoint& p : clip.gain_env) times.push_back(p.offset);
  // Lane points are session positions and are turned into clip offsets. With a clip at 1000 of
  // length 500, a point at 1200 becomes offset 200. One at 1500 is skipped, but the edge sample at
  // offset 500 reads the lane there anyway.
  if (curve)
    for (const model::AutomationPoint& p : lane->points)
      if (clip.start <= p.at && p.at < clip_end(clip)) times.push_back(p.at - clip.start);
  // unique removes only adjacent repeats, so the sort has to come first. Repeats are common, for
  // example an envelope point at offset 0 meeting the edge sample.
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::vector<model::GainPoint> out;
  out.reserve(times.size());
  // Levels in dB add: a clip total of -3 under a fader at -6 gives -9. With a curve, the fader is
  // only the fallback passed to value_at.
  for (std::int64_t x : times)
    out.push_back({x, total_gain_db(clip, x) + (curve ? lane->value_at(sat_add(clip.start, x), fader) : fader)});
  return out;
}

}  // namespace

// Moves the track level into the clips in two passes. The first computes a new gain curve for each
// audio clip, the second writes the curves, drops the volume lane and puts the fader at 0 dB.
CommandResult coalesce_volume_to_clip_gain(engine::Engine& engine, const json& params, std::string_view id) {
  auto targets = engine::params::tracks_or_selection(engine, id, params);
  if (!targets) return std::unexpected(targets.error());

  // Worked out on the present session first: a clip whose gain would pass
  // the top refuses the whole command.
  struct Fold {
    // Tracks and clips are kept by id, not by pointer, because they are looked up again in the
    // mutable session.
    std::uint64_t track;
    std::vector<std::pair<std::uint64_t, std::vector<model::GainPoint>>> clips;
  };
  std::vector<Fold> folds;
  for (std::uint64_t t : *targets) {
    const model::Track* track = engine.session().track_by_id(t);
    if (track == nullptr || (track->kind != model::TrackKind::Audio && track->kind != model::TrackKind::Video))
      continue;
    // The fold is added before the playlist is looked at, so a track without audio clips still has
    // its volume lane removed and its fader reset in the second pass.
    Fold& fold = folds.emplace_back(Fold{t, {}});
    const model::Playlist* pl = track->active();
    if (pl == nullptr) continue;
    for (const model::Clip& c : pl->clips) {
      if (!is_audio(c)) continue;
      auto points = gain_with_volume(c, track->lane(kVolume), track->mixer.volume_db);
      for (const model::GainPoint& p : points)
        if (p.db > cmd::automation::kClipGainTopDb)
          return std::unexpected(
              CommandError::bad_params(id, cmd::automation::fold_would_pass(c.name, cmd::automation::kClipGainTopDb)));
      fold.clips.emplace_back(c.id, std::move(points));
    }
  }

  model::Session& s = engine.session_mut();
  std::size_t count = 0;
  for (Fold& fold : folds) {
    model::Track* track = s.track_by_id_mut(fold.track);
    if (model::Playlist* pl = track->active()) {
      for (auto& [clip, points] : fold.clips) {
        const auto it = std::ranges::find(pl->clips, clip, &model::Clip::id);
        if (it == pl->clips.end()) continue;
        set_gain_curve(*it, std::move(points));
        ++count;
      }
    }
    // The clip curves now carry this level. Keeping the lane or the fader value would apply it a
    // second time.
    std::erase_if(track->automation, [](const model::AutomationLane& l) { return l.param == kVolume; });
    track->mixer.volume_db = 0.0f;
  }
  return json{{"clips", count}};
}

// The reverse fold: clip gain goes into the volume lane and the clips return to 0 dB. All tracks
// are worked out before the first change, so an error on one leaves every track as it was. Tracks
// whose clips carry no gain are skipped.
CommandResult coalesce_clip_gain_to_volume(engine::Engine& engine, const json& params, std::string_view id) {
  auto targets = engine::params::tracks_or_selection(engine, id, params);
  if (!targets) return std::unexpected(targets.error());

  struct Fold {
    std::uint64_t track;
    std::vector<std::uint64_t> clips;
    std::vector<model::AutomationPoint> points;
  };
  std::vector<Fold> folds;
  for (std::uint64_t t : *targets) {
    const model::Track* track = engine.session().track_by_id(t);
    // The second pass uses track->active() without a null check and depends on this test.
    if (track == nullptr || track->active() == nullptr) continue;
    std::vector<model::Clip> gained;
    for (const model::Clip& c : track->active()->clips)
      if (is_audio(c) && (c.gain_db != 0.0f || !c.gain_env.empty())) gained.push_back(c);
    if (gained.empty()) continue;
    auto points = cmd::automation::fold_clip_gain(*track, gained);
    if (!points) return std::unexpected(CommandError::bad_params(id, std::move(points.error())));
    Fold& fold = folds.emplace_back(Fold{t, {}, std::move(*points)});
    for (const model::Clip& c : gained) fold.clips.push_back(c.id);
  }

  model::Session& s = engine.session_mut();
  std::size_t count = 0;
  for (const Fold& fold : folds) {
    model::Track* track = s.track_by_id_mut(fold.track);
    model::AutomationLane& lane = track->lane_or_insert(kVolume);
    // The old points are dropped, so the folded points must describe the whole lane, including
    // stretches with no clip.
    lane.points.clear();
    for (const model::AutomationPoint& p : fold.points) lane.set_point(p.at, p.value);
    for (model::Clip& c : track->active()->clips) {
      if (std::ranges::find(fold.clips, c.id) == fold.clips.end()) continue;
      c.gain_db = 0.0f;
      c.gain_env.clear();
      ++count;
    }
  }
  return json{{"clips", count}};
}

// Trim shifts each lane inside the range so that its value at the start meets the current control
// value. Glide instead runs from the lane's value at the start to the control value at the end.
// Disabled and stepped lanes are not collected by the lane scan.
CommandResult automation_to_all(engine::Engine& engine, const json& params, bool glide, bool pan_only,
                                std::string_view id) {
  auto targets_and_range = engine::params::tracks_and_range(engine, id, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [targets, range] = *targets_and_range;
  const std::int64_t S = range.start;
  const std::int64_t U = range.end;
  // A range of at least one sample also guarantees that U - 1 is not before S, which the points
  // written below need.
  if (S >= U) return std::unexpected(CommandError::bad_params_str(id, more::kSelectionEmpty));

  model::Session& s = engine.session_mut();
  std::size_t lanes = 0;
  for (std::uint64_t t : targets) {
    model::Track* track = s.track_by_id_mut(t);
    if (track == nullptr) continue;
    // Parameters are collected first because lane_or_insert may add to track->automation, which
    // would invalidate a loop running over it.
    std::vector<model::AutoParam> list;
    for (const model::AutomationLane& lane : track->automation) {
      if (!lane.enabled || lane.param.is_stepped()) continue;
      if (pan_only && !lane.param.is<model::auto_param::Pan>()) continue;
      if (std::ranges::find(list, lane.param) == list.end()) list.push_back(lane.param);
    }
    if (pan_only) {
      // For pan, up to two channels are included even without an enabled lane. A track with one
      // pan value adds only channel 0.
      const std::size_t channels = std::min<std::size_t>(track->mixer.pan.size(), 2);
      for (std::size_t i = 0; i < channels; ++i) {
        const model::AutoParam pan = model::auto_param::Pan{std::uint8_t(i)};
        if (std::ranges::find(list, pan) == list.end()) list.push_back(pan);
      }
    }
    for (const model::AutoParam& param : list) {
      const float cv = cmd::mixer_param_value(*track, param);
      const model::ParamBounds bounds = param.bounds();
      model::AutomationLane& lane = track->lane_or_insert(param);
      const bool has = !lane.points.empty();
      // All four values are read before any point changes, since set_point would alter what
      // value_at returns. An empty lane gives the control value for each.
      const float vb = has ? lane.value_at(S - 1, cv) : cv;
      const float vs = has ? lane.value_at(S, cv) : cv;
      const float ve = has ? lane.value_at(U, cv) : cv;
      const float ve1 = has ? lane.value_at(U - 1, cv) : cv;
      if (glide) {
        // Clears through U + 1, as both U and U + 1 get new points. For a range of 100 to 200,
        // points from 100 to 201 go; then 100 holds the old value, 200 the control value and 201
        // the old value from 200.
        const std::int64_t stop = sat_add(U, 2);
        std::erase_if(lane.points, [&](const model::AutomationPoint& p) { return S <= p.at && p.at < stop; });
        if (S > 0) lane.set_point(S - 1, vb);
        lane.set_point(S, vs);
        lane.set_point(U, cv);
        lane.set_point(sat_add(U, 1), ve);
      } else {
        // The points at S - 1 and U hold the old values, so the shift does not bleed into the
        // curve outside the range. At S = 0 there is no earlier position to hold.
        if (S > 0) lane.set_point(S - 1, vb);
        lane.set_point(S, vs);
        lane.set_point(U - 1, ve1);
        lane.set_point(U, ve);
        // With the lane at -10 at the start and the control at -4, the offset is 6, and an inner
        // point at -8 becomes -2. Points pushed past the parameter's bounds stop there, which
        // flattens the curve.
        const float offset = cv - vs;
        for (model::AutomationPoint& p : lane.points)
          if (S <= p.at && p.at < U) p.value = std::clamp(p.value + offset, bounds.lo, bounds.hi);
      }
      ++lanes;
    }
  }
  return json{{"lanes", lanes}};
}

}  // namespace dravelin::edit
