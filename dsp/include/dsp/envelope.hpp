#pragma once
// The attack-decay-sustain-release envelope of the subtractive synth and the
// sampler: a linear attack to 1, an exponential decay toward the sustain
// level and an exponential release to silence, the decay and release
// falling by 60 dB in their times.

#include "dsp/blocks.hpp"

#include <cmath>
#include <cstdint>

namespace dravelin::dsp {

enum class EnvStage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

struct AdsrCoeffs {
  float attack_step = 1.0f;  // level added per sample during the attack
  float decay = 0.0f;        // per-sample factor of the distance to the sustain level
  float sustain = 1.0f;      // 0..1
  float release = 0.0f;      // per-sample factor during the release

  // From times in milliseconds and the sustain in percent at `rate`:
  // step = 1 / max(attack x rate / 1000, 1) (1.0 for a non-finite time),
  // factors = exp(-ln 1000 / max(time x rate / 1000, 1)) (0.0009999999 for
  // a non-finite time), sustain = percent / 100 limited to 0..1.
  static AdsrCoeffs make(float attack_ms, float decay_ms, float sustain_percent, float release_ms,
                         float rate) noexcept {
    AdsrCoeffs c;
    const double a = double(attack_ms) * 0.001 * double(rate);
    c.attack_step = std::isfinite(a) ? float(1.0 / std::max(a, 1.0)) : 1.0f;
    c.decay = decay_factor(double(decay_ms) * 0.001, rate);
    const float s = sustain_percent / 100.0f;
    c.sustain = std::isnan(s) ? 0.0f : std::clamp(s, 0.0f, 1.0f);
    c.release = decay_factor(double(release_ms) * 0.001, rate);
    return c;
  }
};

// One sample of the envelope: attack rises by the step and turns to decay at
// 1; decay turns to sustain within 1e-4 of the sustain level; sustain
// follows the sustain level; release turns idle (level 0) below 1e-5.
inline float step_adsr(float& level, EnvStage& stage, const AdsrCoeffs& c) noexcept {
  switch (stage) {
    case EnvStage::Idle: return level;
    case EnvStage::Attack:
      level += c.attack_step;
      if (level >= 1.0f) {
        level = 1.0f;
        stage = EnvStage::Decay;
      }
      break;
    case EnvStage::Decay:
      level = (level - c.sustain) * c.decay + c.sustain;
      if (std::fabs(level - c.sustain) < 0.0001f) stage = EnvStage::Sustain;
      break;
    case EnvStage::Sustain: level = c.sustain; break;
    case EnvStage::Release:
      level *= c.release;
      if (level < 0.00001f) {
        level = 0.0f;
        stage = EnvStage::Idle;
      }
      break;
  }
  return level;
}

}  // namespace dravelin::dsp
