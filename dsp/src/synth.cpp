/*
 * A polyphonic subtractive synthesiser: two oscillators per voice feed a resonant low-pass, shaped
 * by separate amplitude and filter envelopes. Notes and MIDI messages are only queued when they
 * arrive; process() hands the queue to run_instrument_events(), which calls back into
 * handle_event() for events and render() for samples. handle_event() changes voice, pedal and bend
 * state, and render() reads that state to produce one mono sample for all handled channels.
 * Parameter changes go through update_params(), which recomputes every derived value and also has
 * to run whenever the rate changes.
 */
#include "dsp/synth.hpp"

#include "dsp/catalog.hpp"
#include "inst_util.hpp"

#include <cmath>
#include <numbers>

namespace dravelin::dsp {

namespace {

namespace sy {
// Positions in values_, which is built from the parameter table of builtin_info(). The order here
// must match that table.
enum Index : std::size_t {
  kOsc1Wave,
  kOsc2Wave,
  kOsc2Semitones,
  kOsc2Detune,
  kOscMix,
  kCutoff,
  kResonance,
  kFilterEnvAmount,
  kAmpAttack,
  kAmpDecay,
  kAmpSustain,
  kAmpRelease,
  kFilterAttack,
  kFilterDecay,
  kFilterSustain,
  kFilterRelease,
  kGlide,
  kVelocity,
  kLevel,
};
}  // namespace sy

constexpr float kOutputScale = 0.3f;

// Rounds to the nearest choice. Anything other than 1, 2 or 3, NaN included, falls back to the
// saw.
SynthWave wave_of(float value) noexcept {
  const float r = std::round(value);
  if (r == 1.0f) return SynthWave::Square;
  if (r == 2.0f) return SynthWave::Sine;
  if (r == 3.0f) return SynthWave::Triangle;
  return SynthWave::Saw;
}

// Equal temperament with key 69 at 440 Hz, so key 57 gives 220 and key 81 gives 880. Keys above
// 127 are treated as 127.
float note_frequency(std::uint8_t note) noexcept {
  const int key = std::min<int>(note, 127);
  return 440.0f * std::exp2(float(key - 69) / 12.0f);
}

}  // namespace

SubtractiveSynth::SubtractiveSynth() : values_(builtin_info(Builtin::SubtractiveSynth).params) {
  level_ = SmoothedParam(0.5f);
  cutoff_ = SmoothedParam(2000.0f);
  update_params();
  level_.snap();
  cutoff_.snap();
}

const PluginInfo& SubtractiveSynth::info() const noexcept { return builtin_info(Builtin::SubtractiveSynth); }

// Only level and cutoff are smoothed. Envelope, glide, waveform, detune, mix and resonance changes
// apply to sounding voices from the next rendered sample.
void SubtractiveSynth::update_params() noexcept {
  const auto v = [this](std::size_t i) { return values_.at(i); };
  amp_env_ = AdsrCoeffs::make(v(sy::kAmpAttack), v(sy::kAmpDecay), v(sy::kAmpSustain), v(sy::kAmpRelease), rate_);
  filter_env_ =
      AdsrCoeffs::make(v(sy::kFilterAttack), v(sy::kFilterDecay), v(sy::kFilterSustain), v(sy::kFilterRelease), rate_);

  glide_ = 0.0f;
  if (v(sy::kGlide) >= 0.5f) {
    // A third of the glide time is the time constant, in samples, so about 95% of the distance is
    // covered in the full time. A setting of 300 ms at 48000 gives t = 4800. Unusable values leave
    // glide_ at 0, which means an immediate jump.
    const double t = double(v(sy::kGlide)) / 3.0 * double(rate_) / 1000.0;
    if (std::isfinite(t) && t >= 0.001) glide_ = float(std::exp(-1.0 / t));
  }
  level_.set_target(db_to_gain(v(sy::kLevel)));
  cutoff_.set_target(v(sy::kCutoff));

  wave1_ = wave_of(v(sy::kOsc1Wave));
  wave2_ = wave_of(v(sy::kOsc2Wave));
  // Semitones and cents add up before the conversion: 12 semitones and 0 cents give a ratio of 2.
  osc2_ratio_ = std::exp2((v(sy::kOsc2Semitones) + v(sy::kOsc2Detune) / 100.0f) / 12.0f);
  osc_mix_ = v(sy::kOscMix) / 100.0f;
  // Inverse of the filter's Q: resonance 0 gives 2 (Q 0.5) and 100 gives 0.05 (Q 20). It stays
  // above zero, so the filter keeps some damping.
  damping_ = 2.0f - 1.95f * v(sy::kResonance) / 100.0f;
  env_depth_octaves_ = v(sy::kFilterEnvAmount) / 100.0f * 6.0f;
}

void SubtractiveSynth::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  level_.coeff = smoothing_coeff(0.02, rate_);
  cutoff_.coeff = smoothing_coeff(0.02, rate_);
  update_params();
  reset();
}

void SubtractiveSynth::reset() noexcept {
  voices_.fill(SynthVoice{});
  events_.clear();
  level_.snap();
  cutoff_.snap();
  pedal_ = false;
  bend_ = 1.0f;
}

bool SubtractiveSynth::set_param(std::string_view id, float value) noexcept {
  if (!values_.set(id, value)) return false;
  update_params();
  return true;
}

// Length of the amplitude release in samples; 500 ms at 48000 gives 24000.
std::size_t SubtractiveSynth::tail() const noexcept {
  const double n = double(values_.at(sy::kAmpRelease)) * 0.001 * double(rate_);
  return std::isfinite(n) ? detail::to_samples(n) : 0;
}

void SubtractiveSynth::note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept {
  events_.note_on(offset, key, velocity);
}

void SubtractiveSynth::note_off(std::size_t offset, std::uint8_t key) noexcept { events_.note_off(offset, key); }

void SubtractiveSynth::all_notes_off() noexcept { events_.all_notes_off(); }

// The message holds the status in its lowest byte, then two data bytes. Masking with 0xF0 drops
// the channel number, so all channels act alike. Messages other than pitch bend and the
// controllers handled below are ignored, notes included, since those arrive through note_on() and
// note_off().
void SubtractiveSynth::midi_event(std::size_t offset, std::uint32_t message) noexcept {
  const std::uint32_t status = message & 0xF0u;
  const std::uint32_t d1 = (message >> 8) & 0xFFu;
  const std::uint32_t d2 = (message >> 16) & 0xFFu;
  InstrumentEvent e;
  e.offset = offset;
  if (status == 0xE0u) {
    // Two 7-bit halves form a value from 0 to 16383, centred on 8192. Data bytes 0 and 64 give 0,
    // hence a ratio of 1; the lowest value gives -2 semitones, about 0.891.
    const int v = int(((d2 & 0x7Fu) << 7) + (d1 & 0x7Fu)) - 8192;
    e.kind = InstrumentEvent::Kind::PitchBend;
    e.bend_ratio = std::exp2((float(v) / 8192.0f * 2.0f) / 12.0f);
  } else if (status == 0xB0u) {
    if (d1 == 64) {
      e.kind = InstrumentEvent::Kind::Sustain;
      e.pedal_down = d2 >= 64;
    } else if (d1 == 120 || d1 == 123) {
      e.kind = InstrumentEvent::Kind::AllNotesOff;
    } else if (d1 == 121) {
      e.kind = InstrumentEvent::Kind::ResetControllers;
    } else {
      return;
    }
  } else {
    return;
  }
  events_.append(e);
}

// An idle envelope stays idle; moving it to Release would start it up again.
void SubtractiveSynth::release_voice(SynthVoice& v) noexcept {
  if (v.amp_stage != EnvStage::Idle) v.amp_stage = EnvStage::Release;
  if (v.filter_stage != EnvStage::Idle) v.filter_stage = EnvStage::Release;
}

void SubtractiveSynth::handle_event(const InstrumentEvent& e) noexcept {
  using Kind = InstrumentEvent::Kind;
  switch (e.kind) {
    case Kind::NoteOn: {
      if (e.velocity > 0) {
        const float target = note_frequency(e.key);
        SynthVoice* chosen = nullptr;
        // A sounding voice with the same key is reused first, even when it is already releasing,
        // so one key doesn't stack up voices. After that comes a silent voice, and stealing is the
        // last resort.
        for (auto& v : voices_)
          if (v.sounding() && v.note == e.key) {
            chosen = &v;
            break;
          }
        if (!chosen)
          for (auto& v : voices_)
            if (!v.sounding()) {
              chosen = &v;
              break;
            }
        if (!chosen) {
          // A released voice goes before a held one, then the quietest,
          // then the lower index.
          chosen = &voices_[0];
          for (std::size_t i = 1; i < kVoices; ++i) {
            SynthVoice& v = voices_[i];
            // A note held only by the pedal has its gate off, so it counts as released here.
            if (v.gate != chosen->gate) {
              if (!v.gate) chosen = &v;
            } else if (v.amp_level < chosen->amp_level) {
              chosen = &v;
            }
          }
        }
        const float s = values_.at(sy::kVelocity) / 100.0f;
        // The setting s blends between fixed and velocity-driven gain: s = 0.5 with velocity 64
        // gives 0.252 + 0.5 = 0.752.
        chosen->velocity_gain = s * float(std::min<int>(e.velocity, 127)) / 127.0f + (1.0f - s);
        const float start = (glide_ > 0.0f && note_played_) ? last_frequency_ : target;
        // A sounding voice keeps its phases, filter state and envelope levels, which avoids a
        // click. With glide on it also slides from its own current pitch, not from the last note.
        if (chosen->sounding()) {
          if (!(glide_ > 0.0f)) chosen->frequency = target;
        } else {
          chosen->frequency = start;
          chosen->phase1 = 0.0f;
          // Offset from the first oscillator so that the two don't start in step.
          chosen->phase2 = 0.37f;
          chosen->s1 = chosen->s2 = 0.0f;
        }
        chosen->target_frequency = target;
        chosen->note = e.key;
        chosen->amp_stage = EnvStage::Attack;
        chosen->filter_stage = EnvStage::Attack;
        chosen->gate = true;
        chosen->pedal_held = false;
        note_played_ = true;
        // Stores the target, not the pitch a glide has reached, so the next silent voice starts
        // from the last note itself.
        last_frequency_ = target;
        break;
      }
      [[fallthrough]];  // velocity 0 acts as note off
    }
    case Kind::NoteOff:
      for (auto& v : voices_) {
        // Voices whose gate is already off are skipped, so a repeated note off has no further
        // effect.
        if (!v.gate || v.note != e.key) continue;
        v.gate = false;
        // With the pedal down the envelopes keep running; the release waits for the pedal event
        // below.
        if (pedal_)
          v.pedal_held = true;
        else
          release_voice(v);
      }
      break;
    case Kind::AllNotesOff:
      // Ignores the pedal: held voices are released too, and their marks cleared so that lifting
      // the pedal later does nothing to them.
      for (auto& v : voices_) {
        v.gate = false;
        v.pedal_held = false;
        release_voice(v);
      }
      break;
    case Kind::Sustain:
    case Kind::ResetControllers:
      // A controller reset counts as pedal up, so both kinds share the release of held voices.
      pedal_ = e.kind == Kind::Sustain && e.pedal_down;
      if (!pedal_)
        for (auto& v : voices_)
          if (v.pedal_held) {
            v.pedal_held = false;
            release_voice(v);
          }
      if (e.kind == Kind::ResetControllers) bend_ = 1.0f;
      break;
    case Kind::PitchBend: bend_ = e.bend_ratio; break;
  }
}

// Returns the value at the current phase, then advances it. Phase runs from 0 to 1. The step stays
// below half a cycle, and a non-finite increment holds the phase still.
float SubtractiveSynth::oscillator(float& phase, SynthWave wave, float increment) noexcept {
  const float dt = std::isfinite(increment) ? std::clamp(increment, 0.0f, 0.49f) : 0.0f;
  const float p = phase;
  float out = 0.0f;
  switch (wave) {
    case SynthWave::Sine: out = std::sin(2.0f * std::numbers::pi_v<float> * p); break;
    case SynthWave::Saw: out = 2.0f * p - 1.0f - poly_blep(p, dt); break;
    case SynthWave::Square: {
      const float q = detail::frac(p + 0.5f);
      // The wave rises at phase 0 and falls at 0.5, so one correction is added and the other
      // subtracted; q measures the phase from the falling edge.
      out = (p < 0.5f ? 1.0f : -1.0f) + poly_blep(p, dt) - poly_blep(q, dt);
      break;
    }
    // Phases 0, 0.25, 0.5 and 0.75 give 0, 1, 0 and -1. The wave has no jumps, so it needs no
    // correction.
    case SynthWave::Triangle: out = 1.0f - 4.0f * std::fabs(detail::frac(p + 0.25f) - 0.5f); break;
  }
  phase = detail::frac(p + dt);
  return out;
}

std::size_t SubtractiveSynth::active_voices() const noexcept {
  std::size_t n = 0;
  for (const auto& v : voices_) n += v.sounding() ? 1 : 0;
  return n;
}

void SubtractiveSynth::render(ChannelBuffers buffers, std::size_t handled, std::size_t index) noexcept {
  const float cutoff = cutoff_.step();
  const float inv_rate = 1.0f / rate_;
  const float max_fc = 0.45f * rate_;
  const float k = damping_;
  float sum = 0.0f;

  for (auto& v : voices_) {
    if (!v.sounding()) continue;
    // Each sample multiplies the remaining distance to the target by glide_, an exponential
    // approach in hertz.
    if (glide_ > 0.0f)
      v.frequency = v.target_frequency + glide_ * (v.frequency - v.target_frequency);
    else
      v.frequency = v.target_frequency;

    const float amp = step_adsr(v.amp_level, v.amp_stage, amp_env_);
    const float fenv = v.filter_stage == EnvStage::Idle ? 0.0f : step_adsr(v.filter_level, v.filter_stage, filter_env_);

    const float f = v.frequency * bend_;
    const float o1 = oscillator(v.phase1, wave1_, f * inv_rate);
    const float o2 = oscillator(v.phase2, wave2_, f * osc2_ratio_ * inv_rate);
    const float mixed = o2 * osc_mix_ + o1 * (1.0f - osc_mix_);

    // The envelope moves the cutoff in octaves: a level of 0.5 at depth 6 turns 1000 Hz into 8000.
    // The upper limit of 0.45 of the rate keeps tan() below away from its pole at half the rate.
    const float fc = std::min(max_fc, std::max(20.0f, cutoff * std::exp2(fenv * env_depth_octaves_)));
    // Coefficients of a trapezoidal state-variable filter, with s1 and s2 as its two integrator
    // states. They are recomputed per voice and sample because the envelope moves the cutoff.
    const float g = std::tan(std::numbers::pi_v<float> * fc * inv_rate);
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    const float a3 = g * a2;
    const float t = mixed - v.s2;
    const float band = a1 * v.s1 + a2 * t;
    const float low = v.s2 + a2 * v.s1 + a3 * t;
    // A non-finite result is left out of the sum and clears the filter state, so the voice can
    // recover on its next sample.
    if (std::isfinite(low)) {
      v.s1 = flush(2.0f * band - v.s1);
      v.s2 = flush(2.0f * low - v.s2);
      sum += amp * low * v.velocity_gain;
    } else {
      v.s1 = v.s2 = 0.0f;
    }
  }

  const float level = level_.step();
  const float out = sum * kOutputScale * level;
  for (std::size_t c = 0; c < handled; ++c) buffers[c][index] = out;
}

void SubtractiveSynth::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  const std::size_t n = handled == 0 ? 0 : block_length(buffers, handled, frames);
  run_instrument_events(
      events_.queue(), scratch_, n, [this](const InstrumentEvent& e) { handle_event(e); },
      [&](std::size_t i) { render(buffers, handled, i); });
}

}  // namespace dravelin::dsp
