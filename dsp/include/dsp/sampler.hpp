#pragma once
// The built-in sample-playback instrument: one sample, handed over as a
// shared SampleSource, played over up to 32 voices. The pitch follows the
// key relative to a root note, with transpose and fine tune; key and
// velocity windows select the notes that play; each voice has a linear
// attack and exponential decay and release; notes follow the key (gate) or
// play to the end (one shot); a loop region repeats forward or back and
// forth; the sample is read with four-point cubic interpolation.

#include "dsp/blocks.hpp"
#include "dsp/envelope.hpp"
#include "dsp/instrument.hpp"
#include "dsp/instrument_drops.hpp"
#include "dsp/processor.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dravelin::dsp {

enum class LoopMode : std::uint8_t { Off = 0, Forward = 1, PingPong = 2 };

struct SamplerVoice {
  double position = 0.0;  // read position in source frames
  double step = 1.0;      // source frames per output sample
  float envelope = 0.0f;
  EnvStage stage = EnvStage::Idle;
  float gain = 0.0f;  // velocity gain
  std::uint8_t key = 0;
  bool held = false;  // follows its key's note-off (gate mode)
  bool forward = true;
  bool looping = false;

  bool idle() const noexcept { return stage == EnvStage::Idle; }
};

// The settings derived from the parameter values.
struct SamplerSettings {
  double loop_start = 0.0;  // fractions of the sample length
  double loop_end = 1.0;
  double root_note = 60.0;
  double tuning = 0.0;  // semitones
  double start = 0.0;   // fraction
  float velocity_sens = 0.7f;
  std::uint8_t key_low = 0;
  std::uint8_t key_high = 127;
  std::uint8_t vel_low = 1;
  std::uint8_t vel_high = 127;
  LoopMode loop_mode = LoopMode::Off;
  bool key_track = true;
  bool one_shot = false;
};

class Sampler final : public Processor {
 public:
  static constexpr std::size_t kVoices = 32;

  Sampler();

  const PluginInfo& info() const noexcept override;
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  std::optional<float> param(std::string_view id) const noexcept override { return values_.get(id); }
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override;
  // The release in samples, plus the sample's duration in one-shot mode.
  std::size_t tail() const noexcept override;
  void note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept override;
  void note_off(std::size_t offset, std::uint8_t key) noexcept override;
  void all_notes_off() noexcept override;
  // Takes the source (nothing leaves the sampler silent); every voice stops.
  // Not for the audio thread: releasing the old source may free it.
  bool set_sample(SharedSampleSource source) override;

  // Applies one queued event.
  void handle_event(const InstrumentEvent& event) noexcept;

  const SamplerVoice& voice(std::size_t i) const noexcept { return voices_[i % kVoices]; }
  std::size_t active_voices() const noexcept;
  const SamplerSettings& settings() const noexcept { return settings_; }
  const AdsrCoeffs& envelope() const noexcept { return env_; }
  std::uint64_t length() const noexcept { return length_; }
  float source_rate() const noexcept { return source_rate_; }
  float sample_rate() const noexcept { return rate_; }
  std::size_t pending_events() const noexcept { return events_.size(); }
  std::uint64_t dropped_events() const noexcept { return events_.dropped(); }

 private:
  void derive() noexcept;
  void idle_all() noexcept;
  float read(std::span<const float> channel, double position) const noexcept;
  void advance(SamplerVoice& v) noexcept;

  ParamValues values_;
  GuardedEventQueue events_;
  InstrumentEventBlock scratch_{};
  std::array<SamplerVoice, kVoices> voices_{};
  SamplerSettings settings_;
  std::size_t channels_ = 0;
  SharedSampleSource source_;
  // The source's first channels, taken when the source is set.
  std::array<std::span<const float>, kMaxChannels> source_channels_{};
  std::size_t source_channel_count_ = 0;
  std::uint64_t length_ = 0;
  AdsrCoeffs env_;
  float rate_ = kDefaultRate;
  float source_rate_ = kDefaultRate;
  SmoothedParam level_;
};

}  // namespace dravelin::dsp
