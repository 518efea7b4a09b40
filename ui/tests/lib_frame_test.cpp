// The frame update's automation pass and meter reports: Write and Touch
// modes, one write per 20 ms of movement, one undo step per gesture, and the
// report of a processor that put out invalid audio.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "stub_player.hpp"
#include "dsp/catalog.hpp"
#include "ui/lib/app.hpp"
#include "uitk/testing.hpp"

namespace lib_frame_test {

using dravelin::ui::App;
using json = nlohmann::json;
using dravelin::model::AutomationMode;

// An audio engine that only delivers levels.
class MeterPlayer final : public ui_test_support::StubPlayer {
 public:
  // Every snapshot is filled from these levels. Reading them does not clear them, so the same
  // failure count comes back frame after frame until the test changes it.
  dravelin::playback::MeterSnapshot deliver;

  MeterPlayer() { name = "Meter"; }
  // Two fields are filled in; the rest of the snapshot keeps what the caller put there.
  void track_states(dravelin::playback::MeterSnapshot& s) override {
    s.main_meter = deliver.main_meter;
    s.track_meters = deliver.track_meters;
  }
};

// Sums the points over all automation lanes of the first track, not one lane alone. Without a
// track, at(0) throws.
std::size_t volume_points(const App& app) {
  std::size_t n = 0;
  for (const auto& lane : app.engine.session().tracks.at(0)->automation) n += lane.points.size();
  return n;
}

struct Fixture {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h;
  std::uint64_t track = 0;

  // Throws where a test would assert, since gtest's fatal assertions cannot be used in a
  // constructor. The mode is written straight into the session, not by a command.
  explicit Fixture(AutomationMode mode) {
    if (!app.run_command("track.new", json::object())) throw std::runtime_error("track.new");
    auto& t = app.engine.session_mut().tracks[0].mut();
    t.mixer.automation_mode = mode;
    track = t.id;
  }
  void frame(std::vector<uitk::Event> events = {}) {
    h.frame(std::move(events), [&](uitk::Context& ctx) { app.update(ctx); });
  }
};

TEST(AppAutomationPass, WriteModeWritesEvery20msAsOneUndoStep) {
  Fixture f(AutomationMode::Write);
  // Taken after the fixture has made its track, so that step is not counted.
  const std::size_t undo_before = f.app.engine.undo_stack().size();
  f.app.play();
  // Frames of 1/60 s move 800 samples; the gap at 48 kHz is 960.
  for (int i = 0; i < 6; ++i) f.frame();
  // The key joins the writes of the pass into one undo step. It has to be gone once the pass ends,
  // or later edits could join the same step.
  EXPECT_EQ(f.app.engine.merge_key_override, std::optional<std::string>("automation_pass"));
  // One frame's 800 samples fall short of 960 and two make 1600, so a write comes on every second
  // frame: six frames, three points.
  EXPECT_EQ(volume_points(f.app), 3u);
  f.app.finish_recording();
  f.frame();  // the pass writes where the transport stopped, then ends the step
  EXPECT_FALSE(f.app.engine.merge_key_override);
  EXPECT_FALSE(f.app.engine.merge_key);
  EXPECT_TRUE(f.app.touched_tracks.empty());
  EXPECT_EQ(f.app.engine.undo_stack().size(), undo_before + 1) << "one gesture, one undo step";
}

TEST(AppAutomationPass, TouchWritesOnlyWhileTheFaderIsHeld) {
  Fixture f(AutomationMode::Touch);
  f.app.play();
  for (int i = 0; i < 4; ++i) f.frame();
  EXPECT_EQ(volume_points(f.app), 0u);

  f.frame({uitk::Event::pointer_button({10, 10}, uitk::PointerButton::Primary, true)});
  // The drag is set by hand instead of being started on a drawn fader. The button goes down a
  // frame earlier, so the frames that follow see it held.
  f.app.gesture = dravelin::ui::edit_window::gesture::MixFader{f.track, 0.0f};
  for (int i = 0; i < 4; ++i) f.frame();
  EXPECT_GT(volume_points(f.app), 0u);
  EXPECT_TRUE(f.app.touched_tracks.contains(f.track));

  f.frame({uitk::Event::pointer_button({10, 10}, uitk::PointerButton::Primary, false)});
  EXPECT_FALSE(f.app.gesture) << "releasing the button ends the fader drag";
  // Counted after the release frame, so a last point written in that frame is not taken for
  // latching.
  const std::size_t points = volume_points(f.app);
  for (int i = 0; i < 4; ++i) f.frame();
  EXPECT_EQ(volume_points(f.app), points) << "Touch does not latch";
}

TEST(AppMeters, InvalidAudioIsReportedOncePerCount) {
  Fixture f(AutomationMode::Read);
  auto player = std::make_unique<MeterPlayer>();
  // The app owns the player from the next line on; this pointer holds only while app.player is not
  // replaced.
  MeterPlayer* p = player.get();
  f.app.player = std::move(player);
  const auto& info = dravelin::dsp::plugins().front();
  auto& t = f.app.engine.session_mut().tracks[0].mut();
  // Slot 2 has to match failed_slot below, as the report names the plug-in found in that slot.
  t.mixer.inserts[2] = dravelin::model::Insert{.plugin = info.id};
  const std::string track_name = t.name;

  auto& reading = p->deliver.track_meters[f.track];
  reading.failed_slot = 2;
  reading.failures = 1;
  // Full scale, which is what sets the clip light checked below.
  reading.left = 1.0f;
  f.frame();
  EXPECT_EQ(f.app.ui.status, info.name + " on " + track_name +
                                 " put out invalid audio, so it is bypassed until playback stops or starts again.");
  EXPECT_TRUE(f.app.track_meters[f.track].clip);
  // Emptied so that a second report would show. The player still delivers a count of 1.
  f.app.set_status("");
  f.h.clock().advance(0.1);
  f.frame();
  EXPECT_EQ(f.app.ui.status, "") << "the same count is not reported again";

  // A track that is gone is not reported.
  p->deliver.track_meters[9999].failures = 4;
  f.h.clock().advance(0.1);
  f.frame();
  // The count of 4 is new, so the silence comes from id 9999 naming no track in the session.
  EXPECT_EQ(f.app.ui.status, "");
}

}  // namespace lib_frame_test
