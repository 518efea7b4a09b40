#pragma once
// What a strip's meters show: the format they follow, the number of bars,
// the fader's share of the width beside them, the marks of the dB scale of a
// mono or stereo column, the falling multichannel peaks, and the points of
// the EQ curve box.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/channel_format.hpp"
#include "uitk/geometry.hpp"

namespace dravelin::model {
struct Insert;
struct Session;
struct Track;
}  // namespace dravelin::model

namespace dravelin::ui::mix_window {

// At most this many bars are drawn.
inline constexpr std::size_t kMaxMeterBars = 16;

// The format a track's meters follow: its own, except for the Master, which
// follows the first session output, as a stereo pair when there is none, when
// it is Mono, or when it is Ambisonics of more than 16 channels.
model::ChannelFormat meter_format(const model::Session& session, const model::Track& track);
// The number of bars for a format: its channel count, at most 16.
std::size_t meter_bars(model::ChannelFormat format) noexcept;
// The fader's share of the inner width: 0.6, or 0.45 beside more than two bars.
float fader_width_fraction(std::size_t bars) noexcept;

struct ScaleMark {
  float y;
  std::string_view label;  // "0", "5", ... "60"
};
// The marks of the scale beside a mono or stereo column from `top` to
// `bottom`: 0, -5, -10, -15, -20, -30, -40 and -60 dB, a mark kept only when
// it lies at least 9 points below the last one kept (the first always).
std::vector<ScaleMark> meter_scale_marks(float column_top, float column_bottom);

// The factor a multichannel peak falls by in a frame of `dt` seconds: 26 dB
// per second, the step limited to 0..0.25 s.
float meter_decay(float dt) noexcept;
// One frame of the falling multichannel peaks: the list resized to `bars`
// (new places 0), each place the larger of the status peak (0 when missing
// or not finite) and the remembered value times the decay, 0 below 0.00001.
void fall_peaks(std::vector<float>& remembered, std::span<const float> status, std::size_t bars, float dt);

// The first filled insert slot holding "eq_7band" or "eq_1band"; nothing
// without one.
const model::Insert* first_eq_insert(const model::Track& track) noexcept;
// The 40 frequencies of the EQ curve: 20 Hz to 20 kHz, equally spaced on a
// logarithmic axis.
std::span<const float> eq_curve_frequencies() noexcept;
// The response of the equaliser insert at those frequencies at 48 kHz, in dB.
std::vector<float> eq_curve_response(const model::Insert& eq);

}  // namespace dravelin::ui::mix_window
