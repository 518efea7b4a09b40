#pragma once
// Transient (onset) detection: where new sounds begin.
//
// A spectral-flux onset function over a quarter-tone filterbank picks
// candidate frames; a search of the energy of the first difference then
// places each accepted onset to the sample.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace dravelin::dsp::offline {

// The analysis sizes at a (sanitised) rate and sensitivity. Frame counts are
// in analysis frames (hops), the others in samples.
struct TransientSizes {
  std::size_t fft_size = 0;     // a power of two, 64..8192 (about 12 ms)
  std::size_t hop = 0;          // fft_size / 4
  std::size_t peak_window = 0;  // frames either side a peak must dominate (30 ms)
  std::size_t mean_before = 0;  // frames of the threshold mean before (100 ms)
  std::size_t mean_after = 0;   // frames of the threshold mean from the peak on (70 ms + 1)
  std::size_t before = 0;       // 6 ms: the window before a candidate position
  std::size_t after = 0;        // 3 ms: the window after it, and the back-off range
  std::size_t rise = 0;         // 0.5 ms: the back-off window
  float delta = 0.0f;           // threshold offset: 10 at sensitivity 0, 0.625 at 1
  float max_band_hz = 0.0f;     // top of the filterbank
};
TransientSizes transient_sizes(float sample_rate, float sensitivity) noexcept;

// The onset positions, in samples from the start, strictly increasing. Only
// the first 64 channels are analysed; non-finite samples count as 0. The
// rate is sanitised as everywhere in the built-ins; the sensitivity (0..1,
// NaN as 0.5) finds more transients as it rises. Fails, with a message, when
// the Fourier transform of the analysis cannot be planned.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> detect_transients(
    std::span<const std::vector<float>> channels, float sample_rate, float sensitivity);

}  // namespace dravelin::dsp::offline
