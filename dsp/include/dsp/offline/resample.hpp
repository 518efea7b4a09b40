#pragma once
// Offline rate conversion and peak normalising of whole channel lists.
//
// `change_rate` is the windowed-sinc kernel (Kaiser window, beta 9, a
// 512-point-per-sample table read with linear interpolation) behind both the
// sample-rate conversion and the pitch shift. A ratio above 1 makes more
// samples per second of sound: played at the input rate, the result sounds
// lower by that factor. A conversion spreads over the worker threads; its
// result does not depend on how.

#include "dsp/offline/limits.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dravelin::dsp::offline {

// One channel of exactly `target_length` samples per input channel, read at
// input positions i / ratio. A ratio that is not a finite number above 0
// gives silent channels. Refused when the result would pass the limits of
// limits.hpp.
[[nodiscard]] std::expected<Channels, std::string> change_rate(std::span<const std::vector<float>> channels,
                                                               std::uint64_t target_length, double ratio);

// Converts each channel from `from_rate` to `to_rate`, to its own length x
// to_rate / from_rate rounded half away from zero. Equal rates, or a rate of
// 0 on either side, give a copy. Refused (rather than cut short) when a
// channel would pass the limits of limits.hpp.
[[nodiscard]] std::expected<Channels, std::string> resample(std::span<const std::vector<float>> channels,
                                                            std::uint32_t from_rate, std::uint32_t to_rate);

// `resample` of channels of one known length, fed in blocks as they come:
// the same samples, with only the input that the samples still to come
// reach kept between blocks.
class StreamResampler {
 public:
  // Refused, as `resample` refuses, when the result would pass the limits.
  [[nodiscard]] static std::expected<StreamResampler, std::string> make(std::size_t channels,
                                                                        std::uint64_t input_frames,
                                                                        std::uint32_t from_rate, std::uint32_t to_rate);
  StreamResampler(StreamResampler&&) noexcept;
  StreamResampler& operator=(StreamResampler&&) noexcept;
  ~StreamResampler();

  // The length of the result.
  std::uint64_t output_frames() const noexcept;
  // Takes the next `frames` input frames (the first `frames` samples of
  // each channel) and sets `out` to the output frames they complete, one
  // vector per channel; the last input block completes the result.
  void push(std::span<const std::vector<float>> block, std::size_t frames, Channels& out);

 private:
  struct State;
  explicit StreamResampler(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// Scales the channels in place so that their peak (of finite samples)
// reaches `target_db` (NaN means 0 dB; clamped to -144..24; -144 means
// silence): one gain for all channels, or with `per_channel` one gain per
// channel. Channels whose peak is 0 stay as they are.
void normalize(std::span<std::vector<float>> channels, float target_db, bool per_channel) noexcept;

}  // namespace dravelin::dsp::offline
