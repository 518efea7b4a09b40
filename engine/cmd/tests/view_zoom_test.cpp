// The zoom toggle: zooming onto the selection with the selected tracks
// enlarged, and back.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "cmd/view_zoom.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "model/session.hpp"

namespace dravelin::view {
namespace {

using edit::testing::run;
using engine::Engine;
using nlohmann::json;
using model::TrackHeight;

// Starting state for each test. The selection is 48000 samples long, so the expected zoom is 48000
// divided by the width in pixels. Scroll and samples per pixel start at values that zooming onto
// the selection would change, so a missed restore shows up.
struct View {
  model::Session session;
  std::vector<std::uint64_t> ids;
  // `tracks` tracks of Large height, all selected; the selection 48000..96000.
  explicit View(std::size_t tracks) {
    for (std::size_t i = 0; i < tracks; ++i) {
      ids.push_back(*session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "T"));
      session.track_by_id_mut(ids.back())->height = TrackHeight::preset(TrackHeight::Kind::Large);
    }
    session.edit.selected_tracks = ids;
    session.edit.selection = {48000, 96000};
    session.edit.zoom.samples_per_px = 512.0;
    session.edit.zoom.scroll = 1000;
  }
};

// Follows the order of the session's tracks, so the expected vectors below list heights in the
// order the tracks were added.
std::vector<TrackHeight> heights(const Engine& e) {
  std::vector<TrackHeight> out;
  for (const auto& t : e.session().tracks) out.push_back(t->height);
  return out;
}

TEST(ZoomToggle, TwiceRestoresTheView) {
  View v(3);
  // The track stays in the selected list, so only its hidden flag can keep it from being enlarged.
  v.session.track_by_id_mut(v.ids[1])->hidden = true;
  v.session.track_by_id_mut(v.ids[2])->height = TrackHeight::custom(90);
  Engine e(v.session);
  EXPECT_EQ(run(e, "view.zoom_toggle", {{"height_px", 600}, {"width_px", 1000}}), (json{{"on", true}}));
  const model::EditState& on = e.session().edit;
  // 48000 selected samples over 1000 pixels give 48 samples per pixel, and the scroll moves to the
  // start of the selection.
  EXPECT_DOUBLE_EQ(on.zoom.samples_per_px, 48.0);
  EXPECT_EQ(on.zoom.scroll, 48000);
  // The hidden track is left out: two tracks share 600 pixels.
  EXPECT_EQ(heights(e), (std::vector<TrackHeight>{TrackHeight::fit(299), TrackHeight::preset(TrackHeight::Kind::Large),
                                                  TrackHeight::fit(299)}));
  ASSERT_TRUE(on.zoom_toggle);
  // The way back depends on this record: the old zoom, the old scroll and the old height of each
  // enlarged track. The hidden track has no entry because its height was not changed.
  EXPECT_EQ(*on.zoom_toggle, (model::ZoomToggle{512.0,
                                                1000,
                                                {{v.ids[0], TrackHeight::preset(TrackHeight::Kind::Large)},
                                                 {v.ids[2], TrackHeight::custom(90)}}}));
  // The different height has no effect here, since zooming back uses the stored state. `v.session`
  // is not modified after the engine is built, so it serves as the expected result.
  EXPECT_EQ(run(e, "view.zoom_toggle", {{"height_px", 100}}), (json{{"on", false}}));
  EXPECT_EQ(e.session(), v.session);
  // Journaled, but no undo step.
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(e.journal.size(), 2u);
}

TEST(ZoomToggle, SizesPerTrack) {
  struct Case {
    std::size_t tracks;
    json params;
    std::uint16_t px;
    double samples_per_px;
  };
  // Defaults of 600 by 1200 pixels apply when a parameter is absent or not a number. In the row
  // without tracks the height loop has nothing to check, so its 0 is never compared.
  const Case cases[] = {
      {8, json::object(), 74, 40.0},                               // 600 / 8 - 1; 48000 / 1200
      {60, json::object(), 16, 40.0},                              // held at the minimum
      {1, {{"height_px", 100000.0}}, 65535, 40.0},                 // held at the maximum
      {0, json::object(), 0, 40.0},                                // nothing to enlarge
      {2, {{"height_px", "tall"}, {"width_px", 50}}, 299, 480.0},  // the default height; width at least 100
      {1, {{"width_px", 1e9}}, 599, 0.25},                         // zoom held at 0.25
      {1, {{"width_px", true}, {"height_px", 9.99}}, 16, 40.0},
  };
  for (const Case& c : cases) {
    // Each row needs its own engine, because a second toggle on the same one would zoom back
    // instead of on.
    View v(c.tracks);
    Engine e(v.session);
    EXPECT_EQ(run(e, "view.zoom_toggle", c.params), (json{{"on", true}}));
    for (const auto& t : e.session().tracks) EXPECT_EQ(t->height, TrackHeight::fit(c.px)) << c.params;
    EXPECT_DOUBLE_EQ(e.session().edit.zoom.samples_per_px, c.samples_per_px) << c.params;
  }
}

TEST(ZoomToggle, EmptySelectionOnlyHeights) {
  View v(2);
  // Start equals end, so there is no length to fit to the width: zoom and scroll stay, while the
  // two tracks still get 600 / 2 - 1 = 299.
  v.session.edit.selection = {5000, 5000};
  Engine e(v.session);
  run(e, "view.zoom_toggle");
  EXPECT_DOUBLE_EQ(e.session().edit.zoom.samples_per_px, 512.0);
  EXPECT_EQ(e.session().edit.zoom.scroll, 1000);
  EXPECT_EQ(heights(e), (std::vector<TrackHeight>{TrackHeight::fit(299), TrackHeight::fit(299)}));
  run(e, "view.zoom_toggle");
  EXPECT_EQ(e.session(), v.session);
}

TEST(ZoomToggle, RestoresFromAStoredState) {
  // A state read from a saved session, out of range, naming a deleted track.
  View v(2);
  // With a state already present, the first toggle zooms back.
  v.session.edit.zoom_toggle =
      model::ZoomToggle{1e9, -5, {{v.ids[1], TrackHeight::preset(TrackHeight::Kind::Mini)}, {777, TrackHeight{}}}};
  auto text = v.session.to_json();
  ASSERT_TRUE(text);
  auto loaded = model::Session::from_json(*text);
  ASSERT_TRUE(loaded);
  Engine e(*loaded);
  EXPECT_EQ(run(e, "view.zoom_toggle"), (json{{"on", false}}));
  const model::EditState& off = e.session().edit;
  EXPECT_FALSE(off.zoom_toggle);
  // 1e9 ends at the upper limit of 1000000 and -5 at 0. The test sees only the result after
  // loading and toggling, not which of the two applied the limits. The unknown id 777 is passed
  // over, and the first track, which has no entry, keeps its height.
  EXPECT_DOUBLE_EQ(off.zoom.samples_per_px, 1000000.0);
  EXPECT_EQ(off.zoom.scroll, 0);
  EXPECT_EQ(heights(e), (std::vector<TrackHeight>{TrackHeight::preset(TrackHeight::Kind::Large),
                                                  TrackHeight::preset(TrackHeight::Kind::Mini)}));
}

}  // namespace
}  // namespace dravelin::view
