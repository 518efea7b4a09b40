// The track and chooser menu bodies: which tracks a height reaches, the
// colour index sent, the lane view text, and which processors each chooser
// lists.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "dsp/catalog.hpp"
#include "recording_app.hpp"
#include "ui/lib/app.hpp"
#include "ui/menus/bodies.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace menus_bodies_test {

using dravelin::ui::App;
using json = nlohmann::json;
using uitk::Event;
using uitk::Vec2;
namespace menus = dravelin::ui::menus;
namespace model = dravelin::model;
using recording_app::Call;

// Draws single menu bodies straight into a 300 by 600 area, without the bar around them, and
// checks what a click on a row produces. A test builds a small session, wraps the body in a lambda
// and lets the fixture redraw it for each step of the click. The result is then read from the
// recorded calls, from a runner passed in by the test, or from an optional that the body fills
// with the chosen id. Calls accumulate over a test, so later checks look at later positions in the
// list.
struct Fixture : recording_app::RecordingApp {
  std::uint64_t track(const std::string& name, model::TrackKind kind = model::TrackKind::Audio) {
    return *app.engine.session_mut().add_track(kind, model::ChannelFormat::Mono, name);
  }
  model::Track& get(std::uint64_t id) { return *app.engine.session_mut().track_by_id_mut(id); }

  // The body is a callable because it must be laid out again in every frame; a click needs it
  // present from the pointer's move to the button's release.
  uitk::FullOutput frame(const std::function<void(uitk::Ui&)>& body, std::vector<Event> events = {}) {
    return run(std::move(events), [&](uitk::Context& c) {
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("menu"),
                  uitk::Rect::from_min_size({0, 0}, {300, 600}));
      body(ui);
    });
  }
  // Press and release carry the fixture's modifiers, so a test that wants Alt held sets them
  // before clicking. The body must place the same row at this point in all three frames.
  void click(const std::function<void(uitk::Ui&)>& body, Vec2 at) {
    frame(body, {Event::pointer_moved(at)});
    frame(body, {Event::pointer_button(at, uitk::PointerButton::Primary, true, mods)});
    frame(body, {Event::pointer_button(at, uitk::PointerButton::Primary, false, mods)});
  }
  // Draws the body once to locate the text, then clicks the middle of the first match. Returns
  // false without clicking when the text is absent.
  bool click_text(const std::function<void(uitk::Ui&)>& body, std::string_view text) {
    const auto found = uitk::testing::find_texts(frame(body).shapes, text);
    if (found.empty()) return false;
    click(body, found.front()->pos + found.front()->galley->size() * 0.5f);
    return true;
  }
};

TEST(MenusBodies, HeightReachesTargetsShownOrSelectedTracks) {
  Fixture f;
  const auto a = f.track("A"), b = f.track("B"), hidden = f.track("Hidden");
  const auto folder = f.track("Folder", model::TrackKind::Folder), inside = f.track("Inside");
  const auto selected = f.track("Selected");
  // Each track is left out of the "shown" set for its own reason: this one is hidden itself, the
  // inside track sits in a closed folder, and the last is hidden yet selected.
  f.get(hidden).hidden = true;
  f.get(inside).folder = folder;
  f.get(folder).folder_open = false;
  f.get(selected).hidden = true;
  f.app.engine.session_mut().edit.selected_tracks = {selected, b};
  const std::vector<std::uint64_t> targets = {a, hidden};
  struct Case {
    bool alt, shift;
    std::vector<std::uint64_t> want;
  };
  // Without Alt the targets come back as given, even a hidden one, and Shift changes nothing. Alt
  // adds the shown tracks: b and the folder join, while the track in the closed folder does not.
  // Alt with Shift adds the selected tracks instead, including the hidden one. The results follow
  // the order in which the tracks were created, not that of the selection, which names b last.
  const Case cases[] = {
      {false, false, {a, hidden}},
      {false, true, {a, hidden}},
      {true, false, {a, b, hidden, folder}},
      {true, true, {a, b, hidden, selected}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menus::height_targets(f.app.engine.session(), targets, c.alt, c.shift), c.want) << c.alt << c.shift;

  // With Alt held at the click.
  const std::vector<std::uint64_t> just_a = {a};
  const auto body = [&](uitk::Ui& ui) { menus::height_menu(f.app, ui, just_a); };
  f.mods.alt = true;
  ASSERT_TRUE(f.click_text(body, "large"));
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].id, "track.height");
  EXPECT_EQ(f.calls[0].params, (json{{"tracks", {a, b, folder}}, {"height", "large"}}));
}

TEST(MenusBodies, ColourSendsTheIndexAndFoldersTheirId) {
  Fixture f;
  const auto a = f.track("A"), folder = f.track("Drums", model::TrackKind::Folder);
  const std::vector<std::uint64_t> targets = {a};
  const auto colours = [&](uitk::Ui& ui) { menus::color_menu(f.app, ui, targets); };
  const auto out = f.frame(colours);
  const uitk::RectShape* fifth = nullptr;
  // The swatches have no text to search for, so the row is found by its fill colour. Index 4 is
  // the fifth entry, counting from zero, and the same 4 must appear in the command's parameters.
  for (const auto* r : uitk::testing::find_rects(out.shapes))
    if (r->fill == menus::kTrackColors[4]) fifth = r;
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(fifth->rect.size(), (Vec2{120, 14}));
  f.click(colours, fifth->rect.center());
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].params, (json{{"tracks", {a}}, {"color", 4}}));

  const std::vector<std::pair<std::uint64_t, std::string>> folders = {{folder, "Drums"}};
  // The row shows the folder's name but the command must carry its id, so two folders with equal
  // names would still be told apart.
  ASSERT_TRUE(f.click_text([&](uitk::Ui& ui) { menus::move_to_folder_menu(f.app, ui, folders, targets); }, "Drums"));
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[1].params, (json{{"tracks", {a}}, {"folder", folder}}));
}

TEST(MenusBodies, LaneViewsAndChoosers) {
  // The slot number becomes a letter counted from a: slot 0 gives a, slot 2 gives c and slot 9
  // gives j. The parameter's id follows unchanged.
  EXPECT_EQ(menus::lane_view(0, "gain"), "plugin:a:gain");
  EXPECT_EQ(menus::lane_view(2, "gain"), "plugin:c:gain");
  EXPECT_EQ(menus::lane_view(9, "q"), "plugin:j:q");

  Fixture f;
  std::vector<std::pair<std::string, json>> ran;
  // Stands in for the engine: it stores the id and parameters, so nothing is inserted and the
  // request can be inspected.
  const menus::CommandRunner runner = [&](std::string_view id, const json& p) { ran.emplace_back(id, p); };
  for (const auto& category :
       {dravelin::dsp::Category::Eq, dravelin::dsp::Category::Dynamics, dravelin::dsp::Category::Instrument}) {
    const auto out = f.frame([&](uitk::Ui& ui) { menus::builtin_effects_menu(ui, 7, 2, category, runner); });
    for (const auto& info : dravelin::dsp::plugins()) {
      const bool listed = !uitk::testing::find_texts(out.shapes, info.name).empty();
      // Checked in both directions over the whole catalogue: a matching effect must be listed and
      // anything else must not. For the Instrument category this means that no instrument appears,
      // since instruments have their own chooser.
      EXPECT_EQ(listed, !info.is_instrument && info.category == category) << info.id;
    }
  }
  std::optional<std::string> chosen;
  const auto out = f.frame([&](uitk::Ui& ui) { menus::instruments_menu(ui, chosen); });
  const dravelin::dsp::PluginInfo* instrument = nullptr;
  for (const auto& info : dravelin::dsp::plugins()) {
    EXPECT_EQ(!uitk::testing::find_texts(out.shapes, info.name).empty(), info.is_instrument) << info.id;
    if (info.is_instrument && !instrument) instrument = &info;
  }
  ASSERT_NE(instrument, nullptr);
  // The body writes the chosen id into the optional. A chooser therefore reports its pick to the
  // caller instead of running a command.
  ASSERT_TRUE(f.click_text([&](uitk::Ui& ui) { menus::instruments_menu(ui, chosen); }, instrument->name));
  EXPECT_EQ(chosen, instrument->id);

  // The first effect of a category goes through the runner.
  const dravelin::dsp::PluginInfo* eq = nullptr;
  for (const auto& info : dravelin::dsp::plugins())
    if (!eq && info.category == dravelin::dsp::Category::Eq && !info.is_instrument) eq = &info;
  ASSERT_NE(eq, nullptr);
  ASSERT_TRUE(f.click_text(
      [&](uitk::Ui& ui) { menus::builtin_effects_menu(ui, 7, 2, dravelin::dsp::Category::Eq, runner); }, eq->name));
  // Exactly one request, although the effects menu has been drawn many times by now: drawing alone
  // must not run anything. The 7 and 2 passed to the menu come back as track and slot.
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].second, (json{{"track", 7}, {"slot", 2}, {"plugin", eq->id}}));

  // A vendor's list holds its entries only.
  const std::vector<menus::PluginEntry> entries = {
      {"x.one", "One", "Acme"}, {"y.two", "Two", "Other"}, {"x.three", "Three", "Acme"}};
  std::optional<std::string> pick;
  const auto list = [&](uitk::Ui& ui) { menus::vendor_menu(ui, entries, "Acme", pick, 300); };
  const auto shown = f.frame(list);
  EXPECT_FALSE(uitk::testing::find_texts(shown.shapes, "One").empty());
  EXPECT_TRUE(uitk::testing::find_texts(shown.shapes, "Two").empty());
  ASSERT_TRUE(f.click_text(list, "Three"));
  // The row is found by its name, but the pick is the plug-in's id.
  EXPECT_EQ(pick, "x.three");

  // An empty plug-in list shows its text; a full one its names.
  std::optional<std::string> none;
  const auto empty = f.frame([&](uitk::Ui& ui) { menus::plugin_list(ui, {}, menus::kNoClapPlugins, none); });
  EXPECT_EQ(uitk::testing::find_texts(empty.shapes, "No CLAP plugins found").size(), 1u);
  // The same entries without a vendor filter: "Two", which Acme's list left out, is now shown
  // once, and the text for an empty list is gone.
  const auto full = f.frame([&](uitk::Ui& ui) { menus::plugin_list(ui, entries, menus::kNoClapPlugins, none); });
  EXPECT_TRUE(uitk::testing::find_texts(full.shapes, "No CLAP plugins found").empty());
  EXPECT_EQ(uitk::testing::find_texts(full.shapes, "Two").size(), 1u);
}

}  // namespace menus_bodies_test
