/*
 * Finds beats in a time range, estimates a tempo from their spacing and, on request, cuts clips at
 * the beats and writes a tempo event. Transients from the audio and video tracks are pooled, and
 * beat_list thins them into one ascending list. Whether anything would change is decided on the
 * read-only session first, and only then is the writable one taken.
 */
#include "cmd/event_beats.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

#include "cmd/event_common.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::event {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

namespace {

constexpr std::string_view kBeatDetectiveCommand = "event.beat_detective";

// A null track counts as not analysed, so an unknown id is skipped.
bool is_analysed(const model::Track* t) {
  return t != nullptr && (t->kind == model::TrackKind::Audio || t->kind == model::TrackKind::Video);
}

// Whether some beat lies strictly inside a clip of the track's active playlist.
bool splits_something(const model::Session& s, std::uint64_t track, std::span<const std::int64_t> beats) {
  // The beats must be ascending for the binary search. A clip from 100 to 200 is not split by
  // beats at 100 or 200, but is by one at 150.
  const model::Playlist* p = edit::active_playlist(s, track);
  if (p == nullptr) return false;
  for (const model::Clip& c : p->clips) {
    const auto next = std::upper_bound(beats.begin(), beats.end(), c.start);
    if (next != beats.end() && *next < edit::clip_end(c)) return true;
  }
  return false;
}

bool has_tempo(const model::TempoMap& map, std::int64_t tick, double bpm) {
  return std::any_of(map.tempos.begin(), map.tempos.end(),
                     [&](const model::TempoEvent& e) { return e.tick == tick && e.bpm == bpm; });
}

}  // namespace

BeatList beat_list(std::vector<std::int64_t> transients, std::uint32_t sample_rate) {
  std::sort(transients.begin(), transients.end());
  const std::int64_t spacing = round_i64(double(sample_rate) * kMinBeatSpacingSeconds);
  BeatList out;
  // Each transient is measured from the last beat kept, not from its neighbour: with a spacing of
  // 100, transients 0, 60, 120 give beats 0 and 120.
  for (const std::int64_t t : transients)
    if (out.beats.empty() || i128(t) - out.beats.back() >= spacing) out.beats.push_back(t);

  std::vector<double> intervals;
  for (std::size_t i = 1; i < out.beats.size(); ++i) {
    const i128 d = i128(out.beats[i]) - out.beats[i - 1];
    if (d > 0) intervals.push_back(double(d));
  }
  if (intervals.empty()) return out;
  // Takes the median, so one missed beat hardly shifts the tempo; an even count uses the upper of
  // the two middle intervals.
  const auto mid = intervals.begin() + std::ptrdiff_t(intervals.size() / 2);
  std::nth_element(intervals.begin(), mid, intervals.end());
  double bpm = 60.0 * double(sample_rate) / *mid;
  // Folds the estimate by octaves towards 70 to 180: 50 becomes 100, and 200 becomes 100. The loop
  // counts bound the work for extreme values.
  for (int i = 0; i < 16 && bpm < 70.0; ++i) bpm *= 2.0;
  for (int i = 0; i < 32 && bpm >= 180.0; ++i) bpm /= 2.0;
  out.bpm = round_half_away(bpm * 100.0) / 100.0;
  return out;
}

CommandResult beat_detective(Engine& engine, const json& params, const TransientDetector& detect) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kBeatDetectiveCommand, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  const auto& [tracks, range] = *targets_and_range;
  if (range.end <= range.start)
    return std::unexpected(CommandError::bad_params_str(kBeatDetectiveCommand, "select a range to analyse"));
  const model::Session& s = engine.session();
  // The message spells out the limit, so it must change with kMaxAnalysisSeconds.
  if (sat_sub(range.end, range.start) > round_i64(double(s.sample_rate) * kMaxAnalysisSeconds))
    return std::unexpected(CommandError::bad_params_str(kBeatDetectiveCommand, "analyse at most 20 minutes at a time"));
  double sensitivity = 0.5;
  if (params.is_object())
    if (const auto it = params.find("sensitivity"); it != params.end() && it->is_number())
      sensitivity = clamp_finite(it->get<double>(), 0.0, 1.0, 0.5);
  const bool separate = engine::params::bool_or(params, "separate", false);
  const bool set_tempo = engine::params::bool_or(params, "set_tempo", false);

  std::vector<std::int64_t> transients;
  for (const std::uint64_t id : tracks) {
    if (!is_analysed(s.track_by_id(id))) continue;
    auto found = detect(s, id, range.start, range.end, float(sensitivity));
    if (!found) return std::unexpected(CommandError::bad_params(kBeatDetectiveCommand, std::move(found.error())));
    transients.insert(transients.end(), found->begin(), found->end());
  }
  const BeatList found = beat_list(std::move(transients), s.sample_rate);

  // Decide on the session as it is; take it for writing only for a change.
  const bool split =
      separate && !found.beats.empty() &&
      std::any_of(tracks.begin(), tracks.end(), [&](std::uint64_t id) { return splits_something(s, id, found.beats); });
  const std::int64_t tick = std::max<std::int64_t>(s.tempo.sample_to_tick(range.start, s.sample_rate), 0);
  // Checked before the writable session is taken, so an invalid tempo is refused before any clip
  // is cut.
  if (set_tempo && found.bpm && !model::is_valid_tempo(*found.bpm))
    return std::unexpected(
        time_error_to_bad_params(kBeatDetectiveCommand, model::TimeError::invalid_tempo(*found.bpm)));
  const bool retempo = set_tempo && found.bpm && !has_tempo(s.tempo, tick, *found.bpm);

  std::uint64_t separated = 0;
  if (split || retempo) {
    model::Session& w = engine.session_mut();
    if (split) {
      // Cuts every requested track, including those skipped during detection, at the pooled beats.
      for (const std::uint64_t id : tracks) {
        for (const std::int64_t beat : found.beats) {
          const auto cut = edit::split_at(w, id, beat);
          if (!cut) return std::unexpected(CommandError::bad_params(kBeatDetectiveCommand, cut.error()));
          separated += *cut;
        }
      }
    }
    if (retempo) {
      if (auto r = w.tempo.set_tempo(tick, *found.bpm); !r)
        return std::unexpected(time_error_to_bad_params(kBeatDetectiveCommand, r.error()));
    }
  }

  // The list stops at kMaxReportedBeats, while count gives the full number found.
  json beats = json::array();
  for (std::size_t i = 0; i < found.beats.size() && i < kMaxReportedBeats; ++i) beats.push_back(found.beats[i]);
  return json{{"beats", std::move(beats)},
              {"bpm", found.bpm ? json(*found.bpm) : json(nullptr)},
              {"count", found.beats.size()},
              {"separated", separated}};
}

}  // namespace dravelin::event
