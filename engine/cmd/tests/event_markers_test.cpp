// Memory locations through the engine: creating, editing, deleting,
// recalling and stepping between them, with the edit selection, playhead and
// transport requests they leave, and their refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cmd/event_markers.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "timeline_probe.hpp"

namespace dravelin::event {
namespace {
namespace event_markers_test {

using engine::Engine;
using engine::TransportRequest;
using nlohmann::json;
using timeline_testing::Outcome;
using timeline_testing::refusal;
using timeline_testing::run_traced;

// Start and end are stored as given, with no ordering, so a point location has to repeat its start
// as its end. The recall test relies on this to build a selection location that runs backwards
// from 9000 to 8000. Fields not set here keep the defaults of the struct.
model::MemoryLocation location(std::uint64_t id, std::uint32_t number, std::string name, std::int64_t start,
                               std::int64_t end, model::MarkerKind kind = model::MarkerKind::Marker) {
  model::MemoryLocation l;
  l.id = id;
  l.number = number;
  l.name = std::move(name);
  l.kind = kind;
  l.start = start;
  l.end = end;
  return l;
}

// Starts from the shared base session and fixes the values the tests depend on. The next id is
// 100, above the ids given to the locations here, so the first location added by a command gets id
// 100. The selection 1000..5000 supplies the default position for added locations and the starting
// point for stepping.
model::Session marker_session(std::vector<model::MemoryLocation> markers = {}) {
  model::Session s = edit::testing::base_session();
  s.markers = std::move(markers);
  s.next_id = 100;
  s.edit.selection = {1000, 5000};
  return s;
}

// (start, end) of every location, in list order.
std::vector<std::pair<std::int64_t, std::int64_t>> spans(const model::Session& s) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const model::MemoryLocation& l : s.markers) out.emplace_back(l.start, l.end);
  return out;
}

// A fresh engine is built per row, so the new location is the first in its session each time and
// gets id 100, number 1 and the name "Marker 1", whatever the parameters are. What varies is the
// span, the kind and the ruler.
TEST(MarkersAdd, PositionsKindsAndRulers) {
  using model::MarkerKind;
  // `params` and `playing` are the input and the remaining fields the location expected. In the
  // playing row the start comes from the transport at 300, while the end is still the selection
  // start, 1000.
  struct Case {
    const char* what;
    json params;
    bool playing;
    std::int64_t start, end;
    MarkerKind kind;
    std::uint8_t ruler;
  };
  // clang-format off
  const Case cases[] = {
      {"stopped: the selection start", json::object(), false, 1000, 1000, MarkerKind::Marker, 1},
      {"playing: from the transport position", json::object(), true, 300, 1000, MarkerKind::Marker, 1},
      {"a selection location stores the selection", {{"kind", "selection"}}, false, 1000, 5000,
       MarkerKind::Selection, 1},
      {"the kind is exact", {{"kind", "Selection"}}, false, 1000, 1000, MarkerKind::Marker, 1},
      {"none", {{"kind", "none"}, {"start", 10}, {"end", 20}}, false, 10, 20, MarkerKind::None, 1},
      {"at wins", {{"at", 700}, {"start", 10}, {"end", 20}}, false, 700, 700, MarkerKind::Marker, 1},
      {"negative at is 0", {{"at", -500}}, false, 0, 0, MarkerKind::Marker, 1},
      {"a lone start is ignored", {{"start", 100}}, false, 1000, 1000, MarkerKind::Marker, 1},
      {"end below start", {{"start", 900}, {"end", 100}}, false, 900, 900, MarkerKind::Marker, 1},
      {"ruler 9 is 5", {{"ruler", 9}}, false, 1000, 1000, MarkerKind::Marker, 5},
      {"ruler 0 is 1", {{"ruler", 0}}, false, 1000, 1000, MarkerKind::Marker, 1},
      {"ruler 2.5 is 3", {{"ruler", 2.5}}, false, 1000, 1000, MarkerKind::Marker, 3},
      {"ruler text is 1", {{"ruler", "4"}}, false, 1000, 1000, MarkerKind::Marker, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(marker_session());
    e.playing = c.playing;
    // Set for the stopped rows too, so their expected start of 1000 also shows that the transport
    // position is ignored unless the engine is playing.
    e.position = 300;
    EXPECT_EQ(run_traced(e, "markers.add", c.params, Outcome::Changed, "New Memory Location"),
              (json{{"id", 100}, {"number", 1}}));
    // Stops the test here if nothing was added, since the next line indexes the first element.
    ASSERT_EQ(e.session().markers.size(), 1u);
    const model::MemoryLocation& l = e.session().markers[0];
    EXPECT_EQ(l.name, "Marker 1");
    EXPECT_EQ(std::pair(l.start, l.end), std::pair(c.start, c.end));
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.ruler, c.ruler);
  }
}

// The new number is one above the highest in use, 5 + 1 = 6, not the count plus one. The default
// name does follow the count: with two locations present the third becomes "Marker 3", although
// its number is 6.
TEST(MarkersAdd, NumbersGrowAndDefaultNamesCount) {
  Engine e(marker_session({location(1, 1, "A", 0, 0), location(2, 5, "B", 9000, 9000)}));
  EXPECT_EQ(run_traced(e, "markers.add", {{"at", 4000}}, Outcome::Changed, "New Memory Location"),
            (json{{"id", 100}, {"number", 6}}));
  // Lands on the same start as the location added just before, to pin down the order of equal
  // starts.
  run_traced(e, "markers.add", {{"at", 4000}, {"name", "Verse"}}, Outcome::Changed, "New Memory Location");
  std::vector<std::string> names;
  for (const auto& l : e.session().markers) names.push_back(l.name);
  // Sorted by start, a new location after others with the same start.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Marker 3", "Verse", "B"}));
  // An `end` without a `start` is still parsed, so text that is not a position refuses the command
  // instead of being ignored.
  EXPECT_EQ(refusal(e, "markers.add", {{"end", "nowhere"}}),
            "bad parameters for `markers.add`: cannot parse position `nowhere`");
}

// Calls the lookup directly, without an engine. The result is an index into the list, not an id or
// a number. The first usable key of number, id and name decides alone: if it matches nothing, the
// later keys are not tried.
TEST(MarkersFind, NumberThenIdThenName) {
  // The value 7 is the id of the first entry and the number of the last, so a lookup that confused
  // the two would return the wrong index.
  const std::vector<model::MemoryLocation> list = {location(7, 1, "Intro", 0, 0), location(8, 2, "intro", 10, 10),
                                                   location(9, 7, "Verse", 20, 20)};
  struct Case {
    json params;
    // Empty where the lookup must fail.
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {{{"number", 7}}, 2},
      {{{"number", 3}, {"id", 7}}, std::nullopt},  // no fallback once `number` is given
      {{{"number", -1}, {"id", 8}}, 1},            // a negative number counts as absent
      {{{"number", 1.0}, {"id", 8}}, 1},           // so does a float
      {{{"id", 7}}, 0},
      {{{"id", 1}, {"name", "Verse"}}, std::nullopt},
      {{{"name", "intro"}}, 1},  // case matters
      {{{"name", "INTRO"}}, std::nullopt},
      {json::object(), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    // The command id passed in reappears in the error text, so the caller has to pass its own.
    auto found = find_location(list, "markers.edit", c.params);
    if (c.index) {
      // A failed assertion leaves the test before the empty result is dereferenced on the next
      // line.
      ASSERT_TRUE(found) << c.params.dump();
      EXPECT_EQ(*found, *c.index) << c.params.dump();
    } else {
      ASSERT_FALSE(found) << c.params.dump();
      EXPECT_EQ(found.error().display(),
                "bad parameters for `markers.edit`: unknown memory location (give `number`, `id` or `name`)");
    }
  }
}

// One engine is used throughout, so each edit works on the result of the one before. Giving `at`
// moves the whole location and keeps its length: 1000..3000 moved to 48000 ends at 50000. The list
// is then sorted by start again, which changes the indexes.
TEST(MarkersEdit, RenamesMovesAndResorts) {
  Engine e(marker_session({location(7, 1, "A", 1000, 3000), location(8, 2, "B", 20000, 20000)}));
  run_traced(e, "markers.edit", {{"number", 1}, {"at", 48000}, {"comments", "loud"}}, Outcome::Changed,
             "Edit Memory Location");
  EXPECT_EQ(spans(e.session()), (std::vector<std::pair<std::int64_t, std::int64_t>>{{20000, 20000}, {48000, 50000}}));
  // A is now at index 1, because its new start of 48000 puts it behind B at 20000.
  EXPECT_EQ(e.session().markers[1].comments, "loud");
  // Found by name, renamed only with `rename`.
  run_traced(e, "markers.edit", {{"name", "B"}, {"rename", "Bridge"}, {"at", -5}}, Outcome::Changed,
             "Edit Memory Location");
  EXPECT_EQ(e.session().markers[0].name, "Bridge");
  // The negative position is clamped to 0, which keeps B first in the list.
  EXPECT_EQ(e.session().markers[0].start, 0);
  // An edit that changes nothing leaves no undo step.
  run_traced(e, "markers.edit", {{"number", 1}, {"at", 48000}, {"color", {1, 2, 3}}}, Outcome::Unchanged);
  // 7 is A's id, not its number, and a number is not looked up among the ids.
  EXPECT_EQ(refusal(e, "markers.edit", {{"number", 7}}),
            "bad parameters for `markers.edit`: unknown memory location (give `number`, `id` or `name`)");
  // The location is found here, so the refusal comes from the type of `at`.
  EXPECT_EQ(refusal(e, "markers.edit", {{"number", 1}, {"at", true}}),
            "bad parameters for `markers.edit`: `at` must be samples, {seconds}, or a time string");
}

// Deleting leaves a gap in the numbers: 1 and 3 stay as they are. The next location gets 4, one
// above the highest left, and not the freed 2.
TEST(MarkersDelete, KeepsTheOtherNumbers) {
  Engine e(marker_session({location(7, 1, "A", 0, 0), location(8, 2, "B", 10, 10), location(9, 3, "C", 20, 20)}));
  run_traced(e, "markers.delete", {{"id", 8}}, Outcome::Changed, "Delete Memory Location");
  EXPECT_EQ(refusal(e, "markers.delete", {{"id", 8}}),
            "bad parameters for `markers.delete`: unknown memory location (give `number`, `id` or `name`)");
  std::vector<std::uint32_t> numbers;
  for (const auto& l : e.session().markers) numbers.push_back(l.number);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(run_traced(e, "markers.add", {{"at", 5}}, Outcome::Changed, "New Memory Location"),
            (json{{"id", 100}, {"number", 4}}));
}

// The kind decides what happens to the selection. A marker collapses it to its start, a selection
// location restores its span with the edges put in order, and kind None leaves 1000..5000 alone.
// Playhead and locate request use the stored start in all three, so the reversed location goes to
// 9000, the upper edge of the restored selection.
TEST(MarkersRecall, SelectionPlayheadAndLocate) {
  using model::MarkerKind;
  struct Case {
    model::MemoryLocation l;
    model::Range selection;
  };
  const Case cases[] = {
      {location(7, 1, "M", 8000, 9000), {8000, 8000}},
      {location(7, 1, "S", 9000, 8000, MarkerKind::Selection), {8000, 9000}},
      {location(7, 1, "N", 8000, 9000, MarkerKind::None), {1000, 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.l.name);
    Engine e(marker_session({c.l}));
    // Leaves the recall as the sole source of the requests compared below.
    e.transport_requests.clear();
    EXPECT_EQ(run_traced(e, "markers.recall", {{"name", c.l.name}}, Outcome::Written), (json{{"at", c.l.start}}));
    EXPECT_EQ(e.session().edit.selection, c.selection);
    EXPECT_EQ(e.session().edit.playhead, c.l.start);
    EXPECT_EQ(e.transport_requests, (std::vector<TransportRequest>{TransportRequest::locate(c.l.start)}));
  }
  Engine e(marker_session());
  EXPECT_EQ(refusal(e, "markers.recall", {{"number", 1}}),
            "bad parameters for `markers.recall`: unknown memory location (give `number`, `id` or `name`)");
}

// Each step collapses the selection to the start it reaches, and that start is the origin of the
// next step. From 1000 the walk goes to 4000, back to 1000 and then to 500.
TEST(MarkersNextPrevious, StepsOverTheSelectionStart) {
  Engine e(marker_session({location(7, 1, "A", 500, 500), location(8, 2, "B", 1000, 1000),
                           location(9, 3, "C", 4000, 6000, model::MarkerKind::None)}));
  e.transport_requests.clear();
  // The location at the selection start itself is skipped.
  EXPECT_EQ(run_traced(e, "markers.next", json::object(), Outcome::Written), (json{{"at", 4000}}));
  // C has kind None and ends at 6000, yet stepping to it collapses the selection to its start,
  // whereas recalling a location of that kind leaves the selection alone.
  EXPECT_EQ(e.session().edit.selection, (model::Range{4000, 4000}));
  EXPECT_EQ(e.session().edit.playhead, 4000);
  // There is no wrapping at either end: the command succeeds, reports that it did not move and
  // changes nothing.
  EXPECT_EQ(run_traced(e, "markers.next", json::object(), Outcome::Unchanged), (json{{"moved", false}}));
  EXPECT_EQ(run_traced(e, "markers.previous", json::object(), Outcome::Written), (json{{"at", 1000}}));
  EXPECT_EQ(run_traced(e, "markers.previous", json::object(), Outcome::Written), (json{{"at", 500}}));
  EXPECT_EQ(run_traced(e, "markers.previous", json::object(), Outcome::Unchanged), (json{{"moved", false}}));
  // Three requests for five calls, since the two steps that found no location queue nothing.
  EXPECT_EQ(e.transport_requests,
            (std::vector<TransportRequest>{TransportRequest::locate(4000), TransportRequest::locate(1000),
                                           TransportRequest::locate(500)}));
  // Moving the selection and playhead writes to the session without adding an undo step.
  EXPECT_TRUE(e.undo_stack().empty());
}

}  // namespace event_markers_test
}  // namespace
}  // namespace dravelin::event
