// The ruler rows of "View > Rulers": one ruler, all marker rulers, all,
// minimal; kept in rank order without repeats.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/view.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {
namespace {
namespace view_rulers_test {

using engine::Engine;
using nlohmann::json;
using Rulers = std::vector<std::string>;

// The same five rulers a default session shows, written out so that the expected lists below can
// be read against them.
const Rulers kDefault = {"bars_beats", "min_secs", "tempo", "meter", "markers"};
// All fifteen rulers in rank order: `timecode2` follows `timecode`, and the extra marker rulers
// close the list. The ruler rows sort by this order.
const Rulers kAll = {"bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples",  "tempo",   "meter",
                     "key",        "chords",   "markers",  "markers2",  "markers3",    "markers4", "markers5"};

// Reads the error only when the call failed, since an expected that holds a value has no error to
// show. A failed call gives a null JSON, so the caller's comparison fails as well.
json ok(Engine& e, std::string_view id, const json& params = json::object()) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error().display());
  return r ? *r : json();
}

// The View rows this file drives: the basic rows and the ruler rows.
std::span<const engine::CommandSpec> table() {
  // A span owns nothing, so the rows are joined once in a static vector that outlives the engines.
  // The basic rows are needed too: the tests below also run `view.ruler` and `view.main_counter`.
  static const std::vector<engine::CommandSpec> rows = [] {
    std::vector<engine::CommandSpec> out = view_specs();
    for (auto& row : view_ruler_more_rows()) out.push_back(std::move(row));
    return out;
  }();
  return rows;
}

// Replaces the default list completely, and takes repeats and unknown names as they are. That lets
// the tests start from lists that the commands then have to tidy up.
Engine with_rulers(Rulers rulers) {
  model::Session s;
  s.edit.rulers = std::move(rulers);
  return Engine::with_commands(std::move(s), table());
}

Engine fresh() { return with_rulers(kDefault); }

TEST(ViewRulerRows, TableInOrder) {
  // clang-format off
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"view.ruler_timecode2", "Timecode 2"},  {"view.ruler_markers2", "Markers 2"},
      {"view.ruler_markers3", "Markers 3"},    {"view.ruler_markers4", "Markers 4"},
      {"view.ruler_markers5", "Markers 5"},    {"view.ruler_all_markers", "All Marker Rulers"},
      {"view.ruler_all", "All"},               {"view.ruler_minimal", "Minimal"},
  };
  // clang-format on
  const auto rows = view_ruler_more_rows();
  // Comes before the loop, which indexes both lists, and before the fixed indexes 5 to 7 further
  // down.
  ASSERT_EQ(rows.size(), expected.size());
  Engine e = fresh();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(rows[i].id, expected[i].first);
    EXPECT_EQ(rows[i].label, expected[i].second);
    EXPECT_EQ(rows[i].menu, (std::vector<std::string_view>{"View", "Rulers"}));
    EXPECT_EQ(rows[i].shortcut, std::nullopt);
    EXPECT_TRUE(rows[i].journaled);
    EXPECT_FALSE(rows[i].undoable);
    EXPECT_FALSE(rows[i].view);
    EXPECT_TRUE(rows[i].info(e).enabled);
  }
  EXPECT_EQ(rows[0].params, "{visible?: bool}");
  EXPECT_EQ(rows[5].params, "{visible?: bool} — shows (or hides) all five marker rulers");
  EXPECT_EQ(rows[6].params, "{} — shows every ruler");
  EXPECT_EQ(rows[7].params, "{} — only the main time ruler and markers");
}

TEST(ViewRulerRows, OneRulerTogglesInRankOrder) {
  // `visible` is the state the command has to report, not the parameter. They differ when the
  // parameter isn't a boolean: "no" counts as omitted, so `markers2`, shown twice at the start, is
  // toggled off and both copies go.
  struct Case {
    const char* id;
    Rulers before;
    json params;
    bool visible;
    Rulers after;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"view.ruler_timecode2", kDefault, json::object(), true,
       {"bars_beats", "min_secs", "timecode2", "tempo", "meter", "markers"}},
      {"view.ruler_markers3", {"markers3", "tempo"}, json::object(), false, {"tempo"}},
      {"view.ruler_markers2", {"markers2", "markers2"}, {{"visible", "no"}}, false, {}},
      {"view.ruler_markers5", {"odd", "markers"}, {{"visible", true}}, true, {"markers", "markers5", "odd"}},
      {"view.ruler_markers4", {"tempo"}, {{"visible", false}}, false, {"tempo"}},
      {"view.ruler_timecode2", {"markers2", "markers2", "bars_beats"}, {{"visible", true}}, true,
       {"bars_beats", "timecode2", "markers2"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Engine e = with_rulers(c.before);
    // Cuts the eleven characters of the prefix from the id, so `view.ruler_timecode2` must answer
    // with the ruler `timecode2`.
    const std::string name(std::string_view(c.id).substr(std::string_view("view.ruler_").size()));
    EXPECT_EQ(ok(e, c.id, c.params), (json{{"ruler", name}, {"visible", c.visible}}));
    // Showing a ruler sorts the list by rank and puts unknown names last: "odd", "markers" plus
    // `markers5` becomes "markers", "markers5", "odd". Repeats of known rulers shrink to one.
    EXPECT_EQ(e.session().edit.rulers, c.after);
    EXPECT_TRUE(e.undo_stack().empty());
    // The parameters are journaled as given, even if they were ignored or changed nothing, as when
    // the hidden `markers4` is hidden again.
    EXPECT_EQ(e.journal, (std::vector<engine::JournalEntry>{{c.id, c.params}}));
    EXPECT_GT(e.generation(), 1u);
  }
}

TEST(ViewRulerRows, RankOrderAfterTheSortKeyOrder) {
  Engine e = fresh();
  ok(e, "view.ruler_all");
  // Tempo is already visible, so the only effect is the order. The basic switch sorts by its own
  // key, which doesn't know `timecode2` or the extra marker rulers and puts them in front.
  ok(e, "view.ruler", json{{"ruler", "tempo"}, {"visible", true}});
  EXPECT_EQ(e.session().edit.rulers,
            (Rulers{"timecode2", "markers2", "markers3", "markers4", "markers5", "bars_beats", "min_secs", "timecode",
                    "feet_frames", "samples", "tempo", "meter", "markers", "key", "chords"}));
  // Again nothing new is shown, but a ruler row sorts by rank and so brings back the full order.
  ok(e, "view.ruler_markers2", json{{"visible", true}});
  EXPECT_EQ(e.session().edit.rulers, kAll);
}

TEST(ViewRulerRows, AllMarkerRulers) {
  Engine e = fresh();
  // With only one of the five marker rulers on, the toggle shows the missing ones. It hides only
  // when all five are on, as the next call does, and then `markers` goes too.
  EXPECT_EQ(ok(e, "view.ruler_all_markers"), (json{{"rulers",
                                                    {"bars_beats", "min_secs", "tempo", "meter", "markers", "markers2",
                                                     "markers3", "markers4", "markers5"}}}));
  EXPECT_EQ(ok(e, "view.ruler_all_markers"), (json{{"rulers", {"bars_beats", "min_secs", "tempo", "meter"}}}));
  EXPECT_EQ(ok(e, "view.ruler_all_markers", json{{"visible", false}}),
            (json{{"rulers", {"bars_beats", "min_secs", "tempo", "meter"}}}));
  // The repeated `markers` becomes one entry, and the unknown name stays, behind the known rulers.
  Engine repeats = with_rulers({"markers", "markers", "x"});
  EXPECT_EQ(ok(repeats, "view.ruler_all_markers", json{{"visible", true}}),
            (json{{"rulers", {"markers", "markers2", "markers3", "markers4", "markers5", "x"}}}));
}

TEST(ViewRulerRows, AllAndMinimal) {
  // Showing all drops the unknown name and the repeat, because the result is the full list and not
  // an addition to the old one.
  Engine e = with_rulers({"odd", "key", "key"});
  EXPECT_EQ(ok(e, "view.ruler_all"), (json{{"rulers", kAll}}));
  EXPECT_EQ(e.session().edit.rulers, kAll);
  // Pairs a format text for the main counter with the ruler that Minimal must keep. The capital
  // letters in two of them show that the ruler follows the stored format, not the text.
  const std::vector<std::pair<const char*, const char*>> formats = {{"bars_beats", "bars_beats"},
                                                                    {"min_secs", "min_secs"},
                                                                    {"Timecode", "timecode"},
                                                                    {"feet_frames", "feet_frames"},
                                                                    {"Samples", "samples"}};
  for (const auto& [format, ruler] : formats) {
    SCOPED_TRACE(format);
    // Has to run before Minimal, which takes its time ruler from the main counter's format at that
    // moment.
    ok(e, "view.main_counter", json{{"format", format}});
    EXPECT_EQ(ok(e, "view.ruler_minimal"), (json{{"rulers", {ruler, "markers"}}}));
    EXPECT_EQ(e.session().edit.rulers, (Rulers{ruler, "markers"}));
  }
  EXPECT_TRUE(e.undo_stack().empty());
}

}  // namespace view_rulers_test
}  // namespace
}  // namespace dravelin::cmd
