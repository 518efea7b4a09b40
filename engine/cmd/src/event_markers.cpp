/*
 * Adds, deletes, edits, recalls and steps between the memory locations kept in the session's
 * marker list. Delete, edit and recall first resolve their parameters to an index in that list,
 * and take write access only once an entry is found. Recall and the next/previous steps meet in
 * one helper that moves the playhead and asks the transport to follow. Stepping measures from the
 * start of the edit selection, not from the playhead, so what recall does to the selection decides
 * where the next step begins.
 */
#include "cmd/event_markers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "cmd/event_tempo.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::event {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using engine::params::member;

constexpr std::string_view kAdd = "markers.add";
constexpr std::string_view kDelete = "markers.delete";
constexpr std::string_view kEdit = "markers.edit";
constexpr std::string_view kRecall = "markers.recall";

// A missing member and one that as_id cannot read both come back empty, which lets find_location
// go on to its next key.
std::optional<std::uint64_t> id_member(const json& params, std::string_view key) {
  const json* v = member(params, key);
  return v == nullptr ? std::nullopt : engine::params::as_id(*v);
}

void sort_locations(std::vector<model::MemoryLocation>& locations) {
  std::ranges::stable_sort(locations, {}, &model::MemoryLocation::start);
}

// The edit selection and playhead go to the position; the front end locates.
void locate(Engine& engine, model::Session& session, std::int64_t position) {
  // The selection is left to the callers, because recalling a location of kind None has to keep
  // it.
  session.edit.playhead = position;
  engine.request_transport(engine::TransportRequest::locate(position));
}

}  // namespace

std::expected<std::size_t, CommandError> find_location(const std::vector<model::MemoryLocation>& locations,
                                                       std::string_view command, const json& params) {
  // The first usable key decides alone: number, then id, then name. A number that matches nothing
  // is an error even if a valid name came with it. Where several entries share a name, the first
  // in list order is taken.
  const auto index_of = [&](auto&& matches) -> std::expected<std::size_t, CommandError> {
    const auto it = std::ranges::find_if(locations, matches);
    if (it == locations.end()) return std::unexpected(CommandError::bad_params_str(command, kUnknownLocation));
    return std::size_t(it - locations.begin());
  };
  if (auto number = id_member(params, "number"))
    return index_of([n = *number](const model::MemoryLocation& l) { return l.number == n; });
  if (auto id = id_member(params, "id"))
    return index_of([id = *id](const model::MemoryLocation& l) { return l.id == id; });
  if (const json* name = member(params, "name"); name != nullptr && name->is_string())
    return index_of([&n = name->get_ref<const std::string&>()](const model::MemoryLocation& l) { return l.name == n; });
  return std::unexpected(CommandError::bad_params_str(command, kUnknownLocation));
}

std::size_t remove_markers_in_range(std::vector<model::MemoryLocation>& locations, std::int64_t start,
                                    std::int64_t end) {
  // The range is half open: with 100..200 an entry at 100 goes and one at 200 stays. Only the
  // start counts, so a location that merely reaches into the range is kept.
  return std::erase_if(locations, [&](const model::MemoryLocation& l) { return start <= l.start && l.start < end; });
}

CommandResult add(Engine& engine, const json& params) {
  auto at = engine::params::position(engine, kAdd, params, "at");
  if (!at) return std::unexpected(at.error());
  auto start = engine::params::position(engine, kAdd, params, "start");
  if (!start) return std::unexpected(start.error());
  auto end = engine::params::position(engine, kAdd, params, "end");
  if (!end) return std::unexpected(end.error());

  model::MarkerKind kind = model::MarkerKind::Marker;
  if (const json* k = member(params, "kind"); k != nullptr && k->is_string()) {
    // An unrecognised kind string leaves the default, Marker, in place.
    if (*k == "selection") kind = model::MarkerKind::Selection;
    if (*k == "none") kind = model::MarkerKind::None;
  }
  const model::Range selection = engine.session().edit.selection;
  std::int64_t from = 0;
  std::int64_t to = 0;
  // `at` wins over `start` and `end`, which count only as a pair; one of them alone is ignored.
  // After those come the edit selection for a Selection marker, then the running position or the
  // selection start.
  if (*at) {
    from = to = **at;
  } else if (*start && *end) {
    from = **start;
    to = **end;
  } else if (kind == model::MarkerKind::Selection) {
    from = selection.start;
    to = selection.end;
  } else {
    from = engine.playing ? engine.position : selection.start;
    to = selection.start;
  }
  const std::int64_t ruler_asked = whole_number(params, "ruler", model::kFirstMarkerRuler, BigUnsigned::Default);
  const auto ruler =
      std::uint8_t(std::clamp<std::int64_t>(ruler_asked, model::kFirstMarkerRuler, model::kLastMarkerRuler));

  model::Session& session = engine.session_mut();
  const json* n = member(params, "name");
  // The default name is numbered from the list size before the insertion, so with three locations
  // stored the new one gets 4.
  std::string name = n != nullptr && n->is_string()
                         ? n->get<std::string>()
                         : fmt::format(fmt::runtime(kDefaultMarkerName), session.markers.size() + 1);
  // `from` is clamped first so that `to` is measured against its final value: -20..-10 becomes
  // 0..0. A reversed pair such as 500..100 becomes 500..500.
  from = std::max<std::int64_t>(from, 0);
  to = std::max(to, from);
  auto id = session.add_marker(std::move(name), kind, from, to);
  if (!id) return std::unexpected(CommandError::failed(id.error()));
  // add_marker takes no ruler and returns only the id, so the new entry is looked up again to set
  // its ruler and read its number.
  const auto it = std::ranges::find(session.markers, *id, &model::MemoryLocation::id);
  it->ruler = ruler;
  return json{{"id", *id}, {"number", it->number}};
}

CommandResult remove(Engine& engine, const json& params) {
  auto found = find_location(engine.session().markers, kDelete, params);
  if (!found) return std::unexpected(found.error());
  auto& markers = engine.session_mut().markers;
  markers.erase(markers.begin() + std::ptrdiff_t(*found));
  return json::object();
}

CommandResult edit(Engine& engine, const json& params) {
  const auto& markers = engine.session().markers;
  auto found = find_location(markers, kEdit, params);
  if (!found) return std::unexpected(found.error());
  auto at = engine::params::position(engine, kEdit, params, "at");
  if (!at) return std::unexpected(at.error());

  // The changes are made on a copy, which can then be compared with the stored entry before write
  // access is taken.
  model::MemoryLocation edited = markers[*found];
  // `name` may also be the key that found the entry, in which case assigning it changes nothing.
  // To rename an entry found by name, `rename` is needed, and it takes precedence.
  if (const json* rename = member(params, "rename"); rename != nullptr && rename->is_string()) {
    edited.name = rename->get<std::string>();
  } else if (const json* name = member(params, "name"); name != nullptr && name->is_string()) {
    edited.name = name->get<std::string>();
  }
  if (const json* comments = member(params, "comments"); comments != nullptr && comments->is_string())
    edited.comments = comments->get<std::string>();
  if (*at) {
    const std::int64_t start = std::max<std::int64_t>(**at, 0);
    // The end moves by the same distance as the start, so the length is kept: 1000..3000 moved to
    // 5000 ends at 3000 + 4000 = 7000. This must run before edited.start is overwritten, as the
    // distance is taken from the old start.
    edited.end = sat_add(edited.end, sat_sub(start, edited.start));
    edited.start = start;
  }
  // An edit that changes nothing leaves the session (and the undo stack) alone.
  if (edited == markers[*found]) return json::object();
  auto& list = engine.session_mut().markers;
  list[*found] = std::move(edited);
  // Sorting comes last because *found is an index into the old order. The sort is stable, so
  // locations with equal starts keep their relative order.
  sort_locations(list);
  return json::object();
}

CommandResult recall(Engine& engine, const json& params) {
  auto found = find_location(engine.session().markers, kRecall, params);
  if (!found) return std::unexpected(found.error());
  model::Session& session = engine.session_mut();
  const model::MemoryLocation& l = session.markers[*found];
  const std::int64_t start = l.start;
  // A Marker collapses the selection to its start, a Selection restores its range with the ends in
  // ascending order, and None leaves the selection as it was.
  switch (l.kind) {
    case model::MarkerKind::Marker: session.edit.selection = {start, start}; break;
    case model::MarkerKind::Selection:
      session.edit.selection = {std::min(l.start, l.end), std::max(l.start, l.end)};
      break;
    case model::MarkerKind::None: break;
  }
  locate(engine, session, start);
  return json{{"at", start}};
}

CommandResult go_to_adjacent_location(Engine& engine, int direction) {
  const model::Session& s = engine.session();
  const std::int64_t reference = s.edit.selection.start;
  std::optional<std::int64_t> target;
  // The whole list is scanned for the nearest start strictly beyond the reference, so the result
  // does not depend on list order. With starts 50, 100 and 200 and the selection at 100, next
  // gives 200 and previous gives 50. Locations sharing a start act as one stop.
  for (const model::MemoryLocation& l : s.markers) {
    if (direction > 0 ? l.start > reference && (!target || l.start < *target)
                      : l.start < reference && (!target || l.start > *target))
      target = l.start;
  }
  if (!target) return json{{"moved", false}};
  model::Session& session = engine.session_mut();
  // The selection has to move along, since it is the reference for the following step.
  session.edit.selection = {*target, *target};
  locate(engine, session, *target);
  return json{{"at", *target}};
}

CommandResult next(Engine& engine, const json&) { return go_to_adjacent_location(engine, +1); }
CommandResult previous(Engine& engine, const json&) { return go_to_adjacent_location(engine, -1); }

}  // namespace dravelin::event
