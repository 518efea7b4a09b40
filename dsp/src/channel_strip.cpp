/*
 * Runs audio in place through input gain, gate, compressor, a four-section equaliser and output
 * gain, in that order. ChannelStrip holds the parameter values and copies a changed one into the
 * inner processor that uses it, by way of the kForwarding table; the stage switches are read
 * straight from the values during process. StripEqualiser smooths its own parameters and redesigns
 * its filters once per sub-block while a value is moving. prepare sets the rate and channel count
 * for all stages and finishes with reset, which puts the gain and equaliser glides on their
 * targets.
 */
#include "dsp/channel_strip.hpp"

#include "dsp/catalog.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace dravelin::dsp {

namespace {

// Band gains within this many dB of 0 leave their section out.
constexpr float kFlatGain = 0.0001f;

// An id missing from the Eq7Band entry silently yields the fallback, so a renamed parameter there
// shows up as a changed default and not as an error.
float eq7_default(std::string_view id, float fallback) {
  const ParamInfo* p = builtin_info(Builtin::Eq7Band).param(id);
  return p != nullptr ? p->default_value : fallback;
}

enum class Inner : std::uint8_t { Gate, Compressor, Equaliser };

// The field that counts depends on inner. Gate and compressor rows fill eq_param with kParamCount,
// which StripEqualiser::set ignores.
struct Forward {
  std::size_t strip;
  Inner inner;
  std::string_view id;             // gate and compressor parameter
  StripEqualiser::Param eq_param;  // equaliser parameter
};

using S = ChannelStrip;
using E = StripEqualiser;
// The two gains and the three stage switches have no row: update_gains handles the former, process
// reads the latter. forward stops at the first match, so a strip index may appear once. The array
// size must equal the number of rows, because leftover slots would be zero-filled and act as gate
// rows for strip index 0.
constexpr std::array<Forward, 17> kForwarding = {{
    {S::kGateThreshold, Inner::Gate, "threshold", E::kParamCount},
    {S::kGateRange, Inner::Gate, "range", E::kParamCount},
    {S::kGateRelease, Inner::Gate, "release", E::kParamCount},
    {S::kCompThreshold, Inner::Compressor, "threshold", E::kParamCount},
    {S::kCompRatio, Inner::Compressor, "ratio", E::kParamCount},
    {S::kCompAttack, Inner::Compressor, "attack", E::kParamCount},
    {S::kCompRelease, Inner::Compressor, "release", E::kParamCount},
    {S::kCompMakeup, Inner::Compressor, "makeup", E::kParamCount},
    {S::kHpfOn, Inner::Equaliser, {}, E::kHpfOn},
    {S::kHpfFreq, Inner::Equaliser, {}, E::kHpfFreq},
    {S::kLowGain, Inner::Equaliser, {}, E::kLowGain},
    {S::kLowFreq, Inner::Equaliser, {}, E::kLowFreq},
    {S::kMidGain, Inner::Equaliser, {}, E::kMidGain},
    {S::kMidFreq, Inner::Equaliser, {}, E::kMidFreq},
    {S::kMidQ, Inner::Equaliser, {}, E::kMidQ},
    {S::kHighGain, Inner::Equaliser, {}, E::kHighGain},
    {S::kHighFreq, Inner::Equaliser, {}, E::kHighFreq},
}};

}  // namespace

// ---------------------------------------------------------------------------
// Equaliser section

StripEqualiser::StripEqualiser()
    : low_q_(eq7_default("low_shelf_q", 0.707f)), high_q_(eq7_default("high_shelf_q", 0.707f)) {
  // The order must follow StripEqualiser::Param, since the loop below copies by position.
  const std::array<float, kParamCount> defaults = {
      eq7_default("hpf_on", 0.0f),
      eq7_default("hpf_freq", 80.0f),
      eq7_default("low_shelf_gain", 0.0f),
      eq7_default("low_shelf_freq", 100.0f),
      eq7_default("mid_gain", 0.0f),
      eq7_default("mid_freq", 1000.0f),
      eq7_default("mid_q", 1.0f),
      eq7_default("high_shelf_gain", 0.0f),
      eq7_default("high_shelf_freq", 8000.0f),
  };
  for (std::size_t i = 0; i < kParamCount; ++i) values_[i] = SmoothedParam(defaults[i]);
  rebuild();
}

// Stores a target and leaves the redesign to process, which picks it up at its next sub-block. The
// high-pass switch is the exception: gliding from 0 to 1 would turn the filter on only after the
// value had crossed 0.5.
void StripEqualiser::set(Param p, float value) noexcept {
  if (p >= kParamCount) return;
  values_[p].set_target(value);
  if (p == kHpfOn) {
    // A switch acts at once.
    values_[p].snap();
    // Setting the switch to the value already applied skips the redesign. The negated equality,
    // unlike a plain comparison for a difference in size, also rebuilds when a side is NaN.
    if (!(values_[p].current == applied_[p])) rebuild();
  }
}

// Takes a snapshot of the current values, which may be in mid-glide, and designs high-pass, low
// shelf, mid peak and high shelf from it. A section that is off or flat gets identity coefficients
// and keeps its place, so process can run the same chain for each sample. A low gain of 0.00005 dB
// gives identity, one of 0.5 dB gives a shelf.
void StripEqualiser::rebuild() noexcept {
  for (std::size_t i = 0; i < kParamCount; ++i) applied_[i] = values_[i].current;
  const auto& a = applied_;
  sections_[0] = a[kHpfOn] >= 0.5f ? design_biquad(FilterKind::HighPass, a[kHpfFreq], kButterworthQ, 0.0f, rate_)
                                   : BiquadCoeffs::identity();
  sections_[1] = std::fabs(a[kLowGain]) > kFlatGain
                     ? design_biquad(FilterKind::LowShelf, a[kLowFreq], low_q_, a[kLowGain], rate_)
                     : BiquadCoeffs::identity();
  sections_[2] = std::fabs(a[kMidGain]) > kFlatGain
                     ? design_biquad(FilterKind::Peak, a[kMidFreq], a[kMidQ], a[kMidGain], rate_)
                     : BiquadCoeffs::identity();
  sections_[3] = std::fabs(a[kHighGain]) > kFlatGain
                     ? design_biquad(FilterKind::HighShelf, a[kHighFreq], high_q_, a[kHighGain], rate_)
                     : BiquadCoeffs::identity();
  for (auto& channel : channels_)
    for (std::size_t s = 0; s < kSectionCount; ++s) channel[s].set(sections_[s]);
}

// rate_ must be set first: the smoothing coefficient and the filter design inside reset both use
// it.
void StripEqualiser::prepare(std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  const float c = smoothing_coeff(0.02, rate_);
  for (auto& v : values_) v.coeff = c;
  channels_.assign(limit_channels(channels), {});
  reset();
}

// The snaps come before rebuild so that the filters are designed for the final targets and not for
// a glide cut short.
void StripEqualiser::reset() noexcept {
  for (auto& channel : channels_)
    for (auto& s : channel) s.clear();
  for (auto& v : values_) v.snap();
  rebuild();
}

// Parameters advance once per sub-block and the coefficients then stay fixed for that stretch. A
// block of 2 * kSubBlock + 5 frames runs as two full stretches and one of 5.
void StripEqualiser::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_.size());
  const std::size_t n = block_length(buffers, handled, frames);
  for (std::size_t start = 0; start < n; start += kSubBlock) {
    const std::size_t length = std::min(kSubBlock, n - start);
    bool moved = false;
    for (auto& v : values_) {
      if (!v.moving()) continue;
      // Advances by the frames about to be rendered, so a short last stretch moves the glide by no
      // more than its own length.
      v.step_n(length);
      moved = true;
    }
    if (moved) rebuild();
    for (std::size_t ch = 0; ch < handled; ++ch) {
      auto& sections = channels_[ch];
      float* data = buffers[ch].data() + start;
      for (std::size_t i = 0; i < length; ++i) {
        float x = data[i];
        for (auto& s : sections) x = s.run(x);
        data[i] = x;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Strip

ChannelStrip::ChannelStrip() : BuiltinEffect(Builtin::ChannelStrip) {
  // The strip has no knee parameter, so this is the one place that sets it.
  compressor_.set_param("knee", 6.0f);
  // Makes the inner processors start from the strip's defaults instead of their own.
  for (const auto& f : kForwarding) forward(f.strip);
  update_gains();
  input_.snap();
  output_.snap();
}

// Reads the stored value, so the new value must be in place before the call. An index without a
// row, such as a gain or a stage switch, has no effect here.
void ChannelStrip::forward(std::size_t index) noexcept {
  for (const auto& f : kForwarding) {
    if (f.strip != index) continue;
    const float v = value(index);
    switch (f.inner) {
      case Inner::Gate: gate_.set_param(f.id, v); break;
      case Inner::Compressor: compressor_.set_param(f.id, v); break;
      case Inner::Equaliser: equaliser_.set(f.eq_param, v); break;
    }
    return;
  }
}

// The parameters are in decibels but the smoothers hold linear factors. This moves the targets;
// the glide itself happens frame by frame in apply_gain.
void ChannelStrip::update_gains() noexcept {
  input_.set_target(db_to_gain(value(kInputGain)));
  output_.set_target(db_to_gain(value(kOutputGain)));
}

// Recomputes both gain targets whichever index changed, which is why the table needs no rows for
// them.
void ChannelStrip::param_changed(std::size_t index) noexcept {
  forward(index);
  update_gains();
}

// The equaliser gets the raw channel count and rate because it applies the same limits itself, and
// so ends up with as many channels as channels_. reset comes last, so that playback starts with
// the gains at their targets.
void ChannelStrip::prepare(std::size_t max_block, std::size_t channels, float sample_rate) {
  channels_ = limit_channels(channels);
  gate_.prepare(max_block, channels, sample_rate);
  compressor_.prepare(max_block, channels, sample_rate);
  equaliser_.prepare(channels, sample_rate);
  const float c = smoothing_coeff(0.02, sanitize_rate(sample_rate));
  input_.coeff = c;
  output_.coeff = c;
  reset();
}

void ChannelStrip::reset() noexcept {
  gate_.reset();
  compressor_.reset();
  equaliser_.reset();
  input_.snap();
  output_.snap();
}

namespace {
// One smoothing step per frame, each frame of every handled channel scaled
// by it. A gain resting at exactly 1 changes nothing and is skipped.
void apply_gain(SmoothedParam& gain, ChannelBuffers buffers, std::size_t handled, std::size_t n) noexcept {
  if (!gain.moving() && gain.current == 1.0f) return;
  for (std::size_t i = 0; i < n; ++i) {
    // Stepping inside the channel loop would make a stereo glide run twice as fast and give the
    // two channels different gains.
    const float g = gain.step();
    for (std::size_t ch = 0; ch < handled; ++ch) buffers[ch][i] *= g;
  }
}
}  // namespace

// A stage that is switched off gets no call, so its filter history and glides stand still and
// carry on from there when it is switched on again.
void ChannelStrip::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  const std::size_t n = block_length(buffers, handled, frames);
  // Gives the inner processors the same channels as the gains, so channels beyond the strip's
  // count pass through untouched.
  const ChannelBuffers inner = buffers.first(handled);

  apply_gain(input_, buffers, handled, n);
  if (value(kGateOn) >= 0.5f) gate_.process(inner, n);
  if (value(kCompOn) >= 0.5f) compressor_.process(inner, n);
  if (value(kEqOn) >= 0.5f) equaliser_.process(inner, n);
  apply_gain(output_, buffers, handled, n);
}

// Leaves out a stage that is off, since process no longer runs it and its reading would be stale.
// With 3 from the gate and 4 from the compressor the result is 7, or 4 once the gate is off.
float ChannelStrip::gain_reduction() const noexcept {
  float r = 0.0f;
  if (value(kGateOn) >= 0.5f) r += gate_.gain_reduction();
  if (value(kCompOn) >= 0.5f) r += compressor_.gain_reduction();
  return r;
}

}  // namespace dravelin::dsp
