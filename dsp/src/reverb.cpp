/*
 * Builds reverberation from a stereo pre-delay, four allpass diffusers per side and eight delay
 * lines that feed back into one another through a sign matrix. Two designs share this code and
 * differ in their delay and modulation figures. Parameter changes go through derive, which sets
 * smoothing targets and filter coefficients, while process moves the smoothed values. The decay
 * gains depend on the current size, so they are recomputed wherever the size jumps or glides.
 * prepare allocates the buffers for the rate and ends in reset.
 */
#include "dsp/reverb.hpp"

#include "dsp/biquad.hpp"
#include "dsp/catalog.hpp"
#include "inst_util.hpp"

#include <cmath>
#include <numbers>

namespace dravelin::dsp {

namespace {

namespace rv {
enum Index : std::size_t { kMix, kPreDelay, kDecay, kSize, kDamping, kDiffusion, kWidth, kLowCut };
}  // namespace rv

// Makes the sign matrix orthogonal, so mixing passes energy on unchanged and the decay is left to
// the gains and the damping.
constexpr float kInvSqrt8 = 0.35355338f;
constexpr float kRightDiffuserStretch = 1.071f;
// Equals size_scale at 100 percent, 0.35 + 1.25. prepare uses it for the line lengths, so the two
// must change together.
constexpr float kMaxSizeScale = 1.6f;
constexpr float kMaxLineGain = 0.9999f;

// Signs of the scaled Hadamard matrix: row k feeds line k from y1..y8.
constexpr int kSigns[8][8] = {
    {+1, +1, +1, +1, +1, +1, +1, +1}, {+1, -1, +1, -1, +1, -1, +1, -1}, {+1, +1, -1, -1, +1, +1, -1, -1},
    {+1, -1, -1, +1, +1, -1, -1, +1}, {-1, -1, -1, -1, +1, +1, +1, +1}, {-1, +1, -1, +1, +1, -1, +1, -1},
    {-1, -1, +1, +1, +1, +1, -1, -1}, {-1, +1, +1, -1, +1, -1, -1, +1},
};

float size_scale(float size_percent) noexcept { return 0.35f + 1.25f * size_percent / 100.0f; }

}  // namespace

Reverb::Reverb(const PluginInfo& info, const ReverbDesign& design)
    : values_(info.params), info_(&info), design_(design) {
  derive();
  mix_.snap();
  size_.snap();
  pre_delay_.snap();
  width_.snap();
  // The call inside derive still used the size from before the snap.
  update_decay_gains();
}

std::unique_ptr<Reverb> Reverb::make_room() {
  return std::make_unique<Reverb>(builtin_info(Builtin::RoomReverb), kRoomDesign);
}

std::unique_ptr<Reverb> Reverb::make_plate() {
  return std::make_unique<Reverb>(builtin_info(Builtin::PlateReverb), kPlateDesign);
}

void Reverb::derive() noexcept {
  mix_.set_target(value(rv::kMix) / 100.0f);
  pre_delay_.set_target(value(rv::kPreDelay));
  size_.set_target(size_scale(value(rv::kSize)));
  width_.set_target(value(rv::kWidth) / 100.0f);
  const BiquadCoeffs hp = design_biquad(FilterKind::HighPass, value(rv::kLowCut), 0.70710677f, 0.0f, rate_);
  for (auto& s : low_cut_) s.set(hp);
  // Feedback of a one-pole low-pass: 4800 Hz at a rate of 48000 gives about 0.533, and a higher
  // frequency gives a smaller value and a brighter tail.
  damping_ = float(std::exp(-2.0 * std::numbers::pi * double(value(rv::kDamping)) / double(rate_)));
  update_decay_gains();
}

void Reverb::update_decay_gains() noexcept {
  const double s = size_.current;
  const double t = std::max(double(value(rv::kDecay)), 0.05);
  for (std::size_t k = 0; k < 8; ++k) {
    // Gives a fall of 60 dB in t seconds: a scaled line of 50 ms with t = 1 gets 10^-0.15, about
    // 0.708, and the 20 passes in that second multiply to 0.001.
    const double g = std::pow(10.0, -3.0 * double(design_.line_ms[k]) * s / 1000.0 / t);
    gains_[k] = std::isfinite(g) ? float(std::min(g, double(kMaxLineGain))) : 0.0f;
  }
}

void Reverb::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  const double rate = rate_;

  const auto pre = std::size_t(std::ceil(0.25 * rate + 8.0));
  for (auto& line : pre_delay_lines_) line = DelayLine(pre, 0);

  for (std::size_t i = 0; i < 4; ++i) {
    const auto left = std::size_t(double(design_.diffuser_ms[i]) * rate / 1000.0);
    const auto right = std::size_t(double(design_.diffuser_ms[i]) * double(kRightDiffuserStretch) * rate / 1000.0);
    // process reads a cell before it tests for the wrap, so a buffer needs at least one cell.
    diffusers_[i].cells.assign(std::max<std::size_t>(left, 1), 0.0f);
    diffusers_[i + 4].cells.assign(std::max<std::size_t>(right, 1), 0.0f);
  }

  for (std::size_t k = 0; k < 8; ++k) {
    const double n =
        (double(design_.line_ms[k]) * double(kMaxSizeScale) + double(design_.mod_depth_ms)) * rate / 1000.0 + 4.0;
    lines_[k] = DelayLine(std::size_t(n));
  }

  mix_.coeff = smoothing_coeff_ms(30.0, rate_);
  width_.coeff = smoothing_coeff_ms(30.0, rate_);
  pre_delay_.coeff = smoothing_coeff_ms(100.0, rate_);
  size_.coeff = smoothing_coeff_ms(200.0, rate_);
  // Needs the new rate, and must precede reset, which snaps to the targets set here.
  derive();
  reset();
}

void Reverb::reset() noexcept {
  for (auto& line : pre_delay_lines_) line.clear();
  for (auto& d : diffusers_) {
    std::fill(d.cells.begin(), d.cells.end(), 0.0f);
    d.pos = 0;
  }
  for (auto& line : lines_) line.clear();
  damp_state_.fill(0.0f);
  for (auto& s : low_cut_) s.clear();
  mix_.snap();
  size_.snap();
  pre_delay_.snap();
  width_.snap();
  update_decay_gains();
  phase_ = 0.0f;
}

bool Reverb::set_param(std::string_view id, float value) noexcept {
  if (!values_.set(id, value)) return false;
  derive();
  return true;
}

std::size_t Reverb::tail() const noexcept {
  // Grouped so that round settings give whole results: (ms + 1300 decay + 100) x rate / 1000.
  const double ms = double(value(rv::kPreDelay)) + 1300.0 * double(value(rv::kDecay)) + 100.0;
  // A pre-delay of 20 ms and a decay of 2 s make 2720 ms, or 130560 samples at 48000.
  return detail::to_samples(ms * double(rate_) / 1000.0);
}

void Reverb::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  if (handled == 0) return;
  const std::size_t n = block_length(buffers, handled, frames);
  if (n == 0) return;

  // The size moves once per block, and the gains follow so that the decay time holds while the
  // lines change length.
  if (size_.moving()) {
    size_.step_n(std::min<std::size_t>(n, 0x7fffffff));
    update_decay_gains();
  }
  const float s = size_.current;
  std::array<float, 8> nominal{};
  for (std::size_t k = 0; k < 8; ++k) {
    const float d = design_.line_ms[k] * s * rate_ / 1000.0f;
    nominal[k] = (std::isfinite(d) && d >= 0.0f) ? d : 0.0f;
  }
  const float depth = design_.mod_depth_ms * rate_ / 1000.0f;
  const float g = value(rv::kDiffusion) * 0.7f / 100.0f;
  const float phase_inc = design_.mod_rate_hz / rate_;
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

  for (std::size_t f = 0; f < n; ++f) {
    float in[2];
    in[0] = finite_or_zero(buffers[0][f]);
    in[1] = handled >= 2 ? finite_or_zero(buffers[1][f]) : in[0];

    const float pd = pre_delay_.step();
    float p = pd * rate_ / 1000.0f;
    if (!std::isfinite(p) || p < 0.0f) p = 0.0f;
    for (std::size_t c = 0; c < 2; ++c) {
      pre_delay_lines_[c].write(in[c]);
      // A pre-delay shorter than one sample leaves the input undelayed.
      if (p >= 1.0f) in[c] = pre_delay_lines_[c].read_frac(p);
    }

    for (std::size_t c = 0; c < 2; ++c) {
      float x = in[c];
      for (std::size_t i = 0; i < 4; ++i) {
        // One allpass stage: the oldest cell is read, replaced by the input plus g times itself,
        // and the output subtracts g times the new value. At 100 percent diffusion g is 0.7, and
        // staying below 1 makes the stage die away.
        Diffuser& d = diffusers_[c * 4 + i];
        const float b = d.cells[d.pos];
        const float v = x + g * b;
        d.cells[d.pos] = flush(v);
        if (++d.pos == d.cells.size()) d.pos = 0;
        x = b - g * v;
      }
      in[c] = x;
    }

    phase_ += phase_inc;
    if (phase_ >= 1.0f) phase_ -= 1.0f;
    const float S = std::sin(kTwoPi * phase_);
    const float C = std::cos(kTwoPi * phase_);
    // The odd lines are modulated a quarter turn apart. As the read position uses 1 + mod, the
    // swing runs from 0 to twice the depth and does not shorten a line below its nominal delay.
    const float mod[8] = {0.0f, S, 0.0f, C, 0.0f, -S, 0.0f, -C};

    float taps[8];
    float y[8];
    // All eight taps are read before any line is written, so the matrix mixes outputs of the same
    // frame.
    for (std::size_t k = 0; k < 8; ++k) {
      taps[k] = lines_[k].read_frac(nominal[k] + (1.0f + mod[k]) * depth);
      damp_state_[k] = flush(taps[k] + (damp_state_[k] - taps[k]) * damping_);
      y[k] = damp_state_[k] * gains_[k];
    }
    for (std::size_t k = 0; k < 8; ++k) {
      float sum = 0.0f;
      for (std::size_t j = 0; j < 8; ++j) sum += kSigns[k][j] > 0 ? y[j] : -y[j];
      const float feed = 0.5f * in[k & 1u] + kInvSqrt8 * sum;
      lines_[k].write(flush(feed));
    }

    const float wet_l = low_cut_[0].run(0.4f * (taps[0] - taps[2] + taps[4] - taps[6]));
    const float wet_r = low_cut_[1].run(0.4f * (taps[1] - taps[3] + taps[5] - taps[7]));

    const float width = width_.step();
    const float mix = mix_.step();
    const float mid = (wet_l + wet_r) / 2.0f;
    // Width 0 leaves the same mid signal on both sides, while width 1 restores wet_l and wet_r.
    const float side = (wet_l - wet_r) / 2.0f * width;

    if (handled == 1) {
      // Taken from the buffer again because in[0] now holds the diffused signal.
      const float dry = finite_or_zero(buffers[0][f]);
      buffers[0][f] = (1.0f - mix) * dry + mix * mid;
    } else {
      for (std::size_t c = 0; c < handled; ++c) {
        const float dry = finite_or_zero(buffers[c][f]);
        // Channels after the second receive the left or right wet signal in turn but do not feed
        // the reverb.
        const float wet = (c & 1u) == 0 ? mid + side : mid - side;
        buffers[c][f] = wet * mix + dry * (1.0f - mix);
      }
    }
  }
}

}  // namespace dravelin::dsp
