#pragma once
// One created VST3 component with its audio processor, its edit controller
// when it has one, the connection between the two, and the host objects the
// plug-in talks to: creation, bus negotiation and activation, one block of
// processing, parameters, the state blob ("DRV3") and teardown in a fixed
// order.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dsp/processor.hpp"
#include "ffi/abi.hpp"
#include "ffi/host_objects.hpp"
#include "ffi/module.hpp"
#include "vst3_host/catalogue.hpp"
#include "vst3_host/error.hpp"

namespace dravelin::vst3_host::ffi {

inline constexpr std::size_t kMaxBuses = 16;
inline constexpr std::size_t kMaxBusChannels = 64;
inline constexpr std::size_t kMaxEvents = 1024;
inline constexpr std::int32_t kMaxParameters = 4096;
inline constexpr std::size_t kMaxStateBytes = 134217728;
inline constexpr std::size_t kMaxStatePart = 67108864;

// The editor state, shared between a component and the handles the
// user-interface thread keeps. Every field is used under its lock.
class Vst3EditorState {
 public:
  Vst3EditorState() = default;
  Vst3EditorState(abi::IComponent* component, abi::IEditController* controller) noexcept
      : component_(component), controller_(controller) {}
  ~Vst3EditorState();
  Vst3EditorState(const Vst3EditorState&) = delete;
  Vst3EditorState& operator=(const Vst3EditorState&) = delete;

  void set_normalized(abi::ParamID id, double value);
  std::pair<bool, double> to_normalized(abi::ParamID id, double plain);
  std::pair<bool, double> to_plain(abi::ParamID id, double normalized);
  // The controller's normalised value of `id`; false without a controller
  // or a finite answer.
  std::pair<bool, double> normalized(abi::ParamID id);
  void close_editor();
  void close_editor_if_open();
  std::optional<std::vector<std::uint8_t>> save_state();
  bool has_controller();

  // Teardown: closes the view and drops both references.
  void clear();

 private:
  void close_locked() noexcept;
  std::mutex lock_;
  abi::IComponent* component_ = nullptr;
  abi::IEditController* controller_ = nullptr;
  abi::IPlugView* view_ = nullptr;
  void* frame_ = nullptr;
  bool editor_open_ = false;
};

// The buffers of one direction: per bus (at most 16) up to 64 channels of
// `capacity` samples, their pointer arrays and the bus records.
struct BusBuffers {
  static BusBuffers make(std::span<const std::uint32_t> counts, std::size_t capacity);

  std::vector<std::vector<std::vector<float>>> channels;
  std::vector<std::vector<float*>> pointers;
  std::vector<abi::AudioBusBuffers> buses;
  std::size_t capacity = 0;

  std::size_t bus_count() const noexcept { return channels.size(); }
};

struct BusLayout {
  std::vector<std::uint32_t> inputs;
  std::vector<std::uint32_t> outputs;
  bool has_event_input = false;
};

struct ParamRecord {
  std::string title;
  std::string units;
  std::uint32_t id = 0;
  std::uint32_t step_count = 0;
  double default_normalized = 0.0;
  std::int32_t flags = 0;
};

struct PendingParamChange {
  std::uint32_t id = 0;
  double value = 0.0;
};

struct MappedParamChange {
  std::uint32_t offset = 0;
  std::uint32_t id = 0;
  double value = 0.0;
};

struct Vst3Event {
  static constexpr std::uint8_t kNoteOn = 0;
  static constexpr std::uint8_t kNoteOff = 1;
  static constexpr std::uint8_t kKeyPressure = 2;
  std::uint8_t kind = kNoteOn;
  std::uint8_t key = 0;
  std::uint32_t offset = 0;
  float value = 0.0f;
};

// "DRV3", C, component state, K, controller state; integers little-endian.
std::vector<std::uint8_t> state_blob(std::span<const std::uint8_t> component, std::span<const std::uint8_t> controller);

class Vst3Component {
 public:
  ~Vst3Component();
  Vst3Component(const Vst3Component&) = delete;
  Vst3Component& operator=(const Vst3Component&) = delete;

  friend std::expected<std::unique_ptr<Vst3Component>, Vst3Error> create_component(SharedModule module,
                                                                                   const ClassId& class_id);

  [[nodiscard]] std::expected<BusLayout, Vst3Error> setup(std::size_t max_block, bool mono, double sample_rate);

  // Runs one block. `events_delivered` tells whether the events were handed
  // to the plug-in: when the input event list is busy they are not, and the
  // caller keeps them for the next block.
  [[nodiscard]] std::expected<void, Vst3Error> process(std::size_t frames, BusBuffers& inputs, BusBuffers& outputs,
                                                       std::span<const PendingParamChange> pending,
                                                       std::span<const MappedParamChange> mapped,
                                                       std::span<const Vst3Event> events, std::uint32_t block_start,
                                                       std::int64_t continuous_time, const dsp::Transport* transport,
                                                       bool* events_delivered = nullptr) noexcept;

  std::vector<ParamRecord> parameters();
  std::optional<double> to_normalized(abi::ParamID id, double plain) noexcept;
  bool load_state(std::span<const std::uint8_t> bytes);

  // Unlocked controller calls for the thread that owns the instance.
  std::optional<double> normalized_to_plain(abi::ParamID id, double normalized) noexcept;
  std::optional<double> param_normalized(abi::ParamID id) noexcept;
  std::optional<std::string> param_string(abi::ParamID id, double normalized);

  abi::IAudioProcessor* processor() const noexcept { return processor_; }
  abi::IEditController* controller() const noexcept { return controller_; }
  abi::IComponent* component() const noexcept { return component_; }
  bool active() const noexcept { return active_; }
  bool processing() const noexcept { return processing_; }
  bool single_component() const noexcept { return single_component_; }
  std::size_t max_block() const noexcept { return max_block_; }
  const std::shared_ptr<Vst3EditorState>& editor_state() const noexcept { return editor_; }
  const Ref<HostContext>& host_context() const noexcept { return host_; }
  EventBuffer& input_events() noexcept { return *in_events_; }
  const abi::ProcessContext& process_context() const noexcept { return context_; }
  const std::string& name() const noexcept { return name_; }

  std::uint32_t latency_samples() noexcept;
  std::uint32_t tail_samples() noexcept;

 private:
  Vst3Component() = default;
  void teardown() noexcept;
  void stop() noexcept;

  abi::IConnectionPoint* component_point_ = nullptr;
  abi::IConnectionPoint* controller_point_ = nullptr;
  abi::ProcessContext context_{};
  abi::IAudioProcessor* processor_ = nullptr;
  abi::IEditController* controller_ = nullptr;
  std::size_t max_block_ = 0;
  Ref<ParamChangeList> in_changes_;
  Ref<ParamChangeList> out_changes_;
  Ref<EventBuffer> in_events_;
  Ref<EventBuffer> out_events_;
  // Handed to the plug-in in place of the input list when that is busy.
  Ref<EventBuffer> spare_events_;
  std::shared_ptr<Vst3EditorState> editor_;
  abi::IComponent* component_ = nullptr;
  Ref<HostContext> host_;
  SharedModule module_;
  std::string name_;
  bool single_component_ = false;
  bool component_initialized_ = false;
  bool controller_initialized_ = false;
  bool active_ = false;
  bool processing_ = false;
  bool has_event_input_ = false;
};

[[nodiscard]] std::expected<std::unique_ptr<Vst3Component>, Vst3Error> create_component(SharedModule module,
                                                                                        const ClassId& class_id);

}  // namespace dravelin::vst3_host::ffi
