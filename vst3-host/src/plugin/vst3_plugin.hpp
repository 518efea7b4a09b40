#pragma once
// A hosted VST3 plug-in behind the Processor interface: parameter values in
// their own units and their conversion to VST3's normalised values, the
// queues of note events and parameter changes for the next block, MIDI
// controller assignments, the copying between the host's channel buffers
// and the plug-in's buses, and the editor and state handles.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dsp/processor.hpp"
#include "ffi/component.hpp"

namespace dravelin::vst3_host::plugin {

using ffi::MappedParamChange;
using ffi::PendingParamChange;
using ffi::Vst3Event;

inline constexpr std::uint32_t kNoParamId = 4294967295u;
inline constexpr std::uint64_t kNoEditorValue = ~std::uint64_t{0};
inline constexpr std::size_t kMaxQueued = 1024;
// Points of the table through which values of a controller-converted
// parameter become normalised values on the audio thread.
inline constexpr std::size_t kTablePoints = 257;

inline constexpr std::string_view kEditorsNotHosted = "VST3 editors are not hosted on this platform yet";
inline constexpr std::string_view kNoPluginEditor = "this plugin has no editor";

struct ParamMapping {
  enum class Kind { Stepped, ViaController, Scaled };
  Kind kind = Kind::Scaled;
  double scale = 1.0;
  bool operator==(const ParamMapping&) const = default;
};

// The VST3 id of a descriptor identifier (decimal, optional leading "+"),
// kNoParamId when it is not one.
std::uint32_t parse_param_id(std::string_view text) noexcept;

// Cells of normalised values (the bits of a double) the controller has not
// been told yet; all bits set means none.
struct EditorValues {
  explicit EditorValues(std::size_t n) : cells(n) {
    for (auto& c : cells) c.store(kNoEditorValue, std::memory_order_relaxed);
  }
  std::vector<std::atomic<std::uint64_t>> cells;
};

// Plain values of a controller-converted parameter at evenly spaced
// normalised values, read from the controller in `prepare`.
struct ConversionTable {
  std::vector<double> plain;  // kTablePoints values, or empty when unusable
  bool increasing = true;

  std::optional<double> to_normalized(double v) const noexcept;
};

class Vst3Plugin final : public dsp::Processor {
 public:
  Vst3Plugin(std::unique_ptr<ffi::Vst3Component> instance, std::shared_ptr<const dsp::PluginInfo> descriptor);
  ~Vst3Plugin() override;

  const dsp::PluginInfo& info() const noexcept override { return *descriptor_; }
  void prepare(std::size_t max_block, std::size_t channels, float sample_rate) override;
  void reset() noexcept override;
  bool set_param(std::string_view id, float value) noexcept override;
  std::optional<float> param(std::string_view id) const noexcept override;
  void process(dsp::ChannelBuffers buffers, std::size_t frames) noexcept override;
  std::size_t latency() const noexcept override { return latency_; }
  std::size_t tail() const noexcept override { return tail_; }
  float gain_reduction() const noexcept override { return 0.0f; }
  void set_transport(const dsp::Transport& t) noexcept override { transport_ = t; }
  void note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept override;
  void note_off(std::size_t offset, std::uint8_t key) noexcept override;
  void midi_event(std::size_t offset, std::uint32_t message) noexcept override;
  void all_notes_off() noexcept override;
  std::optional<std::vector<std::uint8_t>> save_state() override;
  bool load_state(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] std::expected<void, std::string> open_editor() override;
  void close_editor() override;
  std::unique_ptr<dsp::EditorHandle> editor_handle() override;
  std::unique_ptr<dsp::StateHandle> state_handle() override;
  bool mono_only() const noexcept override;

  // For tests and the registry.
  ffi::Vst3Component& instance() noexcept { return *instance_; }
  const std::vector<ParamMapping>& mappings() const noexcept { return mappings_; }
  const std::vector<PendingParamChange>& pending() const noexcept { return pending_; }
  const std::vector<Vst3Event>& events() const noexcept { return events_; }
  const std::vector<MappedParamChange>& mapped_changes() const noexcept { return mapped_; }
  std::int64_t sample_position() const noexcept { return sample_position_; }
  std::size_t max_block() const noexcept { return max_block_; }

 private:
  std::optional<float> to_plain(std::size_t index, double normalized) noexcept;
  std::optional<double> to_normalized(std::size_t index, float value) const noexcept;
  float finish(std::size_t index, double value) const noexcept;
  void queue_event(Vst3Event e) noexcept;
  void queue_controller(std::size_t offset, std::uint32_t number, double value) noexcept;
  void sample_tables();

  std::vector<std::uint32_t> param_ids_;
  std::vector<ParamMapping> mappings_;
  std::vector<ConversionTable> tables_;
  std::vector<float> values_;
  std::vector<PendingParamChange> pending_;
  std::size_t pending_capacity_ = 0;
  std::vector<Vst3Event> events_;
  std::vector<std::pair<bool, std::uint32_t>> cc_map_;
  std::vector<MappedParamChange> mapped_;
  ffi::BusBuffers input_buffers_;
  ffi::BusBuffers output_buffers_;
  std::array<std::uint8_t, 128> held_{};
  std::unique_ptr<ffi::Vst3Component> instance_;
  std::optional<dsp::Transport> transport_;
  std::shared_ptr<const dsp::PluginInfo> descriptor_;
  std::shared_ptr<EditorValues> editor_values_;
  std::size_t channels_ = 2;
  std::size_t max_block_ = 0;
  std::size_t latency_ = 0;
  std::size_t tail_ = 0;
  std::int64_t sample_position_ = 0;
  bool has_input_ = false;
  bool has_output_ = false;
  bool has_event_input_ = false;
};

}  // namespace dravelin::vst3_host::plugin
