#pragma once
// The read-only listings of the command-line program: the command registry
// in columns, one command's catalogue entry, the built-in processors, and
// the parity figures as a Markdown report.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace dravelin::engine {
struct CommandInfo;
struct CommandSpec;
}  // namespace dravelin::engine
namespace dravelin::dsp {
struct PluginInfo;
}

namespace dravelin::automation {

// Whether a registry row is listed for the filter: always for an empty
// filter, else when the identifier contains it (case-sensitive) or the label
// contains it with ASCII letters lower-cased on both sides.
bool command_matches(const engine::CommandSpec& spec, std::string_view filter);

// One line of `commands`: identifier padded to 36 characters, a space, label
// padded to 34, a space, the menu path joined by " > ".
std::string command_line(const engine::CommandInfo& info);

// One line of `plugins`: identifier padded to 20 characters, a space, name
// padded to 22, a space, the category's name and " (instrument)" for an
// instrument.
std::string plugin_line(const dsp::PluginInfo& plugin);

// The Markdown report of parity figures, every line ending with a newline.
std::string parity_report(const nlohmann::json& figures);

}  // namespace dravelin::automation
