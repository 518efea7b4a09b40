#pragma once
// The reference menu list and the parity report: how many items of an
// established workstation's menu tree the command registry covers, per menu
// and in total, and which items are still missing. The same matching rule
// finds the command behind a reference menu path.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::catalog {

// A reference line and the command it stands for.
struct MenuPair {
  std::string_view line;
  std::string_view command;
};

// The separator of the levels of a menu path.
inline constexpr std::string_view kLevelSeparator = " > ";

// The trimmed, non-empty lines of a text whose lines end with a line feed (a
// carriage return before it is dropped), in order.
std::vector<std::string_view> split_menu_lines(std::string_view text);

// The lines of the compiled-in reference list (512), in order.
std::span<const std::string_view> menu_lines();

// The fixed alias tables: items whose label or menu path differs from the
// registry's, and the channel-width items that one command serves.
std::span<const MenuPair> alias_table();
std::span<const MenuPair> width_alias_table();

// The command a reference line maps to, first hit wins: the two alias
// tables, the caller's extra pairs, then the first registry row whose label
// is the line's last level and whose menu path is exactly the levels before
// it (byte for byte). An alias counts only when a row of the registry has its
// command; extra pairs name entries the caller implements itself and count
// as they are.
std::optional<std::string> command_for_menu_item(std::string_view line, std::span<const MenuPair> extra = {});
std::optional<std::string> command_for_menu_item_in(std::span<const engine::CommandSpec> rows, std::string_view line,
                                                    std::span<const MenuPair> extra = {});

// The tally of one menu.
struct MenuTally {
  std::string menu;
  std::uint64_t implemented = 0;
  std::uint64_t total = 0;
};

// The `per_menu` array: one {"implemented", "menu", "total"} object per
// tally, in ascending byte order of the menu name.
nlohmann::json per_menu_rows(std::span<const MenuTally> tallies);

// What a report counts as implemented, under its `counts` key: the engine's
// report and the desktop's (which adds its interface's own menu entries as
// extra pairs) give different figures, and each says which it is.
inline constexpr std::string_view kCountsEngineOnly =
    "engine commands only (the desktop's engine.parity also counts its interface's own menu entries)";
inline constexpr std::string_view kCountsWithEntries = "engine commands and the desktop interface's own menu entries";

// The report {"counts", "implemented", "missing", "per_menu", "percent",
// "total"} of the process registry against the reference list, without and
// with the caller's extra pairs; `counts` is kCountsEngineOnly without extra
// pairs and kCountsWithEntries with them.
nlohmann::json parity_json();
nlohmann::json parity_json_with(std::span<const MenuPair> extra);

// The same for any rows and reference lines.
nlohmann::json parity_json_for(std::span<const engine::CommandSpec> rows, std::span<const std::string_view> lines,
                               std::span<const MenuPair> extra = {});

// implemented x 100 / total to one decimal place (halves away from zero);
// 0 when total is 0.
double parity_percent(std::uint64_t implemented, std::uint64_t total) noexcept;

}  // namespace dravelin::catalog
