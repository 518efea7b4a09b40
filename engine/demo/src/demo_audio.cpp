/*
 * Renders a short song into six sample buffers by plain arithmetic: drum hits first, then a bass
 * line, then a stereo pad. synthesize fills the buffers with zeros beforehand, because the writers
 * add to what is there and use a buffer's size to know where to stop. Snare and hats draw from one
 * Noise object, so the order and length of their hits in drums decide which noise values later
 * hits get. Bass and pad take their notes from kChords, one chord per bar, and use no noise.
 */
#include "demo_audio.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "demo/demo.hpp"

namespace dravelin::demo::detail {

namespace {

constexpr double kRate = double(kSampleRate);
constexpr auto kLength = std::size_t(kBufferLength);

// The noise of the snare and the hi-hats: one 64-bit xorshift state for the
// whole build, so the order of draws is part of the sound.
class Noise {
 public:
  // A value in [-1, 1).
  float draw() noexcept {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    // The top 24 bits fit a float exactly. The largest, 2^24 - 1, gives 1 - 2^-23, so 1 is never
    // reached.
    return float(x_ >> 40) * 0x1p-24f * 2.0f - 1.0f;
  }

 private:
  std::uint64_t x_ = 0x9E3779B97F4A7C15ULL;
};

// A hit's gain: one or two factors, applied as successive multiplications.
struct Gain {
  float first = 1.0f;
  float second = 1.0f;
  bool two = false;

  static constexpr Gain of(float g) noexcept { return {g, 1.0f, false}; }
  static constexpr Gain of(float a, float b) noexcept { return {a, b, true}; }
  float apply(float v) const noexcept {
    v *= first;
    // Two rounded steps can differ in the last bit from one multiplication by the product, and the
    // audio hashes in the tests notice that.
    if (two) v *= second;
    return v;
  }
};

void kick_hit(std::vector<float>& k, std::int64_t at, Gain g) {
  double phase = 0.0;
  for (std::size_t n = 0; n < 21600; ++n) {
    const std::size_t i = std::size_t(at) + n;
    if (i >= k.size()) break;
    const double t = double(n) / kRate;
    const double f = 110.0 * std::exp(-28.0 * t) + 48.0;
    // The pitch falls from 158 Hz towards 48 Hz, so the phase is summed sample by sample; a sine
    // of f * t would not follow a moving f.
    phase += 2.0 * std::numbers::pi * f / kRate;
    const auto a = float(std::exp(-7.5 * t));
    const float c = n < 64 ? float(double(64 - n) / 64.0 * 0.3) : 0.0f;
    k[i] += g.apply(float(std::sin(phase)) * a + c);
  }
}

void snare_hit(std::vector<float>& s, Noise& noise, std::int64_t at, Gain g) {
  float low = 0.0f;
  for (std::size_t n = 0; n < 14400; ++n) {
    const float w = noise.draw();
    // A one-pole low-pass of the noise; w - low below keeps the bright remainder.
    low = (w - low) * 0.55f + low;
    const std::size_t i = std::size_t(at) + n;
    if (i >= s.size()) continue;  // the draws go on, so later hits sound the same
    const double t = double(n) / kRate;
    const auto e = float(std::exp(-14.0 * t));
    const auto tone = float(std::sin(1162.3892818282234 * t) * std::exp(-22.0 * t));
    s[i] += g.apply(tone * 0.5f + (w - low) * e * 0.8f);
  }
}

void hat_hit(std::vector<float>& h, Noise& noise, std::int64_t at, std::int64_t length, double decay, float g) {
  float previous = 0.0f;
  for (std::int64_t n = 0; n < length; ++n) {
    const float w = noise.draw();
    const std::size_t i = std::size_t(at + n);
    // The difference of neighbouring draws thins out the low frequencies. The draw stays outside
    // the bounds check, as in snare_hit.
    if (i < h.size()) h[i] += float(std::exp(-(double(n) / kRate) * decay)) * (w - previous) * g * 0.25f;
    previous = w;
  }
}

double fraction(double v) { return v - std::floor(v); }

double note_frequency(int note) { return 440.0 * std::pow(2.0, double(note - 69) / 12.0); }

void drums(DemoAudio& a, Noise& noise) {
  for (std::int64_t b = 0; b < kBars; ++b) {
    const std::int64_t bar = kBar * b;
    if (b >= 4) {
      kick_hit(a.kick, bar, Gain::of(0.9f));
      kick_hit(a.kick, bar + 69230, Gain::of(0.8f, 0.9f));
      kick_hit(a.kick, bar + 83076, Gain::of(0.6f, 0.9f));
      snare_hit(a.snare, noise, bar + 27692, Gain::of(0.7f));
      snare_hit(a.snare, noise, bar + 83076, Gain::of(0.7f));
      // Fills come in bars 7, 11, 15 and so on. Their extra draws shift the noise of the hats that
      // follow.
      if (b % 4 == 3) {
        snare_hit(a.snare, noise, bar + 96922, Gain::of(0.5f, 0.7f));
        snare_hit(a.snare, noise, bar + 103845, Gain::of(0.7f, 0.7f));
      }
    }
    for (std::int64_t i = 0; i < 8; ++i) {
      const bool open = i == 7 && b >= 4;
      hat_hit(a.hats, noise, bar + kEighth * i, open ? 16800 : 2880, open ? 9.0 : 70.0, i % 2 == 0 ? 1.0f : 0.6f);
    }
  }
}

struct BassNote {
  std::int64_t eighth;
  int semitones;
  double beats;
};
// The first note lasts 1.5 beats, three eighths, so it still sounds when the second starts at
// eighth 2; the two are summed.
constexpr BassNote kBassBar[] = {{0, 0, 1.5}, {2, 0, 0.5}, {3, 12, 0.5}, {5, 0, 0.5}, {6, 7, 1.0}};

void bass(std::vector<float>& out) {
  double y = 0.0;  // the filter runs on from note to note
  for (std::int64_t b = 4; b < kBars; ++b) {
    const std::int64_t bar = kBar * b;
    // Two octaves below the chord's lowest note: 57 becomes 33, which is 55 Hz.
    const int root = int(kChords[std::size_t(b % 4)][0]) - 24;
    for (const BassNote& note : kBassBar) {
      const auto length = std::int64_t(note.beats * double(kBeat));
      const std::int64_t at = bar + (note.eighth * kBeat) / 2;
      const double step = note_frequency(root + note.semitones) / kRate;
      double phase = 0.0;
      for (std::int64_t n = 0; n < length && std::size_t(at + n) < out.size(); ++n) {
        phase = fraction(phase + step);
        const double saw = 2.0 * phase - 1.0;
        const double k = 0.12 * std::exp(-9.0 * double(n) / kRate) + 0.02;
        y = y + (saw - y) * k;
        const double attack = 1.0 - std::exp(-200.0 * double(n) / kRate);
        // Full level until 400 samples remain, then a straight ramp whose last sample is 1/400, to
        // avoid a click.
        const double release = n + 400 <= length ? 1.0 : double(length - n) / 400.0;
        out[std::size_t(at + n)] += float(attack * release * y * 0.55);
      }
    }
  }
}

void pad_channel(std::vector<float>& out, std::int64_t bar, double step, double phase) {
  for (std::int64_t n = 0; n < kBar && std::size_t(bar + n) < out.size(); ++n) {
    phase = fraction(phase + step);
    const double triangle = 1.0 - 4.0 * std::abs(phase - 0.5);
    const double x = double(n) / double(kBar);
    // Rises over the first eighth of the bar and falls over the last sixth, so chords change near
    // silence.
    const double envelope = std::min(x * 8.0, 1.0) * std::min((1.0 - x) * 6.0, 1.0);
    out[std::size_t(bar + n)] += float(envelope * triangle * 0.07);
  }
}

void pad(std::vector<float>& left, std::vector<float>& right) {
  for (std::int64_t b = 0; b < kBars; ++b) {
    const std::int64_t bar = kBar * b;
    const auto& chord = kChords[std::size_t(b % 4)];
    for (std::size_t k = 0; k < chord.size(); ++k) {
      const double f = note_frequency(int(chord[k]) + 12);
      const double detune = double(k + 1) * 0.0035;
      const double start = double(k) * 0.17;
      // Left goes flat and right goes sharp by the same share: for 440 Hz and k = 0, about 438.46
      // and 441.54 Hz.
      pad_channel(left, bar, (1.0 - detune) * f / kRate, start);
      pad_channel(right, bar, (1.0 + detune) * f / kRate, start);
    }
  }
}

}  // namespace

DemoAudio synthesize() {
  DemoAudio a;
  for (std::vector<float>* b : {&a.kick, &a.snare, &a.hats, &a.bass, &a.pad_left, &a.pad_right})
    b->assign(kLength, 0.0f);
  Noise noise;
  drums(a, noise);
  bass(a.bass);
  pad(a.pad_left, a.pad_right);
  return a;
}

}  // namespace dravelin::demo::detail
