/*
 * Works out which command, if any, stands behind each reference menu path and tallies the result
 * as JSON. A report walks the reference lines once, sends each through command_for_menu_item_in,
 * adds the outcome to a tally for the line's first level, and hands the tallies to per_menu_rows.
 * The lookup tries fixed whole-line tables before it splits the path and compares it with registry
 * rows. Matching works on views into the caller's text, so that text must outlive them. The only
 * state kept between calls is the parsed reference list, built on first use.
 */
#include "catalog/catalog.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "engine/registry.hpp"
#include "menu_list.hpp"

namespace dravelin::catalog {

namespace {

// Keys are whole reference lines and must match the reference text byte for byte, including dots
// and capitals. Several lines may share one command, so one registry row can raise the implemented
// count by more than one: with a clip.rating row present, all six Clip > Rating lines count.
constexpr MenuPair kAliases[] = {
    {"File > Open > Session...", "session.open"},
    {"Edit > Can't Undo", "edit.undo"},
    {"Edit > Can't Redo", "edit.redo"},
    {"Edit > Selection > Play Edit", "transport.play_selection"},
    {"Edit > Selection > Change Timeline to Match Edit", "edit.selection_to_timeline"},
    {"Edit > Selection > Change Edit to Match Timeline", "edit.timeline_to_selection"},
    {"Edit > Copy Selection to... > New Playlist", "edit.copy_to_new_playlist"},
    {"Edit > Paste Special > Repeat to Fill Selection", "edit.paste_repeat_to_fill"},
    {"Edit > Trim > Start to Fill Selection", "edit.trim_to_fill_selection"},
    {"Edit > Trim > End to Fill Selection", "edit.trim_to_fill_selection"},
    {"Edit > Trim > To File Start", "edit.trim_to_file_boundaries"},
    {"Edit > Trim > To File End", "edit.trim_to_file_boundaries"},
    {"Edit > Automation > Glide to Current", "automation.write_range"},
    {"Edit > Automation > Trim to Current", "automation.write_to_current"},
    {"Track > Bypass Inserts > All", "track.bypass_inserts"},
    {"Track > Mute Sends > All", "track.mute_sends"},
    {"Clip > Rating > none", "clip.rating"},
    {"Clip > Rating > 1", "clip.rating"},
    {"Clip > Rating > 2", "clip.rating"},
    {"Clip > Rating > 3", "clip.rating"},
    {"Clip > Rating > 4", "clip.rating"},
    {"Clip > Rating > 5", "clip.rating"},
    {"Clip > Clip Gain > Bypass", "clip.gain_bypass"},
    {"Clip > Clip Gain > Render", "clip.gain_render"},
    {"Event > Time Operations > Change Meter...", "event.meter"},
    {"Event > Tempo Operations > Constant...", "event.tempo_constant"},
    {"Event > Tempo Operations > Scale...", "event.tempo_scale"},
    {"Options > Solo Mode > SIP (Solo In Place)", "options.solo_mode"},
    {"Options > Solo Mode > AFL (After Fader Listen)", "options.solo_mode"},
    {"Options > Solo Mode > PFL (Pre Fader Listen)", "options.solo_mode"},
    {"Options > Solo Mode > X-OR (Cancels Previous Solo)", "options.solo_mode"},
    {"Options > Solo Mode > Latch", "options.solo_mode"},
    {"Options > Solo Mode > Momentary", "options.solo_mode"},
    {"Options > Edit Window Scrolling > No Scrolling", "options.scrolling"},
    {"Options > Edit Window Scrolling > After Playback", "options.scrolling"},
    {"Options > Edit Window Scrolling > Page", "options.scrolling"},
    {"Options > Edit Window Scrolling > Continuous", "options.scrolling"},
    {"Options > Edit Window Scrolling > Center Playhead", "options.scrolling"},
    {"View > Main Counter > Bars|Beats", "view.main_counter"},
    {"View > Main Counter > Min:Secs", "view.main_counter"},
    {"View > Main Counter > Timecode", "view.main_counter"},
    {"View > Main Counter > Feet+Frames", "view.main_counter"},
    {"View > Main Counter > Samples", "view.main_counter"},
    {"View > Rulers > Bars|Beats", "view.ruler"},
    {"View > Rulers > Min:Secs", "view.ruler"},
    {"View > Rulers > Timecode", "view.ruler"},
    {"View > Rulers > Feet+Frames", "view.ruler"},
    {"View > Rulers > Samples", "view.ruler"},
    {"View > Rulers > Meter", "view.ruler"},
    {"View > Rulers > Markers", "view.ruler"},
    {"View > Rulers > Chord Symbols", "view.ruler"},
};

// Shared by all rows of the table below, so a single registry row decides whether these 34 lines
// count through it. The reference line "Track > Change Track Width > Show / Hide..." is not in the
// table and needs a match of its own.
constexpr std::string_view kChangeWidth = "track.change_width";
constexpr MenuPair kWidthAliases[] = {
    {"Track > Change Track Width > Mono", kChangeWidth},
    {"Track > Change Track Width > Stereo", kChangeWidth},
    {"Track > Change Track Width > LCR", kChangeWidth},
    {"Track > Change Track Width > Quad", kChangeWidth},
    {"Track > Change Track Width > LCRS", kChangeWidth},
    {"Track > Change Track Width > 5.0", kChangeWidth},
    {"Track > Change Track Width > 5.1", kChangeWidth},
    {"Track > Change Track Width > 6.0", kChangeWidth},
    {"Track > Change Track Width > 6.1", kChangeWidth},
    {"Track > Change Track Width > 7.0 SDDS", kChangeWidth},
    {"Track > Change Track Width > 7.1 SDDS", kChangeWidth},
    {"Track > Change Track Width > 7.0", kChangeWidth},
    {"Track > Change Track Width > 7.1", kChangeWidth},
    {"Track > Change Track Width > 7.0.2", kChangeWidth},
    {"Track > Change Track Width > 7.1.2", kChangeWidth},
    {"Track > Change Track Width > 1st Order Ambisonics", kChangeWidth},
    {"Track > Change Track Width > 2nd Order Ambisonics", kChangeWidth},
    {"Track > Change Track Width > 3rd Order Ambisonics", kChangeWidth},
    {"Track > Change Track Width > 4th Order Ambisonics", kChangeWidth},
    {"Track > Change Track Width > 5th Order Ambisonics", kChangeWidth},
    {"Track > Change Track Width > 6th Order Ambisonics", kChangeWidth},
    {"Track > Change Track Width > 7th Order Ambisonics", kChangeWidth},
    {"Track > Change Track Width > 5.0.2", kChangeWidth},
    {"Track > Change Track Width > 5.1.2", kChangeWidth},
    {"Track > Change Track Width > 5.0.4", kChangeWidth},
    {"Track > Change Track Width > 5.1.4", kChangeWidth},
    {"Track > Change Track Width > 7.0.4", kChangeWidth},
    {"Track > Change Track Width > 7.1.4", kChangeWidth},
    {"Track > Change Track Width > 7.0.6", kChangeWidth},
    {"Track > Change Track Width > 7.1.6", kChangeWidth},
    {"Track > Change Track Width > 9.0.4", kChangeWidth},
    {"Track > Change Track Width > 9.1.4", kChangeWidth},
    {"Track > Change Track Width > 9.0.6", kChangeWidth},
    {"Track > Change Track Width > 9.1.6", kChangeWidth},
};

// Linear scan for the whole line; with duplicate lines the first pair wins. The pointer refers
// into the caller's span and is valid only as long as those pairs are.
const MenuPair* find_pair(std::span<const MenuPair> pairs, std::string_view line) {
  for (const MenuPair& p : pairs)
    if (p.line == line) return &p;
  return nullptr;
}

// Keeps an alias from counting when the given rows lack its command, which matters because the
// tables are fixed while the rows vary by caller.
bool has_row(std::span<const engine::CommandSpec> rows, std::string_view id) {
  return engine::find_in(rows, id) != nullptr;
}

// The levels of a path, split at every separator.
std::vector<std::string_view> levels(std::string_view line) {
  // At least one level is always returned, even for an empty line; registry_match relies on that
  // when it takes the last level and subtracts one from the size.
  std::vector<std::string_view> out;
  while (true) {
    const auto at = line.find(kLevelSeparator);
    if (at == std::string_view::npos) {
      out.push_back(line);
      return out;
    }
    out.push_back(line.substr(0, at));
    // Skips the level and the separator's three characters, so "Clip > Rating > 1" leaves "Rating
    // > 1" for the next round. A line that ends in the separator yields a final empty level.
    line.remove_prefix(at + kLevelSeparator.size());
  }
}

// Compares label and path separately, so equal labels in different menus stay apart: "File >
// Import > MIDI..." needs the label "MIDI..." under File, Import and does not match a row under
// File, Export.
const engine::CommandSpec* registry_match(std::span<const engine::CommandSpec> rows, std::string_view line) {
  const std::vector<std::string_view> parts = levels(line);
  const std::string_view label = parts.back();
  // All levels but the last, viewed in place in parts. A line of one level gives an empty path and
  // matches only a row whose menu is empty too.
  const std::span<const std::string_view> path(parts.data(), parts.size() - 1);
  for (const engine::CommandSpec& row : rows) {
    // The size test must come before std::equal, which reads as many elements from row.menu as
    // path holds and has no end bound for it. It also stops a row with a longer menu from matching
    // on its first levels.
    if (row.label != label || row.menu.size() != path.size()) continue;
    if (std::equal(path.begin(), path.end(), row.menu.begin())) return &row;
  }
  return nullptr;
}

// Only the first level names the tally, so "View > Rulers > Meter" counts under View; a line
// without a separator is its own menu.
std::string_view menu_of(std::string_view line) {
  const auto at = line.find(kLevelSeparator);
  return at == std::string_view::npos ? line : line.substr(0, at);
}

}  // namespace

// The returned views point into the text passed in, so that buffer must stay alive and unchanged
// while they are used.
std::vector<std::string_view> split_menu_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a line feed, end is npos and substr takes all that is left, so an unterminated last
    // line is kept. The line must be cut before text moves on in the next statement.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    // Tested after trimming, so a line of blanks is dropped as well and does not add to the total.
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::span<const std::string_view> menu_lines() {
  // Parsed once, on the first call; the language makes that initialisation happen once even with
  // concurrent callers. The views refer to static text and the vector is never changed, so the
  // span stays valid for later callers.
  static const std::vector<std::string_view> lines = split_menu_lines(detail::kReferenceText);
  return lines;
}

std::span<const MenuPair> alias_table() { return kAliases; }
std::span<const MenuPair> width_alias_table() { return kWidthAliases; }

// The order of the steps settles conflicts: a fixed alias with a registry row beats an extra pair
// for the same line, and an extra pair beats a direct registry match.
std::optional<std::string> command_for_menu_item_in(std::span<const engine::CommandSpec> rows, std::string_view line,
                                                    std::span<const MenuPair> extra) {
  // An alias whose command has no row does not end the search. The line goes on to the extra pairs
  // and the registry match, and may still be found there.
  for (std::span<const MenuPair> table : {alias_table(), width_alias_table()})
    if (const MenuPair* p = find_pair(table, line); p != nullptr && has_row(rows, p->command))
      return std::string(p->command);
  // No has_row test here, because these commands need not be in the registry; an extra pair
  // therefore counts on the caller's word.
  if (const MenuPair* p = find_pair(extra, line)) return std::string(p->command);
  if (const engine::CommandSpec* row = registry_match(rows, line)) return std::string(row->id);
  return std::nullopt;
}

std::optional<std::string> command_for_menu_item(std::string_view line, std::span<const MenuPair> extra) {
  return command_for_menu_item_in(engine::command_specs(), line, extra);
}

double parity_percent(std::uint64_t implemented, std::uint64_t total) noexcept {
  // Avoids 0/0, which would give NaN, a value JSON cannot represent.
  if (total == 0) return 0.0;
  // Scaling by ten before rounding keeps one decimal: 1 of 16 is 6.25, becomes 62.5, rounds to 63
  // and returns 6.3. Rounding can also reach 100.0 early: 2999 of 3000 gives 100.0 with one item
  // still missing.
  return std::round(double(implemented) * 100.0 / double(total) * 10.0) / 10.0;
}

nlohmann::json per_menu_rows(std::span<const MenuTally> tallies) {
  // Sorting pointers leaves the caller's span untouched and avoids copying the tallies; they point
  // into that span, which outlives this call.
  std::vector<const MenuTally*> order;
  for (const MenuTally& t : tallies) order.push_back(&t);
  // Tallies with the same menu name are not merged; the stable sort keeps them in the order given.
  std::ranges::stable_sort(order, [](const MenuTally* a, const MenuTally* b) { return a->menu < b->menu; });
  // Starting from an explicit array makes an empty input come out as [] and not null.
  nlohmann::json rows = nlohmann::json::array();
  // The library turns a braced list into an object when every element is a pair that starts with a
  // string, so each push adds one object.
  for (const MenuTally* t : order)
    rows.push_back({{"menu", t->menu}, {"implemented", t->implemented}, {"total", t->total}});
  return rows;
}

// Each line adds one to a menu total and then either one to implemented or one entry to missing,
// so implemented plus the size of missing equals total. Repeated lines are counted each time they
// occur.
nlohmann::json parity_json_for(std::span<const engine::CommandSpec> rows, std::span<const std::string_view> lines,
                               std::span<const MenuPair> extra) {
  // The transparent comparator lets find take a string_view without building a std::string for
  // each line.
  std::map<std::string, MenuTally, std::less<>> menus;
  nlohmann::json missing = nlohmann::json::array();
  std::uint64_t implemented = 0;
  for (std::string_view line : lines) {
    const std::string_view menu = menu_of(line);
    auto it = menus.find(menu);
    // The first line of a menu creates its tally with zero counts. The name is copied into both
    // key and tally, because menu is only a view into the line.
    if (it == menus.end()) it = menus.emplace(std::string(menu), MenuTally{std::string(menu), 0, 0}).first;
    ++it->second.total;
    if (command_for_menu_item_in(rows, line, extra)) {
      ++it->second.implemented;
      ++implemented;
    } else {
      // Missing items keep the order of the reference lines and appear as full paths.
      missing.push_back(line);
    }
  }
  std::vector<MenuTally> tallies;
  // Moving empties the tallies inside the map, so menus must not be read after this loop.
  for (auto& [name, tally] : menus) tallies.push_back(std::move(tally));
  nlohmann::json report = nlohmann::json::object();
  // Chosen by whether extra pairs were passed, not by whether one of them matched a line.
  report["counts"] = extra.empty() ? kCountsEngineOnly : kCountsWithEntries;
  report["implemented"] = implemented;
  report["missing"] = std::move(missing);
  report["per_menu"] = per_menu_rows(tallies);
  // The share is taken over all lines, not averaged over menus, so a large menu weighs more than a
  // small one.
  report["percent"] = parity_percent(implemented, lines.size());
  report["total"] = std::uint64_t(lines.size());
  return report;
}

// The span need only live for this call, since the report holds its own copies of the strings.
nlohmann::json parity_json_with(std::span<const MenuPair> extra) {
  return parity_json_for(engine::command_specs(), menu_lines(), extra);
}

nlohmann::json parity_json() { return parity_json_with({}); }

}  // namespace dravelin::catalog
