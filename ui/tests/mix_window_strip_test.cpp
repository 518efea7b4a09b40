/*
 * Draws mixer strips frame by frame and checks them through the shapes a frame returns, the
 * rectangles left in app.mix_layout and the state of the app and its engine. MixRig builds
 * session, driver and app afresh for each test or table case, so nothing carries over. Pointer
 * tests follow one order: draw once to learn a strip's rectangle, work out a point inside it, then
 * feed events through more frames that draw the same body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stub_player.hpp"
#include "mix_window_driver.hpp"
#include "playback/player.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/fader_law.hpp"
#include "ui/mix_window/strip.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_strip_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using model::ChannelFormat;
using model::TrackKind;
using uitk::Rect;
using uitk::Vec2;

// A player that only answers the status questions.
class StripTestPlayer final : public ui_test_support::StubPlayer {
 public:
  StripTestPlayer() { name = "Strip test"; }
};

// An input that is open and records nothing.
class StripTestInput final : public AudioInput {
 public:
  // The one test that uses this input asks only whether a meter snapshot is wanted, so a null tap
  // and empty takes are enough.
  std::shared_ptr<playback::InputTap> input_tap() const override { return nullptr; }
  std::expected<void, std::string> start(std::vector<playback::TakeRequest>) override { return {}; }
  StoppedTakes stop() override { return {}; }
  std::optional<playback::RecorderEvent> status() override { return std::nullopt; }
  std::uint64_t lost_ms() const override { return 0; }
  std::uint64_t channels() const override { return 2; }
  std::uint32_t sample_rate() const override { return 48000; }
};

// Member order matters: app's initialiser calls session(), which writes to ids, so ids must be
// declared, and so constructed, before app.
struct MixRig {
  MixDriver d;
  std::map<std::string, std::uint64_t, std::less<>> ids;
  App app;

  explicit MixRig(Vec2 screen = {400, 800}) : d(screen), app(App::make(engine::Engine(session()), nullptr)) {}

  // Adds tracks of one, six and two channels and notes each id under its name. Vox starts at -10
  // dB, the level the fader tests move away from and undo back to.
  model::Session session() {
    model::Session s;
    s.name = "Demo";
    ids["Vox"] = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Vox");
    ids["Wide"] = *s.add_track(TrackKind::Audio, ChannelFormat::Surround51, "Wide");
    ids["Keys"] = *s.add_track(TrackKind::Audio, ChannelFormat::Stereo, "Keys");
    s.track_by_id_mut(ids["Vox"])->mixer.volume_db = -10.0f;
    return s;
  }
  // The name must be in ids, since one not found would dereference the map's end. A track added
  // later has to be entered by hand.
  std::uint64_t id(std::string_view name) const { return ids.find(name)->second; }
  // Looked up anew on each call, because an edit can replace the session and a kept reference
  // would point into the old one.
  const model::Mixer& mixer(std::string_view name) const { return app.engine.session().track_by_id(id(name))->mixer; }
  std::size_t steps() const { return app.engine.undo_stack().size(); }

  // One strip at the top left, drawn as the row draws it.
  uitk::FullOutput strip(std::string_view name, const playback::MeterSnapshot* status = nullptr,
                         std::vector<uitk::Event> events = {}) {
    return d.frame(std::move(events), [&](uitk::Ui& ui) {
      app.mix_layout.clear();
      show(app, ui, id(name), status);
    });
  }
  // Vertical centre of the first text shape whose whole string equals text, or nullopt when there
  // is none. A longer string that contains it does not match.
  std::optional<float> text_y(const uitk::FullOutput& out, std::string_view text) {
    for (const auto* t : shapes_of_kind<uitk::TextShape>(out))
      if (t->galley->job.text == text) return t->pos.y + t->galley->size().y * 0.5f;
    return std::nullopt;
  }
};

// Each view choice gives its sections at their tops (a title sits 7 below
// its panel's top) and the fixed part after them.
TEST(MixWindowStrip, SectionOrderAndHeights) {
  // Consecutive tops give a section's height: 104 to 209 makes INSERTS A-E 105 high. From SENDS
  // F-J at 419 to I / O at 616 is 92 more than that, a stretch for which the table lists no title.
  struct Case {
    std::vector<std::string> views;
    std::vector<std::pair<std::string, float>> titles;  // title and its panel's top
    float badge_top;
    bool color_bar;
  };
  // clang-format off
  const std::vector<Case> cases{
      {{}, {}, 4, false},
      {{"all"},
       {{"PREAMP", 4}, {"INSTRUMENT", 42}, {"INSERTS A-E", 104}, {"INSERTS F-J", 209}, {"SENDS A-E", 314},
        {"SENDS F-J", 419}, {"I / O", 616}},
       702, false},
      // The View menu's "all".
      {{"inserts_ae", "inserts_fj", "sends_ae", "sends_fj", "io", "comments", "color"},
       {{"INSERTS A-E", 4}, {"INSERTS F-J", 109}, {"SENDS A-E", 214}, {"SENDS F-J", 319}, {"I / O", 472}},
       558, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.views.size());
    MixRig r({400, 1000});
    r.app.ui.mix_views = c.views;
    const uitk::FullOutput out = r.strip("Vox");
    for (const auto& [title, top] : c.titles) {
      const auto y = r.text_y(out, title);
      ASSERT_TRUE(y) << title;
      EXPECT_NEAR(*y, top + 7, 1.0) << title;
    }
    // The other direction: a title this case does not list must be absent, so a section drawn
    // without being chosen fails.
    for (std::string_view absent : {"PREAMP", "INSERTS A-E", "I / O"})
      if (std::ranges::none_of(c.titles, [&](const auto& t) { return t.first == absent; })) {
        EXPECT_FALSE(r.text_y(out, absent)) << absent;
      }
    // The session has no groups, so the badge reads "no group". Its place shows where the sections
    // end and the fixed part begins.
    const auto badge = r.text_y(out, "no group");
    ASSERT_TRUE(badge);
    EXPECT_NEAR(*badge, c.badge_top + 8, 1.0);
    // The colour bar is the one rectangle 5 high across the whole strip.
    const auto rects = uitk::testing::find_rects(out.shapes);
    const bool bar = std::ranges::any_of(rects, [](const uitk::RectShape* s) {
      return std::fabs(s->rect.height() - 5) < 0.01f && std::fabs(s->rect.width() - 98) < 0.01f;
    });
    EXPECT_EQ(bar, c.color_bar);
  }
}

TEST(MixWindowStrip, NarrowStripsAreSixtyFourWideWithCompactTitles) {
  MixRig r;
  r.app.ui.narrow_mix = true;
  r.app.ui.mix_views = {"inserts_ae", "sends_fj", "instruments"};
  const uitk::FullOutput out = r.strip("Vox");
  ASSERT_EQ(r.app.mix_layout.size(), 1u);
  EXPECT_FLOAT_EQ(r.app.mix_layout[0].rect.width(), 64.0f);
  const std::vector<std::string> texts = texts_of(out);
  for (std::string_view t : {"I A-E", "S F-J", "INST", "nogrp"})
    EXPECT_NE(std::ranges::find(texts, t), texts.end()) << t;
}

TEST(MixWindowStrip, ShortRowStillGivesFiveHundredSixtyPointStrip) {
  MixRig r({400, 300});
  r.strip("Vox");
  ASSERT_EQ(r.app.mix_layout.size(), 1u);
  EXPECT_FLOAT_EQ(r.app.mix_layout[0].rect.height(), 560.0f);
  EXPECT_FALSE(r.app.mix_layout[0].separate);
}

// 9999 is an id the session does not hold. Keys must start at 99, one strip of 98 and a gap of 1;
// had the missing track kept a place, it would start at 198.
TEST(MixWindowStrip, MissingTrackTakesNoSpace) {
  MixRig r({800, 700});
  const std::vector<std::uint64_t> tracks{r.id("Vox"), 9999, r.id("Keys")};
  r.d.frame([&](uitk::Ui& ui) { strips_row(ui, r.app, tracks, nullptr); });
  ASSERT_EQ(r.app.mix_layout.size(), 2u);
  EXPECT_EQ(r.app.mix_layout[1].track, r.id("Keys"));
  EXPECT_FLOAT_EQ(r.app.mix_layout[1].rect.min.x, 99.0f);
  // The same id drawn alone draws nothing.
  r.app.mix_layout.clear();
  const uitk::FullOutput out = r.d.frame([&](uitk::Ui& ui) { show(r.app, ui, 9999, nullptr); });
  EXPECT_TRUE(r.app.mix_layout.empty());
  EXPECT_TRUE(texts_of(out).empty());
}

// The canvas body draws the strips in view only and the wheel moves the row;
// a short area scrolls down first.
TEST(MixWindowStrip, CanvasDrawsStripsInViewAndScrolls) {
  struct Case {
    Vec2 screen;
    float first_left_after_wheel;  // the first drawn strip's left after one wheel step of -150
    float top_after_wheel;
  };
  // In the tall area the wheel moves the row sideways: the first strip now ends at -52, out of
  // view, so the first one drawn is the second, at -51. At 400 high, a strip of 560 has 160 points
  // below the edge, so the same 150 goes into scrolling down and the row stays at 0.
  for (const Case& c : {Case{{250, 700}, -150 + 99, 0}, Case{{250, 400}, 0, -150}}) {
    MixRig r(c.screen);
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(r.app.engine.session_mut().add_track(TrackKind::Audio, ChannelFormat::Mono, "More"));
    const auto body = [&](uitk::Ui& ui) {
      r.app.mix_layout.clear();
      dock_panel(r.app, ui);
    };
    // The pointer has to be over the row first, since the wheel acts on what lies under it.
    r.d.frame({MixDriver::moved({100, 100})}, body);
    ASSERT_EQ(r.app.mix_layout.size(), 3u);  // 0, 99 and 198 start inside 250
    uitk::Event wheel = uitk::Event::wheel({0, -150}, uitk::MouseWheelUnit::Point, {});
    r.d.frame({wheel}, body);
    r.d.frame(body);
    ASSERT_FALSE(r.app.mix_layout.empty());
    EXPECT_FLOAT_EQ(r.app.mix_layout[0].rect.min.x, c.first_left_after_wheel);
    EXPECT_FLOAT_EQ(r.app.mix_layout[0].rect.min.y, c.top_after_wheel);
  }
}

// The instrument row: "MIDI in: all" only on a MIDI track without an
// instrument insert.
TEST(MixWindowStrip, InstrumentRowText) {
  // eq_1band fills a slot without being an instrument, so its case must still show the text.
  struct Case {
    TrackKind kind;
    const char* insert;
    bool midi_text;
  };
  for (const Case& c : {Case{TrackKind::Midi, nullptr, true}, Case{TrackKind::Midi, "sampler", false},
                        Case{TrackKind::Midi, "eq_1band", true}, Case{TrackKind::Audio, nullptr, false}}) {
    SCOPED_TRACE(c.insert ? c.insert : "none");
    MixRig r;
    const auto id = *r.app.engine.session_mut().add_track(c.kind, ChannelFormat::Mono, "Row");
    // Slot 2 and not the first, so looking at the first slot alone would not be enough.
    if (c.insert) r.app.engine.session_mut().track_by_id_mut(id)->mixer.inserts[2] = model::Insert{.plugin = c.insert};
    r.ids["Row"] = id;
    r.app.ui.mix_views = {"instruments"};
    const std::vector<std::string> texts = texts_of(r.strip("Row"));
    EXPECT_EQ(std::ranges::find(texts, "MIDI in: all") != texts.end(), c.midi_text);
  }
}

// Both gestures hit one point on the plate, 17 above the strip's bottom. A single click must
// select without opening a dialog; the double click asks for a rename and carries the track's id
// and present name.
TEST(MixWindowStrip, NamePlateClickSelectsAndDoubleClickAsksForRename) {
  MixRig r;
  r.strip("Keys");
  const Rect s = r.app.mix_layout.at(0).rect;
  const Vec2 plate{s.center().x, s.max.y - 17};
  const auto body = [&](uitk::Ui& ui) { show(r.app, ui, r.id("Keys"), nullptr); };
  r.d.click(plate, body);
  EXPECT_EQ(r.app.engine.session().edit.selected_tracks, std::vector<std::uint64_t>{r.id("Keys")});
  EXPECT_FALSE(r.app.dialog);
  r.d.double_click(plate, body);
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(*r.app.dialog, DialogRequest(dialog_request::RenameTrack{r.id("Keys"), "Keys"}));
}

// x 500 is well to the right of the single strip, which ends at 98.
TEST(MixWindowStrip, DoubleClickPastTheStripsAsksForNewTracks) {
  MixRig r({800, 700});
  const std::vector<std::uint64_t> tracks{r.id("Vox")};
  const auto body = [&](uitk::Ui& ui) { strips_row(ui, r.app, tracks, nullptr); };
  r.d.click({500, 300}, body);
  EXPECT_FALSE(r.app.dialog);
  r.d.double_click({500, 300}, body);
  ASSERT_TRUE(r.app.dialog);
  EXPECT_TRUE(std::holds_alternative<dialog_request::NewTracks>(*r.app.dialog));
}

// The five moves between press and release must add up to one undo entry, and one undo must
// restore exactly -10 dB.
TEST(MixWindowStrip, FaderDragThroughTheStripIsOneUndoStep) {
  MixRig r;
  r.app.ui.mix_views.clear();
  r.strip("Vox");
  const Rect s = r.app.mix_layout.at(0).rect;
  const auto body = [&](uitk::Ui& ui) { show(r.app, ui, r.id("Vox"), nullptr); };
  // The fader starts below the badge, pan knob and button rows.
  const float fader_top = s.min.y + 4 + 22 + 54 + 48;
  // The lowest 64 points of the strip lie below the fader. In a strip from y 0 to 800 the fader
  // runs from 128 to 736 and is 608 high.
  const float fader_height = s.max.y - 64 - fader_top;
  // The cap's centre stops 20 points short of either end, so its travel is the height less 40.
  // fader_position is a fraction counted from the bottom while y grows downward, hence the
  // subtraction.
  const float cap = fader_top + fader_height - 20 - widgets::fader_position(-10.0f) * (fader_height - 40);
  const Vec2 at{s.min.x + 4 + 0.3f * 90, cap};
  const std::size_t before = r.steps();
  r.d.frame({MixDriver::moved(at)}, body);
  r.d.frame({MixDriver::pressed(at)}, body);
  for (float dy = 10; dy <= 50; dy += 10) r.d.frame({MixDriver::moved({at.x, at.y - dy})}, body);
  r.d.frame({MixDriver::released({at.x, at.y - 50})}, body);
  EXPECT_GT(r.mixer("Vox").volume_db, -10.0f);
  EXPECT_EQ(r.steps(), before + 1);
  ASSERT_TRUE(r.app.engine.undo());
  EXPECT_EQ(r.mixer("Vox").volume_db, -10.0f);
}

// A fader dragged in the row while the silent clock plays, each frame the
// update's automation pass then the strips, as the window runs them: the
// fader's and the pass's writes replace the session under the strips drawn
// after it (a sanitizer build sees any read of the one replaced). The volume
// follows the drag in every mode; the modes that write take its points.
TEST(MixWindowStrip, FaderDragWhilePlayingInEveryAutomationMode) {
  struct Case {
    model::AutomationMode mode;
    bool writes;
  };
  using model::AutomationMode;
  for (const Case& c : {Case{AutomationMode::Read, false}, Case{AutomationMode::Touch, true},
                        Case{AutomationMode::Latch, true}, Case{AutomationMode::Write, true}}) {
    SCOPED_TRACE(int(c.mode));
    MixRig r({400, 800});
    r.app.ui.mix_views.clear();
    for (auto& t : r.app.engine.session_mut().tracks) t.mut().mixer.automation_mode = c.mode;
    const auto body = [&](uitk::Ui& ui) {
      r.app.update(ui.ctx());
      r.app.mix_layout.clear();
      dock_panel(r.app, ui);
    };
    r.d.frame(body);
    ASSERT_FALSE(r.app.mix_layout.empty());
    // Must be a copy, as the body clears mix_layout on each frame. Index 0 is Vox, the first track
    // added.
    const Rect s = r.app.mix_layout.at(0).rect;
    const float fader_top = s.min.y + 4 + 22 + 54 + 48;
    const float fader_height = s.max.y - 64 - fader_top;
    const float cap = fader_top + fader_height - 20 - widgets::fader_position(-10.0f) * (fader_height - 40);
    const Vec2 at{s.min.x + 4 + 0.3f * 90, cap};
    r.app.play();
    r.d.frame({MixDriver::moved(at)}, body);
    r.d.frame({MixDriver::pressed(at)}, body);
    for (float dy = 10; dy <= 60; dy += 10) r.d.frame({MixDriver::moved({at.x, at.y - dy})}, body);
    r.d.frame({MixDriver::released({at.x, at.y - 60})}, body);
    r.d.frame(body);
    EXPECT_GT(r.mixer("Vox").volume_db, -10.0f);
    // Summed over the track's lanes, so the check does not depend on which lane took the points.
    std::size_t points = 0;
    for (const auto& lane : r.app.engine.session().track_by_id(r.id("Vox"))->automation) points += lane.points.size();
    EXPECT_EQ(points > 0, c.writes) << points;
    r.app.finish_recording();
    r.d.frame(body);
  }
}

// Without a status the remembered peaks fall at 26 dB a second, a long frame
// counting as 0.25 s.
TEST(MixWindowStrip, MultichannelPeaksFallWithoutStatus) {
  MixRig r;
  playback::MeterSnapshot status;
  status.track_meters[r.id("Wide")].peaks = std::vector<float>(6, 0.5f);
  // Twice the 0.25 s limit, so the limit decides the result: a frame falls 26 * 0.25 = 6.5 dB, a
  // factor of about 0.473, and not 13 dB.
  r.d.harness().frame_dt = 0.5;
  // This draw stores the peaks; the two after it have no status and let them fall, so 0.5 ends
  // near 0.112.
  r.strip("Wide", &status);
  r.strip("Wide");
  r.strip("Wide");
  // The peaks live in the context's temporary data. Key and vector type must match those the strip
  // uses, or the lookup finds nothing.
  const auto* peaks = r.d.ctx().data().get_temp<std::vector<float>>(uitk::Id::root("mc_meter").with(r.id("Wide")));
  ASSERT_TRUE(peaks);
  ASSERT_EQ(peaks->size(), 6u);
  const float once = std::pow(10.0f, -26.0f * 0.25f / 20.0f);
  EXPECT_NEAR((*peaks)[0], 0.5f * once * once, 1e-4);
}

// Conditions are added step by step on one rig, so the order of the lines matters.
TEST(MixWindowStrip, SnapshotOnlyWhilePlayingOrMonitoring) {
  MixRig r;
  EXPECT_FALSE(takes_meter_snapshot(r.app));  // no audio engine
  r.app.player = std::make_unique<StripTestPlayer>();
  EXPECT_FALSE(takes_meter_snapshot(r.app));  // stopped, no input
  r.app.recorder = std::make_unique<StripTestInput>();
  EXPECT_FALSE(takes_meter_snapshot(r.app));  // input open, nothing armed
  r.app.engine.session_mut().track_by_id_mut(r.id("Vox"))->mixer.input_monitor = true;
  EXPECT_TRUE(takes_meter_snapshot(r.app));
  // Monitoring goes off again first, so that playing is what makes the last answer true.
  r.app.engine.session_mut().track_by_id_mut(r.id("Vox"))->mixer.input_monitor = false;
  r.app.engine.playing = true;
  EXPECT_TRUE(takes_meter_snapshot(r.app));
}

TEST(MixWindowStrip, SeparateWindowTitleSizeAndClose) {
  MixRig r;
  r.app.ui.mix_separate = true;
  // Starts as Edit so that the switch to Mix on closing can be seen.
  r.app.ui.window = MainWindow::Edit;
  const uitk::ViewportId vp{uitk::Id::root(kSeparateViewport).value()};
  const uitk::FullOutput out = r.d.harness().frame([&](uitk::Context& ctx) { show_viewport(r.app, ctx); });
  ASSERT_TRUE(out.viewport_output.contains(vp));
  const uitk::ViewportBuilder& b = out.viewport_output.at(vp).builder;
  EXPECT_EQ(b.title, "Demo  \u2014  Mix");
  EXPECT_EQ(b.inner_size, Vec2(1100, 720));
  EXPECT_EQ(b.min_inner_size, Vec2(480, 320));
  ASSERT_FALSE(r.app.mix_layout.empty());
  EXPECT_TRUE(r.app.mix_layout[0].separate);

  uitk::RawInput close;
  close.screen_rect = {{0, 0}, {1100, 720}};
  // The close request is input to that viewport and takes effect on the next show_viewport, which
  // turns the separate window off and brings the main window to Mix.
  close.close_requested = true;
  r.d.ctx().set_viewport_input(vp, close);
  r.d.harness().frame([&](uitk::Context& ctx) { show_viewport(r.app, ctx); });
  EXPECT_FALSE(r.app.ui.mix_separate);
  EXPECT_EQ(r.app.ui.window, MainWindow::Mix);
}

}  // namespace mix_window_strip_test
}  // namespace dravelin::ui::mix_window
