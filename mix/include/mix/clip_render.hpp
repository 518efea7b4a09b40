#pragma once
// One audio clip added into channel buffers over a span of the timeline
// (clip gain, envelope, fades, stretch, channel wrap), and a clip's
// non-destructive effects (equaliser, compressor, gain) kept in the edit
// state under "clip_fx.{id}.".

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dsp/processor.hpp"
#include "model/audio_buffer.hpp"

namespace dravelin::model {
struct Clip;
struct Session;
}

namespace dravelin::mix {

using SourceAudio = std::map<std::uint64_t, model::SharedAudio>;
using ClipFxEntries = std::vector<std::pair<std::string, double>>;
using EditValues = std::map<std::string, double, std::less<>>;

// Adds the clip's part of [span_start, span_start + frames) into the
// buffers; nothing for a clip that is not audio or whose source is missing.
void render_clip(const SourceAudio& sources, const model::Clip& clip, std::int64_t span_start, std::size_t frames,
                 std::span<std::vector<float>> destination) noexcept;
// The same written over the buffers, with the samples render_clip would
// add into cleared ones, when the clip covers the whole span of every buffer
// from its source without stretch; false, with nothing written, otherwise.
bool render_clip_over(const SourceAudio& sources, const model::Clip& clip, std::int64_t span_start, std::size_t frames,
                      std::span<std::vector<float>> destination) noexcept;

// The clip's effect entries (names without the "clip_fx.{id}." prefix, in key
// order); nothing when bypassed or when it has none.
std::optional<ClipFxEntries> clip_fx_entries(const model::Session& session, std::uint64_t clip);

// The edit-state keys of one clip's effects, made once so that a block only
// looks them up: the bypass flag and the prefix of its entries.
struct ClipFxKeys {
  std::string bypass;      // "clip_fx.bypass.{id}"
  std::string prefix;      // "clip_fx.{id}."
  std::uint64_t seen = 0;  // the render state's pass that last found the clip
};
ClipFxKeys clip_fx_keys(std::uint64_t clip);

// The clip's effect entries as they stand in the session's values map, the
// names being the keys past `prefix` characters; empty as clip_fx_entries
// gives nothing. Reads without allocating.
struct ClipFxRange {
  ClipFxRange(EditValues::const_iterator from, EditValues::const_iterator to, std::size_t skip) noexcept
      : first(from), last(to), prefix(skip) {}

  EditValues::const_iterator first;
  EditValues::const_iterator last;
  std::size_t prefix = 0;

  bool empty() const noexcept { return first == last; }
};
ClipFxRange clip_fx_range(const model::Session& session, const ClipFxKeys& keys) noexcept;

struct ClipFxState {
  dsp::ProcessorPtr eq;
  dsp::ProcessorPtr compressor;
  std::size_t channels = 0;
  float gain_db = 0.0f;
  float sample_rate = 48000.0f;
  // The chain has taken in its latency's worth of the clip ahead of the
  // first frame it gives (a block render reads a clip that far ahead).
  bool primed = false;

  // Creates or drops the processors and sets their parameters and the gain.
  void configure(const ClipFxEntries& entries);
  void configure(const ClipFxRange& entries);
  // The chain over the first `frames` samples of the buffers.
  void process(std::span<std::vector<float>> buffers, std::size_t frames) noexcept;
  // Frames the chain delays the clip by (its processors' latencies added),
  // and frames it rings on after the clip (their tails added); each at most
  // `kMaxClipFxReach`.
  std::size_t latency() const noexcept;
  std::size_t tail() const noexcept;
  // Clears what the processors hold, as for a chain that starts anew.
  void reset() noexcept;
};

// The farthest a clip's effects reach ahead of the clip (their latency, read
// ahead from the clip) and after it (their tail).
inline constexpr std::size_t kMaxClipFxReach = 1 << 16;

}  // namespace dravelin::mix
