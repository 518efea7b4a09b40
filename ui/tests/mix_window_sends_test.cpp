// The send rows, their menus and options, and the send window: the pure
// rules, then rows drawn window-less over a real engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mix_window_driver.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/fader_law.hpp"
#include "ui/mix_window/sends.hpp"
#include "ui/mix_window/value_text.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_sends_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using model::ChannelFormat;
using model::TrackKind;
using uitk::Rect;
using uitk::Vec2;

// Matches whole strings only: "Send B" isn't found in "Bass · Send B".
bool shows(const std::vector<std::string>& texts, std::string_view t) {
  return std::ranges::find(texts, t) != texts.end();
}

// From 30 points on, a used row splits into route and value: the value takes the last 11 points
// (19 to 30), a 1 point gap precedes it and the route gets 0 to 18. At 29 there is no room for
// both, and a used row is all value part. An empty row has no level to show, so it is all route
// part at either width.
TEST(MixWindowSendRules, RowPartsAt29And30Points) {
  const Rect narrow = Rect::from_min_max({0, 0}, {29, 15});
  EXPECT_EQ(send_row_parts(narrow, true), (SendRowParts{std::nullopt, narrow}));
  EXPECT_EQ(send_row_parts(narrow, false), (SendRowParts{narrow, std::nullopt}));
  const Rect wide = Rect::from_min_max({0, 0}, {30, 15});
  EXPECT_EQ(send_row_parts(wide, true),
            (SendRowParts{Rect::from_min_max({0, 0}, {18, 15}), Rect::from_min_max({19, 0}, {30, 15})}));
  EXPECT_EQ(send_row_parts(wide, false), (SendRowParts{wide, std::nullopt}));
}

TEST(MixWindowSendRules, DragStepsTooltipsAndTitles) {
  // Screen y grows downwards, so a negative movement raises the level. One point up from -144 adds
  // about 2.15 dB, or about 0.29 dB with the fine flag set.
  EXPECT_NEAR(send_drag_level(-144, -1, false), -141.85f, 0.01f);
  EXPECT_NEAR(send_drag_level(-144, -1, true), -143.71f, 0.01f);
  // Long drags stop at the ends of the range, +12 and -144.
  EXPECT_EQ(send_drag_level(12, -50, false), 12.0f);
  EXPECT_EQ(send_drag_level(-144, 50, false), -144.0f);
  // Slots count from 0 and show as letters, so 9 is J. A level of -143.95 already reads as -inf,
  // while -143.8 is still written as a number.
  EXPECT_EQ(send_tooltip_line(0, "Verb", -143.95f), "Send A to Verb: -inf dB");
  EXPECT_EQ(send_tooltip_line(9, "Verb", -143.8f), "Send J to Verb: -143.8 dB");
  const struct {
    // Steps work on a range of -60 to +12, and a lower level is lifted to -60 before the step is
    // added: -144 with +1 gives -59, not -143. Stepping down from there stays at -60, and 11.5 + 3
    // is held to 12.
    float level, step, sent;
  } steps[] = {{-144, 1, -59}, {-144, -1, -60}, {-144, -3, -60}, {11.5f, 1, 12}, {11.5f, 3, 12}, {-6, -3, -9}};
  for (const auto& s : steps) EXPECT_EQ(send_step_level(s.level, s.step), s.sent) << s.level << " " << s.step;
  // A pan that rounds to zero shows no sign or side, even from just below zero.
  EXPECT_EQ(pan_text(-0.004f), "0");
  EXPECT_EQ(pan_text(0.37f), "37>");
  EXPECT_EQ(send_window_title("Bass", 9), "Bass \u00b7 Send J");
  EXPECT_EQ(send_merge_key(3, 0), "send:3:0");
  // The prefix keeps level and pan keys apart for the same pair of numbers.
  EXPECT_EQ(send_pan_merge_key(3, 0), "send-pan:3:0");
  EXPECT_EQ(empty_send_mark(true, true), uitk::Color32::from_rgb(55, 57, 61));
  EXPECT_EQ(empty_send_mark(false, true), uitk::Color32::from_rgb(189, 189, 189));
  EXPECT_EQ(empty_send_mark(false, false), uitk::Color32::from_rgb(159, 159, 159));
}

// Tracks with sends to a bus "Verb" that an Aux track takes in.
struct SendRig {
  MixDriver d{{600, 800}};
  // As app's initializer calls session(), which fills ids and verb, both have to be declared
  // before app. The std::less<> comparator lets id() search with a string_view without building a
  // string.
  std::map<std::string, std::uint64_t, std::less<>> ids;
  std::uint64_t verb = 0;
  App app = App::make(engine::Engine(session()), nullptr);

  // Bass gets two differing sends. Slot 0 goes to Verb at -80 dB, below the -60 that the options
  // slider can show, and Verb feeds the Return track. Slot 1 goes to "bus 3" at -6 dB, which no
  // track takes as input. The other slots are left as they are, and the tests use 4, 5 and 9 as
  // empty ones.
  model::Session session() {
    model::Session s;
    verb = *s.ensure_bus("Verb", ChannelFormat::Stereo);
    const auto other = *s.ensure_bus("bus 3", ChannelFormat::Stereo);
    ids["Bass"] = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Bass");
    ids["Return"] = *s.add_track(TrackKind::Aux, ChannelFormat::Stereo, "Return");
    s.track_by_id_mut(ids["Return"])->mixer.input = model::route::Bus{verb};
    model::Mixer& m = s.track_by_id_mut(ids["Bass"])->mixer;
    m.sends[0] = model::SendSlot{.target = model::route::Bus{verb}, .level_db = -80.0f};
    m.sends[1] = model::SendSlot{.target = model::route::Bus{other}, .level_db = -6.0f};
    return s;
  }
  // There is no check for a missing name: only "Bass" and "Return" may be asked for.
  std::uint64_t id(std::string_view name) const { return ids.find(name)->second; }
  // Fetched from the session on each call, so expectations see the state after the latest edit.
  const model::Mixer& mixer() const { return app.engine.session().track_by_id(id("Bass"))->mixer; }
  // Tests compare this with an earlier count, to show how many undo steps a gesture left.
  std::size_t steps() const { return app.engine.undo_stack().size(); }
  std::optional<Vec2> where(const uitk::FullOutput& out, std::string_view text) {
    for (const auto* t : shapes_of_kind<uitk::TextShape>(out))
      if (t->galley->job.text == text) return t->pos + t->galley->size() * 0.5f;
    return std::nullopt;
  }
  // Opens the route part's menu with a click.
  void right_click(Vec2 p, const MixDriver::Body& body) {
    d.pause();
    d.frame({MixDriver::moved(p)}, body);
    // Press and release go into frames of their own. The tests draw one more frame afterwards to
    // read the menu.
    d.frame({MixDriver::pressed(p, uitk::PointerButton::Secondary)}, body);
    d.frame({MixDriver::released(p, uitk::PointerButton::Secondary)}, body);
  }
};

// A row 90 wide: the value part is its last 11 points.
const Rect kRow = Rect::from_min_max({10, 10}, {100, 25});
// With kRow from x 10 to 100, the value part spans 89 to 100 and the route part 10 to 88. On an
// empty row both points hit the route part.
const Vec2 kValue{95, 17};
const Vec2 kRoute{40, 17};

// The three gestures share one spot on the value part, and the counts build on each other: one
// undo step for the drag, one more for the Alt-click, while plain clicks only change the
// selection.
TEST(MixWindowSendSlot, DragIsOneStepAndAltClickItsOwn) {
  SendRig r;
  const auto bass = r.id("Bass");
  const auto body = [&](uitk::Ui& ui) { send_slot(r.app, ui, bass, 1, kRow); };
  const std::size_t before = r.steps();
  r.d.frame({MixDriver::moved(kValue)}, body);
  r.d.frame({MixDriver::pressed(kValue)}, body);
  // Six moves in six frames, each of which may change the level; they still have to end up as a
  // single undo step.
  for (float dy = 5; dy <= 30; dy += 5) r.d.frame({MixDriver::moved({kValue.x, kValue.y - dy})}, body);
  r.d.frame({MixDriver::released({kValue.x, kValue.y - 30})}, body);
  EXPECT_GT(r.mixer().sends[1]->level_db, -6.0f);
  EXPECT_EQ(r.steps(), before + 1);
  EXPECT_FALSE(r.app.selected_send) << "a drag selects nothing";

  r.d.modifiers.alt = true;
  r.d.click(kValue, body);
  // The driver keeps its modifiers between calls, so Alt has to be let go or the plain clicks
  // below would count as Alt-clicks.
  r.d.modifiers.alt = false;
  // Alt-click puts the send at 0 dB, whatever the drag made of it.
  EXPECT_EQ(r.mixer().sends[1]->level_db, 0.0f);
  EXPECT_EQ(r.steps(), before + 2);
  EXPECT_FALSE(r.app.selected_send) << "Alt-click leaves the selection";

  // A click opens the send window's send, a second closes it.
  r.d.click(kValue, body);
  EXPECT_EQ(r.app.selected_send, (std::pair<std::uint64_t, std::size_t>{bass, 1}));
  r.d.click(kValue, body);
  EXPECT_FALSE(r.app.selected_send);
}

TEST(MixWindowSendSlot, OptionsMenuOfALowSend) {
  SendRig r;
  const auto bass = r.id("Bass");
  const auto body = [&](uitk::Ui& ui) { send_slot(r.app, ui, bass, 0, kRow); };
  r.right_click(kValue, body);
  const auto out = r.d.frame(body);
  const auto texts = texts_of(out);
  EXPECT_TRUE(shows(texts, "Send A \u00b7 Verb"));
  EXPECT_TRUE(shows(texts, "Rename bus\u2026"));
  // Only the start is compared, so more text may follow the number.
  EXPECT_TRUE(std::ranges::any_of(texts, [](const std::string& t) { return t.starts_with("-60.0 dB"); }))
      << "the slider shows -60 for -80";
  // The level marker (2 points, green) lies left of the -60 tick.
  std::optional<float> marker;
  for (const auto* seg : shapes_of_kind<uitk::PathShape>(out)) {
    // The marker has no name among the shapes, so it is known by its look: two points, width 2 and
    // this green. Changing its style in the menu means changing it here.
    if (seg->points.size() == 2 && seg->stroke.width == 2.0f &&
        seg->stroke.color == uitk::Color32::from_rgb(104, 220, 120))
      marker = seg->points[0].x;
  }
  const auto label = r.where(out, "-60");
  ASSERT_TRUE(marker && label);
  // The marker stands for the true -80 dB, unlike the slider, which stops at -60. Its x is
  // compared with the centre of the "-60" label.
  EXPECT_LT(*marker, label->x);

  ASSERT_TRUE(r.where(out, "Rename bus\u2026"));
  r.d.click(*r.where(out, "Rename bus\u2026"), body);
  ASSERT_TRUE(r.app.dialog);
  // The bus is renamed through the Aux track that takes it in, so the request carries the Return
  // track's id and present name, not those of the bus.
  EXPECT_EQ(*r.app.dialog, DialogRequest(dialog_request::RenameTrack{r.id("Return"), "Return"}));

  // No Aux takes "bus 3" in: no rename.
  uitk::close_popups(r.d.ctx());
  // Drawn in the same place as slot 0, so the same point opens its menu. The first menu had to be
  // closed before, or its entries could still be on screen.
  const auto other = [&](uitk::Ui& ui) { send_slot(r.app, ui, bass, 1, kRow); };
  r.right_click(kValue, other);
  EXPECT_FALSE(shows(texts_of(r.d.frame(other)), "Rename bus\u2026"));
}

// Covers both ways to choose a destination: a used slot moves to a newly made bus, and an empty
// one gets its first send.
TEST(MixWindowSendSlot, DestinationMenusAndNewBus) {
  SendRig r;
  const auto bass = r.id("Bass");
  const auto used = [&](uitk::Ui& ui) { send_slot(r.app, ui, bass, 1, kRow); };
  r.d.click(kRoute, used);
  auto texts = texts_of(r.d.frame(used));
  EXPECT_TRUE(shows(texts, "Send B"));
  EXPECT_TRUE(shows(texts, "DESTINATION"));
  EXPECT_TRUE(shows(texts, "Remove send"));
  // "bus 3" is taken ignoring case: the new bus is Bus 4.
  auto out = r.d.frame(used);
  ASSERT_TRUE(r.where(out, "new bus..."));
  r.d.click(*r.where(out, "new bus..."), used);
  ASSERT_TRUE(r.app.engine.session().bus_by_name("Bus 4"));
  // get_if gives null when the target is another kind of route, and the ASSERT then stops the test
  // before the id is read.
  const auto* target = std::get_if<model::route::Bus>(&r.mixer().sends[1]->target);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->id, r.app.engine.session().bus_by_name("Bus 4")->id);
  EXPECT_EQ(r.mixer().sends[1]->level_db, -6.0f) << "a send that changes its bus keeps its level";
  // Choosing a destination also closes the menu. The empty row's click below relies on that, as an
  // open popup could catch it.
  EXPECT_FALSE(uitk::any_popup_open(r.d.ctx()));

  const auto empty = [&](uitk::Ui& ui) { send_slot(r.app, ui, bass, 9, kRow); };
  r.d.click(kValue, empty);  // an empty row is all route part
  out = r.d.frame(empty);
  texts = texts_of(out);
  EXPECT_TRUE(shows(texts, "Send J \u00b7 Choose destination"));
  // There is nothing to remove from an empty slot, so the entry is left out.
  EXPECT_FALSE(shows(texts, "Remove send"));
  ASSERT_TRUE(r.where(out, "Verb"));
  r.d.click(*r.where(out, "Verb"), empty);
  ASSERT_TRUE(r.mixer().sends[9]);
  EXPECT_EQ(std::get<model::route::Bus>(r.mixer().sends[9]->target).id, r.verb);
  EXPECT_EQ(r.mixer().sends[9]->level_db, 0.0f) << "a new send starts at the documented 0 dB";
}

TEST(MixWindowSendSlot, RemoveSendClosesEvenWhenRefused) {
  SendRig r;
  const auto bass = r.id("Bass");
  // Slot 4 has no send in this rig, though the menu is told of a target, so the entry is drawn but
  // its command finds nothing to remove.
  const auto body = [&](uitk::Ui& ui) { send_menu(ui, r.app, bass, 4, model::route::Bus{r.verb}); };
  uitk::open_popup(r.d.ctx(), uitk::Id::root("a-menu"));
  const auto out = r.d.frame(body);
  // The menu is drawn directly and not inside this popup. Opening it again just before the click
  // makes sure that one is open, as otherwise the check below could pass without the click closing
  // anything.
  uitk::open_popup(r.d.ctx(), uitk::Id::root("a-menu"));
  r.d.click(*r.where(out, "Remove send"), body);
  EXPECT_FALSE(uitk::any_popup_open(r.d.ctx()));
}

TEST(MixWindowSendSlot, LabelsForScreenReaders) {
  SendRig r;
  r.d.frame([&](uitk::Ui& ui) {
    send_slot(r.app, ui, r.id("Bass"), 0, kRow);
    // Moved down 20 points so that the two rows, each 15 high, don't overlap.
    send_slot(r.app, ui, r.id("Bass"), 9, kRow.translate({0, 20}));
  });
  const auto& nodes = r.d.ctx().last_accessibility();
  // A used row reports a route part and a level part, while an empty one reports just the single
  // part that it has.
  for (std::string_view label : {"Send A", "Send A level", "Send J"})
    EXPECT_TRUE(std::ranges::any_of(nodes, [&](const auto& n) { return n.info.label == label; })) << label;
}

// The send window drawn as the drawing pass does.
struct WindowRig : SendRig {
  // Only sets the selection. The window appears, or the selection is dropped, when the next frame
  // is drawn.
  void open(std::size_t slot) { app.selected_send = std::pair<std::uint64_t, std::size_t>{id("Bass"), slot}; }
  uitk::FullOutput frame(std::vector<uitk::Event> events = {}) {
    // The window is given the context rather than the surrounding ui, as it places itself.
    return d.frame(std::move(events), [&](uitk::Ui& ui) { send_window(app, ui.ctx()); });
  }
};

TEST(MixWindowSendWindow, TitleBodyAndLevelField) {
  WindowRig r;
  r.open(1);
  r.frame();
  // Checks and positions come from this second frame, after the window has been laid out once.
  const auto out = r.frame();
  const auto texts = texts_of(out);
  EXPECT_TRUE(shows(texts, "Bass \u00b7 Send B"));
  // Without a known pointer it first opens at (200, 200).
  const auto title = r.where(out, "Bass \u00b7 Send B");
  ASSERT_TRUE(title);
  // This is the centre of the title text, so it falls a little below the window's top edge at 200.
  EXPECT_GT(title->y, 200.0f);
  EXPECT_LT(title->y, 220.0f);
  EXPECT_TRUE(shows(texts, "PRE"));
  EXPECT_TRUE(shows(texts, "-6.0"));
  const auto& nodes = r.d.ctx().last_accessibility();
  EXPECT_TRUE(std::ranges::any_of(nodes, [](const auto& n) { return n.info.label == "Send level"; }));
  // A typed level is its own step; 20 is held to +12.
  const std::size_t before = r.steps();
  const auto field = r.where(out, "-6.0");
  ASSERT_TRUE(field);
  r.d.pause();
  r.frame({MixDriver::moved(*field)});
  r.frame({MixDriver::pressed(*field)});
  r.frame({MixDriver::released(*field)});
  // One more frame lets the field enter editing and take its text before the keys arrive.
  r.frame();
  uitk::Modifiers ctrl;
  // Both flags are set, so that the shortcut is recognised whether the field looks at ctrl or at
  // command.
  ctrl.ctrl = ctrl.command = true;
  r.frame({uitk::Event::key_event(uitk::Key::A, true, ctrl)});  // select the seeded text
  // This replaces the selected "-6.0"; without the select-all it would be added to the old text.
  r.frame({MixDriver::text("20")});
  r.frame({MixDriver::key(uitk::Key::Enter)});
  // The level changes once Enter is pressed, and is limited to the top of the range on the way in.
  EXPECT_EQ(r.mixer().sends[1]->level_db, 12.0f);
  EXPECT_EQ(r.steps(), before + 1);
}

TEST(MixWindowSendWindow, FaderAndKnobDragsAreOneStepEach) {
  WindowRig r;
  r.open(1);
  r.frame();
  const auto out = r.frame();
  // The fader's groove runs down the middle of its 56 x 220 area, below
  // the knob and the pan readout.
  const auto readout = r.where(out, "0");
  const auto field = r.where(out, "-6.0");
  ASSERT_TRUE(readout && field);
  // The level field sits below the fader on the same middle line, so 40 points above its text
  // lands on the fader.
  const Vec2 cap{field->x, field->y - 40};
  const std::size_t before = r.steps();
  r.d.pause();
  r.frame({MixDriver::moved(cap)});
  r.frame({MixDriver::pressed(cap)});
  // Moves down in steps of 4 to 24 points, which lowers the level. All six changes must end up in
  // one undo step.
  for (float dy = 4; dy <= 24; dy += 4) r.frame({MixDriver::moved({cap.x, cap.y + dy})});
  r.frame({MixDriver::released({cap.x, cap.y + 24})});
  EXPECT_LT(r.mixer().sends[1]->level_db, -6.0f);
  EXPECT_EQ(r.steps(), before + 1);
  // The knob stands above the readout.
  const Vec2 knob{readout->x, readout->y - 26};
  r.d.pause();
  r.frame({MixDriver::moved(knob)});
  r.frame({MixDriver::pressed(knob)});
  // The knob follows sideways movement: 24 points to the right take the pan from the centre to
  // beyond 0.1.
  for (float dx = 4; dx <= 24; dx += 4) r.frame({MixDriver::moved({knob.x + dx, knob.y})});
  r.frame({MixDriver::released({knob.x + 24, knob.y})});
  EXPECT_GT(r.mixer().sends[1]->pan, 0.1f);
  // The pan drag is a step of its own and isn't merged into the level drag just before it, though
  // both change the same send.
  EXPECT_EQ(r.steps(), before + 2);
}

// Escape belongs to whatever lies in front, so the send window closes only when no menu is open
// and the Search window is hidden. The first half takes these blockers away one by one; the second
// half removes the send under the window and then tries an empty slot.
TEST(MixWindowSendWindow, EscapeAndVanishingSendsClose) {
  WindowRig r;
  r.open(1);
  r.frame();
  r.frame();
  // Escape with a menu open leaves the window; the next Escape closes it.
  uitk::open_popup(r.d.ctx(), uitk::Id::root("a-menu"));
  r.frame();
  r.frame({MixDriver::key(uitk::Key::Escape)});
  EXPECT_TRUE(r.app.selected_send);
  uitk::close_popups(r.d.ctx());
  // A frame without keys, so the closed menu is gone before the next Escape is sent.
  r.frame();
  // Escape with the Search window shown leaves it too.
  r.app.ui.show_search = true;
  r.frame({MixDriver::key(uitk::Key::Escape)});
  EXPECT_TRUE(r.app.selected_send);
  r.app.ui.show_search = false;
  r.frame({MixDriver::key(uitk::Key::Escape)});
  EXPECT_FALSE(r.app.selected_send);

  // A send that goes closes its window on the next frame.
  r.open(1);
  r.frame();
  // The command only changes the mixer. The selection still points at slot 1 until the frame below
  // draws the window and finds no send there.
  ASSERT_TRUE(r.app.run_command("mix.send_remove", {{"track", r.id("Bass")}, {"slot", 1}}));
  r.frame();
  EXPECT_FALSE(r.app.selected_send);
  r.open(5);  // an empty slot never opens
  r.frame();
  EXPECT_FALSE(r.app.selected_send);
}

}  // namespace mix_window_sends_test
}  // namespace dravelin::ui::mix_window
