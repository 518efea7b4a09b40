/*
 * Checks the functions that turn clicks in the Edit window into selections, command parameters and
 * list rows. Each test fills a model::Session by hand, passes it or plain ids to a function and
 * compares the returned value, so nothing is drawn or sent. Parameters are compared as parsed
 * JSON, so the order of keys in the expected text does not matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ui/edit_window/selection.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_selection_test {

using nlohmann::json;
using Ids = std::vector<std::uint64_t>;

TEST(NameClickSelection, CtrlShiftAndPlain) {
  // Id 9 in the cases is missing here, so it acts as a track without a shown row, once as the
  // whole selection and once as the click target.
  const Ids shown = {1, 2, 3, 4};  // A, B, C, D
  struct Case {
    const char* name;
    Ids selected;
    std::uint64_t t;
    bool ctrl, shift;
    Ids result;
  } cases[] = {
      {"Ctrl on the only selected track", {2}, 2, true, false, {}},
      {"Ctrl adds at the end, even with Shift", {2}, 4, true, true, {2, 4}},
      {"Shift from B to D", {2}, 4, false, true, {2, 3, 4}},
      {"then Shift on A keeps the order in front", {2, 3, 4}, 1, false, true, {2, 3, 4, 1}},
      {"a tie takes the first in the selection", {2, 4}, 3, false, true, {2, 4, 3}},
      {"Shift with no shown partner is a plain click", {9}, 3, false, true, {3}},
      {"Shift on a track not shown is a plain click", {2}, 9, false, true, {9}},
      {"plain", {1, 2}, 3, false, false, {3}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tracks_after_name_click(c.selected, c.t, c.ctrl, c.shift, shown), c.result) << c.name;

  // Two different reasons hide a track: inner sits in a closed folder, h carries its own hidden
  // flag. The closed folder itself keeps its row.
  model::Session s;
  const auto f = *s.add_track(model::TrackKind::Folder, model::ChannelFormat::Mono);
  const auto inner = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto h = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  s.track_by_id_mut(f)->folder_open = false;
  s.track_by_id_mut(inner)->folder = f;
  s.track_by_id_mut(h)->hidden = true;
  EXPECT_EQ(edit_shown_tracks(s), (Ids{f}));
}

TEST(InsertionPoint, Params) {
  model::Session s;
  s.edit.selection = {1000, 2000};
  // A range alone gives the last argument nothing to extend: with no track selected, the click
  // still makes a plain insertion point.
  EXPECT_EQ(insertion_point_params(s, 5, 1500, true), json::parse(R"({"tracks":[5],"start":1500})"));
  s.edit.selected_tracks = {3, 4};
  EXPECT_EQ(insertion_point_params(s, 5, 1500, false), json::parse(R"({"tracks":[5],"start":1500})"));
  // With selected tracks and the last argument true, the click extends the selection. On track 4,
  // already selected, one edge moves to b and the tracks key is left out. On track 5 the track
  // joins and the range can only grow: 2500 moves the end, but 1500 lies inside 1000..2000 and
  // changes nothing.
  struct Case {
    std::uint64_t track;
    std::int64_t b;
    const char* params;
  } cases[] = {
      {4, 1500, R"({"start":1000,"end":1500})"},  // inward: the end moves to the click
      {4, 2500, R"({"start":1000,"end":2500})"},
      {4, 500, R"({"start":500,"end":2000})"},  // before the start: the start moves
      {5, 2500, R"({"tracks":[3,4,5],"start":1000,"end":2500})"},
      {5, 1500, R"({"tracks":[3,4,5],"start":1000,"end":2000})"},
  };
  for (const Case& c : cases) EXPECT_EQ(insertion_point_params(s, c.track, c.b, true), json::parse(c.params)) << c.b;
}

TEST(RangeSelection, SnapsAndSendsOnlyChanges) {
  model::Session s;
  s.edit.grid = model::GridValue{model::grid::Note{model::NoteValue::Quarter, false, false}};  // 24000
  // Only the second position snaps: 60000 also lies half-way between two lines, 48000 and 72000,
  // yet stays. The two are then put in order, so the snapped 24000 becomes the start.
  s.edit.edit_mode = model::EditMode::Grid;
  // Exactly half-way between two lines snaps to the earlier one.
  EXPECT_EQ(range_select_params(s, {1, 2}, 60000, 36000), json::parse(R"({"tracks":[1,2],"start":24000,"end":60000})"));
  s.edit.edit_mode = model::EditMode::Slip;  // without the snap flag: no snapping, whatever keys are held
  EXPECT_EQ(range_select_params(s, {1}, 0, 36000), json::parse(R"({"tracks":[1],"start":0,"end":36000})"));
  s.edit.selected_tracks = {1};
  s.edit.selection = {0, 36000};
  EXPECT_EQ(range_select_params(s, {1}, 0, 36000), std::nullopt);
}

TEST(ListBuilders, MemoryLocationsAndSourcesInUse) {
  model::Session s;
  s.edit.main_counter = model::TimeFormat::Samples;
  (void)s.add_marker("Verse", model::MarkerKind::Marker, 48000, 96000);
  (void)s.add_marker("Loop", model::MarkerKind::Selection, 1000, 4000);
  const auto rows = memory_location_rows(s);  // in the session's order (by start)
  ASSERT_EQ(rows.size(), 2u);
  // Loop was added last but starts first. The third field is a length, not an end: 4000 - 1000 =
  // 3000.
  EXPECT_EQ(rows[0],
            (MemoryLocationRow{"Loop", s.format_position(1000, model::TimeFormat::Samples),
                               s.format_position(3000, model::TimeFormat::Samples), s.markers[0].number, "selection"}));
  EXPECT_EQ(rows[1], (MemoryLocationRow{"Verse", s.format_position(48000, model::TimeFormat::Samples), "",
                                        s.markers[1].number, "marker"}));  // a marker has no length, even with an end

  const auto t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  model::Track& track = *s.track_by_id_mut(t);
  const auto clip_of = [](std::uint64_t id, std::uint64_t source) {
    model::Clip c;
    c.id = id;
    c.content = model::content::Audio{source, 0};
    return c;
  };
  track.playlists[0].clips = {clip_of(10, 1), clip_of(11, 2)};
  track.playlists.push_back(model::Playlist{"take 2", {clip_of(12, 1)}});  // inactive playlists count too
  const std::vector<model::Source> sources = {
      {.id = 1, .name = "kick"}, {.id = 2, .name = "snare"}, {.id = 3, .name = "hat"}};
  // The last argument lists clips to leave out of the count. Without clip 11 snare has no use left
  // and drops out, while kick keeps clips 10 and 12.
  EXPECT_EQ(sources_in_use(s, sources, {11}), (std::vector<std::pair<std::string, std::size_t>>{{"kick", 2}}));
  EXPECT_EQ(sources_in_use(s, sources, {}).size(), 2u);
}

}  // namespace edit_window_selection_test
}  // namespace dravelin::ui::edit_window
