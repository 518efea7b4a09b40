/*
 * Builds rows for command tables from loose arguments and offers a placeholder handler that
 * answers with an unsupported error.
 */
#include "cmd/track_row.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

namespace dravelin::cmd {

namespace {
constexpr std::string_view kNotBuilt = "`{}` is not implemented yet";
}  // namespace

engine::CommandSpec make_row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                             std::vector<std::string_view> menu, std::string_view params,
                             engine::CommandSpec::Check check, engine::CommandSpec::Run run, RowFlags flags) {
  return engine::make_spec(shortcut, id, label, std::move(menu), params, std::move(check), std::move(run),
                           flags.journaled, flags.undoable);
}

engine::CommandSpec::Run not_built(std::string_view id) {
  // The handler captures only a view of the id, so the id's characters must outlive it; a string
  // literal does.
  return [id](engine::Engine&, const nlohmann::json&) -> engine::CommandResult {
    return std::unexpected(engine::CommandError::unsupported(fmt::format(fmt::runtime(kNotBuilt), id)));
  };
}

}  // namespace dravelin::cmd
