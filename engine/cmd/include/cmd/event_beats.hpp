#pragma once
// Beat detection: the transients found on the analysed tracks become one
// thinned beat list, whose typical spacing gives a tempo; the command can
// separate clips at the beats and write the tempo into the map.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::event {

// The result lists at most this many beats (its count tells the rest).
inline constexpr std::size_t kMaxReportedBeats = 2000;
// Beats closer than this to the previous one are dropped.
inline constexpr double kMinBeatSpacingSeconds = 0.03;
// The longest range analysed at once: 20 minutes.
inline constexpr double kMaxAnalysisSeconds = 1200.0;

struct BeatList {
  std::vector<std::int64_t> beats;  // ascending
  std::optional<double> bpm;        // two decimals, none below two beats
  bool operator==(const BeatList&) const = default;
};

// The beats among the transient positions (any order; several tracks' lists
// merged): sorted, then each position at least 30 ms after the last one kept.
// The tempo comes from the upper median of the spacings, folded into
// 70..180 bpm by doubling or halving.
BeatList beat_list(std::vector<std::int64_t> transients, std::uint32_t sample_rate);

// The transient positions (samples, ascending) of one track over a range at
// a sensitivity of 0..1, or why the track cannot be analysed.
using TransientDetector = std::function<std::expected<std::vector<std::int64_t>, std::string>(
    const model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end, float sensitivity)>;

// `event.beat_detective` over the given detector: analyses the Audio and
// Video tracks among `tracks`, optionally separates every listed track at
// the beats and sets the detected tempo at the range start. The session is
// taken for writing only when one of those changes something. A track the
// detector refuses fails the command with its message.
[[nodiscard]] engine::CommandResult beat_detective(engine::Engine& engine, const nlohmann::json& params,
                                                   const TransientDetector& detect);

}  // namespace dravelin::event
