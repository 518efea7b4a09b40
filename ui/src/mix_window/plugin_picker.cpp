/*
 * Lists built-in, CLAP and VST3 plug-ins and turns a choice into an insert command for a track's
 * slot. The insert menu starts with a search field: typed text shows one flat result list, and an
 * empty field shows category and vendor menus. List functions return the chosen identifier for
 * this frame or nothing, and the insert menu runs the command. Search reads the hosts' last scans
 * and offers scan buttons, while the hosted menus ask the hosts for their plug-ins directly.
 */
#include "ui/mix_window/plugin_picker.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clap_host/clap_host.hpp"
#include "cmd/mix.hpp"
#include "dsp/catalog.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/display_lists.hpp"
#include "ui/mix_window/search_field.hpp"
#include "ui/mix_window/strip_menus.hpp"
#include "ui/search/search.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"
#include "vst3_host/vst3_host.hpp"

namespace dravelin::ui::mix_window {

namespace {

using nlohmann::json;

// The descriptor of an identifier as far as it is known without waiting for
// an instance; none for a plug-in whose instance could not be made.
std::shared_ptr<const dsp::PluginInfo> picker_descriptor(std::string_view plugin) {
  std::optional<dsp::PluginListing> found = cmd::plugin_listing(plugin);
  // A failed plug-in that was still described keeps its descriptor, so its name can be shown.
  if (!found || (found->failed && !found->described)) return nullptr;
  return std::move(found->info);
}

template <class Entry>
void picker_add_hosted(std::vector<HostedRow>& out, const std::optional<std::vector<Entry>>& scan, bool instruments,
                       std::string_view format) {
  // An absent scan adds no rows, which differs from a scan that found nothing: the scan buttons
  // test for that absence.
  if (!scan) return;
  for (const Entry& e : *scan)
    if (e.is_instrument == instruments) out.push_back({e.id, e.name, e.vendor, format});
}

}  // namespace

// The flag tells whether a descriptor was found. Without one the raw identifier serves as the
// name, so a slot still has a text.
SlotName slot_display_name(std::string_view plugin) {
  if (const auto info = picker_descriptor(plugin)) return {info->short_name, true};
  return {std::string(plugin), false};
}

std::optional<std::string> plugin_full_name(std::string_view plugin) {
  if (const auto info = picker_descriptor(plugin)) return info->name;
  return std::nullopt;
}

// Categories keep the order in which the built-in table first mentions them, and those holding
// nothing but instruments do not appear.
std::vector<dsp::Category> effect_categories() {
  std::vector<dsp::Category> out;
  for (const dsp::PluginInfo& info : dsp::plugins())
    if (!info.is_instrument && std::ranges::find(out, info.category) == out.end()) out.push_back(info.category);
  return out;
}

// The keys are built with offset 0, so each key's index points straight into entries. Equal vendor
// and name pairs keep their incoming order through that index.
std::vector<menus::PluginEntry> sorted_plugin_entries(std::span<const menus::PluginEntry> entries) {
  std::vector<PluginSortKey> keys = plugin_sort_keys(entries, 0);
  std::ranges::sort(keys);
  std::vector<menus::PluginEntry> out;
  out.reserve(entries.size());
  for (const PluginSortKey& k : keys) out.push_back(entries[std::get<2>(k)]);
  return out;
}

std::vector<std::string> vendor_groups(std::span<const menus::PluginEntry> sorted) {
  // Vendors that differ only in case sort together but may interleave: a
  // group is one exact text, placed where its first entry stands.
  std::vector<std::string> groups;
  for (const menus::PluginEntry& e : sorted)
    if (std::ranges::find(groups, e.vendor) == groups.end()) groups.push_back(e.vendor);
  return groups;
}

// The label is for display; grouping and lookup go on using the empty vendor text.
std::string_view vendor_label(std::string_view vendor) noexcept { return vendor.empty() ? kUnknownVendor : vendor; }

std::vector<HostedRow> hosted_rows(bool instruments) {
  std::vector<HostedRow> out;
  picker_add_hosted(out, clap_host::last_scan(), instruments, "CLAP");
  picker_add_hosted(out, vst3_host::last_scan(), instruments, "VST3");
  return out;
}

// Built-in plug-ins come first, then hosted ones, each part sorted by lowercased name. Built-ins
// are filtered by kind here, but hosted rows are not, so the caller must pass rows of the wanted
// kind.
std::vector<PluginSearchRow> plugin_search_rows(const SearchField& field, bool instruments,
                                                std::span<const HostedRow> hosted) {
  using Key = std::tuple<std::string, std::string_view, std::size_t>;
  // The middle field is empty for built-ins; for hosted rows it holds the format, so one name in
  // both formats lists CLAP before VST3. The index settles remaining ties.
  std::vector<Key> builtins;
  const std::span<const dsp::PluginInfo> table = dsp::plugins();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].is_instrument == instruments && search_matches(field, table[i].name))
      builtins.emplace_back(search::lowercase(table[i].name), std::string_view{}, i);
  std::ranges::sort(builtins);
  std::vector<Key> others;
  // Hosted plug-ins match on vendor as well as name, while built-ins match on name alone.
  for (std::size_t i = 0; i < hosted.size(); ++i)
    if (search_matches(field, hosted[i].name) || search_matches(field, hosted[i].vendor))
      others.emplace_back(search::lowercase(hosted[i].name), hosted[i].format, i);
  std::ranges::sort(others);

  std::vector<PluginSearchRow> rows;
  rows.reserve(builtins.size() + others.size());
  for (const Key& k : builtins) rows.push_back({table[std::get<2>(k)].id, table[std::get<2>(k)].name});
  for (const Key& k : others) {
    const HostedRow& h = hosted[std::get<2>(k)];
    // The format keeps two builds of one plug-in apart. A name Echo without a vendor becomes "Echo
    // (CLAP)"; with a vendor, the vendor stands between name and format.
    rows.push_back({h.id, h.vendor.empty() ? fmt::format("{} ({})", h.name, h.format)
                                           : fmt::format("{} \u2014 {} ({})", h.name, h.vendor, h.format)});
  }
  return rows;
}

// A format's button goes away once it has a scan, even an empty one. The texts are also compared
// in the click handler, so both places must change together.
std::vector<std::string_view> scan_buttons(bool clap_scanned, bool vst3_scanned) {
  std::vector<std::string_view> out;
  if (!clap_scanned) out.push_back("Scan CLAP");
  if (!vst3_scanned) out.push_back("Scan VST3");
  return out;
}

std::optional<std::string> plugin_search_list(uitk::Ui& ui, const SearchField& field, bool instruments) {
  return plugin_search_list(ui, field, instruments, hosted_rows(instruments));
}

std::optional<std::string> plugin_search_list(uitk::Ui& ui, const SearchField& field, bool instruments,
                                              std::span<const HostedRow> hosted) {
  // The rows are rebuilt on each call, and texts follows their order, so the picked index is valid
  // for rows as well.
  const std::vector<PluginSearchRow> rows = plugin_search_rows(field, instruments, hosted);
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const PluginSearchRow& r : rows) texts.push_back(r.text);
  const std::optional<std::size_t> picked = search_results(ui, field, texts, kPluginListHeight);
  if (rows.empty()) uitk::label_colored(ui, kNoMatches, ui.style().visuals.weak_color());
  // This is read after the list is drawn, so the buttons appear below the results, and also when
  // nothing matches.
  const std::vector<std::string_view> scans =
      scan_buttons(clap_host::last_scan().has_value(), vst3_host::last_scan().has_value());
  if (!scans.empty()) {
    uitk::separator(ui);
    ui.horizontal([&](uitk::Ui& row) {
      // The scan's result shows in the next frame's list.
      for (std::string_view label : scans) {
        if (!uitk::small_button(row, label).clicked()) continue;
        // The returned lists are dropped because the calls are made for the scan they leave
        // behind.
        if (label == "Scan CLAP")
          (void)clap_host::plugins();
        else
          (void)vst3_host::plugins();
      }
    });
  }
  if (!picked) return std::nullopt;
  return rows[*picked].id;
}

// Shows one submenu per vendor, or the given text when there are no entries. The result is set in
// the frame in which an entry is chosen.
std::optional<std::string> plugin_list(uitk::Ui& ui, std::span<const menus::PluginEntry> entries,
                                       std::string_view empty_text) {
  if (entries.empty()) {
    uitk::label(ui, empty_text);
    return std::nullopt;
  }
  const std::vector<menus::PluginEntry> sorted = sorted_plugin_entries(entries);
  // The list may use the screen's height less 80 points, but at least 160: a 720-point screen
  // gives 640, a 200-point one still 160.
  const float limit = std::max(ui.ctx().screen_rect().height() - 80.0f, 160.0f);
  std::optional<std::string> chosen;
  const std::vector<std::string> groups = vendor_groups(sorted);
  std::vector<std::string_view> labels;
  for (const std::string& vendor : groups) labels.push_back(vendor_label(vendor));
  // The width is reserved from all vendor labels before the scroll area is laid out, so it does
  // not depend on which of them are in view.
  menus::reserve_menu_width(ui, labels);
  uitk::scroll_area_vertical(ui, "vendors", limit, [&](uitk::Ui& inner) {
    for (const std::string& vendor : groups)
      uitk::menu_button(inner, vendor_label(vendor),
                        [&](uitk::Ui& menu) { menus::vendor_menu(menu, sorted, vendor, chosen, limit); });
  });
  return chosen;
}

// Both menus write to one result, which stays empty unless an entry is chosen. Entries are
// gathered inside each menu's callback and filtered to the wanted kind.
std::optional<std::string> hosted_plugin_menus(uitk::Ui& ui, bool instruments) {
  std::optional<std::string> chosen;
  uitk::menu_button(ui, "CLAP", [&](uitk::Ui& menu) {
    std::vector<menus::PluginEntry> entries;
    for (const auto& p : clap_host::plugins())
      if (p.is_instrument == instruments) entries.push_back({p.id, p.name, p.vendor});
    if (auto id = plugin_list(menu, entries, menus::kNoClapPlugins)) chosen = std::move(id);
  });
  uitk::menu_button(ui, "VST3", [&](uitk::Ui& menu) {
    std::vector<menus::PluginEntry> entries;
    for (const auto& p : vst3_host::plugins())
      if (p.is_instrument == instruments) entries.push_back({p.id, p.name, p.vendor});
    if (auto id = plugin_list(menu, entries, menus::kNoVst3Plugins)) chosen = std::move(id);
  });
  return chosen;
}

// Every choice here ends in run_and_close with the same track and slot, so the menu changes the
// session through commands alone.
void insert_menu(App& app, uitk::Ui& ui, std::uint64_t track, std::size_t slot, bool occupied) {
  // Track and slot are part of the id, so each slot's menu has its own search field.
  const SearchField field =
      search_field(ui, uitk::Id::root("plugin-search").with(track).with(std::uint64_t(slot)), kPluginSearchHint);
  const json target{{"track", track}, {"slot", slot}};
  const auto insert = [&](const std::string& plugin) {
    // The target is copied because the bypass and remove commands use it without a plug-in.
    json params = target;
    params["plugin"] = plugin;
    run_and_close(app, ui, "mix.insert", params);
  };
  // While a search is typed, the early return hides the bypass, remove and category entries.
  if (!field.needle.empty()) {
    if (const auto picked = plugin_search_list(ui, field, false)) insert(*picked);
    return;
  }
  // Bypass and removal make sense for a filled slot alone. An empty one starts with the
  // categories.
  if (occupied) {
    if (uitk::button(ui, "Bypass").clicked()) run_and_close(app, ui, "mix.insert_bypass", target);
    if (uitk::button(ui, "no insert").clicked()) run_and_close(app, ui, "mix.insert_remove", target);
    uitk::separator(ui);
  }
  for (const dsp::Category category : effect_categories()) {
    uitk::menu_button(ui, dsp::category_name(category), [&](uitk::Ui& menu) {
      // The effects menu supplies the command and its parameters itself, and the inner menu is
      // passed on for closing.
      menus::builtin_effects_menu(menu, track, slot, category, [&](std::string_view command, const json& params) {
        run_and_close(app, menu, command, params);
      });
    });
  }
  // The false asks for effects, not instruments, just as the search above does.
  if (const auto picked = hosted_plugin_menus(ui, false)) insert(*picked);
}

}  // namespace dravelin::ui::mix_window
