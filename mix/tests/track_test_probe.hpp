#pragma once
// A processor for the track-render tests: records the calls it gets and
// writes a chosen value (or NaN) into every channel it processes.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dsp/processor.hpp"

namespace dravelin::mix::track_probe {

struct Call {
  enum class Kind { NoteOn, NoteOff, Midi, Transport, Process, Param } kind;
  std::size_t offset = 0;
  std::uint32_t a = 0;  // key, or the MIDI message
  std::uint32_t b = 0;  // velocity
  bool operator==(const Call&) const = default;
};

inline Call note_on(std::size_t offset, std::uint32_t key, std::uint32_t velocity) {
  return {Call::Kind::NoteOn, offset, key, velocity};
}
inline Call note_off(std::size_t offset, std::uint32_t key) { return {Call::Kind::NoteOff, offset, key, 0}; }
inline Call midi(std::size_t offset, std::uint32_t status, std::uint32_t d1, std::uint32_t d2) {
  return {Call::Kind::Midi, offset, status | d1 << 8 | d2 << 16, 0};
}

class Probe final : public dsp::Processor {
 public:
  // Per channel: the value written into the first `frames` samples, or
  // nothing to leave the signal as it is.
  std::vector<std::optional<float>> writes;
  float gain = 1.0f;  // applied to every processed channel
  std::size_t reported_latency = 0;
  float reported_reduction = 0.0f;
  std::vector<Call> calls;
  // One sample of the last channel set to `poison` after processing.
  std::optional<std::size_t> poison_at;
  float poison = std::numeric_limits<float>::quiet_NaN();

  const dsp::PluginInfo& info() const noexcept override {
    static const dsp::PluginInfo kInfo{"probe", "Probe", "Probe", {}, dsp::Category::Other, true, false};
    return kInfo;
  }
  void prepare(std::size_t, std::size_t, float) override {}
  void reset() noexcept override {}
  bool set_param(std::string_view, float) noexcept override {
    calls.push_back({Call::Kind::Param});
    return false;
  }
  std::optional<float> param(std::string_view) const noexcept override { return std::nullopt; }
  void process(dsp::ChannelBuffers buffers, std::size_t frames) noexcept override {
    calls.push_back({Call::Kind::Process, frames, std::uint32_t(buffers.size())});
    for (std::size_t c = 0; c < buffers.size(); ++c) {
      for (std::size_t i = 0; i < frames && i < buffers[c].size(); ++i) {
        if (c < writes.size() && writes[c]) buffers[c][i] = *writes[c];
        buffers[c][i] *= gain;
      }
    }
    if (poison_at && !buffers.empty() && *poison_at < buffers.back().size()) buffers.back()[*poison_at] = poison;
  }
  std::size_t latency() const noexcept override { return reported_latency; }
  float gain_reduction() const noexcept override { return reported_reduction; }
  void set_transport(const dsp::Transport&) noexcept override { calls.push_back({Call::Kind::Transport}); }
  void note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept override {
    calls.push_back(note_on_call(offset, key, velocity));
  }
  void note_off(std::size_t offset, std::uint8_t key) noexcept override { calls.push_back(note_off_call(offset, key)); }
  void midi_event(std::size_t offset, std::uint32_t message) noexcept override {
    calls.push_back({Call::Kind::Midi, offset, message, 0});
  }

  // The calls of one kind, in order.
  std::vector<Call> of(Call::Kind kind) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // The note and MIDI calls, in order.
  std::vector<Call> events() const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.kind == Call::Kind::NoteOn || c.kind == Call::Kind::NoteOff || c.kind == Call::Kind::Midi) out.push_back(c);
    return out;
  }

 private:
  static Call note_on_call(std::size_t offset, std::uint8_t key, std::uint8_t velocity) {
    return track_probe::note_on(offset, key, velocity);
  }
  static Call note_off_call(std::size_t offset, std::uint8_t key) { return track_probe::note_off(offset, key); }
};

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace dravelin::mix::track_probe
