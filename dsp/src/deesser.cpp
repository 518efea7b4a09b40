/*
 * Cuts high frequencies while a high-passed copy of the signal is louder than the threshold. The
 * detector filters of all handled channels feed one shared envelope, so their shelves make the
 * same cut and the stereo image holds. derive recomputes the coefficients after a parameter or
 * rate change, while process moves applied_cut_ and redesigns the shelves at most once per
 * sub-block.
 */
#include "dsp/deesser.hpp"
#include "dsp/fast_math.hpp"

#include <algorithm>
#include <cmath>

namespace dravelin::dsp {

namespace {
constexpr float kShelfQ = 0.8f;
// The shelf sits a little below the detector frequency.
constexpr float kShelfFreqFactor = 0.8f;
// Smallest change of the wanted cut that redesigns the shelf, in dB.
constexpr float kRedesignStep = 0.05f;
// Cuts below this count as none, in dB.
constexpr float kNoCut = 0.01f;
}  // namespace

DeEsser::DeEsser() : BuiltinEffect(Builtin::DeEsser) { derive(); }

// applied_cut_ is a positive number of dB, hence the minus sign for the shelf gain. With the
// frequency at 6000 Hz the shelf sits at 4800 Hz. It must run again after a change of the cut, the
// rate or the frequency.
void DeEsser::design_shelves() noexcept {
  const BiquadCoeffs c = applied_cut_ < kNoCut ? BiquadCoeffs::identity()
                                               : design_biquad(FilterKind::HighShelf, kShelfFreqFactor * value(kFreq),
                                                               kShelfQ, -applied_cut_, rate_);
  for (auto& s : shelves_) s.set(c);
}

// Leaves envelope_ and applied_cut_ alone, so a parameter change during a cut redesigns the
// shelves at the same depth.
void DeEsser::derive() noexcept {
  attack_coeff_ = envelope_coeff_ms(0.5, rate_);
  release_coeff_ = envelope_coeff_ms(60.0, rate_);
  const BiquadCoeffs hp = design_biquad(FilterKind::HighPass, value(kFreq), kButterworthQ, 0.0f, rate_);
  for (auto& s : detectors_) s.set(hp);
  design_shelves();
}

void DeEsser::param_changed(std::size_t) noexcept { derive(); }

// The filters must exist before derive, which loads coefficients into them.
void DeEsser::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  const std::size_t count = limit_channels(channels);
  detectors_.assign(count, FilterSection{});
  shelves_.assign(count, FilterSection{});
  derive();
  reset();
}

void DeEsser::reset() noexcept {
  for (auto& s : detectors_) s.clear();
  for (auto& s : shelves_) s.clear();
  envelope_ = 0.0;
  applied_cut_ = 0.0f;
  meter_ = 0.0f;
  // Loads identity, as the cut is now 0. Without it the shelves would keep the old cut until the
  // wanted one rose above 0.05 dB.
  design_shelves();
}

void DeEsser::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, detectors_.size());
  const std::size_t n = block_length(buffers, handled, frames);
  const bool listen = value(kListen) >= 0.5f;
  const float threshold = value(kThreshold);
  const float range = value(kRange);
  float meter = 0.0f;

  for (std::size_t start = 0; start < n; start += kSubBlock) {
    const std::size_t end = std::min(start + kSubBlock, n);
    // 1. Detector band and its envelope.
    for (std::size_t i = start; i < end; ++i) {
      float level = 0.0f;
      for (std::size_t ch = 0; ch < handled; ++ch) {
        float& sample = buffers[ch][i];
        const float d = detectors_[ch].run(sample);
        // Listening replaces the signal with the detector band; the envelope still runs, but the
        // shelf is skipped below.
        if (listen) sample = d;
        const float m = std::fabs(d);
        if (m > level) level = m;  // NaN never compares greater
      }
      // A rising level uses the attack coefficient, a falling or equal one the release
      // coefficient.
      const double coeff = envelope_ < double(level) ? attack_coeff_ : release_coeff_;
      envelope_ = flush(glide(envelope_, double(level), coeff));
    }
    // 2-3. The wanted cut; the shelf follows in steps above 0.05 dB, and
    // always back to none.
    const float wanted = std::min(std::max(level_db1(float(envelope_)) - threshold, 0.0f), range);
    // With a threshold of -30 dB, an envelope at -20 dB and a range of 6, the excess of 10 is
    // limited to 6. A later 5.97 keeps the shelf, 5.9 redesigns it. The second test is for a last
    // step such as 0.04 to 0, which is too small for the first.
    if (std::fabs(wanted - applied_cut_) > kRedesignStep || (wanted == 0.0f && applied_cut_ != 0.0f)) {
      applied_cut_ = wanted;
      design_shelves();
    }
    // 4. The cut itself.
    if (!listen) {
      // The detector has already read this stretch, so the cut does not feed back into the
      // measured level.
      for (std::size_t ch = 0; ch < handled; ++ch) {
        FilterSection& shelf = shelves_[ch];
        float* data = buffers[ch].data();
        for (std::size_t i = start; i < end; ++i) data[i] = shelf.run(data[i]);
      }
    }
    // Keeps the largest wanted cut of the block, in listen mode too, where no cut is applied.
    meter = std::max(meter, wanted);
  }
  meter_ = meter;
}

}  // namespace dravelin::dsp
