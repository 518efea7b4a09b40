#include "ui/edit_window/track_selection.hpp"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ui/edit_window/timeline.hpp"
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

std::optional<std::size_t> index_in(std::span<const std::uint64_t> list, std::uint64_t id) {
  const auto it = std::find(list.begin(), list.end(), id);
  if (it == list.end()) return std::nullopt;
  return std::size_t(it - list.begin());
}

}  // namespace

std::vector<std::uint64_t> edit_shown_order(const model::Session& session) {
  return tracks_where(session, [&](const model::Track& t) { return track_shown(session, t); });
}

std::vector<std::uint64_t> mix_shown_order(const model::Session& session) {
  return tracks_where(session,
                      [](const model::Track& t) { return !t.hidden && t.kind != model::TrackKind::Video; });
}

std::vector<std::uint64_t> all_tracks_order(const model::Session& session) {
  return tracks_where(session, [](const model::Track&) { return true; });
}

std::vector<std::uint64_t> tracks_after_click(std::span<const std::uint64_t> selected, std::uint64_t track,
                                              uitk::Modifiers mods, std::span<const std::uint64_t> shown) {
  std::vector<std::uint64_t> list(selected.begin(), selected.end());
  if (mods.command) {
    if (index_in(list, track)) {
      std::erase(list, track);
    } else {
      list.push_back(track);
    }
    return list;
  }
  if (mods.shift) {
    if (const auto j = index_in(shown, track)) {
      std::optional<std::size_t> anchor;
      for (std::uint64_t s : selected) {
        const auto o = index_in(shown, s);
        if (!o) continue;
        const auto dist = [&](std::size_t at) { return at > *j ? at - *j : *j - at; };
        if (!anchor || dist(*o) < dist(*anchor)) anchor = o;
      }
      if (anchor) {
        const std::size_t lo = std::min(*anchor, *j);
        const std::size_t hi = std::max(*anchor, *j);
        for (std::size_t i = lo; i <= hi; ++i)
          if (!index_in(list, shown[i])) list.push_back(shown[i]);
        return list;
      }
    }
  }
  return {track};
}

void select_tracks_by_click(App& app, std::uint64_t track, uitk::Modifiers mods,
                            std::span<const std::uint64_t> shown) {
  const auto& selected = app.engine.session().edit.selected_tracks;
  const auto list = tracks_after_click(selected, track, mods, shown);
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
    const bool is_touched = button_held && touched == t.id;
    bool written = false;
    switch (t.mixer.automation_mode) {
      case AutomationMode::Write: written = true; break;
      case AutomationMode::Touch: written = is_touched; break;
      case AutomationMode::Latch:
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
