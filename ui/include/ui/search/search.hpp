#pragma once
// Finding a command by part of its label, menu path or identifier: every
// engine command and every UI-level command, ranked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::ui::search {

// The separator shown between menu levels (" › ").
inline constexpr std::string_view kPathSeparator = " \u203a ";
inline constexpr std::size_t kMaxResults = 14;
inline constexpr std::string_view kTitle = "Search";
inline constexpr std::string_view kHint = "Search commands…";

struct Entry {
  std::string id;
  std::string label;
  std::string menu;  // levels joined by " › "; empty when none
  std::string shortcut;
};

struct Scored {
  const Entry* entry = nullptr;
  std::int32_t score = 0;
};

// The registry's commands in registry order, then the UI command catalogue.
std::vector<Entry> entries();

// Lower-cases the whole text as Unicode does (not only ASCII).
std::string lowercase(std::string_view text);

// The score of an entry for a query (trimmed by the caller), or nothing when
// it does not match: 0 for an empty query; 1000 minus the byte offset of the
// query in "{label} {menu} {id}" (lower-cased); else, when the query's
// characters occur in order, 500 minus the characters skipped.
std::optional<std::int32_t> score(std::string_view query, const Entry& entry);

// The best matches for the query (white space around it ignored): highest
// score first, equal scores by label (byte order), then in entry order; at
// most fourteen.
std::vector<Scored> results(std::string_view query, const std::vector<Entry>& all);

// The menu form of a shown path (" › " back to " > ").
std::string menu_path(std::string_view shown);

// The selected row after this frame's Down and Up presses: one step each,
// kept within the rows (0 when there are none).
std::size_t move_selection(std::size_t selected, int downs, int ups, std::size_t rows);

}  // namespace dravelin::ui::search
