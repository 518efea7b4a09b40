#pragma once
// A hosted CLAP plug-in behind the processor interface.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "plugin/instance.hpp"

namespace dravelin::clap_host {

// A note, MIDI or parameter event waiting for the next process call.
struct PendingEvent {
  enum Kind : std::uint8_t { Param = 0, NoteOn = 1, NoteOff = 2, Midi = 3 };
  std::uint8_t kind = Param;
  std::array<std::uint8_t, 3> bytes{};
  std::uint32_t time = 0;
  std::uint32_t param_id = 0;
  double value = 0.0;  // parameter value, or note-on velocity 0..1
};

// The audio buffers of one direction, one set per port.
struct PortBuffers {
  struct Port {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
  };
  std::vector<Port> ports;
  std::vector<clap_audio_buffer_t> buffers;
  std::size_t capacity = 0;
};

enum class NoteDialect { None, Clap, Midi };

class ClapPlugin final : public dsp::Processor {
 public:
  static constexpr std::size_t kPendingRoom = 1024;

  ClapPlugin(std::unique_ptr<ClapInstance> instance, std::shared_ptr<const dsp::PluginInfo> descriptor);
  ~ClapPlugin() override;

  const dsp::PluginInfo& info() const noexcept override { return *descriptor_; }
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  std::optional<float> param(std::string_view id) const noexcept override;
  void process(dsp::ChannelBuffers buffers, std::size_t frames) noexcept override;
  std::size_t latency() const noexcept override { return latency_; }
  void set_transport(const dsp::Transport& t) noexcept override { transport_ = t; }
  void note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept override;
  void note_off(std::size_t offset, std::uint8_t key) noexcept override;
  void midi_event(std::size_t offset, std::uint32_t message) noexcept override;
  void all_notes_off() noexcept override;
  void idle(std::size_t frames) noexcept override;
  std::optional<std::vector<std::uint8_t>> save_state() override;
  bool load_state(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] std::expected<void, std::string> open_editor() override;
  void close_editor() override;
  std::unique_ptr<dsp::EditorHandle> editor_handle() override;
  std::unique_ptr<dsp::StateHandle> state_handle() override;
  bool mono_only() const noexcept override;

  // For inspection by tests and the owner.
  const ClapInstance& instance() const noexcept { return *instance_; }
  NoteDialect note_dialect() const noexcept { return note_dialect_; }
  std::size_t pending_count() const noexcept { return pending_.size(); }
  std::optional<std::size_t> main_input() const noexcept { return main_input_; }
  std::optional<std::size_t> main_output() const noexcept { return main_output_; }
  std::int64_t steady_time() const noexcept { return steady_time_; }

 private:
  bool insert_pending(const PendingEvent& e) noexcept;
  // Queues the current value of a parameter; false when the list is full.
  bool queue_param(std::size_t index) noexcept;
  void queue_unsent() noexcept;
  void flush_params() noexcept;
  [[nodiscard]] std::expected<void, ClapError> activate(double rate) noexcept;
  [[nodiscard]] std::expected<void, ClapError> run(std::size_t frames, std::size_t offset, std::size_t taken) noexcept;

  std::optional<std::size_t> main_input_;
  std::optional<std::size_t> main_output_;
  std::unique_ptr<ClapInstance> instance_;
  std::vector<std::uint32_t> param_ids_;
  std::vector<float> values_;
  // Parameters set while the pending list was full: sent with the next block.
  std::vector<std::uint8_t> unsent_;
  std::size_t unsent_count_ = 0;
  std::vector<PendingEvent> pending_;
  PortBuffers inputs_;
  PortBuffers outputs_;
  std::array<bool, 128> held_{};
  std::optional<dsp::Transport> transport_;
  std::shared_ptr<const dsp::PluginInfo> descriptor_;
  std::size_t channels_ = 2;
  std::size_t max_block_ = 0;
  std::size_t latency_ = 0;
  std::int64_t steady_time_ = 0;
  bool midi_input_ = false;
  NoteDialect note_dialect_ = NoteDialect::None;
};

// The CLAP transport event of a block.
clap_event_transport_t transport_event(const dsp::Transport& t) noexcept;

}  // namespace dravelin::clap_host
