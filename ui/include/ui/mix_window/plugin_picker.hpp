#pragma once
// The plug-in picker of the insert and instrument slots: the name a slot
// shows for a processor identifier, the built-in categories, the CLAP and
// VST3 submenus with their vendor groups, the flat search over every source,
// and the insert menu that puts them together.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/descriptor.hpp"
#include "ui/menus/bodies.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::mix_window {

struct SearchField;

inline constexpr std::string_view kPluginSearchHint = "Search plugins\u2026";
inline constexpr std::string_view kUnknownVendor = "Unknown vendor";
inline constexpr std::string_view kNoMatches = "No matches";
// The flat search list is at most this tall.
inline constexpr float kPluginListHeight = 320.0f;

// What a slot shows for a processor identifier: the short name of the first
// descriptor found (built-ins, then CLAP, then VST3), else the identifier
// itself, which the slot dims.
struct SlotName {
  std::string text;
  bool known = false;
  bool operator==(const SlotName&) const = default;
};
SlotName slot_display_name(std::string_view plugin);
// The full name of the descriptor found the same way.
std::optional<std::string> plugin_full_name(std::string_view plugin);

// The categories of the built-in effects, in the order each first occurs in
// the built-in table.
std::vector<dsp::Category> effect_categories();

// The entries sorted by (vendor, name, position), both lower-cased.
std::vector<menus::PluginEntry> sorted_plugin_entries(std::span<const menus::PluginEntry> entries);
// One group per exact vendor text of the sorted entries, in the order of its
// first entry (case variants make groups of their own).
std::vector<std::string> vendor_groups(std::span<const menus::PluginEntry> sorted);
// A group's label: its vendor, "Unknown vendor" for an empty one.
std::string_view vendor_label(std::string_view vendor) noexcept;

// A hosted plug-in of the flat search.
struct HostedRow {
  std::string id, name, vendor;
  std::string_view format;  // "CLAP" or "VST3"
};
// The effects (or instruments) of the last CLAP and VST3 scans, CLAP first;
// never scans.
std::vector<HostedRow> hosted_rows(bool instruments);

// One row of the flat search: the identifier it picks and its text.
struct PluginSearchRow {
  std::string id, text;
  bool operator==(const PluginSearchRow&) const = default;
};
// The built-ins whose name matches, by (name, table position), then the
// hosted rows whose name or vendor matches, by (name, format, position):
// "{name} — {vendor} ({format})", or "{name} ({format})" without a vendor.
std::vector<PluginSearchRow> plugin_search_rows(const SearchField& field, bool instruments,
                                                std::span<const HostedRow> hosted);

// The Scan buttons the flat search offers: one per format never scanned.
std::vector<std::string_view> scan_buttons(bool clap_scanned, bool vst3_scanned);

// The flat search list under a non-empty query (with "No matches" and the
// Scan buttons of formats never scanned); the identifier picked.
std::optional<std::string> plugin_search_list(uitk::Ui& ui, const SearchField& field, bool instruments);
// The same over the given hosted rows.
std::optional<std::string> plugin_search_list(uitk::Ui& ui, const SearchField& field, bool instruments,
                                              std::span<const HostedRow> hosted);
// The "CLAP" and "VST3" submenus (opening one scans that format once); the
// identifier picked, the second submenu's winning.
std::optional<std::string> hosted_plugin_menus(uitk::Ui& ui, bool instruments);
// One submenu per vendor group in a scroll area, or the empty text.
std::optional<std::string> plugin_list(uitk::Ui& ui, std::span<const menus::PluginEntry> entries,
                                       std::string_view empty_text);

// The insert slot's menu: the search, Bypass and "no insert" for an
// occupied slot, the built-in categories and the hosted formats.
void insert_menu(App& app, uitk::Ui& ui, std::uint64_t track, std::size_t slot, bool occupied);

}  // namespace dravelin::ui::mix_window
