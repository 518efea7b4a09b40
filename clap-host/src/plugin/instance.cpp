/*
 * Creates a plug-in instance from a module's factory and takes it apart again. Creation runs in a
 * fixed order: host record, plug-in, init, extension lookup, then the cell shared with the
 * handles. A failure along the way drops the half-built instance, and the destructor undoes just
 * the steps that were reached, guided by the live, activated and processing flags and by null
 * pointers.
 */
#include "plugin/instance.hpp"

#include <cmath>

#include "ffi/guard.hpp"

namespace dravelin::clap_host {

std::expected<std::unique_ptr<ClapInstance>, ClapError> ClapInstance::create(SharedModule module,
                                                                             std::string_view plugin_id) {
  auto fail = [&](std::string_view message) {
    return std::unexpected(ClapError::create(std::string(plugin_id), std::string(message)));
  };
  const clap_plugin_factory_t* factory = module ? module->factory : nullptr;
  if (factory == nullptr || factory->create_plugin == nullptr) return fail("factory cannot create plugins");
  // The factory receives a C string, so an id with an embedded NUL would arrive cut short and
  // could name another plug-in.
  if (plugin_id.find('\0') != std::string_view::npos) return fail("id contains NUL");
  const std::string id(plugin_id);

  std::unique_ptr<ClapInstance> inst(new ClapInstance());
  inst->host_state = std::make_shared<HostState>();
  // The host record holds a raw pointer to host_state, so the state must stay alive as long as the
  // record is in use.
  inst->host = make_host_record(inst->host_state.get());
  const clap_plugin_t* plugin = guarded(static_cast<const clap_plugin_t*>(nullptr),
                                        [&] { return factory->create_plugin(factory, inst->host.get(), id.c_str()); });
  if (plugin == nullptr) return fail("factory returned no instance");

  inst->input_slots.reserve(kEventRoom);
  inst->output_changes.reserve(kEventRoom);
  inst->module = std::move(module);
  inst->plugin = plugin;
  // Set before init because the destructor calls destroy only while this is true, and a plug-in
  // whose init fails must still be destroyed.
  inst->live = true;

  const bool initialised = plugin->init != nullptr && guarded(false, [&] { return plugin->init(plugin); });
  if (!initialised) return fail("plugin init failed");  // the instance's teardown destroys the plug-in

  // CLAP forbids get_extension before init. Without the function, every extension pointer stays
  // null.
  if (plugin->get_extension != nullptr) {
    auto ext = [&](const char* name) {
      return guarded(static_cast<const void*>(nullptr), [&] { return plugin->get_extension(plugin, name); });
    };
    inst->params = static_cast<const clap_plugin_params_t*>(ext(CLAP_EXT_PARAMS));
    inst->audio_ports = static_cast<const clap_plugin_audio_ports_t*>(ext(CLAP_EXT_AUDIO_PORTS));
    inst->latency = static_cast<const clap_plugin_latency_t*>(ext(CLAP_EXT_LATENCY));
    inst->note_ports = static_cast<const clap_plugin_note_ports_t*>(ext(CLAP_EXT_NOTE_PORTS));
    inst->state = static_cast<const clap_plugin_state_t*>(ext(CLAP_EXT_STATE));
    inst->gui = static_cast<const clap_plugin_gui_t*>(ext(CLAP_EXT_GUI));
    inst->timers = static_cast<const clap_plugin_timer_support_t*>(ext(CLAP_EXT_TIMER_SUPPORT));
    inst->fds = static_cast<const clap_plugin_posix_fd_support_t*>(ext(CLAP_EXT_POSIX_FD_SUPPORT));
  }
  inst->cell = std::make_shared<PluginCell>(inst->host_state, plugin, inst->gui, inst->state, inst->params,
                                            inst->timers, inst->fds);
  return inst;
}

void ClapInstance::stop_and_deactivate() noexcept {
  // CLAP wants processing stopped before deactivation. Each flag is cleared even if the plug-in
  // lacks the function, so a second call does nothing.
  if (processing) {
    if (plugin->stop_processing != nullptr) guarded_void([&] { plugin->stop_processing(plugin); });
    processing = false;
  }
  if (activated) {
    if (plugin->deactivate != nullptr) guarded_void([&] { plugin->deactivate(plugin); });
    activated = false;
  }
}

ClapInstance::~ClapInstance() {
  // Handles may hold the cell longer than the instance lives, so it is marked dead before the
  // plug-in goes. It is null when creation failed early.
  if (cell) cell->teardown();
  if (plugin != nullptr) {
    stop_and_deactivate();
    if (live && plugin->destroy != nullptr) guarded_void([&] { plugin->destroy(plugin); });
    live = false;
  }
  // The plug-in was given the host pointer, so the record outlives destroy. The module comes last
  // because it holds the plug-in's code.
  host.reset();
  host_state.reset();
  cell.reset();
  module.reset();
}

}  // namespace dravelin::clap_host
