// The track, insert and plug-in chooser menu bodies.

#include "ui/menus/bodies.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "clap_host/clap_host.hpp"
#include "dsp/catalog.hpp"
#include "vst3_host/vst3_host.hpp"
#include "ui/edit_window/timeline.hpp"
#include "ui/lib/app.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::menus {

namespace {

using json = nlohmann::json;

// Starts from an explicit array, so that an empty list of ids gives [] and not null.
json id_list(std::span<const std::uint64_t> ids) {
  json out = json::array();
  for (std::uint64_t id : ids) out.push_back(id);
  return out;
}

}  // namespace

// Picks the tracks a height change applies to, in session order and each once. Alt adds the shown
// tracks; Alt with Shift adds the selected ones instead; Shift alone changes nothing. With tracks
// 1, 2 and 3 all shown, track 1 selected and targets {3, 3}, the result is [3] with no key, [1, 3]
// with both keys and [1, 2, 3] with Alt alone. A target id that is not in the session drops out.
std::vector<std::uint64_t> height_targets(const model::Session& s, std::span<const std::uint64_t> targets, bool alt,
                                          bool shift) {
  const std::set<std::uint64_t> given(targets.begin(), targets.end());
  const std::set<std::uint64_t> selected(s.edit.selected_tracks.begin(), s.edit.selected_tracks.end());
  std::vector<std::uint64_t> out;
  for (const auto& cow : s.tracks) {
    const model::Track& t = *cow;
    bool take = given.contains(t.id);
    if (!take && alt) take = shift ? selected.contains(t.id) : edit_window::track_shown(s, t);
    if (take) out.push_back(t.id);
  }
  return out;
}

// Slot 0 becomes a and slot 9 becomes j; higher slots are held at j, so the character stays a
// letter in that range. Slot 2 with the parameter gain gives plugin:c:gain.
std::string lane_view(std::size_t slot, std::string_view param) {
  const char letter = char('a' + std::min<std::size_t>(slot, 9));
  return fmt::format("plugin:{}:{}", letter, param);
}

void move_to_folder_menu(App& app, uitk::Ui& ui, std::span<const std::pair<std::uint64_t, std::string>> folders,
                         std::span<const std::uint64_t> targets) {
  for (const auto& [folder, name] : folders) {
    if (uitk::menu_entry(ui, name)) {
      (void)app.run_command("track.move_to_folder", json{{"tracks", id_list(targets)}, {"folder", folder}});
    }
  }
}

void height_menu(App& app, uitk::Ui& ui, std::span<const std::uint64_t> targets) {
  for (std::string_view height : kTrackHeights) {
    if (uitk::menu_entry(ui, height)) {
      // The modifiers are read when the entry is clicked, so Alt and Shift can be pressed after
      // the menu is open.
      const uitk::Modifiers m = ui.ctx().modifiers();
      const std::vector<std::uint64_t> tracks = height_targets(app.engine.session(), targets, m.alt, m.shift);
      (void)app.run_command("track.height", json{{"tracks", id_list(tracks)}, {"height", height}});
    }
  }
}

void color_menu(App& app, uitk::Ui& ui, std::span<const std::uint64_t> targets) {
  for (std::size_t i = 0; i < kTrackColors.size(); ++i) {
    auto [rect, r] = ui.allocate_exact_size({120, 14}, uitk::Sense::click_only());
    ui.painter().rect_filled(rect, 2.0f, kTrackColors[i]);
    if (r.clicked()) {
      // A swatch is a bare click area and not a menu_entry, so the menu is closed by hand. The
      // number sent is the place in kTrackColors, which ties the order of that table to the
      // command.
      uitk::close_menu(ui);
      (void)app.run_command("track.color", json{{"tracks", id_list(targets)}, {"color", i}});
    }
  }
}

void parameter_lanes_menu(App& app, uitk::Ui& ui, std::uint64_t track, std::size_t slot,
                          std::span<const dsp::ParamInfo> params) {
  for (const dsp::ParamInfo& p : params) {
    if (uitk::menu_entry(ui, p.name)) {
      (void)app.run_command("track.view", json{{"track", track}, {"view", lane_view(slot, p.id)}});
    }
  }
}

// The caller's runner gets the command, so this menu needs no App. Instruments are passed over
// even when their category matches.
void builtin_effects_menu(uitk::Ui& ui, std::uint64_t track, std::size_t slot, dsp::Category category,
                          const CommandRunner& run) {
  for (const dsp::PluginInfo& info : dsp::plugins()) {
    if (info.is_instrument || info.category != category) continue;
    if (uitk::menu_entry(ui, info.name)) {
      run("mix.insert", json{{"track", track}, {"slot", slot}, {"plugin", info.id}});
    }
  }
}

// chosen is written only on a click and otherwise keeps what the caller put in, so it has to be
// empty beforehand if a value is to mean a new choice. The plug-in lists below work the same way.
void instruments_menu(uitk::Ui& ui, std::optional<std::string>& chosen) {
  for (const dsp::PluginInfo& info : dsp::plugins()) {
    if (!info.is_instrument) continue;
    if (uitk::menu_entry(ui, info.name)) chosen = info.id;
  }
}

void plugin_list(uitk::Ui& ui, std::span<const PluginEntry> entries, std::string_view empty_text,
                 std::optional<std::string>& chosen) {
  if (entries.empty()) {
    uitk::label(ui, empty_text);
    return;
  }
  for (const PluginEntry& e : entries) {
    if (uitk::menu_entry(ui, e.name)) chosen = e.id;
  }
}

// The list is filtered before it is tested for being empty: with three effects and no instrument
// found, asking for instruments shows kNoClapPlugins.
void clap_menu(uitk::Ui& ui, bool instruments, std::optional<std::string>& chosen) {
  std::vector<PluginEntry> entries;
  for (const auto& p : clap_host::plugins())
    if (p.is_instrument == instruments) entries.push_back({p.id, p.name, p.vendor});
  plugin_list(ui, entries, kNoClapPlugins, chosen);
}

void vst3_menu(uitk::Ui& ui, bool instruments, std::optional<std::string>& chosen) {
  std::vector<PluginEntry> entries;
  for (const auto& p : vst3_host::plugins())
    if (p.is_instrument == instruments) entries.push_back({p.id, p.name, p.vendor});
  plugin_list(ui, entries, kNoVst3Plugins, chosen);
}

void reserve_menu_width(uitk::Ui& ui, std::span<const std::string_view> texts) {
  const uitk::Style& st = ui.style();
  const uitk::FontId font = st.font(uitk::TextStyle::Body);
  float widest = 0.0f;
  for (std::string_view t : texts) widest = std::max(widest, ui.ctx().fonts().text_width(t, font));
  // Adds up the parts of a row around its text, with half an icon width and 4 points to spare. For
  // a widest name of 180, padding 4, check column 14, icon spacing 4, icon width 14 and scroll bar
  // 10 this gives 180 + 8 + 14 + 4 + 7 + 10 + 4 = 227. The space has no height, so it widens the
  // menu without adding a row.
  const float entry = widest + 2 * st.spacing.button_padding.x + uitk::menu_check_column(st) + st.spacing.icon_spacing +
                      st.spacing.icon_width / 2 + st.spacing.scroll_bar_width + 4.0f;
  (void)ui.allocate_space({entry, 0.0f});
}

void vendor_menu(uitk::Ui& ui, std::span<const PluginEntry> entries, std::string_view vendor,
                 std::optional<std::string>& chosen, float max_height) {
  std::vector<std::string_view> names;
  for (const PluginEntry& e : entries)
    if (e.vendor == vendor) names.push_back(e.name);
  // The menu as wide as its longest name: a scrolled list takes the width
  // it is given.
  reserve_menu_width(ui, names);
  // The limit is at least 64 even when less room is given, so a max_height of 20 still leaves a
  // usable list.
  uitk::scroll_area_vertical(ui, "plugins", std::max(64.0f, max_height), [&](uitk::Ui& inner) {
    for (const PluginEntry& e : entries) {
      if (e.vendor != vendor) continue;
      if (uitk::menu_entry(inner, e.name)) chosen = e.id;
    }
  });
}

}  // namespace dravelin::ui::menus
