/*
 * Pins down the ordering rules and list builders behind the edit window: sort orders for groups,
 * contributors and search results, input events, clip boundaries, key names, text lines, preset
 * values and icon points. The order functions return indices into the caller's list, except the
 * search order, which sorts its vector in place. Most cases mix valid entries with ones that must
 * be dropped or must keep their place, so the expected lists show both filtering and tie-breaking.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "ui/edit_window/interface_lists.hpp"
#include "ui/edit_window/list_orders.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/panels/presets.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_lists_test {

using Order = std::vector<std::size_t>;

TEST(ListOrders, BytewiseTexts) {
  EXPECT_TRUE(bytes_before("Pan", "Panel"));
  EXPECT_FALSE(bytes_before("Panel", "Pan"));
  EXPECT_TRUE(bytes_before("Zoom", "a"));
  // The comparison has to treat bytes as unsigned. As signed chars, 0xC3 would be negative and
  // sort before "z".
  EXPECT_TRUE(bytes_before("z", "\xC3\xA9"));  // bytes above 0x7F sort after ASCII
  // Equal texts must give false both ways, or the function could not serve as a sort predicate.
  EXPECT_FALSE(bytes_before("x", "x"));
}

TEST(ListOrders, FloatingGroupsByWindowStacking) {
  using P = std::optional<std::size_t>;
  // An empty optional compares less than any value, so sorting these directly would put groups 0
  // and 3 first. Groups 1 and 4 share position 5 and keep their index order.
  const std::vector<P> positions{P{}, P{5}, P{0}, P{}, P{5}, P{2}};
  // Unplaced groups last, even behind the front-most window; equals stay.
  EXPECT_EQ(floating_group_order(positions), (Order{2, 5, 1, 4, 0, 3}));
  EXPECT_EQ(floating_group_order({}), Order{});
}

TEST(ListOrders, ContributorRowsTieBreakAscending) {
  struct Row {
    std::string_view id;
    std::string_view name;
    int commits;
  };
  // The ids are deliberately out of step with the indices: in a tie between the two "Bo" rows with
  // 5 commits, index 2 (r2) must come before index 0 (r3).
  const std::vector<Row> rows{{"r3", "Bo", 5}, {"r1", "Al", 5}, {"r2", "Bo", 5}, {"r0", "Cy", 9}, {"r4", "Al", 1}};
  std::vector<std::string_view> ids;
  for (const Row& r : rows) ids.push_back(r.id);
  // Takes row indices, not ids. Column 0 is the name, which also settles ties in the other column;
  // any other column compares commits.
  const ContributorCompare compare = [&](std::size_t x, std::size_t y, std::size_t column) -> std::weak_ordering {
    if (column == 0)
      return rows[x].name < rows[y].name   ? std::weak_ordering::less
             : rows[y].name < rows[x].name ? std::weak_ordering::greater
                                           : std::weak_ordering::equivalent;
    return rows[x].commits <=> rows[y].commits;
  };
  // Descending by commits; equal commits by name, then by id, ascending.
  EXPECT_EQ(contributor_row_order(ids, compare, 1, false), (Order{3, 1, 2, 0, 4}));
  // Only the commits change direction. Reversing the descending result would give 4, 0, 2, 1, 3
  // and turn the ties round as well.
  EXPECT_EQ(contributor_row_order(ids, compare, 1, true), (Order{4, 1, 2, 0, 3}));
  // Descending by name: equal names by id ascending.
  EXPECT_EQ(contributor_row_order(ids, compare, 0, false), (Order{3, 2, 0, 1, 4}));
}

TEST(ListOrders, SearchResultsByScoreThenLabel) {
  // texts[0] holds the id and texts[1] the label, so the ids joined below spell out the final
  // order.
  auto result = [](std::int32_t score, std::string label, std::string id) {
    return SearchResult{score, {std::move(id), std::move(label), "", ""}};
  };
  std::vector<SearchResult> results{result(500, "Zoom In", "a"), result(990, "Undo", "b"), result(500, "Pan", "c"),
                                    result(500, "Panel", "d"),   result(500, "Pan", "e"),  result(10, "A", "f")};
  order_search_results(results);
  std::string ids;
  for (const auto& r : results) ids += r.texts[0];
  // Equal score and label keep their catalogue order (c before e).
  EXPECT_EQ(ids, "bcedaf");
}

TEST(InterfaceLists, KeyPressesAndScreenshots) {
  uitk::Modifiers ctrl;
  ctrl.ctrl = ctrl.command = true;
  using uitk::Event;
  const auto image = std::make_shared<const uitk::ColorImage>();
  // Only the first Z and the A are fresh presses; the repeat, the release and the text event are
  // not. A screenshot needs both a nonzero request number and an image, which leaves number 7.
  const std::vector<Event> events{
      Event::key_event(uitk::Key::Z, true, ctrl),
      Event::key_event(uitk::Key::Z, true, ctrl, true),  // repeat
      Event::key_event(uitk::Key::Z, false, ctrl),
      Event::text_event("z"),
      Event::key_event(uitk::Key::A, true),
      Event::screenshot(uitk::ViewportId::root(), 7, image),
      Event::screenshot(uitk::ViewportId::root(), 0, image),  // not a request
      Event::screenshot(uitk::ViewportId::root(), 8, nullptr),
  };
  const auto presses = shortcuts::key_presses(events);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].key, uitk::Key::Z);
  EXPECT_EQ(presses[0].mods, ctrl);
  EXPECT_EQ(presses[1].key, uitk::Key::A);
  const auto shots = control::screenshot_events(events);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].first, 7u);
  EXPECT_EQ(shots[0].second, image);
}

TEST(InterfaceLists, ClipBoundariesOfSelectedTracks) {
  model::Session s;
  const auto a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto c = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  auto put = [&](std::uint64_t track, std::int64_t start, std::int64_t length) {
    model::Clip clip;
    clip.start = start;
    clip.length = length;
    s.track_by_id_mut(track)->playlists[0].clips.push_back(clip);
  };
  put(a, 0, 100);
  put(a, 100, 50);
  put(b, 1000, 10);
  put(c, 20, 30);
  // The clip of c sits in playlist 0. Falling back to that playlist would add 20 and 50 to the
  // result.
  s.track_by_id_mut(c)->active_playlist = 5;  // out of range: no clips
  s.edit.selected_tracks = {c, a};
  // Session order, start then end; touching clips give their shared position twice.
  EXPECT_EQ(shortcuts::clip_boundaries(s), (std::vector<std::int64_t>{0, 100, 100, 150}));
}

TEST(InterfaceLists, ShortcutKeyNamesAndVisualLines) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(shortcuts::shortcut_key_names("Cmd+Shift+Z"), (Names{"Ctrl", "Shift", "Z"}));
  EXPECT_EQ(shortcuts::shortcut_key_names("F5"), (Names{"F5"}));
  // The text after the last plus sign counts as a name even when it is empty.
  EXPECT_EQ(shortcuts::shortcut_key_names("Cmd+"), (Names{"Ctrl", ""}));

  EXPECT_EQ(i18n::visual_lines("a\n"), (Names{"a", ""}));
  const std::string mixed = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 abc 12\nplain";
  const Names lines = i18n::visual_lines(mixed);
  ASSERT_EQ(lines.size(), 2u);
  // Splitting must not alter the reordering: the joined lines equal the visual order of the whole
  // string.
  EXPECT_EQ(lines[0] + "\n" + lines[1], i18n::visual_order(mixed));
  EXPECT_EQ(lines[1], "plain");
}

TEST(InterfaceLists, PresetParameterValues) {
  const std::vector<dsp::ParamInfo> params{{.id = "gain"}, {.id = "mix"}};
  const auto preset = nlohmann::json::parse(R"({"mix": 0.5, "gain": -3, "Gain": 1, "other": 2, "mode": "x"})");
  using Values = std::vector<std::pair<std::string, double>>;
  // Ids must match exactly, including case, so "Gain" is dropped, as are "other" and "mode", which
  // have no parameter. The integer -3 arrives as a double.
  EXPECT_EQ(panels::preset_param_values(preset, params), (Values{{"gain", -3}, {"mix", 0.5}}));
  nlohmann::json odd = nlohmann::json::object();
  // JSON text cannot express infinity, so this object is built in code. Neither a non-finite
  // number nor a boolean counts as a value, although both ids are known.
  odd["gain"] = std::numeric_limits<double>::infinity();
  odd["mix"] = true;
  EXPECT_EQ(panels::preset_param_values(odd, params), Values{});
  EXPECT_EQ(panels::preset_param_values(nlohmann::json::array({1}), params), Values{});
}

TEST(InterfaceLists, IconPoints) {
  const uitk::Rect rect{{10, 20}, {110, 70}};  // 100 x 50, centre (56, 45)
  // Points 0 to 8 of 8 segments include both ends, hence 9. The radius 0.5 scales width and height
  // separately, to 50 and 25, and the angle runs from -0.8 to 0.8. Point 4 has angle 0 and lies at
  // (106, 45).
  const auto arc = icons::arc_points(0, 8, 8, rect, 0.5f);
  ASSERT_EQ(arc.size(), 9u);
  for (std::size_t i = 0; i < arc.size(); ++i) {
    const float theta = -0.8f + 0.2f * float(i);
    EXPECT_NEAR(arc[i].x, 56 + 50 * std::cos(theta), 1e-4) << i;
    EXPECT_NEAR(arc[i].y, 45 + 25 * std::sin(theta), 1e-4) << i;
  }
  EXPECT_NEAR(arc[0].y + arc[8].y, 90, 1e-4);  // symmetric about the centre line
  EXPECT_EQ(icons::arc_points(3, 4, 8, rect, 0.5f).size(), 2u);
  // With zero segments there is no fraction to compute, so the result is empty.
  EXPECT_TRUE(icons::arc_points(0, 8, 0, rect, 0.5f).empty());

  // With f = index / segments, x runs from 10 + 12 = 22 to 10 + 88 = 98, leaving 12 points free at
  // either side. The height is 50 * 0.28 times the envelope, and the phase is -18 * f. Index 20 of
  // 10 gives f = 2 and phase -36.
  const auto wave = icons::wave_points(0, 10, 10, rect);
  ASSERT_EQ(wave.size(), 11u);
  EXPECT_NEAR(wave[0].x, 22, 1e-4);
  EXPECT_NEAR(wave[10].x, 98, 1e-4);
  EXPECT_NEAR(wave[0].y, 45, 1e-4);  // sin 0
  // f = 0.5: full envelope.
  EXPECT_NEAR(wave[5].y, 45 + 50 * 0.28f * std::sin(-9.0f), 1e-4);
  // f = 1: the envelope has tapered to 0.2.
  EXPECT_NEAR(wave[10].y, 45 + 0.2f * 50 * 0.28f * std::sin(-18.0f), 1e-4);
  // Past the icon's ends it stays at 0.1.
  EXPECT_NEAR(icons::wave_points(20, 20, 10, rect)[0].y, 45 + 0.1f * 50 * 0.28f * std::sin(-36.0f), 1e-4);
}

}  // namespace edit_window_lists_test
}  // namespace dravelin::ui::edit_window
