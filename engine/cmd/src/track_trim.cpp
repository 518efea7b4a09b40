// Trim automation: writing, clearing and coalescing it, and coalescing VCA
// masters into their members.

#include "cmd/track_trim.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kTrimWrite = "track.trim_automation_write";
constexpr std::string_view kClearTrim = "track.clear_trim_automation";
constexpr std::string_view kCoalesceTrim = "track.coalesce_trim";
constexpr std::string_view kCoalesceVca = "track.coalesce_vca";

constexpr std::string_view kEmptySelection = "the selection is empty";
constexpr std::string_view kDbRequired = "`db` required";
constexpr std::string_view kSelectVca = "select a VCA master";
constexpr std::string_view kNoVca = "the session has no VCA master";

// Limits for a written trim value; the upper one is higher than that of the fader below.
constexpr double kTrimLo = -144.0;
constexpr double kTrimHi = 24.0;
// Limits used when fold_into_volume puts its result on the fader itself.
constexpr float kVolumeLo = -144.0f;
constexpr float kVolumeHi = 12.0f;

const model::AutoParam kVolume = model::auto_param::Volume{};

bool has_trim_lane(const model::Track& t) {
  return std::ranges::any_of(t.automation, [](const model::AutomationLane& l) { return is_trim_param(l.param); });
}

}  // namespace

model::AutoParam trim_param() { return model::auto_param::Plugin{kTrimSlot, std::string(kTrimName)}; }

// Slot and name must both match, so another parameter in the same slot is not taken for trim.
bool is_trim_param(const model::AutoParam& param) noexcept {
  const auto* p = param.get_if<model::auto_param::Plugin>();
  return p != nullptr && p->slot == kTrimSlot && p->param == kTrimName;
}

// Erases each matching lane, not just the first, and tells whether there was one.
bool remove_trim_lanes(model::Track& track) {
  return std::erase_if(track.automation, [](const model::AutomationLane& l) { return is_trim_param(l.param); }) > 0;
}

// Adds the source curve, or the constant level_db when the source has no points, to the track's
// volume in decibels. The result has a point at each time where either curve had one. With the
// fader at -3, no volume points, and source points of +2 at 0 and +4 at 100, the volume lane gets
// -1 at 0 and +1 at 100.
void fold_into_volume(model::Track& track, const model::AutomationLane& source, float level_db) {
  std::optional<model::AutomationLane> volume;
  // A copy, since the lane is cleared and refilled below while its old curve is still being read.
  // A lane without points counts as no lane, and the fader then supplies the base.
  if (const model::AutomationLane* v = track.lane(kVolume); v != nullptr && !v->points.empty()) volume = *v;
  const float fader = track.mixer.volume_db;

  std::vector<std::int64_t> times;
  times.reserve(source.points.size() + (volume ? volume->points.size() : 0));
  for (const model::AutomationPoint& p : source.points) times.push_back(p.at);
  if (volume)
    for (const model::AutomationPoint& p : volume->points) times.push_back(p.at);
  std::ranges::sort(times);
  // std::unique drops only neighbouring duplicates, hence the sort before it. A time found in both
  // curves yields one point.
  times.erase(std::unique(times.begin(), times.end()), times.end());

  // Neither curve has points, so the offset goes to the fader: 6 plus 10 would be 16 and is held
  // at 12.
  if (times.empty()) {
    track.mixer.volume_db = std::clamp(fader + level_db, kVolumeLo, kVolumeHi);
    return;
  }
  model::AutomationLane& lane = track.lane_or_insert(kVolume);
  lane.points.clear();
  for (std::int64_t t : times) {
    const float base = volume ? volume->value_at(t, fader) : fader;
    // level_db counts only for a source without points; a curve takes its place entirely.
    const float addition = source.points.empty() ? level_db : source.value_at(t, 0.0f);
    lane.set_point(t, base + addition);
  }
}

std::vector<std::uint64_t> vca_track_ids(const model::Session& session) {
  std::vector<std::uint64_t> out;
  for (const auto& t : session.tracks)
    if (t->kind == model::TrackKind::Vca) out.push_back(t->id);
  return out;
}

// Finds direct members only, that is, tracks whose mixer names this master.
std::vector<std::uint64_t> vca_members(const model::Session& session, std::uint64_t vca) {
  std::vector<std::uint64_t> out;
  for (const auto& t : session.tracks)
    if (t->mixer.vca == vca) out.push_back(t->id);
  return out;
}

CommandResult trim_automation_write(Engine& engine, const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kTrimWrite, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [targets, range] = *targets_and_range;
  // An empty or reversed range is refused here, before the session is opened for writing.
  if (!(range.start < range.end)) return std::unexpected(CommandError::bad_params_str(kTrimWrite, kEmptySelection));
  const json* db = detail::member(params, "db");
  // The order of the tests matters: get<double> throws on a value that is not a number.
  if (db == nullptr || !db->is_number() || !std::isfinite(db->get<double>()))
    return std::unexpected(CommandError::bad_params_str(kTrimWrite, kDbRequired));

  model::Session& s = engine.session_mut();
  // A request for 30 is written, and reported back, as 24.
  const auto value = static_cast<float>(std::clamp(db->get<double>(), kTrimLo, kTrimHi));
  const model::AutoParam trim = trim_param();
  for (std::uint64_t id : targets)
    if (model::Track* t = s.track_by_id_mut(id))
      t->lane_or_insert(trim).write_range(range.start, range.end, value, 0.0f);
  return json{{"db", value}};
}

CommandResult clear_trim_automation(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kClearTrim, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  std::uint64_t cleared = 0;
  for (std::uint64_t id : *targets) {
    const model::Track* t = s.track_by_id(id);
    // Checked on the read-only track first, so tracks without a trim lane are not opened for
    // writing.
    if (t == nullptr || !has_trim_lane(*t)) continue;
    if (remove_trim_lanes(*s.track_by_id_mut(id))) ++cleared;
  }
  return json{{"tracks", cleared}};
}

CommandResult coalesce_trim(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kCoalesceTrim, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  const model::AutoParam trim = trim_param();
  std::uint64_t folded = 0;
  for (std::uint64_t id : *targets) {
    const model::Track* found = s.track_by_id(id);
    if (found == nullptr || found->lane(trim) == nullptr) continue;
    model::Track& t = *s.track_by_id_mut(id);
    // Copied because fold_into_volume may add a volume lane to the same track's automation while
    // it reads this one.
    const model::AutomationLane lane = *t.lane(trim);
    // An empty trim lane carries no offset: it is removed below but not counted as folded.
    if (!lane.points.empty()) {
      // The level argument has no effect here, as the source has points.
      fold_into_volume(t, lane, 0.0f);
      ++folded;
    }
    // Removed only after folding; if it stayed, the offset would be held twice, in the volume and
    // in the trim lane.
    remove_trim_lanes(t);
  }
  return json{{"tracks", folded}};
}

namespace {

// The VCA masters among the targets; every master when no track is targeted.
std::expected<std::vector<std::uint64_t>, CommandError> vca_masters(const Engine& engine, const json& params) {
  auto candidates = engine::params::tracks(engine, kCoalesceVca, params);
  if (!candidates) return std::unexpected(candidates.error());
  const model::Session& s = engine.session();
  if (candidates->empty()) return vca_track_ids(s);
  std::vector<std::uint64_t> masters;
  for (std::uint64_t id : *candidates)
    if (const model::Track* t = s.track_by_id(id); t != nullptr && t->kind == model::TrackKind::Vca)
      masters.push_back(id);
  // Empty when tracks were targeted but none is a VCA master; both callers answer that case with
  // kSelectVca.
  return masters;
}

}  // namespace

// Returns the reason why the command cannot run, or nothing when it can. The tests go from general
// to specific, so the text names the first obstacle: no tracks, no master in the session, then no
// master among the targets.
std::optional<std::string> vca_to_coalesce(const Engine& engine) {
  if (auto reason = engine::check::has_tracks(engine)) return reason;
  if (vca_track_ids(engine.session()).empty()) return std::string(kNoVca);
  auto masters = vca_masters(engine, json::object());
  if (!masters) return masters.error().message;
  if (masters->empty()) return std::string(kSelectVca);
  return std::nullopt;
}

// Moves each master's level into its members and then sets the master to neutral. With the
// master's fader at -2, a member's fader at -5 and no volume points on either, the member ends at
// -7 and the master at 0.
CommandResult coalesce_vca(Engine& engine, const json& params) {
  auto found = vca_masters(engine, params);
  if (!found) return std::unexpected(found.error());
  const std::vector<std::uint64_t> masters = std::move(*found);
  if (masters.empty()) return std::unexpected(CommandError::bad_params_str(kCoalesceVca, kSelectVca));
  model::Session& s = engine.session_mut();

  json entries = json::array();
  for (std::uint64_t vca : masters) {
    const model::Track* master = s.track_by_id(vca);
    // Without a volume lane on the master this stays without points, and fold_into_volume then
    // uses the fader level instead.
    model::AutomationLane source;
    source.param = kVolume;
    if (const model::AutomationLane* l = master->lane(kVolume)) source = *l;
    const float level = master->mixer.volume_db;
    const std::vector<std::uint64_t> members = vca_members(s, vca);
    // Source and level are copies taken from the master beforehand, so changing the members does
    // not disturb them.
    for (std::uint64_t m : members) fold_into_volume(*s.track_by_id_mut(m), source, level);
    // Reset only after the members have taken over the level; leaving it on the master as well
    // would count it twice.
    model::Track& reset = *s.track_by_id_mut(vca);
    std::erase_if(reset.automation, [](const model::AutomationLane& l) { return l.param == kVolume; });
    reset.mixer.volume_db = 0.0f;
    entries.push_back(json{{"vca", vca}, {"members", members}});
  }
  return json{{"coalesced", std::move(entries)}};
}

}  // namespace dravelin::cmd::track
