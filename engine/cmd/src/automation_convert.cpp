// Automation conversion commands: volume automation into clip gain and
// back, and volume automation copied to a send level.

#include "cmd/automation_convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "cmd/edit_more.hpp"
#include "cmd/mix.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "model/session.hpp"

namespace dravelin::cmd::automation {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

namespace {

// The command names double as the first argument of the parameter helpers and of the errors, so a
// refusal carries the name of the command that raised it.
constexpr std::string_view kVolumeToClipGain = "automation.volume_to_clip_gain";
constexpr std::string_view kClipGainToVolume = "automation.clip_gain_to_volume";
constexpr std::string_view kCopyToSend = "automation.copy_to_send";

const model::AutoParam kVolume = model::auto_param::Volume{};

// One past the clip's last sample. The saturating sum keeps a very late or very long clip from
// wrapping to a negative end, which would break the overlap and range tests.
std::int64_t clip_end(const model::Clip& c) { return sat_add(c.start, c.length); }

// Both spans are half-open, so a clip that merely touches the range is left out: a clip over
// 100..200 does not overlap 200..300.
bool overlaps(const model::Clip& c, std::int64_t start, std::int64_t end) {
  return c.start < end && start < clip_end(c);
}

// A clip that yields no envelope value counts as 0 dB, so the lane's level can be added to it
// directly. The clip's separate `gain_db` is not part of this figure.
float envelope(const model::Clip& c, std::int64_t offset) { return c.envelope_db_at(offset).value_or(0.0f); }

// The clip's new envelope once the lane's distance from the fader over the
// region [s, c) is added (`lane` is the lane before any change).
std::vector<model::GainPoint> envelope_with_volume(const model::Clip& clip, const model::AutomationLane& lane,
                                                   float fader, std::int64_t s, std::int64_t c) {
  // Lane points are session positions while envelope points are offsets from the clip's start,
  // hence the shift. For a clip at 1000 and the region 1200..1400, `rs` is 200 and `re` is 400.
  const std::int64_t rs = s - clip.start;
  const std::int64_t re = c - clip.start;
  const bool tail = c < clip_end(clip);
  // The fader stays where it is, so only the difference moves into the clip: with the lane at -3
  // dB and the fader at -6 dB, the envelope gains +3 dB.
  const auto level = [&](std::int64_t at) { return lane.value_at(at, fader) - fader; };
  std::vector<model::GainPoint> out;
  // Old points well outside the region stay as they are. Those at the edges and inside are dropped
  // here because the steps below write them again with their new values.
  for (const model::GainPoint& p : clip.gain_env)
    if (p.offset < rs - 1 || (tail && p.offset > re)) out.push_back(p);
  // Pins the old level one sample ahead of the region, so the change is confined to the step from
  // `rs - 1` to `rs` and doesn't bend the envelope before it.
  if (rs > 0) out.push_back({rs - 1, envelope(clip, rs - 1)});
  out.push_back({rs, envelope(clip, rs) + level(s)});
  // The sum can change direction at a lane point or at an old envelope point, so both sets
  // contribute points. The edges are left out because they get points of their own.
  for (const model::AutomationPoint& p : lane.points)
    if (s < p.at && p.at < c) out.push_back({p.at - clip.start, envelope(clip, p.at - clip.start) + level(p.at)});
  for (const model::GainPoint& p : clip.gain_env)
    if (rs < p.offset && p.offset < re)
      out.push_back({p.offset, envelope(clip, p.offset) + level(clip.start + p.offset)});
  // Holds the changed level up to the last sample of the region. In a region of one sample that is
  // `rs`, which already has its point.
  if (s < c - 1) out.push_back({re - 1, envelope(clip, re - 1) + level(c - 1)});
  // When the clip runs on past the region, its old level resumes right at the region's end.
  if (tail) out.push_back({re, envelope(clip, re)});
  // The sort must be stable: the loop below keeps the last of several points at one offset, which
  // is the last written only if equal offsets stay in their order.
  std::stable_sort(out.begin(), out.end(),
                   [](const model::GainPoint& a, const model::GainPoint& b) { return a.offset < b.offset; });
  // Of equal offsets the last one written counts.
  std::vector<model::GainPoint> kept;
  for (const model::GainPoint& p : out) {
    if (!kept.empty() && kept.back().offset == p.offset)
      kept.back() = p;
    else
      kept.push_back(p);
  }
  return kept;
}

}  // namespace

// The template is formatted at run time, so its placeholders have to suit a name followed by a
// number; a mismatch would throw instead of failing to compile.
std::string fold_would_pass(std::string_view name, float top) {
  return fmt::format(fmt::runtime(kFoldWouldPass), name, top);
}

// Works out the volume points that replace the track's lane once the clips' gain is folded in. It
// gathers each position where the lane or a clip's gain may change, then samples lane plus gain
// there. The track and clips are only read, and the first value above the top ends the fold with
// an error naming the clip.
std::expected<std::vector<model::AutomationPoint>, std::string> fold_clip_gain(const model::Track& track,
                                                                               std::span<const model::Clip> clips) {
  const float fader = track.mixer.volume_db;
  const model::AutomationLane* lane = track.lane(kVolume);
  std::vector<std::int64_t> times;
  if (lane != nullptr)
    for (const model::AutomationPoint& p : lane->points) times.push_back(p.at);
  // Each clip edge gets a pair of neighbouring positions so its gain starts and stops within one
  // sample. With the fader at -6 dB, no lane, and a clip at 1000 of length 500 whose total gain is
  // +3 dB, the points are 999: -6, 1000: -3, 1499: -3 and 1500: -6.
  for (const model::Clip& c : clips) {
    if (c.start > 0) times.push_back(c.start - 1);
    times.push_back(c.start);
    for (const model::GainPoint& p : c.gain_env) times.push_back(sat_add(c.start, p.offset));
    times.push_back(sat_sub(clip_end(c), 1));
    times.push_back(clip_end(c));
  }
  // `unique` drops only neighbouring duplicates, so the sort has to come first. Duplicates are
  // normal here: where two clips abut, the end of one is the start of the next.
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());

  std::vector<model::AutomationPoint> out;
  out.reserve(times.size());
  for (std::int64_t x : times) {
    float value = lane != nullptr ? lane->value_at(x, fader) : fader;
    // The end is exclusive, so at a shared edge the later clip supplies the gain. Where clips
    // overlap, the first one in the span does.
    const auto holder =
        std::ranges::find_if(clips, [&](const model::Clip& c) { return c.start <= x && x < clip_end(c); });
    if (holder != clips.end()) {
      value += edit::total_gain_db(*holder, x - holder->start);
      // The limit is tested only where a clip adds its gain, and a value exactly at the top
      // passes.
      if (value > kVolumeTopDb) return std::unexpected(fold_would_pass(holder->name, kVolumeTopDb));
    }
    // Positions before the session's start are written at 0.
    out.push_back({std::max<std::int64_t>(x, 0), value});
  }
  return out;
}

// Folds the gain of the clips touching the range into the volume lane, in two passes: the first
// reads the session and builds the folds, the second writes them.
CommandResult clip_gain_to_volume(Engine& engine, const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kClipGainToVolume, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [targets, range] = *targets_and_range;

  // Everything is worked out before the session is touched, so a fold that
  // would pass the top leaves it as it was.
  struct Fold {
    std::uint64_t track;
    std::vector<std::uint64_t> clips;
    std::vector<model::AutomationPoint> points;
  };
  std::vector<Fold> folds;
  const model::Session& now = engine.session();
  for (std::uint64_t id : targets) {
    const model::Track* t = now.track_by_id(id);
    if (t == nullptr) continue;
    // The entry is added before the clips are looked at, so a track with nothing to convert still
    // gets a volume lane in the second pass.
    Fold& fold = folds.emplace_back(Fold{id, {}, {}});
    std::vector<model::Clip> converted;
    // A clip that overlaps the range is converted whole, including its parts outside the range,
    // because its gain is cleared as a whole below.
    if (const model::Playlist* pl = t->active())
      for (const model::Clip& c : pl->clips)
        if (overlaps(c, range.start, range.end)) converted.push_back(c);
    if (converted.empty()) continue;
    auto points = fold_clip_gain(*t, converted);
    if (!points) return std::unexpected(CommandError::bad_params(kClipGainToVolume, std::move(points.error())));
    fold.points = std::move(*points);
    for (const model::Clip& c : converted) fold.clips.push_back(c.id);
  }

  model::Session& s = engine.session_mut();
  for (const Fold& fold : folds) {
    model::Track* t = s.track_by_id_mut(fold.track);
    model::AutomationLane& lane = t->lane_or_insert(kVolume);
    if (fold.clips.empty()) continue;
    // The old points can go, since the fold was sampled at their positions too and carries their
    // values plus the clip gain.
    lane.points.clear();
    for (const model::AutomationPoint& p : fold.points) lane.set_point(p.at, p.value);
    // The active playlist must exist here: a fold lists clips only if the first pass found them in
    // it.
    for (model::Clip& c : t->active()->clips) {
      if (std::ranges::find(fold.clips, c.id) == fold.clips.end()) continue;
      // This gain now sits in the lane; left on the clip as well, it would be applied twice.
      c.gain_db = 0.0f;
      c.gain_env.clear();
    }
  }
  return json::object();
}

// Moves the volume automation inside the range into the envelopes of the clips there, then sets
// the lane back to the fader level over that range. The rest of the lane and the parts of clips
// outside the range keep their levels.
CommandResult volume_to_clip_gain(Engine& engine, const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kVolumeToClipGain, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [targets, range] = *targets_and_range;
  const std::int64_t v = range.start;
  const std::int64_t w = range.end;

  model::Session& s = engine.session_mut();
  if (!(v < w)) return json::object();
  for (std::uint64_t id : targets) {
    const model::Track* current = s.track_by_id(id);
    if (current == nullptr) continue;
    const model::AutomationLane* found = current->lane(kVolume);
    if (found == nullptr || found->points.empty()) continue;
    // A copy, because the envelopes and the edge values below need the lane as it was, while `out`
    // is being changed.
    const model::AutomationLane lane = *found;
    model::Track* t = s.track_by_id_mut(id);
    const float fader = t->mixer.volume_db;

    // Stays true for a track without clips; a single clip of the active playlist reaching outside
    // the range, or lying elsewhere, turns it false.
    bool clips_inside = true;
    if (model::Playlist* pl = t->active()) {
      for (model::Clip& c : pl->clips) {
        if (!(c.start >= v && clip_end(c) <= w)) clips_inside = false;
        if (!overlaps(c, v, w)) continue;
        const std::int64_t rs = std::max(v, c.start);
        const std::int64_t re = std::min(clip_end(c), w);
        // A clip of zero length can pass the overlap test yet leave no region to convert.
        if (rs < re) c.gain_env = envelope_with_volume(c, lane, fader, rs, re);
      }
    }

    model::AutomationLane& out = t->lane_or_insert(kVolume);
    const bool points_inside =
        std::ranges::all_of(lane.points, [&](const model::AutomationPoint& p) { return v <= p.at && p.at < w; });
    // With no clip and no lane point outside the range, there is no automation beyond it to hold
    // in place, so clearing the range is enough and no edge points are written.
    if (clips_inside && points_inside) {
      out.remove_range(v, w);
      continue;
    }
    // The lane's levels just outside the range, read from the copy so that the removal doesn't
    // alter them.
    const float before = lane.value_at(v - 1, fader);
    const float after = lane.value_at(w, fader);
    out.remove_range(v, w);
    // Written after the removal, which would otherwise take the inner points away again. For the
    // range 1000..2000 and a fader at -6 dB, the lane gets its old level at 999, -6 at 1000 and
    // 1999, and its old level again at 2000.
    if (v > 0) out.set_point(v - 1, before);
    out.set_point(v, fader);
    // In a range of one sample, `v` is also the last position and already has its point.
    if (v < w - 1) out.set_point(w - 1, fader);
    out.set_point(w, after);
  }
  return json::object();
}

// Writes each target track's volume points, values unchanged, into the lane of one send level. The
// volume lane itself stays in place.
CommandResult copy_to_send(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kCopyToSend, params);
  if (!targets) return std::unexpected(targets.error());
  // Without a usable `send` parameter the first slot, 0, is taken.
  const std::uint8_t slot = std::uint8_t(mixer::slot_param(params, "send").value_or(0));

  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets) {
    model::Track* t = s.track_by_id_mut(id);
    if (t == nullptr) continue;
    std::vector<model::AutomationPoint> points;
    // Copied out first, so that `vol` is no longer needed once the insert below has changed the
    // track's lanes.
    if (const model::AutomationLane* vol = t->lane(kVolume)) points = vol->points;
    model::AutomationLane& lane = t->lane_or_insert(model::auto_param::SendLevel{slot});
    // A track without volume points still has a level, its fader, which becomes a single point at
    // position 0.
    if (points.empty()) lane.set_point(0, t->mixer.volume_db);
    for (const model::AutomationPoint& p : points) lane.set_point(p.at, p.value);
  }
  return json::object();
}

}  // namespace dravelin::cmd::automation
