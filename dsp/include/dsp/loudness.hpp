#pragma once
// The loudness and true-peak meter of rendered audio (ITU-R BS.1770 / EBU
// R 128): K-weighted mean-square power in 100 ms blocks, 400 ms gating
// blocks every 100 ms kept in a histogram of 0.05 LU bins for the gated
// integrated loudness, the short-term loudness of the last 3 s, and the
// true peak by 4x oversampling.
//
// A meter is a plain value owned by one user (the bounce feeds it every
// rendered block and reads it at the end). It allocates only when created;
// pushing audio never allocates and never fails.

#include "dsp/four.hpp"
#include "model/channel_format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dravelin::dsp {

class LoudnessMeter {
 public:
  static constexpr std::size_t kMaxChannels = 64;
  static constexpr std::size_t kHistogramBins = 1800;  // -70 .. +20 LUFS in 0.05 LU
  static constexpr std::size_t kShortTermBlocks = 30;  // 3 s of 100 ms blocks

  // A meter for `channels` channels laid out as `layout`, whose speakers in
  // channel order give the channel weights: LFE 0; ear-level speakers 60 to
  // 120 degrees off the front (the 5.1 surround pair, the side pair, the
  // wides) 1.41; every other speaker, every ambisonic channel and channels
  // past the layout's list 1. A caller that does not know the layout says so
  // with `ChannelFormat::for_channel_count`. The count is clamped to 1..64;
  // the rate is sanitised (non-finite or below 1000: 48000; above
  // 1,536,000: 1,536,000).
  LoudnessMeter(std::size_t channels, float sample_rate, const model::ChannelFormat& layout);

  // Feeds min(frames, the shortest of the used channels) frames of the first
  // min(channels, meter channels) channels. Non-finite samples count as 0.
  void push(std::span<const std::vector<float>> channels, std::size_t frames) noexcept;
  void push(std::span<const std::span<const float>> channels, std::size_t frames) noexcept;

  // The gated integrated loudness in LUFS; -144 when nothing passes the
  // gates; NaN (no measurement) once a level has overflowed the weighting
  // filters, so that such audio is never reported as silence. Reads the
  // histogram only and may be called at any time.
  float integrated() const noexcept;
  // The loudness of the last 30 closed blocks (3 s) in LUFS; -144 before 30
  // blocks have closed, or for silence.
  float short_term() const noexcept;
  // The largest sample or 4x-interpolated value seen, as a linear amplitude.
  float true_peak() const noexcept { return true_peak_; }

  std::size_t channels() const noexcept { return channels_.size(); }
  float sample_rate() const noexcept { return rate_; }
  std::size_t block_length() const noexcept { return step_; }
  float weight(std::size_t channel) const noexcept {
    return channel < channels_.size() ? channels_[channel].weight : 0.0f;
  }

 private:
  static constexpr std::size_t kTaps = 12;
  static constexpr std::size_t kPhases = 4;

  struct Section {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  };
  struct Channel {
    float weight = 1.0f;
    float s1 = 0.0f, s2 = 0.0f;  // shelf state
    float h1 = 0.0f, h2 = 0.0f;  // high-pass state
    double sum = 0.0;            // K-weighted energy of the current block
    // The last kTaps samples, newest first from `head`, each held twice.
    std::array<float, 2 * kTaps> ring{};
    std::size_t head = 0;
  };

  template <class Channels>
  void push_impl(const Channels& channels, std::size_t frames) noexcept;
  void run(Channel& ch, const float* x, std::size_t n) noexcept;
  // Two channels at once, each as `run` would feed it.
  void run_pair(Channel& c0, Channel& c1, const float* x0, const float* x1, std::size_t n) noexcept;
  float peak_candidate(Channel& ch, float x) const noexcept;
  void close_block() noexcept;

  float rate_ = 48000.0f;
  std::size_t step_ = 1;
  std::size_t counter_ = 0;
  Section shelf_, high_pass_;
  std::array<std::array<float, kTaps>, kPhases> phases_{};
  // Tap k of the four phases side by side.
  std::array<Four, kTaps> taps_{};
  std::vector<Channel> channels_;
  std::array<double, kShortTermBlocks> recent_{};  // block powers, ring
  std::uint64_t blocks_ = 0;
  std::vector<std::uint64_t> bin_count_;
  std::vector<double> bin_power_;
  float true_peak_ = 0.0f;
  // True once a weighting filter has overflowed.
  bool overflowed_ = false;
};

}  // namespace dravelin::dsp
