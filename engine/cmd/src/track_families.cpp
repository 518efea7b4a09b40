// The insert bypass and send mute families.

#include "cmd/track_families.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "dsp/catalog.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

// The ids the family commands read their targets under: the submenus' "All"
// commands.
constexpr std::string_view kBypassFamily = "track.bypass_inserts";
constexpr std::string_view kMuteFamily = "track.mute_sends";

// The targets that name a track, each once, in list order.
std::vector<model::Track*> target_tracks(model::Session& session, const std::vector<std::uint64_t>& ids) {
  std::vector<model::Track*> tracks;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Looks for the same id among the earlier entries, so 3, 7, 3 gives the tracks 3 and 7. A
    // repeated track would have its inserts or sends counted twice in the answers below.
    if (std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids[i]) != ids.begin() + i) continue;
    if (model::Track* t = session.track_by_id_mut(ids[i])) tracks.push_back(t);
  }
  return tracks;
}

// A value that is not a boolean counts as not given, which makes the commands below toggle.
std::optional<bool> requested(const json& params, std::string_view key) {
  const json* v = detail::member(params, key);
  if (v != nullptr && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

}  // namespace

bool InsertSelector::matches(std::size_t slot, const model::Insert& insert) const {
  // The range is half open: first 0 and end 5 cover slots 0 to 4.
  if (slot < first || slot >= end) return false;
  if (!category) return true;
  // Categories of the built-ins only: a hosted plug-in never matches one.
  const dsp::PluginInfo* info = dsp::find_plugin(insert.plugin);
  // Without a category every insert in the range matches; with one, a plug-in that the catalog
  // does not know is left out.
  return info != nullptr && info->category == *category;
}

// Runs in two passes: it gathers the matching inserts of all target tracks, then writes one common
// state to them. The state can be chosen only once all are known.
CommandResult bypass_matching_inserts(Engine& engine, const json& params, const InsertSelector& selector) {
  auto ids = engine::params::tracks_or_selection(engine, kBypassFamily, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::optional<bool> asked = requested(params, "bypass");
  model::Session& session = engine.session_mut();
  std::vector<model::Insert*> matching;
  for (model::Track* t : target_tracks(session, *ids)) {
    std::vector<std::optional<model::Insert>>& inserts = t->mixer.inserts;
    for (std::size_t slot = 0; slot < inserts.size(); ++slot)
      if (inserts[slot] && selector.matches(slot, *inserts[slot])) matching.push_back(&*inserts[slot]);
  }
  // An explicit `bypass` wins. Otherwise one active insert is enough to bypass all, and only when
  // all are bypassed are they switched on again: true, false gives true, while true, true gives
  // false. With no match the state is false and the count 0.
  const bool state =
      asked.value_or(std::ranges::any_of(matching, [](const model::Insert* insert) { return !insert->bypass; }));
  for (model::Insert* insert : matching) insert->bypass = state;
  return json{{"bypass", state}, {"inserts", matching.size()}};
}

// Works like bypass_matching_inserts, but on the send slots from `first` up to, not including,
// `end`.
CommandResult mute_send_bank(Engine& engine, const json& params, std::size_t first, std::size_t end) {
  auto ids = engine::params::tracks_or_selection(engine, kMuteFamily, params);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::optional<bool> asked = requested(params, "mute");
  model::Session& session = engine.session_mut();
  std::vector<model::SendSlot*> bank;
  for (model::Track* t : target_tracks(session, *ids)) {
    std::vector<std::optional<model::SendSlot>>& sends = t->mixer.sends;
    // A track may have fewer send slots than the bank reaches, so the end is limited to its own
    // count. Empty slots are neither changed nor counted.
    for (std::size_t slot = first; slot < std::min(end, sends.size()); ++slot)
      if (sends[slot]) bank.push_back(&*sends[slot]);
  }
  // Without an explicit `mute`, one sounding send mutes the whole bank; a bank that is muted
  // throughout is opened.
  const bool state = asked.value_or(std::ranges::any_of(bank, [](const model::SendSlot* send) { return !send->mute; }));
  for (model::SendSlot* send : bank) send->mute = state;
  return json{{"mute", state}, {"sends", bank.size()}};
}

// The selector is captured by value, because the returned function is run after this call has
// ended.
engine::CommandSpec::Run bypass_family(InsertSelector selector) {
  return [selector](Engine& engine, const json& params) { return bypass_matching_inserts(engine, params, selector); };
}

// Binds one slot range, so several commands can share mute_send_bank with different banks.
engine::CommandSpec::Run mute_send_family(std::size_t first, std::size_t end) {
  return [first, end](Engine& engine, const json& params) { return mute_send_bank(engine, params, first, end); };
}

}  // namespace dravelin::cmd::track
