#pragma once
// User presets of a plug-in: one compact JSON file per preset in a folder
// per plug-in under the settings' presets folder.
//
//   {"format":"dravelin-plugin-preset","params":{...},"plugin":"compressor"}
//
// `params` maps parameter ids to the insert's stored values, widened to
// doubles (null for a value that is not finite). Reading takes `params`
// alone, so a file copied into another plug-in's folder applies as far as
// its parameter ids match.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/descriptor.hpp"

namespace dravelin::ui::panels {

namespace preset_texts {
inline constexpr std::string_view kFormat = "dravelin-plugin-preset";
inline constexpr std::string_view kFactoryDefault = "<factory default>";
inline constexpr std::string_view kNeedsDesktop = "User presets need the desktop app.";
inline constexpr std::string_view kSaved = "Saved preset {}";
inline constexpr std::string_view kNotSaved = "Could not save the preset";
inline constexpr std::string_view kNameField = "{} preset";
}  // namespace preset_texts

// The plug-in's folder name: every character other than an ASCII letter or
// digit, "-" or "." becomes one "_" (a character of several bytes too).
std::string preset_folder_name(std::string_view plugin);
// The stem a folder entry is listed under: the name less its last
// extension; a name without a dot, or whose only dot leads, is taken whole.
std::string preset_entry_stem(std::string_view file_name);
// The stems of the folder's entries (files and folders alike) in byte
// order; a folder that cannot be read lists nothing, stems that are not
// UTF-8 are left out.
std::vector<std::string> list_presets(const std::filesystem::path& plugin_folder);

// The preset file's text.
std::string preset_document(std::string_view plugin, const std::map<std::string, float>& params);

// The members of a preset's parameter object that name one of the
// processor's parameters with a finite number, in key order.
std::vector<std::pair<std::string, double>> preset_param_values(const nlohmann::json& params,
                                                                std::span<const dsp::ParamInfo> infos);
// The parameters to apply from a preset file's text: empty when the text is
// not JSON or has no `params` object.
std::map<std::string, float> preset_params_from_text(std::string_view text, std::span<const dsp::ParamInfo> infos);

// Saves the insert's values under the typed name (made a file name first)
// in the plug-in's folder, created when missing, replacing a preset of that
// name without ever leaving a half-written file. The stem saved under.
[[nodiscard]] std::expected<std::string, std::string> save_preset(const std::filesystem::path& presets_folder,
                                                                  std::string_view plugin, std::string_view typed_name,
                                                                  const std::map<std::string, float>& params);

}  // namespace dravelin::ui::panels
