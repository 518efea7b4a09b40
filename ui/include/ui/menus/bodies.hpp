#pragma once
// Menu bodies whose buttons belong to other windows: the track context
// menu's Move to Folder, height and colour submenus and an insert's
// parameter lanes, and the Mix window's built-in effect, instrument and
// vendor choosers. Each draws its entries into an open menu and, on a click,
// runs a command or hands the choice back.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "dsp/descriptor.hpp"
#include "uitk/color.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct Session;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::menus {

// The sixteen track colours, sent to `track.color` by index.
// clang-format off
inline constexpr std::array<uitk::Color32, 16> kTrackColors = {{
    uitk::Color32::from_rgb(86, 132, 214),  uitk::Color32::from_rgb(94, 170, 214),
    uitk::Color32::from_rgb(80, 190, 168),  uitk::Color32::from_rgb(104, 186, 98),
    uitk::Color32::from_rgb(168, 196, 76),  uitk::Color32::from_rgb(222, 196, 72),
    uitk::Color32::from_rgb(230, 152, 62),  uitk::Color32::from_rgb(222, 104, 72),
    uitk::Color32::from_rgb(214, 82, 110),  uitk::Color32::from_rgb(196, 86, 168),
    uitk::Color32::from_rgb(150, 98, 206),  uitk::Color32::from_rgb(110, 104, 214),
    uitk::Color32::from_rgb(130, 150, 170), uitk::Color32::from_rgb(178, 140, 110),
    uitk::Color32::from_rgb(120, 170, 140), uitk::Color32::from_rgb(190, 120, 150),
}};
// clang-format on

// The heights offered, in order.
inline constexpr std::array<std::string_view, 7> kTrackHeights = {"micro", "mini",  "small",  "medium",
                                                                  "large", "jumbo", "extreme"};

// A hosted plug-in as the choosers list it.
struct PluginEntry {
  std::string id, name, vendor;
};

// Runs a mixer command and reports its failure (the Mix window's runner).
using CommandRunner = std::function<void(std::string_view command, const nlohmann::json& params)>;

// The tracks a height applies to, in session order: the targets; with Alt
// also every other shown track (not hidden, every enclosing folder open);
// with Alt and Shift instead every other selected track.
std::vector<std::uint64_t> height_targets(const model::Session& session, std::span<const std::uint64_t> targets,
                                          bool alt, bool shift);
// "plugin:{slot letter}:{parameter}" for slot 0 to 9 (letters a to j).
std::string lane_view(std::size_t slot, std::string_view param);

void move_to_folder_menu(App& app, uitk::Ui& ui, std::span<const std::pair<std::uint64_t, std::string>> folders,
                         std::span<const std::uint64_t> targets);
void height_menu(App& app, uitk::Ui& ui, std::span<const std::uint64_t> targets);
void color_menu(App& app, uitk::Ui& ui, std::span<const std::uint64_t> targets);
void parameter_lanes_menu(App& app, uitk::Ui& ui, std::uint64_t track, std::size_t slot,
                          std::span<const dsp::ParamInfo> params);
void builtin_effects_menu(uitk::Ui& ui, std::uint64_t track, std::size_t slot, dsp::Category category,
                          const CommandRunner& run);
void instruments_menu(uitk::Ui& ui, std::optional<std::string>& chosen);
// A list of plug-ins, or `empty_text` when there is none; the one clicked
// becomes the chosen identifier.
void plugin_list(uitk::Ui& ui, std::span<const PluginEntry> entries, std::string_view empty_text,
                 std::optional<std::string>& chosen);
// The installed CLAP or VST3 plug-ins that are (or are not) instruments; the
// first call scans.
void clap_menu(uitk::Ui& ui, bool instruments, std::optional<std::string>& chosen);
void vst3_menu(uitk::Ui& ui, bool instruments, std::optional<std::string>& chosen);
inline constexpr std::string_view kNoClapPlugins = "No CLAP plugins found";
inline constexpr std::string_view kNoVst3Plugins = "No VST3 plugins found";
// One vendor's plug-ins (the vendor text matched exactly) in a scroll area
// at most `max_height` tall.
void vendor_menu(uitk::Ui& ui, std::span<const PluginEntry> entries, std::string_view vendor,
                 std::optional<std::string>& chosen, float max_height);
// Makes a menu at least as wide as an entry of each text needs (before a
// scrolled list, which takes the width it is given).
void reserve_menu_width(uitk::Ui& ui, std::span<const std::string_view> texts);

}  // namespace dravelin::ui::menus
