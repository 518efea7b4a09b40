/*
 * Clicks and types through the strip's routing, automation and playlist menus and its comments
 * field, over an App with a real engine and no player. A menu entry is found by its painted text,
 * clicked at that spot, and the outcome is read back from the engine's session, so a test covers
 * the whole way from label to stored route. MenuRig keeps the output of the last step, and
 * positions are looked up there, so a frame has to be drawn before an entry can be found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mix_window_driver.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/comments_field.hpp"
#include "ui/mix_window/strip_menus.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_menus_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using model::ChannelFormat;
using uitk::Vec2;

struct MenuRig {
  MixDriver d{{400, 900}};
  App app;
  std::uint64_t track = 0;
  // Picks which of the track's two routing menus io_menu draws; the default is the output.
  bool input = false;
  uitk::FullOutput out;

  static App make_app(std::vector<std::string> busses) {
    model::Session s;
    // Busses are made in the order given, so busses[1] is the second name passed to the rig.
    for (const auto& b : busses) (void)s.ensure_bus(b, ChannelFormat::Stereo);
    (void)s.add_track(model::TrackKind::Audio, ChannelFormat::Mono, "Vox");
    return App::make(engine::Engine(std::move(s)), nullptr);
  }
  explicit MenuRig(std::vector<std::string> busses) : app(make_app(std::move(busses))) {
    track = app.engine.session().track_by_name("Vox")->id;
  }

  MixDriver::Body body() {
    return [this](uitk::Ui& ui) { io_menu(app, ui, track, input); };
  }
  void step(std::vector<uitk::Event> events = {}) { out = d.frame(std::move(events), body()); }
  // Gives a point just inside the first text that matches exactly, so of two entries with one name
  // the upper in paint order wins.
  std::optional<Vec2> where(std::string_view text) {
    for (const auto* t : shapes_of_kind<uitk::TextShape>(out))
      if (t->galley->job.text == text) return t->pos + Vec2{2, 4};
    return std::nullopt;
  }
  void click(std::string_view text) {
    // Draws afresh because the click below leaves `out` as it was, and an earlier click may have
    // changed the menu.
    step();
    const auto at = where(text);
    // A failed ASSERT leaves this helper only; the calling test runs on and fails at its own
    // checks.
    ASSERT_TRUE(at) << text;
    d.click(*at, body());
  }
  const model::Track& vox() const { return *app.engine.session().track_by_id(track); }
};

TEST(MixWindowIoMenu, Entries) {
  MenuRig m({"Verb", "Drums"});
  m.input = true;
  m.step();
  m.step();
  const auto texts = texts_of(m.out);
  EXPECT_EQ(texts.front(), "no input");
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("In "); }), 8);
  for (const char* t : {"Bus", "Verb", "Drums", "new bus..."})
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;

  m.click("In 3");
  const auto* hw = std::get_if<model::route::Hardware>(&m.vox().mixer.input);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->name, "In 3");
}

TEST(MixWindowIoMenu, OutputMainWithoutOutputPaths) {
  MenuRig m({"Verb"});
  m.app.engine.session_mut().outputs.clear();
  (void)m.app.engine.execute("track.output", {{"track", m.track}, {"output", "Verb"}});
  // The track has to be on a bus first, or choosing the main output would prove nothing.
  ASSERT_TRUE(std::holds_alternative<model::route::Bus>(m.vox().mixer.output));
  m.step();
  ASSERT_TRUE(m.where("Out 1-2"));
  m.click("Out 1-2");
  EXPECT_TRUE(std::holds_alternative<model::route::Main>(m.vox().mixer.output));
  m.click("no output");
  EXPECT_TRUE(std::holds_alternative<model::route::None>(m.vox().mixer.output));
}

// A bus whose name the engine reads as a fixed word is still that bus.
TEST(MixWindowIoMenu, EveryBusCanBeChosenWhateverItsName) {
  for (const char* name : {"Main", "NONE", "out 1-2"}) {
    SCOPED_TRACE(name);
    MenuRig m({"Main", "NONE", "out 1-2"});
    m.app.engine.session_mut().outputs.clear();  // the main entry reads Out 1-2
    // The match minds capitals, so "out 1-2" finds the bus and not the main entry "Out 1-2".
    m.click(name);
    const auto* bus = std::get_if<model::route::Bus>(&m.vox().mixer.output);
    ASSERT_NE(bus, nullptr);
    // The id is compared because it names one bus for certain, where the text could be read as a
    // fixed word.
    EXPECT_EQ(bus->id, m.app.engine.session().bus_by_name(name)->id);
  }
}

TEST(MixWindowIoMenu, SearchAndEnterPicksABus) {
  MenuRig m({"Drums", "Reverb bus"});
  m.step();
  m.step();
  m.step({MixDriver::text(" VERB ")});
  // A frame to redraw the list with the filter applied, so that "Drums" is looked for in the
  // filtered menu.
  m.step();
  EXPECT_FALSE(m.where("Drums"));
  m.step({MixDriver::key(uitk::Key::Enter)});
  const auto* bus = std::get_if<model::route::Bus>(&m.vox().mixer.output);
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(m.app.engine.session().busses[1].id, bus->id);
}

TEST(MixWindowIoMenu, NewBusMakesABusOfItsOwn) {
  MenuRig m({"bus 3", "X"});
  m.click("new bus...");
  const auto& s = m.app.engine.session();
  ASSERT_EQ(s.busses.size(), 3u);
  // Two busses exist, so the next number would be 3, but "bus 3" differs from "Bus 3" in capitals
  // alone and counts as taken; hence 4.
  EXPECT_EQ(s.busses.back().name, "Bus 4");
  const auto* bus = std::get_if<model::route::Bus>(&m.vox().mixer.output);
  ASSERT_NE(bus, nullptr);
  EXPECT_EQ(bus->id, s.busses.back().id);
}

TEST(MixWindowAutomationMenu, ListsEveryModeAndSendsTheName) {
  MenuRig m({});
  // The mode is read from the session in each frame, so the menu follows a change made by the
  // click.
  const auto body = [&](uitk::Ui& ui) { automation_mode_menu(ui, m.app, m.vox().mixer.automation_mode, m.track); };
  m.out = m.d.frame(body);
  EXPECT_EQ(texts_of(m.out),
            (std::vector<std::string>{"off", "read", "touch", "latch", "touch/latch", "write", "trim"}));
  const auto at = m.where("touch/latch");
  ASSERT_TRUE(at);
  m.d.click(*at, body);
  EXPECT_EQ(m.vox().mixer.automation_mode, model::AutomationMode::TouchLatch);
}

TEST(TrackHeaderPlaylistMenu, ActionsThenEveryPlaylistByPosition) {
  MenuRig m({});
  {
    model::Track& vox = *m.app.engine.session_mut().track_by_id_mut(m.track);
    vox.playlists[0].name = "Take";
    vox.playlists.push_back(model::Playlist{.name = "Take"});
    // The second "Take" is active, so a menu that marked the selection by name would mark both.
    vox.active_playlist = 1;
  }
  const auto body = [&](uitk::Ui& ui) { playlist_menu(ui, m.app, m.track, m.vox()); };
  m.out = m.d.frame(body);
  EXPECT_EQ(texts_of(m.out), (std::vector<std::string>{"New...", "Duplicate...", "Delete Unused...", "Take", "Take"}));
  // Two entries of one name, told apart by position: the second is selected.
  std::vector<std::optional<bool>> selected;
  for (const uitk::AccessNode& n : m.d.ctx().last_accessibility())
    if (n.info.label == "Take") selected.push_back(n.info.selected);
  EXPECT_EQ(selected, (std::vector<std::optional<bool>>{false, true}));

  const auto at = m.where("Take");
  ASSERT_TRUE(at);
  m.d.click(*at, body);
  EXPECT_EQ(m.vox().active_playlist, 0u) << "the first of the two";
  // The click redrew the menu without updating m.out, so this frame refreshes the positions before
  // "New..." is looked up.
  m.out = m.d.frame(body);
  m.d.click(*m.where("New..."), body);
  EXPECT_EQ(m.vox().playlists.size(), 3u);
  EXPECT_TRUE(m.app.ui.status.empty()) << m.app.ui.status;
}

TEST(MixWindowMenus, RunAndCloseReportsFailures) {
  MenuRig m({});
  m.d.frame([&](uitk::Ui& ui) {
    run_and_close(m.app, ui, "mix.automation_mode", {{"track", m.track}, {"mode", "loud"}});
  });
  EXPECT_FALSE(m.app.ui.status.empty());
  // The engine refuses "loud", so the new track keeps the mode it started with.
  EXPECT_EQ(m.vox().mixer.automation_mode, model::AutomationMode::Read);
}

}  // namespace mix_window_menus_test
}  // namespace dravelin::ui::mix_window

namespace dravelin::ui::mix_window {
namespace mix_window_comments_test {

using mix_window_testing::MixDriver;
using mix_window_testing::texts_of;

TEST(MixWindowComments, TypingIsOneStepAndStopsAtTheSessionLimit) {
  model::Session s;
  const auto id = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Vox");
  // Two characters short of 4096: "y" and "z" just fit and "!" is one too many. The filler is all
  // x, so the counts of y and z below see typed letters alone.
  s.track_by_id_mut(id)->comments = std::string(4094, 'x');
  App app = App::make(engine::Engine(std::move(s)), nullptr);
  MixDriver d;
  const uitk::Rect rect = uitk::Rect::from_min_size({4, 4}, {90, 44});
  const auto body = [&](uitk::Ui& ui) { comments_field(app, ui, id, rect, false); };
  d.click(rect.center(), body);
  // Taken after the click that focuses the field, so the difference below comes from typing alone.
  const std::size_t steps = app.engine.undo_stack().size();
  d.frame({MixDriver::text("y")}, body);
  d.frame({MixDriver::text("z")}, body);
  d.frame({MixDriver::text("!")}, body);  // past 4096 characters: not taken
  const std::string& stored = app.engine.session().track_by_id(id)->comments;
  EXPECT_EQ(stored.size(), 4096u);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), 'y'), 1);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), 'z'), 1);
  // Text typed in two frames is one undo step, as both edits belong to the same track's comments.
  EXPECT_EQ(app.engine.undo_stack().size(), steps + 1);
  EXPECT_EQ(comments_merge_key(id), "comments:" + std::to_string(id));

  app.engine.session_mut().track_by_id_mut(id)->comments.clear();
  const auto shown = texts_of(d.frame(body));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "comments"), shown.end()) << ::testing::PrintToString(shown);
  // With the last argument true, the hint drawn for an empty comment is left out.
  const auto narrow = texts_of(d.frame([&](uitk::Ui& ui) { comments_field(app, ui, id, rect, true); }));
  EXPECT_EQ(std::find(narrow.begin(), narrow.end(), "comments"), narrow.end());
}

}  // namespace mix_window_comments_test
}  // namespace dravelin::ui::mix_window
