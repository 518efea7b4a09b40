#include "cmd/track_row.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

namespace dravelin::cmd {

namespace {
constexpr std::string_view kNotBuilt = "`{}` is not implemented yet";
}  // namespace

engine::CommandSpec make_row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                             std::vector<std::string_view> menu, std::string_view params, CheckFn check,
                             engine::CommandSpec::Run run, RowFlags flags) {
  engine::CommandSpec s;
  s.shortcut = shortcut;
  s.id = id;
  s.label = label;
  s.menu = std::move(menu);
  s.params = params;
  s.check = check;
  s.run = std::move(run);
  s.journaled = flags.journaled;
  s.undoable = flags.undoable;
  return s;
}

engine::CommandSpec::Run not_built(std::string_view id) {
  return [id](engine::Engine&, const nlohmann::json&) -> engine::CommandResult {
    return std::unexpected(engine::CommandError::unsupported(fmt::format(fmt::runtime(kNotBuilt), id)));
  };
}

}  // namespace dravelin::cmd
