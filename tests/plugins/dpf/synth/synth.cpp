// One sine or saw voice per held note, up to 16 at once; a note-off ends its
// voice at once. The waveform ("sine" or "saw") is the plug-in's state.
#include "DistrhoPlugin.hpp"

#include <atomic>
#include <cmath>
#include <cstring>

// Turns MIDI note events into sound by summing a fixed pool of voices. The host's run call cuts
// each block at the event positions: render writes the frames up to an event, then handle starts
// or stops voices, so a change takes effect at its exact frame. Voices and their phases carry over
// from block to block until a note-off, an all-off controller or activate clears them. The
// waveform is atomic, so it can be set outside the audio thread.
START_NAMESPACE_DISTRHO

namespace {

constexpr uint32_t kVoices = 16;
constexpr float kTwoPi = 6.28318530717958647692f;

enum class Waveform { Sine, Saw };

struct Voice {
  bool active = false;
  uint8_t channel = 0;
  uint8_t note = 0;
  float amplitude = 0.0f;
  // The phase counts in cycles, not radians, so both waveforms can be computed from it directly.
  float phase = 0.0f;  // 0 to 1
  float step = 0.0f;   // phase increment per frame
};

}  // namespace

class DpfSynth : public Plugin {
 public:
  // One parameter, no programs and one state; the counts must match what initParameter and
  // initState describe.
  DpfSynth() : Plugin(1, 0, 1) {}

 protected:
  const char* getLabel() const override { return "DpfSynth"; }
  const char* getDescription() const override { return "One sine or saw voice per note"; }
  const char* getMaker() const override { return "Dravelin"; }
  const char* getLicense() const override { return "ISC"; }
  uint32_t getVersion() const override { return d_version(1, 0, 0); }
  int64_t getUniqueId() const override { return d_cconst('D', 's', 'y', 'n'); }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    port.groupId = kPortGroupStereo;
    Plugin::initAudioPort(input, index, port);
  }

  void initParameter(uint32_t, Parameter& parameter) override {
    parameter.hints = kParameterIsAutomatable;
    parameter.name = "Level";
    parameter.symbol = "level";
    // Must equal the initial value of level_, or the host would show a level other than the one
    // heard.
    parameter.ranges.def = 0.25f;
    parameter.ranges.min = 0.0f;
    parameter.ranges.max = 1.0f;
  }

  float getParameterValue(uint32_t) const override { return level_; }
  void setParameterValue(uint32_t, float value) override { level_ = value; }

  void initState(uint32_t, State& state) override {
    state.key = "waveform";
    state.defaultValue = "sine";
    state.label = "Waveform";
  }

  String getState(const char* key) const override {
    if (std::strcmp(key, "waveform") != 0) return String();
    return String(waveform_.load() == Waveform::Saw ? "saw" : "sine");
  }

  void setState(const char* key, const char* value) override {
    if (std::strcmp(key, "waveform") != 0) return;
    // Any value other than these two leaves the current waveform as it is.
    if (std::strcmp(value, "saw") == 0)
      waveform_.store(Waveform::Saw);
    else if (std::strcmp(value, "sine") == 0)
      waveform_.store(Waveform::Sine);
  }

  void activate() override {
    for (auto& voice : voices_) voice = Voice{};
  }

  void run(const float**, float** outputs, uint32_t frames, const MidiEvent* events, uint32_t event_count) override {
    uint32_t done = 0;
    for (uint32_t e = 0; e < event_count; ++e) {
      // An event past the block is moved to its end. An event earlier than the last one is handled
      // at the frame already reached, because `done` never goes back. With 256 frames and one
      // event at 100, render covers 0 to 100 and then 100 to 256.
      const uint32_t at = events[e].frame < frames ? events[e].frame : frames;
      if (at > done) render(outputs, done, at);
      done = at > done ? at : done;
      // A longer message does not keep its bytes in `data`, so it is passed over.
      if (events[e].size <= MidiEvent::kDataSize) handle(events[e].data, events[e].size);
    }
    render(outputs, done, frames);
  }

 private:
  void handle(const uint8_t* data, uint32_t size) {
    if (size < 3) return;
    const uint8_t status = data[0] & 0xF0;
    const uint8_t channel = data[0] & 0x0F;
    // A note-on with velocity 0 counts as a note-off in MIDI and falls through to the next branch.
    if (status == 0x90 && data[2] > 0) {
      note_on(channel, data[1] & 0x7F, data[2] & 0x7F);
    } else if (status == 0x80 || status == 0x90) {
      for (auto& voice : voices_)
        if (voice.active && voice.channel == channel && voice.note == data[1]) voice.active = false;
    } else if (status == 0xB0 && (data[1] == 120 || data[1] == 123)) {
      // Controllers 120 (all sound off) and 123 (all notes off) end the voices of their own
      // channel only.
      for (auto& voice : voices_)
        if (voice.channel == channel) voice.active = false;
    }
  }

  // Takes the first free voice, or replaces the one at next_ when all 16 are busy. next_ moves on
  // whenever its own slot was used, so repeated replacements go round the pool.
  void note_on(uint8_t channel, uint8_t note, uint8_t velocity) {
    Voice* slot = &voices_[next_];
    for (auto& voice : voices_)
      if (!voice.active) {
        slot = &voice;
        break;
      }
    if (slot == &voices_[next_]) next_ = (next_ + 1) % kVoices;
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    // Equal temperament around A4: note 69 gives 440 Hz and note 81 gives 880. At 48000 Hz note 69
    // advances the phase by about 0.00917 per frame.
    const double hertz = 440.0 * std::pow(2.0, (int(note) - 69) / 12.0);
    *slot = Voice{true, channel, note, velocity / 127.0f, 0.0f, float(hertz / rate)};
  }

  void render(float** outputs, uint32_t from, uint32_t to) {
    // Read once per stretch, so the waveform cannot change between two frames of it.
    const bool saw = waveform_.load() == Waveform::Saw;
    for (uint32_t i = from; i < to; ++i) {
      float sum = 0.0f;
      for (auto& voice : voices_) {
        if (!voice.active) continue;
        // The sample is taken before the phase advances, so a new sine starts at 0 and a new saw
        // at -1.
        sum += voice.amplitude * (saw ? 2.0f * voice.phase - 1.0f : std::sin(kTwoPi * voice.phase));
        voice.phase += voice.step;
        if (voice.phase >= 1.0f) voice.phase -= 1.0f;
      }
      outputs[0][i] = outputs[1][i] = sum * level_;
    }
  }

  Voice voices_[kVoices];
  uint32_t next_ = 0;
  float level_ = 0.25f;
  std::atomic<Waveform> waveform_{Waveform::Sine};
};

Plugin* createPlugin() { return new DpfSynth(); }

END_NAMESPACE_DISTRHO
