#pragma once
// Tab: the edit cursor moves to the next or previous stop on the selected
// tracks, or the edit selection is extended to it. Stops are clip starts,
// clip ends and sync points; with the edit option `tab_to_transient` on, MIDI
// note starts and ends and the transients of audio clips count too.
//
// Transients come from a detector the caller hands in (it renders a track
// over a range and finds its onsets). Its results are kept per analysis
// window in one process-wide cache, so repeated presses over the same
// material analyse nothing again.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd::tab {

// The onsets in one track's audio: session, track id, range start and end
// (samples) and a sensitivity 0..1; absolute sample positions.
using TransientDetector =
    std::function<std::vector<std::int64_t>(const model::Session&, std::uint64_t, std::int64_t, std::int64_t, float)>;

// The detector of the program: the onsets of the track's render
// (`edit::detect_transients`); a window too long to analyse has none, since
// Tab never fails.
std::vector<std::int64_t> track_transients(const model::Session& session, std::uint64_t track, std::int64_t start,
                                           std::int64_t end, float sensitivity);

// The sensitivity Tab asks the detector for.
inline constexpr float kSensitivity = 0.5f;

// Detected transients of analysis windows, at most 64, oldest first. All
// members may be called from several threads; the lock is never held while a
// detector runs.
class TransientCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  // One analysis window and what the detector found in it. Everything but
  // `transients` is the key.
  struct Entry {
    std::vector<model::Clip> clips;                               // the track's clips overlapping the range
    std::vector<std::weak_ptr<const model::DecodedAudio>> audio;  // their decoded audio, by identity
    std::vector<std::pair<std::string, double>> effects;          // their clip-effect settings
    std::vector<std::int64_t> transients;
    std::uint64_t track = 0;
    std::int64_t range_start = 0;
    std::int64_t range_end = 0;
    std::uint32_t rate = 0;

    // Same window: track, range, rate, clips (every field), effects (a NaN
    // never matches) and the very same audio buffers.
    bool same_key(const Entry& other) const;
  };

  // The transients of the first entry with the request's key.
  std::optional<std::vector<std::int64_t>> find(const Entry& request) const;
  // Appends the entry, first removing the oldest when the cache is full.
  void insert(Entry entry);

  std::size_t size() const;
  // The keys' ranges, oldest first (for inspection).
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges() const;
  void clear();

  // The cache of the process.
  static TransientCache& process();

 private:
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

// The nearest stop strictly before `from` (back) or strictly after it, on
// the selected tracks; nothing when there is none.
std::optional<std::int64_t> next_stop(const model::Session& session, bool back, std::int64_t from,
                                      const TransientDetector& detect, TransientCache& cache);

// The handler of `edit.tab`: {back?: bool, extend?: bool} (anything but a
// boolean counts as false) → {"selection": {"start", "end"}}. Never fails.
[[nodiscard]] engine::CommandResult edit_tab(engine::Engine& engine, const nlohmann::json& params,
                                             const TransientDetector& detect, TransientCache& cache);

// The registry row running the handler with this detector and cache.
engine::CommandSpec row(TransientDetector detect, TransientCache& cache);

// The row of the program (for the registry's step): the track render's
// transients, the process cache.
std::vector<engine::CommandSpec> specs();

}  // namespace dravelin::cmd::tab
