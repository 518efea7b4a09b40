/*
 * Finds single-voice notes in audio by measuring pitch in overlapping windows and joining
 * neighbouring frames that round to the same note. Each window is compared with delayed copies of
 * itself, and the first delay that matches well enough gives the period. Quiet or unpitched frames
 * end a run, and short runs are dropped.
 */
#include "dsp/offline/notes.hpp"

#include "common/arith.hpp"
#include "offline/simd.hpp"

#include <algorithm>
#include <cmath>

namespace dravelin::dsp::offline {

namespace {

constexpr float kMinHz = 50.0f;
constexpr float kMaxHz = 1600.0f;
constexpr float kThreshold = 0.15f;
constexpr float kVoicedRms = 0.01f;
constexpr std::size_t kMinRunFrames = 3;
constexpr std::size_t kMaxAnalysisFrames = 2'000'000;

bool usable_rate(float rate) noexcept { return std::isfinite(rate) && rate > 0.0f; }

// The difference function and its normalised form, kept between frames.
struct PitchScratch {
  std::vector<float> normalised;
};

std::optional<float> pitch_of(std::span<const float> x, float rate, float min_hz, float max_hz, float threshold,
                              PitchScratch& scratch) {
  const std::size_t w = x.size();
  if (!usable_rate(rate) || w < 64) return std::nullopt;
  const float lowest = min_hz > 20.0f ? min_hz : 20.0f;  // NaN counts as 20
  const float top = max_hz > lowest + 1.0f ? max_hz : lowest + 1.0f;
  // Lags stop at half the window so that enough samples remain to compare. At 48 kHz
  // audio_to_notes uses a window of 2208 and searches lags 30 to 960.
  const std::size_t largest = std::min(w / 2, std::size_t(std::min(double(rate) / double(lowest), double(w))));
  std::size_t smallest = std::size_t(std::min(double(rate) / double(top), double(w)));
  if (smallest < 3) smallest = 2;
  if (!(smallest + 2 < largest)) return std::nullopt;

  // d'(tau) for tau = 0 .. largest; every lag sums over the same window.
  auto& dn = scratch.normalised;
  dn.assign(largest + 1, 1.0f);
  const std::size_t span = w - largest;
  float running = 0.0f;
  for (std::size_t tau = 1; tau <= largest; ++tau) {
    const float d = detail::squared_distance(x.data(), x.data() + tau, span);
    running += d;
    // Dividing by the mean difference so far makes the threshold independent of level. An all-zero
    // window gives 1 at each lag and so no pitch.
    dn[tau] = running > 0.0f ? d * float(tau) / running : 1.0f;
  }

  // Takes the first dip below the threshold, not the deepest, because multiples of the period dip
  // as well and would give a pitch octaves too low.
  std::size_t tau = smallest;
  while (tau < largest && !(dn[tau] < threshold)) ++tau;
  if (tau >= largest) return std::nullopt;
  while (tau + 1 <= largest && dn[tau + 1] < dn[tau]) ++tau;

  // Fits a parabola through the minimum and its neighbours for a fractional lag: values 0.2, 0.1
  // and 0.12 shift it by +0.33.
  const float a = dn[tau - 1], b = dn[tau], c = tau + 1 <= largest ? dn[tau + 1] : 1.0f;
  const float curve = a - 2.0f * b + c;
  const float offset = std::fabs(curve) > 1e-9f ? std::clamp((a - c) / (2.0f * curve), -1.0f, 1.0f) : 0.0f;
  const float lag = float(tau) + offset;
  if (!(lag > 0.0f)) return std::nullopt;
  return rate / lag;
}

struct Frame {
  bool voiced = false;
  std::uint8_t note = 0;
  float rms = 0.0f;
};

}  // namespace

std::optional<float> detect_pitch(std::span<const float> frame, float sample_rate, float min_hz, float max_hz,
                                  float threshold) {
  PitchScratch scratch;
  return pitch_of(frame, sample_rate, min_hz, max_hz, threshold, scratch);
}

std::vector<DetectedNote> audio_to_notes(std::span<const float> samples, float sample_rate) {
  const float rate = usable_rate(sample_rate) ? sample_rate : 48000.0f;
  const auto w = std::size_t(std::clamp(0.046 * double(rate), 256.0, 8192.0));
  const std::size_t hop = w / 4;
  if (samples.size() < w) return {};
  const std::size_t count = std::min((samples.size() - w) / hop + 1, kMaxAnalysisFrames);

  std::vector<Frame> frames(count);
  PitchScratch scratch;
  for (std::size_t m = 0; m < count; ++m) {
    const auto frame = samples.subspan(m * hop, w);
    double energy = 0.0;
    for (float x : frame) energy += double(x) * double(x);
    Frame& f = frames[m];
    f.rms = float(std::sqrt(energy / double(w)));
    // The negation also treats a NaN level as unvoiced.
    if (!(f.rms > kVoicedRms)) continue;
    const auto hz = pitch_of(frame, rate, kMinHz, kMaxHz, kThreshold, scratch);
    if (!hz) continue;
    f.voiced = true;
    // 440 Hz becomes note 69 and 880 Hz becomes 81.
    f.note = std::uint8_t(std::clamp<double>(round_half_away(12.0 * std::log2(double(*hz) / 440.0) + 69.0), 0, 127));
  }

  std::vector<DetectedNote> notes;
  for (std::size_t i = 0; i < count;) {
    if (!frames[i].voiced) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    float peak = frames[i].rms;
    for (; j < count && frames[j].voiced && frames[j].note == frames[i].note; ++j)
      if (frames[j].rms > peak) peak = frames[j].rms;  // a NaN level never wins
    if (j - i >= kMinRunFrames) {
      // A peak RMS of 0.25 gives a loudness of 0.5 and velocity 83; from 0.5 upwards it is 127.
      const double loud = std::min(2.0 * double(peak), 1.0);
      const auto velocity = std::clamp<int>(int(40.0 + 87.0 * loud), 1, 127);
      // A note ends where the next frame starts; one still sounding in the last frame extends to
      // the end of the samples.
      notes.push_back({std::uint64_t(i * hop), j < count ? std::uint64_t(j * hop) : std::uint64_t(samples.size()),
                       frames[i].note, std::uint8_t(velocity)});
    }
    i = j;
  }
  return notes;
}

}  // namespace dravelin::dsp::offline
