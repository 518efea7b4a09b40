#pragma once
// Row building shared by the command tables: one call per registry row, the
// flags of a row by name, and the handler of a row whose command is not built
// yet.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

using CheckFn = std::optional<std::string> (*)(const engine::Engine&);

// The flags of a row: whether a successful run is appended to the journal,
// and whether one that changed the session pushes an undo step.
struct RowFlags {
  bool journaled = true;
  bool undoable = true;
};
inline constexpr RowFlags kUndoable{.journaled = true, .undoable = true};
inline constexpr RowFlags kNotUndoable{.journaled = true, .undoable = false};    // journaled only
inline constexpr RowFlags kNotJournaled{.journaled = false, .undoable = false};  // neither

// One registry row; a row that names no flags is journaled and undoable.
engine::CommandSpec make_row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                             std::vector<std::string_view> menu, std::string_view params,
                             engine::CommandSpec::Check check, engine::CommandSpec::Run run, RowFlags flags = {});

// A handler that refuses with "unsupported: `<id>` is not implemented yet";
// rows keep their place in the catalogue until their command lands.
engine::CommandSpec::Run not_built(std::string_view id);

}  // namespace dravelin::cmd
