/*
 * Works out which tracks an action applies to and changes nothing in the session directly. The
 * order functions filter the session's track list and keep its order. A name click turns the
 * current selection into a new list and hands that to the engine as a command, while the
 * automation function pairs the ids of tracks being written with their current volume.
 */
#include "ui/edit_window/track_selection.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ui/edit_window/selection.hpp"
#include "ui/lib/app.hpp"

namespace dravelin::ui::edit_window {

namespace {

template <class Keep>
std::vector<std::uint64_t> tracks_where(const model::Session& session, Keep keep) {
  std::vector<std::uint64_t> out;
  for (const auto& t : session.tracks)
    if (keep(*t)) out.push_back(t->id);
  return out;
}

}  // namespace

std::vector<std::uint64_t> mix_shown_order(const model::Session& session) {
  return tracks_where(session, [](const model::Track& t) { return !t.hidden && t.kind != model::TrackKind::Video; });
}

std::vector<std::uint64_t> all_tracks_order(const model::Session& session) {
  return tracks_where(session, [](const model::Track&) { return true; });
}

void select_tracks_by_click(App& app, std::uint64_t track, uitk::Modifiers mods, std::span<const std::uint64_t> shown) {
  const auto& selected = app.engine.session().edit.selected_tracks;
  // The list replaces the old selection as a whole, so it must already hold any tracks that a
  // modified click keeps.
  const auto list = tracks_after_name_click(selected, track, mods.command, mods.shift,
                                            std::vector<std::uint64_t>(shown.begin(), shown.end()));
  nlohmann::json tracks = nlohmann::json::array();
  for (std::uint64_t t : list) tracks.push_back(t);
  (void)app.run_command("edit.select", nlohmann::json{{"tracks", std::move(tracks)}});
}

std::vector<AutomationWrite> automation_write_targets(std::span<const model::Cow<model::Track>> tracks,
                                                      bool button_held, std::optional<std::uint64_t> touched,
                                                      const std::set<std::uint64_t>& latched) {
  using model::AutomationMode;
  std::vector<AutomationWrite> out;
  for (const auto& cow : tracks) {
    const model::Track& t = *cow;
    // A track counts as touched just while the button is down: with touched at 7 and the button
    // released, track 7 in Touch mode yields nothing.
    const bool is_touched = button_held && touched == t.id;
    bool written = false;
    switch (t.mixer.automation_mode) {
      case AutomationMode::Write: written = true; break;
      case AutomationMode::Touch: written = is_touched; break;
      case AutomationMode::Latch:
      // Unlike Touch, these modes go on writing after release for as long as the caller keeps the
      // id in latched.
      case AutomationMode::TouchLatch: written = is_touched || latched.contains(t.id); break;
      case AutomationMode::Off:
      case AutomationMode::Read:
      case AutomationMode::Trim: break;
    }
    if (written) out.push_back({t.id, t.mixer.volume_db});
  }
  return out;
}

}  // namespace dravelin::ui::edit_window
