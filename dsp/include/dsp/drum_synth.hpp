#pragma once
// The built-in drum instrument: General MIDI drum keys mapped onto eight
// synthesised voice kinds (kick, snare, clap, closed hat, open hat, tom,
// crash, ride) over 24 voices, the same mono mix on every output channel.
// Voices are pitch-swept sines, filtered noise or six square oscillators
// with envelopes given as the time in which they fall by 60 dB; they end by
// themselves, so note-offs are ignored.

#include "dsp/blocks.hpp"
#include "dsp/instrument.hpp"
#include "dsp/instrument_drops.hpp"
#include "dsp/processor.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dravelin::dsp {

enum class DrumKind : std::int32_t {
  Free = -1,
  Kick = 0,
  Snare = 1,
  Clap = 2,
  ClosedHat = 3,
  OpenHat = 4,
  Tom = 5,
  Crash = 6,
  Ride = 7,
};

struct DrumVoice {
  DrumKind kind = DrumKind::Free;
  float base_frequency = 0.0f;  // toms: the key's frequency
  std::uint64_t samples = 0;    // rendered since the trigger
  std::array<float, 6> metal_phases{};
  std::uint64_t serial = 0;
  float velocity_gain = 0.0f;
  float tone_env = 0.0f;
  float tone_decay = 0.0f;
  float noise_env = 0.0f;  // for hats and cymbals: the fixed noise mix
  float noise_decay = 0.0f;
  float pitch_env = 0.0f;
  float pitch_decay = 0.0f;
  float start_frequency = 0.0f;
  float end_frequency = 0.0f;
  float phase = 0.0f;
  FilterSection filter1;
  FilterSection filter2;
  Xorshift32 noise;

  bool free() const noexcept { return kind == DrumKind::Free; }
};

class DrumSynth final : public Processor {
 public:
  static constexpr std::size_t kVoices = 24;

  DrumSynth();

  const PluginInfo& info() const noexcept override;
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  std::optional<float> param(std::string_view id) const noexcept override { return values_.get(id); }
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  // max(cymbal_decay, kick_decay) in samples.
  std::size_t tail() const noexcept override;
  void note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept override;
  void all_notes_off() noexcept override;

  // Applies one queued event.
  void handle_event(const InstrumentEvent& event) noexcept;

  const DrumVoice& voice(std::size_t i) const noexcept { return voices_[i % kVoices]; }
  std::size_t active_voices() const noexcept;
  float sample_rate() const noexcept { return rate_; }
  std::size_t pending_events() const noexcept { return events_.size(); }
  std::uint64_t dropped_events() const noexcept { return events_.dropped(); }

 private:
  struct KindFilters {
    BiquadCoeffs f1;
    BiquadCoeffs f2;
  };

  void design_filters() noexcept;
  void trigger(DrumKind kind, float base, std::uint8_t velocity) noexcept;
  float render_voice(DrumVoice& v) noexcept;

  ParamValues values_;
  GuardedEventQueue events_;
  InstrumentEventBlock scratch_{};
  std::array<DrumVoice, kVoices> voices_{};
  std::uint64_t serial_ = 0;
  std::size_t channels_ = 0;
  float rate_ = kDefaultRate;
  SmoothedParam level_;
  // The fixed filters of each kind at the prepared rate.
  std::array<KindFilters, 8> filters_{};
  std::uint64_t min_samples_ = 0;   // 50 ms
  std::uint64_t clap_spacing_ = 1;  // 11 ms
};

}  // namespace dravelin::dsp
