#pragma once
// The built-in subtractive synthesizer: 16 voices, each with two
// band-limited oscillators mixed together, a resonant low-pass filter swept
// by its own envelope, an amplitude envelope, glide, velocity sensitivity,
// pitch bend and a sustain pedal. Notes and MIDI messages are queued and
// applied inside `process` at their sample offsets.

#include "dsp/blocks.hpp"
#include "dsp/envelope.hpp"
#include "dsp/instrument.hpp"
#include "dsp/instrument_drops.hpp"
#include "dsp/processor.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dravelin::dsp {

// The oscillator waveforms, in the order of the `osc1_wave` choices.
enum class SynthWave : std::uint8_t { Saw = 0, Square = 1, Sine = 2, Triangle = 3 };

struct SynthVoice {
  float s1 = 0.0f;  // filter memories
  float s2 = 0.0f;
  float amp_level = 0.0f;
  EnvStage amp_stage = EnvStage::Idle;
  float filter_level = 0.0f;
  EnvStage filter_stage = EnvStage::Idle;
  float velocity_gain = 0.0f;
  float frequency = 440.0f;         // current (gliding) frequency, Hz
  float target_frequency = 440.0f;  // Hz
  float phase1 = 0.0f;
  float phase2 = 0.0f;
  std::uint8_t note = 0;
  bool gate = false;        // key held
  bool pedal_held = false;  // released while the pedal was down

  bool sounding() const noexcept { return amp_stage != EnvStage::Idle; }
};

class SubtractiveSynth final : public Processor {
 public:
  static constexpr std::size_t kVoices = 16;

  SubtractiveSynth();

  const PluginInfo& info() const noexcept override;
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  std::optional<float> param(std::string_view id) const noexcept override { return values_.get(id); }
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  // amp_release in samples.
  std::size_t tail() const noexcept override;
  void note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept override;
  void note_off(std::size_t offset, std::uint8_t key) noexcept override;
  // Pitch bend (+-2 semitones) and controllers 64 (sustain), 120 and 123
  // (all notes off) and 121 (reset controllers); everything else is ignored.
  void midi_event(std::size_t offset, std::uint32_t message) noexcept override;
  void all_notes_off() noexcept override;

  // Recomputes the envelope, glide, level and cutoff coefficients from the
  // values and the rate.
  void update_params() noexcept;
  // Applies one event to the voices.
  void handle_event(const InstrumentEvent& event) noexcept;
  // One sample of a waveform at `phase`, which then advances by the
  // increment (cycles per sample, clamped to [0, 0.49], 0 when not finite)
  // and wraps to [0, 1). Saw and square are band-limited (PolyBLEP).
  static float oscillator(float& phase, SynthWave wave, float increment) noexcept;

  const SynthVoice& voice(std::size_t i) const noexcept { return voices_[i % kVoices]; }
  std::size_t active_voices() const noexcept;
  float sample_rate() const noexcept { return rate_; }
  float bend() const noexcept { return bend_; }
  bool pedal_down() const noexcept { return pedal_; }
  const AdsrCoeffs& amp_envelope() const noexcept { return amp_env_; }
  const AdsrCoeffs& filter_envelope() const noexcept { return filter_env_; }
  float glide_coeff() const noexcept { return glide_; }
  std::size_t pending_events() const noexcept { return events_.size(); }
  // Events dropped because the queue was full.
  std::uint64_t dropped_events() const noexcept { return events_.dropped(); }

 private:
  void release_voice(SynthVoice& v) noexcept;
  void render(ChannelBuffers buffers, std::size_t handled, std::size_t index) noexcept;

  ParamValues values_;
  GuardedEventQueue events_;
  InstrumentEventBlock scratch_{};
  std::array<SynthVoice, kVoices> voices_{};
  bool note_played_ = false;
  float last_frequency_ = 440.0f;
  float rate_ = kDefaultRate;
  std::size_t channels_ = 0;
  AdsrCoeffs amp_env_;
  AdsrCoeffs filter_env_;
  float glide_ = 0.0f;
  SmoothedParam level_;
  SmoothedParam cutoff_;
  float bend_ = 1.0f;
  bool pedal_ = false;
  // Read from the values by update_params.
  SynthWave wave1_ = SynthWave::Saw;
  SynthWave wave2_ = SynthWave::Saw;
  float osc2_ratio_ = 1.0f;
  float osc_mix_ = 0.5f;
  float damping_ = 2.0f;
  float env_depth_octaves_ = 0.0f;
};

}  // namespace dravelin::dsp
