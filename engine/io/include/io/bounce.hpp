#pragma once
// Mix bounce: the main mix or one bus rendered offline in blocks of 1024
// frames and streamed through a format writer into a temporary ".part"
// file beside the target, moved onto the target only when complete. On
// request a first pass finds the sample peak and the second writes with the
// gain that brings it to -0.1 dBFS. The job measures the sample peak, the
// integrated loudness and the true peak of what it writes.
//
// The command runs a job to the end in one call; the desktop program keeps
// one and advances it a slice at a time; dropping a job cancels it, removes
// its ".part" file and leaves the target untouched. Stem bounces run one job
// per track.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_io/audio_io.hpp"
#include "audio_io/bounce_writer.hpp"
#include "dsp/loudness.hpp"
#include "engine/command.hpp"
#include "mix/offline.hpp"
#include "model/channel_format.hpp"
#include "model/clip.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io {

using engine::CommandError;

struct BounceStats {
  std::uint64_t bytes = 0;
  float peak_db = -144.0f;
  float lufs = -144.0f;
  float true_peak_db = -144.0f;
  // The slots left out of the render for putting out non-finite audio.
  std::vector<mix::DisabledSlot> disabled;
};

// One warning text per disabled slot, naming its track, its slot and its
// plug-in; each is logged as a warning too. Empty when no slot was disabled.
std::vector<std::string> disabled_slot_warnings(const model::Session& session,
                                                std::span<const mix::DisabledSlot> slots);

class BounceJob;

namespace bounce {

// Frames rendered, folded and written per step.
inline constexpr std::size_t kBlockFrames = 1024;
// -0.1 dBFS as a linear factor: where a normalised bounce puts its peak.
inline constexpr float kNormalizeTarget = 0.9885531f;
// Peaks at or below this (-144 dBFS, silence wherever levels are shown) are
// left as they are by normalising, instead of being raised by an absurd gain.
inline constexpr float kSilencePeak = 6.3095734e-08f;

[[nodiscard]] std::expected<BounceJob, CommandError> prepare(engine::Engine& engine, const nlohmann::json& params);

// Gates and creates the ".part" file, opens the writer (its placeholder
// header written), checks that the whole length fits the format, and
// positions the render at `start`. `bus` none is the main mix.
[[nodiscard]] std::expected<BounceJob, CommandError> open_output(std::shared_ptr<const model::Session> session,
                                                                 const std::filesystem::path& path, std::int64_t start,
                                                                 std::int64_t end,
                                                                 const audio_io::EncodeOptions& options,
                                                                 std::optional<std::uint64_t> bus, bool normalize,
                                                                 bool fold_down);

// Advances the job until it finishes or fails; the job is released either way.
[[nodiscard]] std::expected<BounceStats, CommandError> run(BounceJob job);

// The fold-down choice: true for "stereo" (ASCII case ignored, surrounding
// white space trimmed), false for an empty text or exactly "none" or a
// value that is not a string; unknown fold_down `{}` (use "stereo")
// otherwise, as bad parameters of `command`.
[[nodiscard]] std::expected<bool, CommandError> fold_down_param(std::string_view command, const nlohmann::json& params);
// The range of a bounce: `start` with `end` or `length`, a missing `start`
// being 0 and a missing end the session's end (at least 1); with none of the
// three the edit selection, and the whole session when that is empty. A
// range that is given, even in part, must run forwards: an empty or reversed
// one is refused as bad parameters of `command`.
[[nodiscard]] std::expected<model::Range, CommandError> range_param(const engine::Engine& engine,
                                                                    std::string_view command,
                                                                    const nlohmann::json& params);
// The format named by a `format` text or a file extension; "cannot write
// `{}` files (supported: {})" as bad parameters of `command` otherwise.
[[nodiscard]] std::expected<audio_io::FileFormat, CommandError> format_param(std::string_view command,
                                                                             std::string_view text);
// The bit depth as the JSON text of the value without surrounding double
// quotes: "16", "32" or "32f", else 24-bit.
audio_io::BitDepth bit_depth_param(const nlohmann::json& params);

// ---- Stems ----

struct StemTrack {
  std::uint64_t id = 0;
  std::string name;
};

// The audio, MIDI and instrument tracks that play (active, not muted), in
// session order.
std::vector<StemTrack> stem_tracks(const model::Session& session);

// The stem file names "{} - {}.{}" for the tracks, in order. Names that the
// file-name rule makes alike are kept apart by " 2", " 3", ... after the
// track part, so no stem overwrites another.
std::vector<std::string> stem_file_names(std::string_view session_name, std::span<const StemTrack> tracks,
                                         std::string_view extension);

// One bounce per stem track into `dir` (created with its parents), each the
// main mix with only that track soloed; the paths written, in track order.
// The slots disabled in any stem are added to `disabled` when given.
[[nodiscard]] std::expected<std::vector<std::string>, CommandError> stems(
    engine::Engine& engine, const std::filesystem::path& dir, std::int64_t start, std::int64_t end,
    const audio_io::EncodeOptions& options, bool fold_down, std::vector<mix::DisabledSlot>* disabled = nullptr);

}  // namespace bounce

class BounceJob {
 public:
  BounceJob(BounceJob&&) noexcept;
  BounceJob& operator=(BounceJob&&) noexcept;
  ~BounceJob();  // a job not finished removes its ".part" file

  // One block: rendered, folded, measured and (in the writing pass)
  // written; at the end of a pass the switch to writing, or the finish.
  // Nothing while running, the measurements when finished.
  [[nodiscard]] std::expected<std::optional<BounceStats>, CommandError> advance();

  bool analysing() const noexcept { return analysing_; }
  // The job normalises (two passes), whichever pass it is in.
  bool normalizes() const noexcept { return normalize_; }
  std::uint64_t frames_done() const noexcept { return frames_done_; }
  std::uint64_t length() const noexcept;
  float gain() const noexcept { return gain_; }
  std::size_t channels() const noexcept { return channels_; }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  friend std::expected<BounceJob, CommandError> bounce::open_output(std::shared_ptr<const model::Session>,
                                                                    const std::filesystem::path&, std::int64_t,
                                                                    std::int64_t, const audio_io::EncodeOptions&,
                                                                    std::optional<std::uint64_t>, bool, bool);
  friend std::expected<BounceStats, CommandError> finish_bounce(BounceJob& job);
  friend std::expected<BounceStats, CommandError> bounce::run(BounceJob job);
  BounceJob() = default;
  // The writing pass to its end, the blocks measured and written on a
  // thread of their own while the next ones render; the measurements.
  [[nodiscard]] std::expected<BounceStats, CommandError> write_to_end();
  std::unique_ptr<mix::OfflineRender> new_render() const;
  CommandError failure(std::string_view text) const;

  std::shared_ptr<const model::Session> session_;
  std::optional<std::uint64_t> bus_;
  std::unique_ptr<mix::OfflineRender> render_;
  std::optional<audio_io::BounceWriter> writer_;
  std::filesystem::path path_;
  std::vector<std::vector<float>> out_;
  std::unique_ptr<dsp::LoudnessMeter> meter_;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  std::uint64_t frames_done_ = 0;
  std::size_t channels_ = 0;
  float gain_ = 1.0f;
  float peak_ = 0.0f;
  std::optional<model::ChannelFormat> fold_source_;
  bool normalize_ = false;
  bool analysing_ = false;
};

// Completes the writer, flushes the file to disk and moves it onto the
// target; the measurements.
[[nodiscard]] std::expected<BounceStats, CommandError> finish_bounce(BounceJob& job);

// Fills `out` from one rendered block: folded to stereo when `fold_source`
// is set (a block of fewer than three channels stays as it is), resized to
// the channel count, each channel min(frames, its source's length) samples
// times `gain`.
void fold_down_channels(std::vector<std::vector<float>>& out, std::span<const std::vector<float>> block,
                        std::size_t count, std::size_t frames, const std::optional<model::ChannelFormat>& fold_source,
                        float gain);

}  // namespace dravelin::io
