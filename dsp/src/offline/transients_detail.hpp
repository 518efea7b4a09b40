#pragma once
// Transient detection with the Fourier transform supplied by the caller, so
// that a transform that could not be planned can be exercised.

#include "dsp/fft.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace dravelin::dsp::offline::detail {

// Makes the transform of the given number of points.
using FftMaker = ForwardFft (*)(std::size_t points);

// detect_transients with the transform from `make_fft`; fails, naming the
// size, when that transform is unusable or not of the size asked for.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> detect_transients(
    std::span<const std::vector<float>> channels, float sample_rate, float sensitivity, FftMaker make_fft);

}  // namespace dravelin::dsp::offline::detail
