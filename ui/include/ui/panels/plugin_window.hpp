#pragma once
// Plug-in windows: one per (track, insert slot or instrument) pair listed in
// `UiState::plugin_windows`, with bypass, presets and the plug-in's own
// editor in a header row, the equalisers' response curve, the sampler's
// editor (whose window takes dropped samples) and one row of controls per
// parameter.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/descriptor.hpp"
#include "model/mixer.hpp"
#include "ui/state/ui_state.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::panels {

namespace plugin_texts {
inline constexpr std::string_view kBypass = "Bypass";
inline constexpr std::string_view kBypassed = "BYPASSED";
inline constexpr std::string_view kPresetsButton = "Presets ▾";
inline constexpr std::string_view kOpenEditor = "Open Plugin Editor";
inline constexpr std::string_view kCloseEditor = "Close Plugin Editor";
inline constexpr std::string_view kNoEditor = "This plugin has no editor of its own, or it is not loaded";
inline constexpr std::string_view kExternalInstrument = "Load and edit sounds in the plugin's own editor.";
inline constexpr std::string_view kEditorFailed = "{}: {}";
inline constexpr std::string_view kNoChoice = "?";
}  // namespace plugin_texts

// "instrument", or the slot's letter ("a" for slot 0).
std::string plugin_slot_label(std::size_t slot);
// "{track} · {slot label} · {plug-in name}".
std::string plugin_window_title(std::string_view track_name, std::size_t slot, std::string_view plugin_name);
// Identifiers of plug-ins hosted from outside ("clap:", "vst3:", "au:").
bool is_external_plugin(std::string_view id) noexcept;
// The descriptor: the built-ins first, then the CLAP and VST3 catalogues.
std::shared_ptr<const dsp::PluginInfo> find_descriptor(std::string_view id);
// The choice a stored value picks: the nearest whole number, negatives
// giving the first; nothing (shown "?") past the last choice.
std::optional<std::size_t> choice_index(float value, std::size_t choice_count) noexcept;
// Keeps the first of every pair listed more than once, in order.
void drop_duplicate_windows(std::vector<PluginWindow>& windows);

// The Presets menu of an insert's window.
void presets_menu(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const dsp::PluginInfo& info,
                  const model::Insert& insert);
// The body of one window: `record` is this frame's copy of the insert or
// instrument.
void plugin_window_body(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::Insert& record,
                        const dsp::PluginInfo& info);
// The height a processor's window opens with: its header, its curve and
// every parameter row.
float plugin_window_height(uitk::Context& ctx, const dsp::PluginInfo& info);
// Wide enough for the header row's buttons and for each parameter's name,
// control and longest value text on one line (340 points at least).
float plugin_window_width(uitk::Context& ctx, const dsp::PluginInfo& info, std::string_view preset, bool editor_button);
// Every listed window, dropping the entries whose track, processor or
// descriptor is gone, and those closed this frame.
void show_plugin_windows(uitk::Context& ctx, App& app);

}  // namespace dravelin::ui::panels
