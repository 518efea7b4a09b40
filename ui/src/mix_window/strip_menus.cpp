/*
 * Contents of a strip's pop-up menus, drawn and read in the same call on each frame. A clicked
 * entry becomes a named app command with JSON parameters, and the menu then closes. The routing
 * and playlist menus note the first click and run it after the last entry, because a command may
 * change the data the entries come from. The automation menu lists a constant table and runs its
 * command inside the loop.
 */
#include "ui/mix_window/strip_menus.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/lib/app.hpp"
#include "ui/mix_window/display_lists.hpp"
#include "ui/mix_window/routing.hpp"
#include "ui/mix_window/search_field.hpp"
#include "ui/mix_window/section_title.hpp"
#include "uitk/containers.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::mix_window {

// The command's result is dropped, so the menu closes whether or not it succeeded.
void run_and_close(App& app, uitk::Ui& ui, std::string_view command, const nlohmann::json& params) {
  (void)app.run_command(command, params);
  uitk::close_menu(ui);
}

void io_menu(App& app, uitk::Ui& ui, std::uint64_t track, bool input) {
  // Held by reference: the command, which may replace the session, has to stay after the last use
  // of it.
  const model::Session& session = app.engine.session();
  std::optional<std::string> chosen;
  std::optional<std::uint64_t> chosen_bus;  // a bus entry names its bus by identifier
  if (uitk::button(ui, input ? "no input" : "no output").clicked()) chosen = "none";
  if (input) {
    for (std::string_view entry : kHardwareInputs)
      if (uitk::button(ui, entry).clicked() && !chosen) chosen = std::string(entry);
  } else if (uitk::button(ui, output_name(session, model::route::Main{})).clicked() && !chosen) {
    chosen = "main";
  }
  uitk::separator(ui);
  uitk::label_colored(ui, "Bus", ui.style().visuals.strong_text_color());
  // The id takes in the track and the side, so the input and output searches of one track do not
  // share an id.
  const SearchField field =
      search_field(ui, uitk::Id::root("route-bus-search").with(track).with(input ? 1 : 0), kBusSearchHint);
  // Filled in step, so the index search_results returns fits both. This relies on route_names
  // giving one name per bus in the session's order.
  std::vector<std::string> matches;
  std::vector<std::uint64_t> match_ids;
  std::vector<std::string> names = route_names(session.busses);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!search_matches(field, names[i])) continue;
    matches.push_back(std::move(names[i]));
    match_ids.push_back(session.busses[i].id);
  }
  if (const auto picked = search_results(ui, field, matches, kBusListHeight); picked && !chosen) {
    chosen = matches[*picked];
    chosen_bus = match_ids[*picked];
  }
  if (uitk::button(ui, kNewBusEntry).clicked() && !chosen) chosen = new_bus_name(session);
  if (!chosen) return;
  nlohmann::json params{{"track", track}, {input ? "input" : "output", *chosen}};
  // Sent for a pick from the bus list; "none", "main", a hardware input and a new bus go by name
  // alone.
  if (chosen_bus) params["bus"] = *chosen_bus;
  run_and_close(app, ui, input ? "track.input" : "track.output", params);
}

void automation_mode_menu(uitk::Ui& ui, App& app, model::AutomationMode current, std::uint64_t track) {
  for (std::size_t i = 0; i < model::kAutomationModeLabels.size(); ++i) {
    // The position in the label table is taken as the enum value, so the labels must stand in enum
    // order. The label text itself is what the command receives.
    const auto mode = static_cast<model::AutomationMode>(i);
    const std::string_view name = model::kAutomationModeLabels[i];
    if (uitk::selectable_label(ui, mode == current, name).clicked()) {
      (void)app.run_command("mix.automation_mode", nlohmann::json{{"track", track}, {"mode", name}});
      uitk::close_menu(ui);
    }
  }
}

void playlist_menu(uitk::Ui& ui, App& app, std::uint64_t track, const model::Track& t) {
  // The choice runs after the entries are drawn: the command may change
  // the track the entries were read from.
  std::optional<std::pair<std::string_view, nlohmann::json>> chosen;
  const nlohmann::json of_track{{"track", track}};
  if (uitk::button(ui, "New...").clicked()) chosen.emplace("track.playlist_new", of_track);
  if (uitk::button(ui, "Duplicate...").clicked() && !chosen) chosen.emplace("track.playlist_duplicate", of_track);
  if (uitk::button(ui, "Delete Unused...").clicked() && !chosen)
    chosen.emplace("track.playlist_delete_unused", of_track);
  uitk::separator(ui);
  // The command gets the playlist's position in this list, not its name.
  for (std::size_t i = 0; i < t.playlists.size(); ++i)
    if (uitk::selectable_label(ui, i == t.active_playlist, t.playlists[i].name).clicked() && !chosen)
      chosen.emplace("track.playlist_select", nlohmann::json{{"track", track}, {"index", i}});
  if (chosen) run_and_close(app, ui, chosen->first, chosen->second);
}

}  // namespace dravelin::ui::mix_window
