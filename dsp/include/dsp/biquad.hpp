#pragma once
// Design of second-order filter sections (the audio-equaliser cookbook
// forms, plus bilinear one-pole low and high pass) and the magnitude
// response of a cascade of sections. Both sanitise every input, so any
// combination of values gives a finite, usable result.

#include <cstdint>
#include <span>
#include <vector>

namespace dravelin::dsp {

enum class FilterKind : std::uint8_t {
  LowPass = 0,
  HighPass = 1,
  BandPass = 2,  // 0 dB peak gain at the centre frequency
  Notch = 3,
  Peak = 4,
  LowShelf = 5,
  HighShelf = 6,
  AllPass = 7,
  FirstOrderLowPass = 8,
  FirstOrderHighPass = 9,  // also every code above 9
};

// Five coefficients with a0 normalised to 1:
// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. The default is pass-through.
struct BiquadCoeffs {
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;

  static constexpr BiquadCoeffs identity() noexcept { return {}; }
  bool is_identity() const noexcept { return *this == BiquadCoeffs{}; }
  // Same as dsp::design_biquad.
  static BiquadCoeffs design(FilterKind kind, float freq, float q, float gain_db, float sample_rate) noexcept;

  bool operator==(const BiquadCoeffs&) const = default;
};
using Biquad = BiquadCoeffs;

// One section of the given kind. Frequency clamped to [1, 0.49 x rate]
// (1000 Hz when not finite), Q to [0.025, 100] (1/sqrt 2 when not finite),
// gain to [-48, 48] dB (0 when not finite); the rate sanitised as everywhere
// in the built-ins. Computed in double precision. A second-order result with
// a non-finite coefficient is replaced by pass-through.
BiquadCoeffs design_biquad(FilterKind kind, float freq, float q, float gain_db, float sample_rate) noexcept;

// The magnitude of one section at `freq` in dB, floored at -300 dB;
// `freq` is limited to [0, rate / 2] (0 when not finite).
float section_response_db(const BiquadCoeffs& section, float freq, float sample_rate) noexcept;

// The response of a cascade at one frequency: base_db plus the sum (single
// precision, in section order) of the sections' values.
float cascade_response_db(std::span<const BiquadCoeffs> sections, float freq, float base_db,
                          float sample_rate) noexcept;

// One value per frequency: the cascade's response in dB plus base_db.
std::vector<float> biquad_response_db(std::span<const float> freqs, std::span<const BiquadCoeffs> sections,
                                      float base_db, float sample_rate);

}  // namespace dravelin::dsp
