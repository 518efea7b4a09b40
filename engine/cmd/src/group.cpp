/*
 * Creates, deletes and switches the track groups kept in the session's group list. Creation
 * resolves its target tracks first and fills in the whole group before appending it. Deletion and
 * toggling share one lookup that turns the `group` parameter into a group id, read from the const
 * session. Write access is taken only once that lookup has succeeded, and the later steps work
 * with the id rather than the name or letter.
 */
#include "cmd/group.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kGroup = "track.group";
constexpr std::string_view kUngroup = "track.ungroup";
constexpr std::string_view kGroupToggle = "track.group_toggle";
constexpr std::string_view kUnknownGroup = "unknown `group`";
constexpr std::string_view kDefaultGroupName = "Group {}";

// The first letter a..y that no group has; z once those are all taken.
char32_t free_letter(const std::vector<model::Group>& groups) {
  // With a, b and d in use this returns c. After a to y are taken, further groups share z, so a
  // letter does not always point to one group.
  for (char32_t c = U'a'; c < U'z'; ++c)
    if (std::ranges::none_of(groups, [c](const model::Group& g) { return g.letter == c; })) return c;
  return U'z';
}

std::string letter_text(char32_t letter) {
  std::string out;
  append_utf8(out, letter);
  return out;
}

// The pointer refers into the session's group list, so adding or removing a group invalidates it.
model::Group* group_by_id(model::Session& s, std::uint64_t id) {
  auto it = std::ranges::find(s.groups, id, &model::Group::id);
  return it == s.groups.end() ? nullptr : &*it;
}

}  // namespace

std::expected<std::uint64_t, CommandError> group_ref(const model::Session& session, const json& params,
                                                     std::string_view command) {
  const auto unknown = [&] { return std::unexpected(CommandError::bad_params_str(command, kUnknownGroup)); };
  const json* v = detail::member(params, "group");
  if (v == nullptr) return unknown();
  // A value that reads as an id is final: if no group has it the lookup fails here, without trying
  // it as a name or letter.
  if (auto id = engine::params::as_id(*v)) {
    if (std::ranges::find(session.groups, *id, &model::Group::id) == session.groups.end()) return unknown();
    return *id;
  }
  if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    // Name and letter are tested together, group by group, so list order decides. If the first
    // group is named "b" and the second has the letter b, the text "b" gives the first.
    for (const model::Group& g : session.groups)
      if (g.name == text || letter_text(g.letter) == text) return g.id;
  }
  return unknown();
}

CommandResult group(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kGroup, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  auto id = s.take_id();
  if (!id) return std::unexpected(CommandError::failed(id.error()));
  model::Group g;
  g.id = *id;
  g.letter = free_letter(s.groups);
  if (auto name = engine::params::string(params, "name")) {
    g.name = std::string(*name);
  } else {
    // Numbered from the current count, so names can repeat: after deleting Group 1 of two groups,
    // the next one is again called Group 2.
    g.name = fmt::format(fmt::runtime(kDefaultGroupName), s.groups.size() + 1);
  }
  // The colour follows the number of tracks other than masters, not the number of groups. Two
  // groups made with no track added in between get the same colour.
  const auto others =
      std::ranges::count_if(s.tracks, [](const auto& t) { return t->kind != model::TrackKind::Master; });
  g.color = model::TRACK_PALETTE[std::size_t(others) % model::TRACK_PALETTE.size()];
  g.members = std::move(*targets);
  g.edit = engine::params::bool_or(params, "edit", true);
  g.mix = engine::params::bool_or(params, "mix", true);
  g.active = true;
  g.attributes.assign(model::kDefaultGroupAttributes.begin(), model::kDefaultGroupAttributes.end());
  s.groups.push_back(std::move(g));
  return json{{"group", *id}};
}

CommandResult ungroup(Engine& engine, const json& params) {
  auto id = group_ref(engine.session(), params, kUngroup);
  if (!id) return std::unexpected(id.error());
  std::erase_if(engine.session_mut().groups, [&](const model::Group& g) { return g.id == *id; });
  return json::object();
}

CommandResult group_toggle(Engine& engine, const json& params) {
  auto id = group_ref(engine.session(), params, kGroupToggle);
  if (!id) return std::unexpected(id.error());
  model::Group* g = group_by_id(engine.session_mut(), *id);
  if (g == nullptr) return std::unexpected(CommandError::bad_params_str(kGroupToggle, kUnknownGroup));
  g->active = !g->active;
  return json{{"active", g->active}};
}

}  // namespace dravelin::cmd::track
