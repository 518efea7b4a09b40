// The track headers as the Edit window draws them, on the real engine: the
// buttons' commands, the name's clicks and menu, the height drag as one undo
// step, the reorder drop and the meter; then the menus the headers open
// (context menu, option menus, view chooser), the Views button's menu, the
// Mix window name plate's menu and the bounce progress fraction.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "recording_app.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/edit_window/header_layout.hpp"
#include "ui/edit_window/track_menus.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/mix_window/strip.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_header_frame_test {

using nlohmann::json;
using uitk::Event;
using uitk::PointerButton;
using uitk::Vec2;
using Ids = std::vector<std::uint64_t>;
using K = model::TrackKind;

// Keeps the order in which the calls were recorded, so back() on the result is the latest call of
// that command.
std::vector<recording_app::Call> calls_named(const std::vector<recording_app::Call>& calls, std::string_view id) {
  std::vector<recording_app::Call> out;
  for (const auto& c : calls)
    if (c.id == id) out.push_back(c);
  return out;
}

// Pointer gestures over whatever `draw` shows, one frame per step.
struct HeaderDriver {
  recording_app::RecordingApp r{{1000, 700}};
  // Must be set before the first frame, since calling an empty std::function throws. It runs again
  // in every frame, so changes to the session or to captured variables show in the next one.
  std::function<void(uitk::Ui&)> draw;

  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return r.run(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("header-frame"),
                  uitk::Rect::from_min_size({0, 0}, {1000, 700}));
      draw(ui);
    });
  }
  uitk::FullOutput click(Vec2 p, PointerButton button = PointerButton::Primary) {
    // Separates this click in time from the one before, so that two clicks in a row don't merge
    // into a double-click.
    r.h.clock().advance(1.0);
    frame({Event::pointer_moved(p)});
    frame({Event::pointer_button(p, button, true, r.mods)});
    frame({Event::pointer_button(p, button, false, r.mods)});
    // The extra frame shows what the click brought about, such as a menu it opened; tests search
    // the returned output for it.
    return frame();
  }
  void double_click(Vec2 p) {
    // The clock is moved only before the first press, never between the two clicks, so they stay
    // close enough together to count as one double-click.
    r.h.clock().advance(1.0);
    frame({Event::pointer_moved(p)});
    frame({Event::pointer_button(p, PointerButton::Primary, true),
           Event::pointer_button(p, PointerButton::Primary, false)});
    frame({Event::pointer_button(p, PointerButton::Primary, true)});
    frame({Event::pointer_button(p, PointerButton::Primary, false)});
  }
  // Press at `from`, move to `to` in steps, and keep the button held.
  uitk::FullOutput press_and_move(Vec2 from, Vec2 to, int steps = 4) {
    r.h.clock().advance(1.0);
    frame({Event::pointer_moved(from)});
    frame({Event::pointer_button(from, PointerButton::Primary, true, r.mods)});
    uitk::FullOutput out;
    // The moves are evenly spaced and the last lands exactly on `to`: with 4 steps they stop at
    // 1/4, 1/2, 3/4 and the end. The returned output is that of the last move, with the button
    // still down, so the caller has to follow up with release().
    for (int i = 1; i <= steps; ++i)
      out = frame({Event::pointer_moved(from + (to - from) * (float(i) / float(steps)))});
    return out;
  }
  void release(Vec2 at) {
    frame({Event::pointer_button(at, PointerButton::Primary, false, r.mods)});
    frame();
  }
  // Clicks the first text drawn as `text`; false when there is none.
  bool click_text(std::string_view text) {
    // Searches a freshly drawn frame, so the text is found where it stands after the latest
    // change, and clicks its centre: position plus half its size.
    const auto found = uitk::testing::find_texts(frame().shapes, text);
    if (found.empty()) return false;
    click(found.front()->pos + found.front()->galley->size() * 0.5f);
    return true;
  }
  std::vector<recording_app::Call> calls(std::string_view id) const { return calls_named(r.calls, id); }
  // Direct access for setting up state without running a command; the tests keep this apart from
  // the commands they count.
  model::Session& session() { return r.app.engine.session_mut(); }
  std::uint64_t track(const std::string& name, K kind = K::Audio) {
    return *session().add_track(kind, model::ChannelFormat::Mono, name);
  }
  // Dereferences the lookup unchecked, so the id must belong to a track in the session.
  model::Track& get(std::uint64_t id) { return *session().track_by_id_mut(id); }
};

// The Edit window over the driver's area: headers read their places from
// the rows the frame laid out.
struct EditHeaderRig : HeaderDriver {
  EditHeaderRig() {
    // The lambda keeps a pointer to this rig, so a rig must stay where it was built: a copy would
    // go on drawing the first one's app.
    draw = [this](uitk::Ui& ui) { show(r.app, ui); };
  }
  Box header_of(std::uint64_t id) {
    // Draws first, so that the rows match the session as it is now, including heights or tracks
    // the test has just changed. An id without a row fails the test and gives an empty box.
    frame();
    for (const TrackRow& row : r.app.edit_layout.rows)
      if (row.track == id) return Box{row.left, row.top, row.left + kHeaderWidth, row.bottom};
    ADD_FAILURE() << "no row for track " << id;
    return {};
  }
  // Boxes are in window coordinates and can be clicked as they are. They hold only until the rows
  // move, so ask again after a change in height or order.
  HeaderLayout layout_of(std::uint64_t id) { return header_layout(get(id).kind, header_of(id), 0); }
  static Vec2 centre(const Box& b) { return {(b.left + b.right) / 2, (b.top + b.bottom) / 2}; }
};

TEST(EditHeaderFrame, ButtonsRunTheirCommands) {
  EditHeaderRig rig;
  const auto audio = rig.track("Audio"), folder = rig.track("Folder", K::Folder);
  // The boxes for the toggles, the lane button and freeze are optional and are dereferenced below
  // without a check, so the headers are made tall enough to have them.
  for (auto id : {audio, folder}) rig.get(id).height = model::TrackHeight::preset(model::TrackHeight::Kind::Jumbo);
  const HeaderLayout l = rig.layout_of(audio);
  const json one{{"track", audio}};
  // Two parameter forms are in use: freeze and hide take a list of tracks, the buttons in `one` a
  // single id.
  const json listed{{"tracks", {audio}}};
  struct Case {
    Box at;
    std::string command;
    json params;
  } cases[] = {
      {*l.toggles[0], "mix.record_arm", one},
      {*l.toggles[1], "mix.input_monitor", one},
      {*l.toggles[2], "mix.solo", one},
      {*l.toggles[3], "mix.mute", one},
      {*l.auto_lane, "track.view", {{"track", audio}, {"view", "volume"}}},
      {*l.freeze, "track.freeze", listed},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the count of one covers this click alone.
    rig.r.calls.clear();
    rig.click(EditHeaderRig::centre(c.at));
    const auto sent = rig.calls(c.command);
    ASSERT_EQ(sent.size(), 1u) << c.command;
    EXPECT_EQ(sent[0].params, c.params) << c.command;
  }
  // The recorded commands are really carried out too: the mute and view clicks from the table have
  // changed the track.
  EXPECT_TRUE(rig.get(audio).mixer.mute);
  EXPECT_EQ(rig.get(audio).view, "volume");
  // Now the lane toggle takes the track back to its own view.
  rig.click(EditHeaderRig::centre(*l.auto_lane));
  EXPECT_EQ(rig.get(audio).view, "waveform");

  // A folder's dot opens and closes the folder, and opens no menu.
  rig.r.calls.clear();
  const uitk::FullOutput out = rig.click(EditHeaderRig::centre(rig.layout_of(folder).options));
  EXPECT_EQ(rig.calls("track.folder_toggle").size(), 1u);
  // Folders start open, so a single toggle closes this one.
  EXPECT_FALSE(rig.get(folder).folder_open);
  // The frame after the click is where a menu would appear, and Rename... is one of the track
  // menu's entries.
  EXPECT_TRUE(uitk::testing::find_texts(out.shapes, "Rename...").empty());
  // Another track's dot opens the track menu.
  rig.click(EditHeaderRig::centre(rig.layout_of(audio).options));
  EXPECT_TRUE(rig.click_text("Hide"));
  EXPECT_EQ(rig.calls("track.hide").back().params, listed);
}

// An Instrument track's instrument button opens the instrument picker.
TEST(EditHeaderFrame, InstrumentButtonOpensThePicker) {
  EditHeaderRig rig;
  const auto keys = rig.track("Keys", K::Instrument);
  rig.get(keys).height = model::TrackHeight::preset(model::TrackHeight::Kind::Jumbo);
  const HeaderLayout l = rig.layout_of(keys);
  // The box is optional; without this check a header lacking the button would be dereferenced in
  // the next line.
  ASSERT_TRUE(l.wide);
  const uitk::FullOutput out = rig.click(EditHeaderRig::centre(*l.wide));
  EXPECT_FALSE(uitk::testing::find_texts(out.shapes, "Built-in").empty());
}

TEST(EditHeaderFrame, NameSelectsRenamesAndOpensTheMenu) {
  EditHeaderRig rig;
  const auto a = rig.track("A"), b = rig.track("B"), c = rig.track("C");
  // Works out the point anew for each call, 10 px inside the name's left edge and halfway down.
  const auto on_name = [&](std::uint64_t id) {
    const Box n = rig.layout_of(id).name;
    return Vec2{n.left + 10, (n.top + n.bottom) / 2};
  };
  rig.click(on_name(a));
  // click() sends r.mods with its button events, so shift stays held for every click until it is
  // reset.
  rig.r.mods.shift = true;
  rig.click(on_name(c));
  rig.r.mods.shift = false;
  // B was never clicked: the shift-click on C selects the whole range from A.
  EXPECT_EQ(rig.session().edit.selected_tracks, (Ids{a, b, c}));

  // A right-click on the body of a selected track: the menu acts on the
  // whole selection.
  const Box body = rig.header_of(b);
  // 60 px in and 8 px above the bottom is clear of the name, so this tests the header's body as a
  // target of its own.
  rig.click({body.left + 60, body.bottom - 8}, PointerButton::Secondary);
  EXPECT_TRUE(rig.click_text("Make Inactive"));
  ASSERT_EQ(rig.calls("track.make_inactive").size(), 1u);
  // The extra parentheses keep the commas inside the braces from being read as separators between
  // the macro's arguments.
  EXPECT_EQ(rig.calls("track.make_inactive")[0].params, (json{{"tracks", {a, b, c}}}));

  rig.double_click(on_name(b));
  ASSERT_TRUE(rig.r.app.dialog);
  // The dialog is for B alone, although all three tracks were selected before, and it starts from
  // the track's current name.
  EXPECT_EQ(std::get<dialog_request::RenameTrack>(*rig.r.app.dialog), (dialog_request::RenameTrack{b, "B"}));
}

TEST(EditHeaderFrame, HeightDragIsOneUndoStepPerDrag) {
  EditHeaderRig rig;
  const auto a = rig.track("A");
  using HK = model::TrackHeight::Kind;
  // Counted after the track was added, so only steps made by the drags are compared.
  const std::size_t steps = rig.r.app.engine.undo_stack().size();
  const Box h = rig.header_of(a);
  // The grab point lies 2 px above the header's lower border.
  const Vec2 edge{h.left + 60, h.bottom - 2};
  rig.press_and_move(edge, edge + Vec2{0, 30}, 6);
  rig.release(edge + Vec2{0, 30});
  EXPECT_EQ(rig.get(a).height, model::TrackHeight::preset(HK::Large));
  // The drag passed through six move frames, yet it left one step on the stack, not one per frame.
  EXPECT_EQ(rig.r.app.engine.undo_stack().size(), steps + 1);

  // The next drag of the same edge is a step of its own.
  const Vec2 lower = edge + Vec2{0, 44};
  rig.press_and_move(lower, lower + Vec2{0, 100}, 5);
  rig.release(lower + Vec2{0, 100});
  EXPECT_EQ(rig.get(a).height, model::TrackHeight::preset(HK::Jumbo));
  EXPECT_EQ(rig.r.app.engine.undo_stack().size(), steps + 2);
  ASSERT_TRUE(rig.r.app.run_command("edit.undo", json::object()));
  // Each undo takes back one whole drag: Jumbo to Large, then Large to Medium, the height a new
  // track starts with.
  EXPECT_EQ(rig.get(a).height, model::TrackHeight::preset(HK::Large));
  ASSERT_TRUE(rig.r.app.run_command("edit.undo", json::object()));
  EXPECT_EQ(rig.get(a).height, model::TrackHeight::preset(HK::Medium));
}

TEST(EditHeaderFrame, NameDragDrawsTheLineAndMovesTheTrack) {
  EditHeaderRig rig;
  const auto a = rig.track("A"), b = rig.track("B");
  // Gives B a row below it, so the drop falls between two tracks and not at the end of the list.
  rig.track("C");
  const Box n = rig.layout_of(a).name;
  const Box hb = rig.header_of(b);
  const Vec2 from{n.left + 10, (n.top + n.bottom) / 2};
  const Vec2 to{from.x, hb.bottom - 10};  // below the centre of the next row
  // The button is still held here, since the drop line is looked for while the drag is going on.
  const uitk::FullOutput out = rig.press_and_move(from, to);
  bool line = false;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
    const auto* p = std::get_if<uitk::PathShape>(&shape->v);
    // The line is recognised by its shape alone: two points, stroke width 3, 1 px below B's header
    // and reaching 600 px past the header's right side. A change to how it is drawn has to be made
    // here as well.
    if (p && p->stroke.width == 3 && p->points.size() == 2 && p->points[0].y == hb.bottom + 1 &&
        p->points[1].x == hb.right + 600)
      line = true;  // at the top of the row after B
  }
  EXPECT_TRUE(line);
  rig.release(to);
  ASSERT_EQ(rig.calls("track.move").size(), 1u);
  // The target index counts the list without the moved track. The gap between B and C is 2 while A
  // is still listed, but 1 once A is taken out, which gives B, A, C.
  EXPECT_EQ(rig.calls("track.move")[0].params, (json{{"track", a}, {"to", 1}}));
  EXPECT_EQ(rig.session().tracks[1]->id, a);
}

TEST(EditHeaderFrame, MeterLightsItsZones) {
  EditHeaderRig rig;
  const auto a = rig.track("A");
  // Two bars are expected, so the track gets a left and a right channel.
  rig.get(a).format = model::ChannelFormat::Stereo;
  MeterState reading;
  // Readings are linear amplitudes, not decibels: 1 is 0 dB, and -20 dB works out as 10^-1 = 0.1.
  reading.left = 1;                                 // 0 dB: the whole bar
  reading.right = std::pow(10.0f, -20.0f / 20.0f);  // -20 dB: 0.3 of it
  rig.r.app.track_meters[a] = reading;
  const Box h = rig.header_of(a);
  const uitk::FullOutput out = rig.frame();
  const HeaderPalette& pal = header_palette(theme::is_light());
  // The bars span from 7 px below the header's top to 2.5 px above its bottom; the tops expected
  // below are fractions of that length.
  const float bottom = h.bottom - 2.5f, len = bottom - (h.top + 7);
  // The lit rectangles of the meter's two bars, as (colour, left, top).
  std::vector<std::tuple<uitk::Color32, float, float>> lit;
  for (const auto* rect : uitk::testing::find_rects(out.shapes))
    if (rect->rect.min.x >= h.right - 7 &&
        (rect->fill == pal.meter_green || rect->fill == pal.meter_yellow || rect->fill == pal.meter_red))
      lit.emplace_back(rect->fill, rect->rect.min.x, rect->rect.min.y);
  const float left = h.right - 7, right_bar = h.right - 7 + 3.5f;
  using Lit = std::tuple<uitk::Color32, float, float>;
  // Order matters, as the rectangles are compared one by one: left bar before right, green before
  // yellow before red. Green ends at 0.58 of the bar and yellow at 0.895. The right bar stops at
  // 0.3, inside the green zone, so it has no other colour.
  const std::vector<Lit> want = {
      {pal.meter_green, left, bottom - 0.58f * len},
      {pal.meter_yellow, left, bottom - 0.895f * len},
      {pal.meter_red, left, bottom - len},
      {pal.meter_green, right_bar, bottom - 0.3f * len},
  };
  ASSERT_EQ(lit.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(std::get<0>(lit[i]), std::get<0>(want[i])) << i;
    EXPECT_EQ(std::get<1>(lit[i]), std::get<1>(want[i])) << i;
    // The tops come out of float arithmetic done in a different way than here, so they get a
    // tolerance; colours and left edges must match exactly.
    EXPECT_NEAR(std::get<2>(lit[i]), std::get<2>(want[i]), 1e-3) << i;
  }
}

TEST(EditHeaderFrame, ViewsButtonOpensTheColumnsMenu) {
  EditHeaderRig rig;
  rig.track("A");
  // A fixed point, not one read from a layout: if the button is moved, these numbers have to
  // follow.
  const Vec2 views{6 + 25, 5 + 9};
  const uitk::FullOutput out = rig.click(views);
  bool combo = false;
  for (const uitk::AccessNode& n : out.platform_output.accessibility)
    combo |= n.info.type == uitk::WidgetType::ComboBox && n.info.label == "Views";
  EXPECT_TRUE(combo);
  ASSERT_TRUE(rig.click_text("Comments"));
  EXPECT_EQ(rig.calls("view.edit_comments").size(), 1u);
  EXPECT_TRUE(rig.session().edit.flags.contains("edit_view.comments"));
  // A second click on the button closes the menu.
  rig.click(views);
  rig.click(views);
  // Minimal is an entry of the menu, so finding no such text shows that the menu is closed.
  EXPECT_TRUE(uitk::testing::find_texts(rig.frame().shapes, "Minimal").empty());
}

// The menu bodies drawn straight into the driver's area.
struct MenuRig : HeaderDriver {
  // Whether the entry labelled `label` was drawn highlighted in the last frame.
  std::optional<bool> highlighted(std::string_view label) {
    // Draws a frame and takes the first node with this label. No value means that the entry is
    // missing; false means that it is there but not highlighted, so comparing with false also
    // proves that the entry exists.
    const uitk::FullOutput out = frame();
    for (const uitk::AccessNode& n : out.platform_output.accessibility)
      if (n.info.label == label) return n.info.selected.value_or(false);
    return std::nullopt;
  }
};

TEST(EditTrackMenu, TargetsAndEntries) {
  MenuRig rig;
  const auto a = rig.track("A"), b = rig.track("B"), c = rig.track("C"), d = rig.track("D");
  // Deliberately not in session order, to show which results follow the order of selection.
  rig.session().edit.selected_tracks = {c, b, d};
  // A is outside the selection, so the menu acts on A alone; D is part of it and brings the whole
  // selection along, in the order it was selected.
  EXPECT_EQ(track_menu_targets(rig.session(), a), (Ids{a}));
  EXPECT_EQ(track_menu_targets(rig.session(), d), (Ids{c, b, d}));

  std::uint64_t clicked = a;
  // `clicked` is captured by reference: assigning to it points the menu at another track from the
  // next frame on.
  rig.draw = [&](uitk::Ui& ui) { track_menu(rig.r.app, ui, clicked); };
  ASSERT_TRUE(rig.click_text("Delete"));
  EXPECT_EQ(rig.calls("track.delete").back().params, (json{{"tracks", {a}}}));
  EXPECT_FALSE(rig.highlighted("Move to Folder").has_value()) << "no folder yet";
  EXPECT_FALSE(rig.highlighted("Remove from Folder").has_value());

  // Rename acts on the clicked track alone.
  clicked = b;
  ASSERT_TRUE(rig.click_text("Rename..."));
  EXPECT_EQ(std::get<dialog_request::RenameTrack>(*rig.r.app.dialog), (dialog_request::RenameTrack{b, "B"}));

  // A folder among the targets is no candidate; one outside them is.
  const auto folder = rig.track("Folder", K::Folder);
  // The only folder is now itself a target, so there is nowhere to move to and the entry
  // disappears.
  rig.session().edit.selected_tracks = {folder, b};
  EXPECT_FALSE(rig.highlighted("Move to Folder").has_value());
  rig.session().edit.selected_tracks = {c, b};
  // One target inside a folder is enough for Remove from Folder to appear; C is in none.
  rig.get(b).folder = folder;
  EXPECT_TRUE(rig.highlighted("Move to Folder").has_value());
  EXPECT_TRUE(rig.highlighted("Remove from Folder").has_value());
  // A submenu opens from its title; the height goes to the targets in
  // session order.
  ASSERT_TRUE(rig.click_text("Track Height"));
  ASSERT_TRUE(rig.click_text("large"));
  EXPECT_EQ(rig.calls("track.height").back().params, (json{{"tracks", {b, c}}, {"height", "large"}}));
  ASSERT_TRUE(rig.click_text("Remove from Folder"));
  // Unlike the height command, this one gets the targets in the order of selection: C before B.
  EXPECT_EQ(rig.calls("track.remove_from_folder").back().params, (json{{"tracks", {c, b}}}));
}

TEST(EditTrackMenu, OptionMenusHighlightTheChoiceAndAlwaysRun) {
  MenuRig rig;
  const auto a = rig.track("A");
  // Chooses which menu the one draw function shows; the test switches it between frames.
  enum class Menu { Voice, Timebase, Elastic } menu = Menu::Voice;
  rig.draw = [&](uitk::Ui& ui) {
    // Looked up again in every frame, so the menu shows the track as the last command left it.
    const model::Track& t = *rig.r.app.engine.session().track_by_id(a);
    if (menu == Menu::Voice) voice_menu(t, rig.r.app, ui);
    if (menu == Menu::Timebase) timebase_menu(t, rig.r.app, ui);
    if (menu == Menu::Elastic) elastic_menu(t, rig.r.app, ui);
  };
  EXPECT_EQ(rig.highlighted("dyn"), true);
  rig.get(a).inactive = true;
  EXPECT_EQ(rig.highlighted("dyn"), false);
  EXPECT_EQ(rig.highlighted("off"), true);
  ASSERT_TRUE(rig.click_text("off"));  // chosen again: runs all the same
  // The command carries the wanted state and doesn't toggle, so choosing off again leaves the
  // track inactive.
  EXPECT_EQ(rig.calls("track.make_inactive").back().params, (json{{"tracks", {a}}, {"inactive", true}}));

  menu = Menu::Timebase;
  EXPECT_EQ(rig.highlighted("Samples"), true);
  ASSERT_TRUE(rig.click_text("Ticks"));
  EXPECT_EQ(rig.calls("track.timebase").back().params, (json{{"tracks", {a}}, {"ticks", true}}));
  EXPECT_EQ(rig.highlighted("Ticks"), true);

  menu = Menu::Elastic;
  EXPECT_EQ(rig.highlighted("none"), true);
  rig.get(a).elastic = "granular";  // a name the menu does not list
  for (std::string_view algorithm : kElasticAlgorithms) EXPECT_EQ(rig.highlighted(algorithm), false) << algorithm;
  ASSERT_TRUE(rig.click_text("x-form"));
  EXPECT_EQ(rig.calls("track.elastic").back().params, (json{{"tracks", {a}}, {"algorithm", "x-form"}}));
  EXPECT_EQ(rig.highlighted("x-form"), true);
}

TEST(EditTrackMenu, ViewChooserByKindAndBuiltInInserts) {
  using V = std::vector<std::string_view>;
  // The automation views volume, pan and mute close each of these lists; a folder has nothing else
  // to show.
  EXPECT_EQ(view_chooser_views(K::Folder), (V{"volume", "pan", "mute"}));
  EXPECT_EQ(view_chooser_views(K::Instrument), (V{"notes", "regions", "blocks", "volume", "pan", "mute"}));
  EXPECT_EQ(view_chooser_views(K::Video), (V{"waveform", "blocks", "clip_gain", "playlists", "volume", "pan", "mute"}));

  MenuRig rig;
  const auto a = rig.track("A");
  rig.get(a).view = "playlists";
  // The slot index becomes a letter in the view name: slot 2 is c, hence plugin:c:ratio at the end
  // of this test.
  rig.get(a).mixer.inserts[2] = model::Insert{.plugin = "compressor"};
  rig.get(a).mixer.inserts[4] = model::Insert{.plugin = "vst3:0123456789abcdef"};
  rig.draw = [&](uitk::Ui& ui) { view_chooser(rig.r.app, ui, *rig.r.app.engine.session().track_by_id(a)); };
  EXPECT_EQ(rig.highlighted("playlists"), true);
  EXPECT_EQ(rig.highlighted("waveform"), false);
  ASSERT_TRUE(rig.click_text("volume"));
  EXPECT_EQ(rig.calls("track.view").back().params, (json{{"track", a}, {"view", "volume"}}));
  EXPECT_EQ(rig.highlighted("playlists"), false) << "an automation view highlights no other entry";
  EXPECT_EQ(rig.highlighted("volume"), true);

  // One submenu, for the built-in insert only.
  const uitk::FullOutput out = rig.frame();
  // Counts the selectable entries: the seven views of an Audio track plus one submenu. The insert
  // in slot 4 is not built in and adds none.
  std::size_t menus = 0;
  for (const uitk::AccessNode& n : out.platform_output.accessibility)
    if (n.info.type == uitk::WidgetType::SelectableLabel) ++menus;
  EXPECT_EQ(menus, 7u + 1u);
  ASSERT_TRUE(rig.click_text("Compressor/Limiter"));
  ASSERT_TRUE(rig.click_text("Ratio"));
  EXPECT_EQ(rig.calls("track.view").back().params, (json{{"track", a}, {"view", "plugin:c:ratio"}}));
}

TEST(EditTrackMenu, ViewColumnsMenu) {
  MenuRig rig;
  rig.draw = [&](uitk::Ui& ui) { view_columns_menu(rig.r.app, ui); };
  EXPECT_EQ(rig.highlighted("Inserts A-E"), false);
  ASSERT_TRUE(rig.click_text("Inserts A-E"));
  // The column entries send no parameters; the flag that results is read back through the
  // highlight.
  EXPECT_EQ(rig.calls("view.edit_inserts_ae").back().params, json::object());
  EXPECT_EQ(rig.highlighted("Inserts A-E"), true);
  EXPECT_EQ(rig.highlighted("Comments"), false);
  ASSERT_TRUE(rig.click_text("All"));
  EXPECT_EQ(rig.calls("view.edit_all").size(), 1u);
  // Goes through the table the menu's columns are listed in, so a column added there is covered
  // without a change here.
  for (const ViewColumn& c : view_column_table()) EXPECT_EQ(rig.highlighted(c.label), true) << c.label;
  ASSERT_TRUE(rig.click_text("Minimal"));
  EXPECT_EQ(rig.calls("view.edit_minimal").size(), 1u);
}

TEST(EditTrackMenu, MixNamePlateOpensTheTrackMenu) {
  MenuRig rig;
  const auto a = rig.track("A");
  rig.draw = [&](uitk::Ui& ui) {
    // The strip is drawn directly, so the test empties the layout itself; it then holds only the
    // strip of the current frame.
    rig.r.app.mix_layout.clear();
    mix_window::show(rig.r.app, ui, a, nullptr);
  };
  rig.frame();
  ASSERT_EQ(rig.r.app.mix_layout.size(), 1u);
  const uitk::Rect strip = rig.r.app.mix_layout[0].rect;
  // The name plate is hit 17 px above the strip's lower edge, at half its width.
  rig.click({strip.center().x, strip.max.y - 17}, PointerButton::Secondary);
  ASSERT_TRUE(rig.click_text("Hide"));
  ASSERT_EQ(rig.calls("track.hide").size(), 1u);
  EXPECT_EQ(rig.calls("track.hide").back().params, (json{{"tracks", {a}}}));
}

TEST(BounceProgress, FractionOfTheSpanAndThePasses) {
  using dialogs::BounceProgress;
  struct Case {
    // The numbers are start, end and position. When the first flag is set, two passes share the
    // bar: 500 of 1000 is 0.5, which shows as 0.25 in the first pass and as 0.5 + 0.25 = 0.75 in
    // the second. An end before the start doesn't give a negative fraction: at position 0 the
    // second pass stands at 0.5.
    BounceProgress bounce;
    float want;
  } cases[] = {
      {{"", 0, 1000, 250, false, true}, 0.25f}, {{"", 0, 1000, 5000, false, true}, 1},
      {{"", 500, 500, 3, false, true}, 1},  // an empty range: over 1, capped
      {{"", 0, 1000, 500, true, true}, 0.25f},  {{"", 0, 1000, 500, true, false}, 0.75f},
      {{"", 1000, 0, 0, true, false}, 0.5f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(dialogs::bounce_progress_fraction(c.bounce), c.want);
}

}  // namespace edit_window_header_frame_test
}  // namespace dravelin::ui::edit_window
