#pragma once
// The audio-processor interface behind which every effect and instrument
// sits: the built-in processors and the hosted CLAP and VST3 plug-ins. The
// mixer, the live player, offline processing and the clip commands drive
// processors through this interface alone.
//
// A processor is created and prepared on a control thread, may then move to
// the audio thread, and is handed back to a non-real-time thread to be
// destroyed. It is used by one thread at a time. `process`, `set_transport`,
// the note and MIDI calls, `latency` and `gain_reduction` run on the audio
// thread: they never allocate, lock or wait.
//
// Calling order kept by the holders: `prepare` before the first `process`
// and again whenever the block size, channel count or rate change; parameter
// values (or the stored state) before processing starts; then per block
// `set_transport`, the block's note and MIDI calls (offsets relative to the
// block start), `process`, then `latency` and `gain_reduction`.

#include "dsp/descriptor.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::dsp {

// The per-block record of the transport, handed to `set_transport`.
struct Transport {
  double tempo = 120.0;        // quarter notes per minute at the block start
  std::int64_t position = 0;   // sample position of the block start
  double seconds = 0.0;        // position / session rate (a rate below 1 counts as 1)
  double beats = 0.0;          // quarter notes from the session start
  double bar_start = 0.0;      // start of the bar holding the block start, quarter notes
  std::int64_t bar_index = 0;  // that bar, the first being 0
  std::uint32_t meter_numerator = 4;
  std::uint32_t meter_denominator = 4;
  bool playing = false;
  bool recording = false;

  bool operator==(const Transport&) const = default;
};

// A read-only, shared view of decoded audio handed to a sampler.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual float sample_rate() const noexcept = 0;
  virtual std::size_t channel_count() const noexcept = 0;
  // The samples of one channel; nothing when `index` is not below the count.
  virtual std::optional<std::span<const float>> channel(std::size_t index) const noexcept = 0;
  // The shortest channel's length; 0 without channels.
  virtual std::size_t frames() const noexcept = 0;
};
using SharedSampleSource = std::shared_ptr<const SampleSource>;

// A parameter changed in a plug-in's editor.
struct ParamChange {
  std::string id;
  float value = 0.0f;
  bool operator==(const ParamChange&) const = default;
};

// Drives a hosted plug-in's editor from the user-interface thread while the
// processor runs on the audio thread.
class EditorHandle {
 public:
  virtual ~EditorHandle() = default;
  [[nodiscard]] virtual std::expected<void, std::string> open_editor() = 0;
  virtual void close_editor() = 0;
  virtual bool is_open() const = 0;
  // Changes made in the editor since the last call, each identifier at most
  // once with its latest value, clamped to its range.
  virtual std::vector<ParamChange> take_param_changes() = 0;
  // Tells the editor about a value changed on the host side.
  virtual void set_param(std::string_view id, float value) = 0;
  // Whether, at the last `take_param_changes`, a gesture was under way in
  // the editor (a knob held): its changes make one edit until it ends.
  virtual bool in_gesture() const { return false; }
};

// Reads a plug-in's state from a non-real-time thread while the processor
// runs on the audio thread.
class StateHandle {
 public:
  virtual ~StateHandle() = default;
  virtual std::optional<std::vector<std::uint8_t>> save_state() = 0;
  // The plug-in's current parameter values, by descriptor identifier, as
  // the state it saves now sets them; nothing when it cannot tell.
  virtual std::optional<std::vector<ParamChange>> param_values() { return std::nullopt; }
};

// Planar audio handed to `process`: one buffer per channel, processed in
// place over its first `frames` samples.
using ChannelBuffers = std::span<std::vector<float>>;

// The text of the error that `open_editor` gives when a processor has none.
inline constexpr std::string_view kNoEditor = "no editor";

// The 21 operations, in their fixed order. Operations a type does not supply
// keep the defaults given here.
class Processor {
 public:
  virtual ~Processor() = default;

  // 1. The processor's descriptor.
  virtual const PluginInfo& info() const noexcept = 0;
  // 2. Fixes the largest block, the channel count and the rate; rebuilds
  // every rate-dependent coefficient and clears the processing state. The
  // only operation besides construction that may allocate.
  virtual void prepare(std::size_t max_block, std::size_t channels, float sample_rate) = 0;
  // 3. Clears delay lines, filter memories, envelopes, voices and pending
  // events; parameters and the prepared rate stay.
  virtual void reset() noexcept = 0;
  // 4. Stores a clamped value; false (and no change) for an unknown id.
  virtual bool set_param(std::string_view id, float value) noexcept = 0;
  // 5. The stored value, nothing for an unknown id.
  virtual std::optional<float> param(std::string_view id) const noexcept = 0;
  // 6. Processes the first min(buffers, prepared channels) buffers in place
  // over min(frames, buffer length) samples.
  virtual void process(ChannelBuffers buffers, std::size_t frames) noexcept = 0;
  // 7. Delay, in samples, that the processor adds to the signal.
  virtual std::size_t latency() const noexcept { return 0; }
  // 8. Samples the processor keeps producing after its input falls silent.
  virtual std::size_t tail() const noexcept { return 0; }
  // 9. Gain reduction of the last block in dB (non-negative), for meters.
  virtual float gain_reduction() const noexcept { return 0.0f; }
  // 10.
  virtual void set_transport(const Transport&) noexcept {}
  // 11. Offsets are samples into the next block.
  virtual void note_on(std::size_t /*offset*/, std::uint8_t /*key*/, std::uint8_t /*velocity*/) noexcept {}
  // 12.
  virtual void note_off(std::size_t /*offset*/, std::uint8_t /*key*/) noexcept {}
  // 13. Status byte in bits 0..7, first data byte in 8..15, second in 16..23.
  virtual void midi_event(std::size_t /*offset*/, std::uint32_t /*message*/) noexcept {}
  // 14.
  virtual void all_notes_off() noexcept {}
  // 15. True when the processor took the source; by default the reference
  // is released at once.
  virtual bool set_sample(SharedSampleSource source) {
    source.reset();
    return false;
  }
  // 16. The processor's opaque state; built-ins keep none beyond their values.
  virtual std::optional<std::vector<std::uint8_t>> save_state() { return std::nullopt; }
  // 17.
  virtual bool load_state(std::span<const std::uint8_t> /*bytes*/) { return false; }
  // 18.
  [[nodiscard]] virtual std::expected<void, std::string> open_editor() {
    return std::unexpected(std::string(kNoEditor));
  }
  // 19.
  virtual void close_editor() {}
  // 20. Called once, right after creation, before the move to the audio thread.
  virtual std::unique_ptr<EditorHandle> editor_handle() { return nullptr; }
  // 21. Called once, right after creation, before the move to the audio thread.
  virtual std::unique_ptr<StateHandle> state_handle() { return nullptr; }
  // Audio thread, while nothing is processed (the transport stands), with
  // the time a block of `frames` would have taken: a hosted plug-in whose
  // editor is open runs on silence (what is done in its editor reaches the
  // host through its process calls); the output is not heard.
  virtual void idle(std::size_t /*frames*/) noexcept {}
  // After `prepare`: true when the processor, whatever channel count it was
  // prepared for, takes one channel in and gives one out (a hosted plug-in
  // made for mono). Its holder runs one instance per channel instead.
  virtual bool mono_only() const noexcept { return false; }
};

using ProcessorPtr = std::unique_ptr<Processor>;

}  // namespace dravelin::dsp
