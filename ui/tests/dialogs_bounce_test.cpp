// The bounce run in slices: a fake clock past every deadline makes each
// slice one block.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "temp_dir.hpp"
#include "ui/dialogs/bounce.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "model/session.hpp"
#include "model/track.hpp"
#include "ui/lib/app.hpp"
#include "ui/panels/tool_windows.hpp"
#include "ui/tool_windows/usage.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::bounce {
namespace dialogs_bounce_test {

using json = nlohmann::json;
namespace fs = std::filesystem;
using Time = std::chrono::steady_clock::time_point;

// Ten whole 1024-frame blocks and a 100-frame tail, 10340 frames in all: a pass takes eleven
// blocks, the last one short, so the three slices some tests step never finish it.
constexpr std::int64_t kFrames = 10 * 1024 + 100;

// Shared setup: an App with its own output folder and a time that moves only when a test moves it.
// The clock handed to the App captures this rig's address, so a rig must stay where it was built
// and not be copied or moved.
struct BounceRig {
  App app = App::make(engine::Engine{}, nullptr);
  test_support::TempDir dir{"dialogs-bounce"};
  Time t{};
  BounceRig() {
    app.engine.session_mut().edit.selection = {0, kFrames};
    // Every deadline has passed as soon as it is set.
    app.now = [this] { return t; };
  }
  // The final path. Tests look here to tell a finished bounce from one still in its partial file.
  fs::path out() const { return dir.path / "mix.wav"; }
  // The partial files in the folder (their names carry a random ending).
  std::size_t parts() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir.path))
      if (e.path().filename().string().find(".part") != std::string::npos) ++n;
    return n;
  }
  // `normalize` picks between the one-pass bounce and the two-pass one that measures before it
  // writes.
  json params(bool normalize) const {
    return json{{"path", out().string()}, {"format", "wav"}, {"bit_depth", "24"}, {"normalize", normalize}};
  }
  // A clock for step() that is an hour past `t`. Tests pass `t` as the deadline, so it has expired
  // by the first look. `t` is read at each call, so the clock follows later changes to it.
  Clock late() const {
    return [this] { return t + std::chrono::hours(1); };
  }
  // The one partial file's size (0 when there is none).
  std::uintmax_t part_size() const {
    // Takes the first match, so it relies on there being at most one partial file; parts() is the
    // check for that.
    for (const auto& e : fs::directory_iterator(dir.path))
      if (e.path().filename().string().find(".part") != std::string::npos) return e.file_size();
    return 0;
  }
  // One stereo track playing a 441 Hz sine of `amplitude` over the range.
  void add_tone(float amplitude) {
    model::Session& s = app.engine.session_mut();
    model::AudioBuffer b;
    b.sample_rate = s.sample_rate;
    b.channels.assign(2, std::vector<float>(std::size_t(kFrames)));
    // Both channels carry the same samples, so the peak is `amplitude` whichever channel is
    // measured.
    for (std::size_t i = 0; i < b.channels[0].size(); ++i)
      b.channels[0][i] = b.channels[1][i] = amplitude * float(std::sin(2 * M_PI * 441.0 * double(i) / s.sample_rate));
    // The key 1 is what the clip's content below refers to; the two must agree or the clip has no
    // audio to play.
    s.source_audio[1] = model::share_audio(std::move(b));
    auto track = model::Track::create(100, "Tone", model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, {});
    model::Clip clip;
    clip.id = 1000;
    // As long as the selection, so the tone sounds in each block and no silent stretch is bounced.
    clip.length = kFrames;
    clip.content = model::content::Audio{1, 0};
    track.playlists[0].clips.push_back(clip);
    s.tracks.emplace_back(std::move(track));
  }
};

// Even with its deadline already passed, a step must render one block, or a slow machine would
// never get to the end. Each step here therefore adds exactly 1024 frames.
TEST(DialogsBounce, OneBlockPerSliceAtLeast) {
  BounceRig r;
  start(r.app, r.params(false));
  ASSERT_TRUE(r.app.bounce) << r.app.ui.status;
  EXPECT_EQ(r.parts(), 1u);
  std::uint64_t before = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::holds_alternative<StillRunning>(step(*r.app.bounce, r.t, r.late())));
    EXPECT_EQ(r.app.bounce->frames_done(), before + 1024);
    before = r.app.bounce->frames_done();
  }
  // With a single pass, progress is plain frames over total: 3072 / 10340, about 0.297.
  EXPECT_NEAR(progress(*r.app.bounce), 3.0 * 1024 / kFrames, 1e-6);
  // A later deadline takes it to the end in one slice.
  const StepResult done = step(*r.app.bounce, r.t + std::chrono::hours(2), [&] { return r.t; });
  // The clock stood still at two hours before the deadline, so the remaining 7268 frames, seven
  // blocks and the 100-frame tail, ran in that one call.
  ASSERT_TRUE(std::holds_alternative<io::BounceStats>(done));
  // The session has no tracks, so the bounce is silent, and silence is reported as -144.0 for both
  // peak and loudness.
  EXPECT_EQ(finished_text(*r.app.bounce, std::get<io::BounceStats>(done)),
            "Bounced mix.wav (peak -144.0 dBFS, -144.0 LUFS)");
}

TEST(DialogsBounce, NormalisingSilenceHalfwayAndFinished) {
  BounceRig r;
  start(r.app, r.params(true));
  ASSERT_TRUE(r.app.bounce);
  int slices = 0;
  // The measuring pass needs eleven slices; the cap of 100 turns a pass that never ends into a
  // failure instead of a hang.
  while (r.app.bounce->analysing()) {
    ASSERT_TRUE(std::holds_alternative<StillRunning>(step(*r.app.bounce, r.t, r.late())));
    ASSERT_LT(++slices, 100);
  }
  // Measuring counts as the first half of the work, so its end is exactly 0.5, with nothing yet at
  // the output path.
  EXPECT_FLOAT_EQ(progress(*r.app.bounce), 0.5f);
  EXPECT_FALSE(fs::exists(r.out()));
  EXPECT_EQ(r.app.bounce->gain(), 1.0f) << "silence is not raised";
  // Through the App's frame: the outcome reaches the status line.
  uitk::testing::Harness h;
  r.app.now = [&r] { return r.t; };
  // Unlike the tests that call step() themselves, this one lets poll() drive the job, report the
  // outcome and release it. The released job ends the loop, and the count again guards against a
  // hang.
  for (int i = 0; i < 100 && r.app.bounce; ++i) {
    r.t += std::chrono::seconds(1);
    h.frame([&](uitk::Context& c) { poll(r.app, c); });
  }
  EXPECT_FALSE(r.app.bounce);
  EXPECT_EQ(r.app.ui.status, "Bounced mix.wav (peak -144.0 dBFS, -144.0 LUFS)");
  EXPECT_TRUE(fs::exists(r.out()));
  EXPECT_EQ(r.parts(), 0u);
}

TEST(DialogsBounce, SecondStartRefusedAndCancelLeavesNothing) {
  BounceRig r;
  start(r.app, r.params(false));
  ASSERT_TRUE(r.app.bounce);
  // Kept only to compare identity; app.bounce still owns the job.
  const io::BounceJob* first = r.app.bounce.get();
  // Different parameters from the first call, so a start that replaced the running job would show
  // as a changed pointer below.
  start(r.app, r.params(true));
  EXPECT_EQ(r.app.ui.status, "A bounce is already running");
  EXPECT_EQ(r.app.bounce.get(), first);
  // The same running job also holds back commands such as session.new, which would take away the
  // session being rendered.
  EXPECT_EQ(r.app.run_command("session.new", json::object()).error(), "Finish or cancel the bounce first");

  // Escape in the progress window cancels.
  uitk::testing::Harness h;
  h.frame({uitk::Event::key_event(uitk::Key::Escape, true)}, [&](uitk::Context& c) { dialogs::show(r.app, c); });
  EXPECT_FALSE(r.app.bounce);
  EXPECT_EQ(r.app.ui.status, "Bounce cancelled");
  EXPECT_EQ(r.parts(), 0u);
  EXPECT_FALSE(fs::exists(r.out()));

  // A bad format is the start's own error.
  start(r.app, json{{"path", r.out().string()}, {"format", "mp9"}});
  // No job may exist after a refused start, and the status has to name the format that was
  // refused.
  EXPECT_FALSE(r.app.bounce);
  EXPECT_NE(r.app.ui.status.find("mp9"), std::string::npos) << r.app.ui.status;
}

TEST(DialogsBounce, WriteFailureNamesTheOutputPath) {
  BounceRig r;
  // Must be set before start(). Twenty seconds at 48000 is 960000 frames; even one 24-bit channel
  // of that is 2880000 bytes, far above the 65536-byte limit set below, so a write is bound to
  // fail.
  r.app.engine.session_mut().edit.selection = {0, 48000 * 20};
  start(r.app, r.params(false));
  ASSERT_TRUE(r.app.bounce);
  // Writes past 64 KiB fail (the signal the limit raises is ignored).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return an error that
  // the job can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so the saved value can be put back
  // without privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  StepResult result = StillRunning{};
  // 960000 frames are 938 blocks, so the cap of 1000 leaves room for the whole range.
  for (int i = 0; i < 1000 && std::holds_alternative<StillRunning>(result); ++i)
    result = step(*r.app.bounce, r.t, r.late());
  // The limit and the handler belong to the whole process. They are restored before the next
  // ASSERT, which returns from the test when it fails and would leave later tests unable to write
  // large files.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(std::holds_alternative<engine::CommandError>(result));
  // The user chose the output path, so the message must begin with it and not mention the randomly
  // named partial file.
  const std::string text = std::get<engine::CommandError>(result).display();
  EXPECT_TRUE(text.starts_with(r.out().string() + ": ")) << text;
  EXPECT_EQ(text.find(".part"), std::string::npos) << text;
  // step() returns the error but leaves the job in place; once the job is released no partial file
  // may remain.
  r.app.bounce.reset();
  EXPECT_EQ(r.parts(), 0u);
}

// The first pass of a normalising bounce only measures: the partial file
// keeps its bare header until the second pass writes the gained signal. A
// peak at or below -144 dBFS is left at gain 1.
TEST(DialogsBounce, NormalisingThroughSlicesMeasuresFirstThenWritesGained) {
  // `status` is only the beginning of the finished text, so the loudness after the peak is left
  // open.
  struct Case {
    const char* what;
    float amplitude;
    float gain;
    const char* status;
  };
  // Half scale is raised by target / 0.5 and ends at a peak of -0.1 dBFS. An amplitude of 1e-10 is
  // -200 dBFS, under the -144 floor, so it keeps gain 1 and shows as -144.0.
  const Case cases[] = {
      {"half scale", 0.5f, io::bounce::kNormalizeTarget / 0.5f, "Bounced mix.wav (peak -0.1 dBFS,"},
      {"below the floor", 1e-10f, 1.0f, "Bounced mix.wav (peak -144.0 dBFS,"},
  };
  for (const Case& c : cases) {
    BounceRig r;
    r.add_tone(c.amplitude);
    start(r.app, r.params(true));
    ASSERT_TRUE(r.app.bounce) << c.what << ": " << r.app.ui.status;
    // Read before the first slice, when the file holds just its header; the comparison after the
    // measuring pass depends on that order.
    const std::uintmax_t header = r.part_size();
    int slices = 0;
    while (r.app.bounce->analysing()) {
      ASSERT_TRUE(std::holds_alternative<StillRunning>(step(*r.app.bounce, r.t, r.late()))) << c.what;
      ASSERT_LT(++slices, 100) << c.what;
      EXPECT_LE(progress(*r.app.bounce), 0.5f) << c.what;
    }
    EXPECT_EQ(r.part_size(), header) << c.what << ": the measuring pass writes nothing";
    EXPECT_FLOAT_EQ(progress(*r.app.bounce), 0.5f) << c.what;
    // The tolerance is relative to the gain, since the samples of a sine need not land exactly on
    // its crest and the measured peak can be slightly under `amplitude`.
    EXPECT_NEAR(r.app.bounce->gain(), c.gain, c.gain * 1e-4f) << c.what;
    // The first block of the writing pass. Ten more remain, so the job must still be running, now
    // past the halfway mark.
    ASSERT_TRUE(std::holds_alternative<StillRunning>(step(*r.app.bounce, r.t, r.late())));
    EXPECT_GT(progress(*r.app.bounce), 0.5f) << c.what;
    const StepResult done = step(*r.app.bounce, r.t + std::chrono::hours(2), [&] { return r.t; });
    ASSERT_TRUE(std::holds_alternative<io::BounceStats>(done)) << c.what;
    EXPECT_TRUE(finished_text(*r.app.bounce, std::get<io::BounceStats>(done)).starts_with(c.status))
        << c.what << ": " << finished_text(*r.app.bounce, std::get<io::BounceStats>(done));
  }
}

// The progress window dims the screen behind it; its Cancel button ends the
// bounce like Escape: no partial file, and a file already at the output
// path is left as it was.
TEST(DialogsBounce, CancelButtonLeavesNoPartAndKeepsTheOldFile) {
  BounceRig r;
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the bounce starts.
  std::ofstream(r.out()) << "old";
  start(r.app, r.params(false));
  ASSERT_TRUE(r.app.bounce);
  ASSERT_TRUE(std::holds_alternative<StillRunning>(step(*r.app.bounce, r.t, r.late())));
  uitk::testing::Harness h;
  // Draws one frame of the dialogs with the given events and returns its shapes. Each call is a
  // separate frame, which lets press and release be checked apart.
  const auto draw = [&](std::vector<uitk::Event> events) {
    return h.frame(std::move(events), [&](uitk::Context& c) { dialogs::show(r.app, c); });
  };
  const uitk::FullOutput first = draw({});
  bool backdrop = false;
  // A rectangle counts as the backdrop only with the exact fill and at least 800 by 600 points, so
  // the window's own smaller shapes cannot match.
  for (const uitk::RectShape* rect : uitk::testing::find_rects(first.shapes))
    backdrop |= rect->fill == uitk::Color32{0, 0, 0, 100} && rect->rect.width() >= 800 && rect->rect.height() >= 600;
  EXPECT_TRUE(backdrop) << "black at alpha 100 over the whole screen";
  draw({});  // the window at the size of its content
  // Without this flag the width check would pass silently in a frame that has no progress bar at
  // all.
  bool bar = false;
  for (const uitk::AccessNode& n : h.ctx().last_accessibility()) {
    if (n.info.type != uitk::WidgetType::ProgressIndicator) continue;
    bar = true;
    EXPECT_FLOAT_EQ(n.rect.width(), 320.0f) << "the window's content is 320 points wide";
  }
  EXPECT_TRUE(bar);
  const auto found = uitk::testing::find_texts(first.shapes, "Cancel");
  ASSERT_EQ(found.size(), 1u);
  // Two points in from the label's corner, so the pointer lands on the button and not on its edge.
  const uitk::Vec2 at{found[0]->pos.x + 2, found[0]->pos.y + 2};
  draw({uitk::Event::pointer_moved(at)});
  draw({uitk::Event::pointer_button(at, uitk::PointerButton::Primary, true)});
  ASSERT_TRUE(r.app.bounce) << "a press alone does not cancel";
  // The click completes on release over the button; only then is the job dropped.
  draw({uitk::Event::pointer_button(at, uitk::PointerButton::Primary, false)});
  EXPECT_FALSE(r.app.bounce);
  EXPECT_EQ(r.app.ui.status, "Bounce cancelled");
  EXPECT_EQ(r.parts(), 0u);
  std::ifstream in(r.out());
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "old");
}

TEST(DialogsBounce, TheTaskManagerShowsTheRunningBounce) {
  BounceRig r;
  r.app.ui.show_task_manager = true;
  uitk::testing::Harness h({900, 700});
  // Each call draws a fresh frame and counts the matching texts, so it shows the App's state at
  // that moment.
  const auto shown = [&](std::string_view text) {
    const uitk::FullOutput out = h.frame([&](uitk::Context& ctx) { windows::show(r.app, ctx); });
    return uitk::testing::find_texts(out.shapes, text).size();
  };
  EXPECT_EQ(shown(windows::usage_texts::kNoTasks), 1u);

  start(r.app, r.params(true));
  ASSERT_TRUE(r.app.bounce) << r.app.ui.status;
  // The results do not matter here; the three slices just bring the job to 3072 frames, still
  // inside the measuring pass.
  for (int i = 0; i < 3; ++i) (void)step(*r.app.bounce, r.t, r.late());
  const dialogs::BounceProgress p = progress_of(*r.app.bounce);
  EXPECT_EQ(p.target, r.out().string());
  EXPECT_EQ(p.start, 0);
  EXPECT_EQ(p.end, kFrames);
  EXPECT_EQ(p.rendered, 3 * 1024);
  EXPECT_TRUE(p.two_pass);
  EXPECT_TRUE(p.first_pass);
  // The snapshot's fraction and the job's own progress must agree, or the task list and the
  // progress window would show different figures.
  EXPECT_FLOAT_EQ(dialogs::bounce_progress_fraction(p), progress(*r.app.bounce));
  const std::string row = windows::bounce_task_text(p);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // row is left open.
  EXPECT_EQ(row.rfind("Bouncing " + r.out().string() + " (", 0), 0u) << row;
  EXPECT_EQ(shown(row), 1u);
  EXPECT_EQ(shown(windows::usage_texts::kNoTasks), 0u);

  cancel(r.app);
  EXPECT_EQ(shown(windows::usage_texts::kNoTasks), 1u);
}

}  // namespace dialogs_bounce_test
}  // namespace dravelin::ui::bounce
