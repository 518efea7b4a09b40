/*
 * Drives the strip's controls with simulated pointer and key events, then reads the session to see
 * what each edit did. StripRig holds the driver and an App; a test wraps a control in a body
 * function and passes it to successive frames, since the control is drawn anew and takes its input
 * in each of them. A drag is therefore spread over frames: press, moves, release. Several tests
 * also compare the size of the undo stack before and after, because a whole gesture must count as
 * one step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mix_window_driver.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/fader_law.hpp"
#include "ui/mix_window/strip_controls.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_strip_controls_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using model::ChannelFormat;
using model::TrackKind;
using uitk::Rect;
using uitk::Vec2;

// An App over a session of a few tracks, its engine real, drawn window-less.
struct StripRig {
  MixDriver d{{400, 800}};
  // Must stay declared before app: members are initialised in declaration order, and app's
  // initialiser calls session(), which writes the track ids here. The transparent comparator lets
  // id() search with a string_view.
  std::map<std::string, std::uint64_t, std::less<>> ids;
  App app = App::make(engine::Engine(session()), nullptr);

  model::Session session() {
    model::Session s;
    const auto bus = *s.ensure_bus("Surround", ChannelFormat::Surround51);
    ids["Vox"] = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Vox");
    ids["Master"] = *s.add_track(TrackKind::Master, ChannelFormat::Stereo, "Master");
    ids["VCA"] = *s.add_track(TrackKind::Vca, ChannelFormat::Mono, "VCA");
    ids["Wide"] = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Wide");
    // Sending this mono track to the 5.1 bus is what makes it the subject of the surround panner
    // test. Its volume is left alone, so it starts at 0 dB.
    s.track_by_id_mut(ids["Wide"])->mixer.output = model::route::Bus{bus};
    s.track_by_id_mut(ids["Vox"])->mixer.volume_db = -10.0f;
    return s;
  }
  // The name has to be one that session() added, as the result of find is dereferenced directly.
  std::uint64_t id(std::string_view name) const { return ids.find(name)->second; }
  const model::Mixer& mixer(std::string_view name) const { return app.engine.session().track_by_id(id(name))->mixer; }
  std::size_t steps() const { return app.engine.undo_stack().size(); }
  // Gives the centre of the first text shape that matches exactly, ready to be used as a click
  // point, or nullopt when the text was not drawn.
  std::optional<Vec2> where(const uitk::FullOutput& out, std::string_view text) {
    for (const auto* t : shapes_of_kind<uitk::TextShape>(out))
      if (t->galley->job.text == text) return t->pos + t->galley->size() * 0.5f;
    return std::nullopt;
  }
};

TEST(MixWindowStripControls, FaderDragIsOneUndoStep) {
  StripRig r;
  const auto vox = r.id("Vox");
  const Rect rect = Rect::from_min_max({0, 0}, {60, 340});
  const auto body = [&](uitk::Ui& ui) { fader_control(r.app, ui, vox, rect); };
  // The groove runs from y 320 up to y 20, 300 points long. At -10 dB the position is 0.541667,
  // which puts the cap at y 157.5.
  const float cap = 320.0f - widgets::fader_position(-10.0f) * 300.0f;
  const std::size_t before = r.steps();
  r.d.frame({MixDriver::moved({30, cap})}, body);
  r.d.frame({MixDriver::pressed({30, cap})}, body);
  // The drag is split into six moves of 10 points, so the single undo step checked below shows
  // that the moves are merged.
  for (float dy = 10; dy <= 60; dy += 10) r.d.frame({MixDriver::moved({30, cap - dy})}, body);
  // The App's gesture while it moves, with the volume at the press.
  ASSERT_TRUE(r.app.gesture);
  EXPECT_EQ(*r.app.gesture, edit_window::Gesture(edit_window::gesture::MixFader{vox, -10.0f}));
  r.d.frame({MixDriver::released({30, cap - 60})}, body);
  // 60 of 300 points add 0.2 to the position: 0.541667 becomes 0.741667, which is about -0.4 dB.
  EXPECT_NEAR(r.mixer("Vox").volume_db, widgets::fader_db(widgets::fader_position(-10.0f) + 60.0f / 300.0f), 1e-3);
  EXPECT_EQ(r.steps(), before + 1);
  ASSERT_TRUE(r.app.engine.undo());
  EXPECT_EQ(r.mixer("Vox").volume_db, -10.0f);
}

TEST(MixWindowStripControls, GroupedFaderMovesBothInOneStep) {
  StripRig r;
  model::Group g;
  g.id = 500;
  g.name = "Pair";
  g.members = {r.id("Vox"), r.id("Wide")};
  g.mix = g.active = true;
  g.attributes = {"volume"};
  // The group is written straight into the session before the steps are counted, so only the drag
  // can add to the count.
  r.app.engine.session_mut().groups.push_back(g);
  const Rect rect = Rect::from_min_max({0, 0}, {60, 340});
  const auto body = [&](uitk::Ui& ui) { fader_control(r.app, ui, r.id("Vox"), rect); };
  const float cap = 320.0f - widgets::fader_position(-10.0f) * 300.0f;
  const std::size_t before = r.steps();
  r.d.frame({MixDriver::moved({30, cap})}, body);
  r.d.frame({MixDriver::pressed({30, cap})}, body);
  for (float dy = 10; dy <= 30; dy += 10) r.d.frame({MixDriver::moved({30, cap - dy})}, body);
  r.d.frame({MixDriver::released({30, cap - 30})}, body);
  // 30 points add 0.1 to the position, taking Vox from -10 dB to about -5.2 dB. The change of 4.8
  // dB is what the other member must receive too.
  const float moved = r.mixer("Vox").volume_db + 10.0f;
  EXPECT_GT(moved, 1.0f);
  EXPECT_NEAR(r.mixer("Wide").volume_db, moved, 1e-3);  // from 0 dB by the same change
  EXPECT_EQ(r.steps(), before + 1);
}

TEST(MixWindowStripControls, VolumeFieldTypedAndReset) {
  StripRig r;
  const auto vox = r.id("Vox");
  const Rect rect = Rect::from_min_max({10, 10}, {80, 25});
  const auto body = [&](uitk::Ui& ui) { volume_field_control(r.app, ui, vox, rect); };
  // An Alt-click resets the volume from -10 dB to 0 dB. The modifier has to be cleared again
  // before the field is clicked for typing.
  r.d.modifiers.alt = true;
  r.d.click(rect.center(), body);
  EXPECT_EQ(r.mixer("Vox").volume_db, 0.0f);
  r.d.modifiers = {};
  // Typed values end up inside the fader's range: "-inf" becomes its floor of -144 dB and "20" is
  // held to 12 dB.
  for (const auto& [typed, db] : {std::pair{"-inf", -144.0f}, std::pair{"20", 12.0f}}) {
    r.d.click(rect.center(), body);
    r.d.frame({}, body);
    // Six Backspaces and six Deletes empty the field wherever the caret stands, as long as no more
    // than six characters lie on either side.
    r.d.frame({MixDriver::key(uitk::Key::Backspace), MixDriver::key(uitk::Key::Backspace),
               MixDriver::key(uitk::Key::Backspace), MixDriver::key(uitk::Key::Backspace),
               MixDriver::key(uitk::Key::Backspace), MixDriver::key(uitk::Key::Backspace),
               MixDriver::key(uitk::Key::Delete), MixDriver::key(uitk::Key::Delete), MixDriver::key(uitk::Key::Delete),
               MixDriver::key(uitk::Key::Delete), MixDriver::key(uitk::Key::Delete), MixDriver::key(uitk::Key::Delete)},
              body);
    r.d.frame({MixDriver::text(typed)}, body);
    r.d.frame({MixDriver::key(uitk::Key::Enter)}, body);
    EXPECT_EQ(r.mixer("Vox").volume_db, db) << typed;
  }
  EXPECT_EQ(texts_of(r.d.frame(body)), (std::vector<std::string>{"12.0"}));
}

TEST(MixWindowStripControls, PanKnobAndTypedPan) {
  StripRig r;
  const auto vox = r.id("Vox");
  // One knob of 34 centred at (49, 17) in a 90-wide strip; its field below.
  float used = 0;
  const auto body = [&](uitk::Ui& ui) { used = pan_controls(r.app, ui, vox, 4, 90, 0); };
  r.d.frame(body);
  EXPECT_EQ(used, 54.0f);
  r.d.frame({MixDriver::pressed({49, 17})}, body);
  r.d.frame({MixDriver::moved({59, 17})}, body);
  r.d.frame({MixDriver::released({59, 17})}, body);
  // The knob moves by 0.01 for each point dragged sideways, so 10 points to the right give 0.1.
  EXPECT_NEAR(r.mixer("Vox").pan[0], 0.1f, 1e-5);

  const Vec2 field{49, 42};
  r.d.click(field, body);
  r.d.frame({}, body);
  r.d.frame(
      {MixDriver::key(uitk::Key::End), MixDriver::key(uitk::Key::Backspace), MixDriver::key(uitk::Key::Backspace)},
      body);
  r.d.frame({MixDriver::text("L50")}, body);
  r.d.frame({MixDriver::key(uitk::Key::Enter)}, body);
  // The typed number is a percentage with a side letter, left being negative: L50 is -0.5.
  EXPECT_NEAR(r.mixer("Vox").pan[0], -0.5f, 1e-6);

  // No pan on a VCA: nothing drawn, no room taken.
  const auto vca = r.id("VCA");
  // The variable still holds 54 from the earlier frames, so a zero can only come from this call.
  const auto out = r.d.frame([&](uitk::Ui& ui) { used = pan_controls(r.app, ui, vca, 4, 90, 0); });
  EXPECT_EQ(used, 0.0f);
  EXPECT_TRUE(texts_of(out).empty());
  EXPECT_TRUE(shapes_of_kind<uitk::PathShape>(out).empty());
}

TEST(MixWindowStripControls, SurroundPanner) {
  StripRig r;
  const auto wide = r.id("Wide");
  float moved = 0;
  // An 86-point field at x 6 (a 90-wide strip less 4).
  const auto body = [&](uitk::Ui& ui) {
    moved = surround_control(r.app, ui, wide, ChannelFormat::Surround51, 4, 90, 0);
  };
  r.d.frame(body);
  // The result is the room taken: the 86-point field plus 11 and 6, 103 in all.
  EXPECT_EQ(moved, 86.0f + 11.0f + 6.0f);
  r.d.double_click({20, 70}, body);
  // The track had no surround position before; the double-click stores one, at the front centre (x
  // 0, y 1).
  ASSERT_TRUE(r.mixer("Wide").surround);
  EXPECT_EQ(r.mixer("Wide").surround->x, 0.0f);
  EXPECT_EQ(r.mixer("Wide").surround->y, 1.0f);
  // The pause keeps the next press apart from the double-click.
  r.d.pause();
  r.d.modifiers.alt = true;
  r.d.frame({MixDriver::moved({49, 43})}, body);
  r.d.frame({MixDriver::pressed({49, 43})}, body);
  r.d.frame({MixDriver::moved({49, 33})}, body);
  r.d.frame({MixDriver::released({49, 33})}, body);
  // With Alt held, 10 points upwards raise the divergence by 0.1, again 0.01 a point.
  EXPECT_NEAR(r.mixer("Wide").surround->divergence, 0.1f, 1e-5);
  EXPECT_EQ(r.mixer("Wide").surround->x, 0.0f);  // an Alt-drag never moves the puck
}

TEST(MixWindowStripControls, ButtonsToggleWithoutValue) {
  StripRig r;
  const auto vox = r.id("Vox");
  const auto body = [&](uitk::Ui& ui) { strip_buttons(r.app, ui, vox, 4, 90, 0); };
  const auto out = r.d.frame(body);
  // R is missing from the texts although the button is there: the click at (73, 9) below arms
  // recording.
  EXPECT_EQ(texts_of(out), (std::vector<std::string>{"I", "S", "M"}));
  // I and R at y 0..18, S and M at 22..40; each 42 wide, 6 apart.
  r.d.click({25, 9}, body);
  r.d.click({73, 9}, body);
  r.d.click({25, 31}, body);
  r.d.click({73, 31}, body);
  const auto& m = r.mixer("Vox");
  EXPECT_TRUE(m.input_monitor);
  EXPECT_TRUE(m.record_arm);
  EXPECT_TRUE(m.solo);
  EXPECT_TRUE(m.mute);
  r.d.click({73, 31}, body);
  // The mixer is looked up again here, since the reference above was taken before this click.
  EXPECT_FALSE(r.mixer("Vox").mute);

  // The Master has neither row's buttons; a VCA has solo and mute only.
  r.d.frame({MixDriver::moved({300, 700})}, body);
  const auto master = r.id("Master");
  EXPECT_TRUE(texts_of(r.d.frame([&](uitk::Ui& ui) { strip_buttons(r.app, ui, master, 4, 90, 0); })).empty());
  const auto vca = r.id("VCA");
  EXPECT_EQ(texts_of(r.d.frame([&](uitk::Ui& ui) { strip_buttons(r.app, ui, vca, 4, 90, 0); })),
            (std::vector<std::string>{"S", "M"}));
}

// The strip's buttons and an Alt-click on the fader act the same whether the
// click's press and release come in two frames or in one.
TEST(MixWindowStripControls, AQuickClickIsTheClickItIs) {
  for (const bool one_frame : {false, true}) {
    SCOPED_TRACE(one_frame ? "press and release in one frame" : "in two frames");
    // A new rig for each round, so solo, mute and volume start from the same values both times.
    StripRig r;
    const auto vox = r.id("Vox");
    const auto click = [&](Vec2 p, const MixDriver::Body& body) {
      if (one_frame)
        r.d.quick_click(p, body);
      else
        r.d.click(p, body);
    };
    const auto buttons = [&](uitk::Ui& ui) { strip_buttons(r.app, ui, vox, 4, 90, 0); };
    r.d.frame(buttons);
    click({25, 31}, buttons);
    click({73, 31}, buttons);
    EXPECT_TRUE(r.mixer("Vox").solo);
    EXPECT_TRUE(r.mixer("Vox").mute);
    click({73, 31}, buttons);
    EXPECT_FALSE(r.mixer("Vox").mute);

    const Rect rect = Rect::from_min_max({0, 0}, {60, 340});
    const auto fader = [&](uitk::Ui& ui) { fader_control(r.app, ui, vox, rect); };
    r.d.frame(fader);
    r.d.modifiers.alt = true;
    // The click lands on the cap at -10 dB, y 157.5, and has to reset the volume to 0 dB.
    click({30, 320.0f - widgets::fader_position(-10.0f) * 300.0f}, fader);
    r.d.modifiers.alt = false;
    EXPECT_EQ(r.mixer("Vox").volume_db, 0.0f);
  }
}

// Moves within one drag are merged into a step, but two drags of the same control must not be. The
// pause and the closing idle frame separate them in time and in input.
TEST(MixWindowStripControls, TwoTrimDragsAreTwoSteps) {
  StripRig r;
  const auto vox = r.id("Vox");
  const auto body = [&](uitk::Ui& ui) { trim_control(r.app, ui, vox, 4, 90, 0); };
  const std::size_t before = r.steps();
  for (int drag = 0; drag < 2; ++drag) {
    r.d.pause();
    r.d.frame({MixDriver::moved({49, 23})}, body);
    // Both drags start at the same point although the first has changed the trim, so the value
    // follows the pointer's movement and not its place.
    r.d.frame({MixDriver::pressed({49, 23})}, body);
    r.d.frame({MixDriver::moved({69, 23})}, body);
    r.d.frame({MixDriver::moved({79, 23})}, body);
    r.d.frame({MixDriver::released({79, 23})}, body);
    r.d.frame({}, body);
  }
  EXPECT_GT(r.mixer("Vox").trim_db, 0.0f);
  EXPECT_EQ(r.steps(), before + 2);
}

TEST(MixWindowStripControls, SelectorsLabelsAndMenus) {
  StripRig r;
  const auto vox = r.id("Vox");
  const auto body = [&](uitk::Ui& ui) { io_selectors(r.app, ui, vox, 4, 90, 0, false); };
  auto out = r.d.frame(body);
  EXPECT_EQ(texts_of(out), (std::vector<std::string>{"In 1", "Out 1-2", "auto read"}));
  const auto& nodes = r.d.ctx().last_accessibility();
  for (const char* label : {"Input", "Output"})
    EXPECT_NE(
        std::find_if(nodes.begin(), nodes.end(),
                     [&](const auto& n) { return n.info.label == label && n.info.type == uitk::WidgetType::ComboBox; }),
        nodes.end())
        << label;
  // The output selector opens the routing menu; "no output" routes nowhere.
  r.d.click({49, 41}, body);
  // A further frame is drawn after the click, and its output is searched for the menu entry.
  out = r.d.frame(body);
  const auto entry = r.where(out, "no output");
  ASSERT_TRUE(entry);
  r.d.click(*entry, body);
  EXPECT_TRUE(std::holds_alternative<model::route::None>(r.mixer("Vox").output));
  // The texts come in the order input, output, automation mode, so index 1 is the output and index
  // 2 the mode.
  EXPECT_EQ(texts_of(r.d.frame(body))[1], "no output");
  // Narrow strips name the mode alone.
  EXPECT_EQ(texts_of(r.d.frame([&](uitk::Ui& ui) { io_selectors(r.app, ui, vox, 4, 56, 0, true); }))[2], "read");
}

}  // namespace mix_window_strip_controls_test
}  // namespace dravelin::ui::mix_window
