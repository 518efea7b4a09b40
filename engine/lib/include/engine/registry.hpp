#pragma once
// The command registry: one list of every command, built once per process
// from the command modules' row lists and a few rows that stand inline, in
// a fixed order (the first row with an identifier wins everywhere).
//
// Adding a module's rows: give its builder (a function returning the rows in
// the module's own order) to its step in `kRegistrySteps` in registry.cpp.
// Steps whose module does not exist yet contribute nothing.

#include <span>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::engine {

// One step of the registry: a module's row list, or an inline row.
struct RegistryStep {
  std::string_view name;                // the builder's name, for people
  std::vector<CommandSpec> (*build)();  // null while the module does not exist
};

// The steps in registry order.
std::span<const RegistryStep> registry_steps();

// The rows of the steps, in order; steps without a builder are skipped.
std::vector<CommandSpec> assemble_registry(std::span<const RegistryStep> steps);

// The process registry, built on first use (concurrent first uses build it once).
const std::vector<CommandSpec>& command_specs();

// The first row whose identifier equals `id`, or null.
const CommandSpec* find_command(std::string_view id);
const CommandSpec* find_in(std::span<const CommandSpec> rows, std::string_view id);

// The parameter keys a command's handler reads that its summary does not
// list (the summary is a text for people); empty for most commands.
std::span<const std::string_view> keys_beyond_summary(std::string_view id);

// The key orders of a command's result (`CommandSpec::result_keys`); empty
// for an unknown command. Every front end writes a command's result with
// these.
model::json::KeyOrders result_key_orders(std::string_view id);

// The rows that stand inline in the registry, each built around the handler
// of the module that implements it.
namespace inline_rows {
CommandSpec edit_tab(CommandSpec::Run run);
CommandSpec session_audio_health(CommandSpec::Run run);
CommandSpec darodeduzi_process(CommandSpec::Run run);
CommandSpec edit_copy_audio_as_midi(CommandSpec::Run run);
CommandSpec clip_clear(CommandSpec::Run run);
CommandSpec engine_clap_plugins(CommandSpec::Run run);
CommandSpec engine_vst3_plugins(CommandSpec::Run run);
CommandSpec mix_insert_state(CommandSpec::Run run);
CommandSpec mix_instrument(CommandSpec::Run run);
CommandSpec mix_instrument_param(CommandSpec::Run run);
CommandSpec mix_sampler_load(CommandSpec::Run run);
CommandSpec mix_sampler_clear(CommandSpec::Run run);
CommandSpec view_zoom_toggle(CommandSpec::Run run);
}  // namespace inline_rows

}  // namespace dravelin::engine
