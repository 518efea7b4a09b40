#pragma once
// One created CLAP plug-in (ClapInstance), the locked record it shares with
// the user-interface thread (PluginCell) and the two side handles built on
// that record.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clap_host/error.hpp"
#include "clap_host/module.hpp"
#include "dsp/processor.hpp"
#include "ffi/clap_abi.hpp"
#include "ffi/host.hpp"

namespace dravelin::clap_host {

using ParamValueList = std::vector<std::pair<std::uint32_t, double>>;

// Editor errors.
inline constexpr std::string_view kNoEditorText = "this plugin has no editor";
inline constexpr std::string_view kIncompleteGui = "incomplete clap.gui extension";
inline constexpr std::string_view kEmbeddedOnly =
    "this plugin offers only an embedded editor, which Dravelin hosts on Windows only";
inline constexpr std::string_view kCannotCreateEditor = "the plugin could not create its editor";
inline constexpr std::string_view kCannotShowEditor = "the plugin could not show its editor";

// Shared by an instance and its handles; every operation holds the lock, so
// the plug-in's editor and state functions never run concurrently with each
// other or with the teardown.
class PluginCell {
 public:
  PluginCell(SharedHostState host_state, const clap_plugin_t* plugin, const clap_plugin_gui_t* gui,
             const clap_plugin_state_t* state, const clap_plugin_params_t* params,
             const clap_plugin_timer_support_t* timers = nullptr, const clap_plugin_posix_fd_support_t* fds = nullptr);

  bool editor_available() const;
  bool is_open() const;
  [[nodiscard]] std::expected<void, std::string> open_editor(std::string_view title);
  void close_editor();
  // The periodic editor service: the plug-in's main-thread callback, its
  // timers that are due and its file descriptors that are ready, its editor
  // requests, and the parameter changes it reported while processing.
  ParamValueList service();
  std::optional<std::vector<std::uint8_t>> save_state();
  // The values the plug-in reports for `ids` (the same order; nothing for
  // one it does not report), or nothing at all without a parameter
  // extension.
  std::optional<std::vector<std::optional<double>>> param_values(std::span<const std::uint32_t> ids);
  // Destroys an existing editor and marks the cell dead.
  void teardown();

  const SharedHostState& host_state() const { return host_state_; }

 private:
  void destroy_editor_locked();
  void run_timers_locked();
  void watch_fds_locked();

  SharedHostState host_state_;
  mutable std::mutex lock_;
  const clap_plugin_t* plugin_;
  const clap_plugin_gui_t* gui_;
  const clap_plugin_state_t* state_;
  const clap_plugin_params_t* params_;
  const clap_plugin_timer_support_t* timers_;
  const clap_plugin_posix_fd_support_t* fds_;
  bool alive_ = true;
  bool editor_created_ = false;
  bool editor_visible_ = false;
};
using SharedCell = std::shared_ptr<PluginCell>;

class ClapInstance {
 public:
  static constexpr std::size_t kEventRoom = 1024;

  // Creates and initialises the plug-in `plugin_id` of the module's factory.
  [[nodiscard]] static std::expected<std::unique_ptr<ClapInstance>, ClapError> create(SharedModule module,
                                                                                      std::string_view plugin_id);
  ClapInstance(const ClapInstance&) = delete;
  ClapInstance& operator=(const ClapInstance&) = delete;
  // Teardown: editor, stop_processing, deactivate, destroy, then the host
  // record.
  ~ClapInstance();

  std::vector<EventSlot> input_slots;
  ParamValueList output_changes;
  InputEvents in_events{&input_slots};
  OutputEvents out_events{&output_changes};
  SharedCell cell;
  std::unique_ptr<clap_host_t> host;
  SharedHostState host_state;
  SharedModule module;
  const clap_plugin_t* plugin = nullptr;
  const clap_plugin_params_t* params = nullptr;
  const clap_plugin_audio_ports_t* audio_ports = nullptr;
  const clap_plugin_latency_t* latency = nullptr;
  const clap_plugin_note_ports_t* note_ports = nullptr;
  const clap_plugin_state_t* state = nullptr;
  const clap_plugin_gui_t* gui = nullptr;
  const clap_plugin_timer_support_t* timers = nullptr;
  const clap_plugin_posix_fd_support_t* fds = nullptr;
  std::uint64_t activated_frames = 0;
  bool activated = false;
  bool processing = false;
  bool live = false;

  void stop_and_deactivate() noexcept;

 private:
  ClapInstance() = default;
};

// The editor handle of a CLAP instance.
class ClapEditorHandle final : public dsp::EditorHandle {
 public:
  ClapEditorHandle(std::vector<std::uint32_t> param_ids, SharedCell cell,
                   std::shared_ptr<const dsp::PluginInfo> descriptor);
  [[nodiscard]] std::expected<void, std::string> open_editor() override;
  void close_editor() override;
  bool is_open() const override;
  std::vector<dsp::ParamChange> take_param_changes() override;
  void set_param(std::string_view, float) override {}
  bool in_gesture() const override { return gesture_; }

 private:
  std::vector<std::uint32_t> param_ids_;
  SharedCell cell_;
  std::shared_ptr<const dsp::PluginInfo> descriptor_;
  bool gesture_ = false;
};

// The state handle of a CLAP instance.
class ClapStateHandle final : public dsp::StateHandle {
 public:
  ClapStateHandle(std::vector<std::uint32_t> param_ids, SharedCell cell,
                  std::shared_ptr<const dsp::PluginInfo> descriptor)
      : param_ids_(std::move(param_ids)), cell_(std::move(cell)), descriptor_(std::move(descriptor)) {}
  std::optional<std::vector<std::uint8_t>> save_state() override { return cell_->save_state(); }
  std::optional<std::vector<dsp::ParamChange>> param_values() override;

 private:
  std::vector<std::uint32_t> param_ids_;
  SharedCell cell_;
  std::shared_ptr<const dsp::PluginInfo> descriptor_;
};

}  // namespace dravelin::clap_host
