// The dialog frame: Enter, Escape and Cancel; the unsaved-changes prompt and
// the command it holds; the command waiting for a save.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "dsp/catalog.hpp"
#include "io/bounce.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/chooser.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::dialogs {
namespace dialogs_frame_test {

using json = nlohmann::json;
using uitk::Event;
using uitk::Key;

// The app, a headless 800 by 600 screen with a fixed-width test font, and a temporary folder that
// most tests share in shape but build afresh, so no session, dialog or focus carries over from one
// to another.
struct FrameRig {
  App app = App::make(engine::Engine{}, nullptr);
  uitk::testing::Harness h{{800, 600}, uitk::testing::fixed_advance_font()};
  test_support::TempDir dir{"dialogs-frame"};

  // Adds one mono audio track through the command, not by editing the session, so the session then
  // counts as having unsaved changes; the guard tests depend on that. The new track must be last
  // in the list, as its id is read from the back.
  std::uint64_t add_track(const std::string& name) {
    auto r = app.run_command("track.new", json{{"count", 1}, {"format", "Mono"}, {"kind", "audio"}, {"name", name}});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return app.engine.session().tracks.back()->id;
  }
  // Runs one frame that feeds the events in and draws whatever the app has open. The output is
  // dropped, so a test that needs the drawn shapes calls the harness itself.
  void frame(std::vector<Event> events = {}) {
    h.frame(std::move(events), [&](uitk::Context& c) { show(app, c); });
  }
  // Key down and key up arrive in the same frame, so a dialog the key closes is gone when this
  // returns.
  void press(Key k) { frame({Event::key_event(k, true), Event::key_event(k, false)}); }
  // Gives the session a file in the temporary folder. Called before a track is added, it leaves a
  // session that has both a saved state and later changes.
  bool saved_to_file() {
    const std::string path = (dir.path / "s.dravel").string();
    return app.run_command("session.save_as", json{{"path", path}}).has_value();
  }
};

TEST(DialogsFrame, EnterConfirmsEscapeCloses) {
  FrameRig r;
  const std::uint64_t t = r.add_track("A");
  // The dialog already holds the new name, so Enter can confirm it without typing.
  r.app.dialog = RenameTrack{t, "B"};
  r.frame();
  ASSERT_TRUE(r.app.dialog) << "stays open across frames";
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_EQ(r.app.engine.session().tracks.back()->name, "B");

  r.app.dialog = RenameTrack{t, "C"};
  // Set by hand beside an unrelated dialog, to show that closing by Escape clears both the dialog
  // and the waiting command.
  r.app.after_save = HeldCommand{"session.new", "{}"};
  r.press(Key::Escape);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_FALSE(r.app.after_save) << "Escape forgets the command waiting for a save";
  EXPECT_EQ(r.app.engine.session().tracks.back()->name, "B");

  // Cancel, as the button sets it.
  r.app.dialog = RenameTrack{t, "D"};
  // The button's click reaches the frame as a temporary flag under this root id, so the id here
  // must match the one the dialog code reads. The next frame, with no input, then closes the
  // dialog and runs nothing.
  r.h.ctx().data().insert_temp(uitk::Id::root("dlg_cancel"), true);
  r.frame();
  EXPECT_FALSE(r.app.dialog);
  EXPECT_EQ(r.app.engine.session().tracks.back()->name, "B");
}

// The window is centred 80 points above the middle of the screen; on a
// screen too low for that its top stays on the screen.
TEST(DialogsFrame, WindowSitsEightyPointsAboveTheMiddle) {
  // With a height of 600 the centre belongs at 600 / 2 - 80 = 220. With 150 it would be at 75 - 80
  // = -5, which puts the top above the screen, so the top is expected at 0 instead.
  struct Case {
    uitk::Vec2 screen;
    bool top_at_edge;
  };
  for (const Case c : {Case{{800, 600}, false}, Case{{800, 150}, true}}) {
    FrameRig r;
    r.h.screen = c.screen;
    r.app.dialog = RenameTrack{r.add_track("A"), "B"};
    // Two frames let the window's size and place settle; the third is the one measured.
    r.frame();
    r.frame();
    const std::string heading = title(*r.app.dialog);
    const auto out = r.h.frame([&](uitk::Context& ctx) { show(r.app, ctx); });
    const auto texts = uitk::testing::find_texts(out.shapes, heading);
    ASSERT_EQ(texts.size(), 1u) << heading;
    const uitk::Color32 fill = r.h.ctx().style().visuals.window_fill;
    // The window is recognised by its looks: a rectangle in the window fill colour that contains
    // the heading's position. If several match, the last one drawn wins.
    std::optional<uitk::Rect> box;
    for (const uitk::RectShape* rect : uitk::testing::find_rects(out.shapes))
      if (rect->fill == fill && rect->rect.contains(texts[0]->pos)) box = rect->rect;
    ASSERT_TRUE(box) << c.screen.y;
    EXPECT_NEAR(box->center().x, c.screen.x / 2, 0.5f);
    if (c.top_at_edge) {
      EXPECT_NEAR(box->min.y, 0, 0.5f);
    } else {
      EXPECT_NEAR(box->center().y, c.screen.y / 2 - 80, 0.5f);
    }
  }
}

// Checks that the window shrinks to its content and that no checkbox frame is cut off at an edge,
// even the hovered one that grows.
TEST(DialogsFrame, CreateGroupIsAsWideAsItsContentCentredWithWholeCheckboxes) {
  FrameRig r;
  // No track is added to the session: the rows come from the list inside the dialog value.
  r.app.dialog = Group{"Drums", {{"Kick", 1, true}, {"A rather long snare track name", 2, false}}, true, true};
  r.frame();
  r.frame();
  // The pointer rests on the first track's checkbox, whose frame grows while hovered.
  const auto kick = uitk::testing::find_texts(r.h.frame([&](uitk::Context& ctx) { show(r.app, ctx); }).shapes, "Kick");
  ASSERT_EQ(kick.size(), 1u);
  // The label's position is its top left corner, so eight points left and four down lands on the
  // checkbox beside it.
  r.frame({Event::pointer_moved(kick[0]->pos + uitk::Vec2{-8, 4})});
  const auto out = r.h.frame([&](uitk::Context& ctx) { show(r.app, ctx); });
  const auto texts = uitk::testing::find_texts(out.shapes, title(*r.app.dialog));
  ASSERT_EQ(texts.size(), 1u);
  const uitk::Style& style = r.h.ctx().style();
  std::optional<uitk::Rect> box;
  for (const uitk::RectShape* rect : uitk::testing::find_rects(out.shapes))
    if (rect->fill == style.visuals.window_fill && rect->rect.contains(texts[0]->pos)) box = rect->rect;
  ASSERT_TRUE(box);
  // Centred on 400 with its left edge beyond 100, the window is less than 600 wide on the 800 wide
  // screen.
  EXPECT_GT(box->min.x, 100) << "not the whole window";
  EXPECT_NEAR(box->center().x, 400, 0.5f);
  const auto names = uitk::testing::find_texts(out.shapes, "A rather long snare track name");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_LT(names[0]->pos.x + names[0]->galley->size().x, box->max.x) << "the longest name fits";
  // Every checkbox frame is drawn whole inside its clip.
  const float icon = style.spacing.icon_width;
  int frames = 0;
  // Flattening pairs each shape with the clip rectangle it is drawn under, which is what tells a
  // whole frame from a cut one.
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
    const auto* rect = std::get_if<uitk::RectShape>(&shape->v);
    // Checkbox frames are found by size, near the icon width both ways. The slack of 2.5 points
    // lets the grown, hovered frame still count.
    if (!rect || std::abs(rect->rect.width() - icon) > 2.5f || std::abs(rect->rect.height() - icon) > 2.5f) continue;
    ++frames;
    EXPECT_TRUE(clip.contains(rect->rect.min) && clip.contains(rect->rect.max))
        << rect->rect.min.x << "," << rect->rect.min.y << " clip " << clip.min.x << "," << clip.min.y;
  }
  // The count also keeps the loop honest: if no rectangle matched the size, the clip check above
  // would pass without testing anything.
  EXPECT_EQ(frames, 4) << "two group kinds and two tracks";
}

TEST(DialogsFrame, TheFirstTabInUnsavedChangesMarksItsFirstButtonClearly) {
  // A mark that reads: a frame of at least two points around the focused button, its colour far from the
  // dialog's own (a contrast ratio of 3 or more), in the dark and the light theme.
  const auto luminance = [](uitk::Color32 c) {
    // Turns one sRGB channel from 0 to 255 into linear light, with the straight segment near black
    // and the power curve above it.
    const auto lin = [](std::uint8_t v) {
      const double x = v / 255.0;
      return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    FrameRig r;
    // The style is copied, given the theme's visuals and set back before the first frame, so the
    // dialog is never drawn in the other theme.
    uitk::Style style = r.h.ctx().style();
    style.visuals = theme::visuals(light);
    r.h.ctx().set_style(style);
    r.app.dialog = SaveChanges{{"session.new", "{}"}};
    r.frame();
    r.frame();
    r.press(Key::Tab);
    // The frame after the Tab is the one examined, when the focus has moved and its mark is drawn.
    const auto out = r.h.frame([&](uitk::Context& ctx) { show(r.app, ctx); });
    std::optional<uitk::AccessNode> focused;
    for (const uitk::AccessNode& n : r.h.ctx().last_accessibility())
      if (n.focused) focused = n;
    ASSERT_TRUE(focused) << "the first Tab focuses a widget";
    EXPECT_EQ(focused->info.label, "Don't Save");
    const double fill = luminance(style.visuals.window_fill);
    bool marked = false;
    for (const uitk::RectShape* rect : uitk::testing::find_rects(out.shapes)) {
      // Leaves out thin strokes, frames that do not surround the button's centre, and frames more
      // than 12 points wider than the button. Without the width limit the window's own border,
      // which also surrounds the button, could pass for the mark.
      if (rect->stroke.width < 2 || !rect->rect.contains(focused->rect.center()) ||
          rect->rect.width() > focused->rect.width() + 12)
        continue;
      const double mark = luminance(rect->stroke.color);
      // Larger over smaller makes the ratio work for a light mark on a dark fill and the reverse.
      // Black on white gives 1.05 / 0.05 = 21, equal colours give 1, and 3 is the least accepted
      // here.
      marked = marked || (std::max(mark, fill) + 0.05) / (std::min(mark, fill) + 0.05) >= 3;
    }
    EXPECT_TRUE(marked);
  }
}

// Two prompts that destroy something, reverting and replacing a file, must survive Enter with
// nothing done; they need a deliberate click.
TEST(DialogsFrame, EnterNeverRevertsOrReplaces) {
  FrameRig r;
  // The save comes before the track, so there is a file to revert to and a change that reverting
  // would lose.
  ASSERT_TRUE(r.saved_to_file());
  r.add_track("A");
  ASSERT_TRUE(r.app.confirm_unsaved("session.revert", json::object()));
  EXPECT_EQ(title(*r.app.dialog), "Revert to Saved");
  r.press(Key::Enter);
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(kind_name(*r.app.dialog), "save_changes");
  // The track is still there, so Enter did not run the held revert.
  EXPECT_EQ(r.app.engine.session().tracks.size(), 1u);

  // The target has to exist on disk, since that is what turns this Save As into a replacement.
  const std::filesystem::path other = r.dir.path / "other.dravel";
  { std::ofstream(other) << "{}"; }
  r.app.dialog = Path{"session.save_as", "Save Session As", other.string(), "path"};
  r.press(Key::Enter);
  ASSERT_TRUE(r.app.dialog) << "the Replace prompt waits for a click";
  EXPECT_EQ(kind_name(*r.app.dialog), "path");
}

// A true result from the guard means the prompt has taken over the command; false means that the
// caller may go ahead, either because nothing is unsaved or because the command is not a guarded
// one.
TEST(DialogsFrame, UnsavedChangesGuard) {
  FrameRig r;
  EXPECT_FALSE(r.app.confirm_unsaved("session.new", json::object())) << "nothing unsaved";
  r.add_track("A");
  EXPECT_FALSE(r.app.confirm_unsaved("session.save", json::object())) << "not guarded";
  EXPECT_FALSE(r.app.dialog);
  ASSERT_TRUE(r.app.confirm_unsaved("session.open", json{{"path", "/x.dravel"}}));
  // The held arguments are compared as JSON text, so the expected value must be dumped in the same
  // way as the guard does it.
  EXPECT_EQ(*r.app.dialog, Dialog(SaveChanges{{"session.open", json{{"path", "/x.dravel"}}.dump()}}));
  EXPECT_EQ(title(*r.app.dialog), "Unsaved Changes");

  // A confirmed dialog whose command is guarded opens the prompt instead.
  r.app.dialog.reset();
  // Hands the frame's end a ready outcome instead of clicking through a body. The command is
  // guarded and the session has changes, so it is held in a new prompt and not run, and the track
  // remains.
  finish_frame(r.app, NewSession{}, BodyOutcome{.pending = Pending{"session.new", json::object()}, .keep_open = false},
               false);
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(std::get<SaveChanges>(*r.app.dialog).held.command, "session.new");
  EXPECT_EQ(r.app.engine.session().tracks.size(), 1u);
}

TEST(DialogsFrame, DontSaveRunsTheHeldCommandDiscarding) {
  FrameRig r;
  r.add_track("A");
  ASSERT_TRUE(r.app.confirm_unsaved("app.quit", json::object()));
  // Taken out of the app first, so a dialog found there afterwards can only have been opened by
  // finishing the frame.
  Dialog prompt = *std::exchange(r.app.dialog, std::nullopt);
  finish_frame(
      r.app, prompt,
      BodyOutcome{.pending = held_command(std::get<SaveChanges>(prompt).held), .keep_open = false, .discard = true},
      false);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_TRUE(r.app.quit_requested);
  // Quitting carries the decision to discard along with the request, so the quit is not stopped
  // again by the same unsaved changes.
  EXPECT_TRUE(r.app.quit_discards);
  // The consent is spent on this one command. If it stayed set, a later guarded command could pass
  // without asking.
  EXPECT_FALSE(r.app.discard_confirmed);
}

// Follows the Save button's path: save first, and run the held command only if the save succeeded.
// The later parts cover a session without a file, where Save As comes in between.
TEST(DialogsFrame, HeldCommandAfterSave) {
  struct Case {
    const char* name;
    bool has_file;
    bool good_path;
    bool held_runs;
  } cases[] = {
      {"a good save runs it", true, true, true},
      {"a failed save drops it", true, false, false},
  };
  for (const Case& c : cases) {
    FrameRig r;
    if (c.has_file) {
      // Saving before the track is added gives the session a path, so the later save needs no
      // dialog.
      ASSERT_TRUE(r.saved_to_file());
    }
    r.add_track("A");
    if (!c.good_path) {
      // A file stands where the session's folder should be: the save fails
      // and the changes stay.
      { std::ofstream(r.dir.path / "plain") << "x"; }
      // The path runs through a regular file as if it were a folder, so writing there fails
      // whatever the user's permissions are.
      r.app.engine.path = (r.dir.path / "plain" / "s.dravel").string();
    }
    ASSERT_TRUE(r.app.confirm_unsaved("session.new", json::object()));
    Dialog prompt = *std::exchange(r.app.dialog, std::nullopt);
    // Naming the command to run after the save, and leaving the pending one empty, is what
    // choosing Save reports.
    finish_frame(r.app, prompt, BodyOutcome{.keep_open = false, .save_then = std::get<SaveChanges>(prompt).held},
                 false);
    EXPECT_FALSE(r.app.dialog) << c.name;
    EXPECT_FALSE(r.app.after_save) << c.name;
    // The held command makes a new session, which has no tracks. No tracks therefore means it ran,
    // and a remaining track A means it was dropped and the work kept.
    EXPECT_EQ(r.app.engine.session().tracks.empty(), c.held_runs) << c.name;
  }

  // No file yet: Save As opens and holds the command; cancelling it forgets.
  FrameRig r;
  r.add_track("A");
  ASSERT_TRUE(r.app.confirm_unsaved("session.new", json::object()));
  Dialog prompt = *std::exchange(r.app.dialog, std::nullopt);
  finish_frame(r.app, prompt, BodyOutcome{.keep_open = false, .save_then = std::get<SaveChanges>(prompt).held}, false);
  ASSERT_TRUE(r.app.dialog);
  ASSERT_TRUE(std::holds_alternative<Path>(*r.app.dialog));
  EXPECT_EQ(std::get<Path>(*r.app.dialog).command, "session.save_as");
  ASSERT_TRUE(r.app.after_save);
  Dialog save_as = *std::exchange(r.app.dialog, std::nullopt);
  // The last argument stands for cancelling, so an otherwise empty outcome still closes the dialog
  // and clears the waiting command.
  finish_frame(r.app, save_as, BodyOutcome{}, true);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_FALSE(r.app.after_save);
  EXPECT_EQ(r.app.engine.session().tracks.size(), 1u);

  // Confirmed instead: saved, then the held command runs.
  r.app.after_save = HeldCommand{"session.new", "{}"};
  Path to{"session.save_as", "Save Session As", (r.dir.path / "new.dravel").string(), "path"};
  // The pending command is built from the dialog's own fields, as confirming it does. It saves to
  // the new path, and that success releases the held command.
  finish_frame(r.app, to, BodyOutcome{.pending = confirm(to, r.app.engine), .keep_open = false}, false);
  EXPECT_TRUE(r.app.engine.session().tracks.empty());
  // Checked together with the empty session: the file shows that the save took place, and the
  // missing track shows that the new session followed.
  EXPECT_TRUE(std::filesystem::exists(r.dir.path / "new.dravel"));
}

TEST(DialogsFrame, FailureGoesToTheStatusLine) {
  FrameRig r;
  // The session has no tracks, so this id matches none and the rename must fail. The dialog closes
  // all the same and the error is left in the status line.
  r.app.dialog = RenameTrack{987654, "X"};
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_FALSE(r.app.ui.status.empty());
}

TEST(DialogsFrame, BounceBodyStartsAndCloses) {
  FrameRig r;
  // Gives the bounce a range to render.
  r.app.engine.session_mut().edit.selection = {0, 4800};
  r.app.dialog = Bounce{.path = (r.dir.path / "mix.mp3").string(), .format = "aiff"};
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  ASSERT_TRUE(r.app.bounce_running()) << r.app.ui.status;
  // The chosen format decides the extension: mix.mp3 with the format aiff is written as mix.aif.
  EXPECT_EQ(r.app.bounce->path().filename(), "mix.aif");
  // Closes on "Bounce" even while one runs; the start refuses.
  r.app.dialog = Bounce{.path = (r.dir.path / "other.wav").string()};
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_EQ(r.app.ui.status, "A bounce is already running");
  // The refused start must leave the first bounce in place rather than replace it.
  EXPECT_EQ(r.app.bounce->path().filename(), "mix.aif");
}

TEST(DialogsFrame, BounceToAPathThatNamesNoFileIsRefusedAsTheCommandLineDoes) {
  // dravelin-cli refuses these paths with "{path}: Is a directory"; the
  // dialog says the same, writes nothing and stays open.
  FrameRig r;
  r.app.engine.session_mut().edit.selection = {0, 4800};
  const std::string folder = r.dir.path.string() + "/";
  for (const std::string& path : {folder, std::string(), r.dir.path.string() + "/."}) {
    SCOPED_TRACE(path);
    r.app.dialog = Bounce{.path = path};
    r.press(Key::Enter);
    EXPECT_FALSE(r.app.bounce_running());
    EXPECT_EQ(r.app.ui.status, path + ": Is a directory");
    ASSERT_TRUE(r.app.dialog);
    // The dialog keeps the refusal itself as well, so the same words can be shown beside the path
    // that caused them.
    EXPECT_EQ(std::get<Bounce>(*r.app.dialog).refusal, r.app.ui.status);
  }
  EXPECT_TRUE(std::filesystem::is_empty(r.dir.path));
}

TEST(DialogsFrame, ThePathFieldTakesTheKeyboardWhenTheDialogOpens) {
  // What the user types at once replaces the proposed path; Enter then uses
  // the typed one.
  FrameRig r;
  r.add_track("A");
  const std::filesystem::path typed = r.dir.path / "Typed.dravel";
  r.app.dialog = Path{"session.save_as", "Save Session As", (r.dir.path / "Proposed.dravel").string(), "path"};
  // The opening frame gives the field the focus; text sent before that would have no field to go
  // to.
  r.frame();
  r.frame({Event::text_event(typed.string())});
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(std::get<Path>(*r.app.dialog).path, typed.string());
  r.press(Key::Enter);
  EXPECT_FALSE(r.app.dialog);
  EXPECT_TRUE(std::filesystem::exists(typed));
  EXPECT_FALSE(std::filesystem::exists(r.dir.path / "Proposed.dravel"));

  // Only at the opening: once Tab has moved the focus on, the field does
  // not take it back.
  r.app.dialog = Path{"session.save_as", "Save Session As", typed.string(), "path"};
  // Waits at most three frames for the dialog to note that it has given its field the focus. The
  // limit ends the loop if that never happens, and the next check reports it.
  for (int i = 0; i < 3 && !std::get<Path>(*r.app.dialog).focused; ++i) r.frame();
  ASSERT_TRUE(std::get<Path>(*r.app.dialog).focused);
  r.frame();
  r.press(Key::Tab);
  r.frame();
  // Typed after Tab has moved on. If the field took the focus back at every frame, this letter
  // would end up in the path.
  r.frame({Event::text_event("x")});
  r.frame();
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(std::get<Path>(*r.app.dialog).path, typed.string());
}

// Every dialog with a text field gives its first field the keyboard when it
// opens, its text selected: what the user types replaces it, and Enter runs
// the command with the typed value.
TEST(DialogsFrame, TheFirstFieldOfEveryDialogTakesTheTypedText) {
  // One row per command: what to type, and how to read the result back from the app. A row without
  // typed text gets a file path in its own temporary folder, as that folder does not exist until
  // the loop makes it.
  struct Case {
    std::string_view command;
    std::string typed;
    std::function<std::string(FrameRig&)> read;
    bool with_track = true;  // a new session asks nothing only of an unchanged one
  };
  const std::string bounced = "Typed Mix.wav";
  const std::vector<Case> cases = {
      {"track.new", "Vocals", [](FrameRig& r) { return r.app.engine.session().tracks.back()->name; }},
      {"session.new", "Song", [](FrameRig& r) { return r.app.engine.session().name; }, false},
      {"track.group", "Drums",
       [](FrameRig& r) {
         return r.app.engine.session().groups.empty() ? "" : r.app.engine.session().groups.back().name;
       }},
      {"file.score_setup", "Opus 1",
       [](FrameRig& r) {
         // Run without arguments, the command reports the current setup. If it failed, the title
         // would be null and reading it as a string would throw, which fails the test.
         return r.app.run_command("file.score_setup", json::object()).value_or(json())["title"].get<std::string>();
       }},
      {"file.bounce_mix", "", [](FrameRig& r) { return r.app.bounce ? r.app.bounce->path().filename().string() : ""; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    FrameRig r;
    if (c.with_track) {
      r.add_track("A");
      // The selected track is there for the group command and the time range for the bounce.
      r.app.engine.session_mut().edit.selected_tracks = {r.app.engine.session().tracks.back()->id};
      r.app.engine.session_mut().edit.selection = {0, 4800};
    }
    ASSERT_TRUE(open_for_command(r.app, c.command));
    const std::string typed = c.typed.empty() ? (r.dir.path / bounced).string() : c.typed;
    r.frame();
    r.frame({Event::text_event(typed)});
    r.press(Key::Enter);
    EXPECT_FALSE(r.app.dialog) << r.app.ui.status;
    // A bounce reports just its file name, so it is compared with that and not with the full path
    // that was typed.
    EXPECT_EQ(c.read(r), c.typed.empty() ? bounced : typed);
  }
}

// The centre of the dialog's "Browse…" button, once drawn.
uitk::Vec2 browse_button(FrameRig& r) {
  r.frame();
  const auto browse =
      uitk::testing::find_texts(r.h.frame([&](uitk::Context& c) { show(r.app, c); }).shapes, "Browse\u2026");
  // Off the screen on purpose: with no button, or more than one, the click hits nothing and the
  // caller's own checks fail.
  if (browse.size() != 1) return {-100, -100};
  return browse.front()->pos + browse.front()->galley->size() * 0.5f;
}

// Move, press and release come in separate frames, so the button is hovered before it is pressed.
// The release is what makes it a click, so the chooser starts in the last frame.
void click(FrameRig& r, uitk::Vec2 at) {
  r.frame({Event::pointer_moved(at)});
  r.frame({Event::pointer_button(at, uitk::PointerButton::Primary, true, {})});
  r.frame({Event::pointer_button(at, uitk::PointerButton::Primary, false, {})});
}

TEST(DialogsFrame, BrowseWithoutAFileChooserSaysToTypeThePath) {
  FrameRig r;
  // Atomic because the chooser's callback may run on another thread than the frames.
  std::atomic<int> asked = 0;
  r.app.file_dialogs.pick_file_for_command = [&](std::string_view, std::string_view) {
    ++asked;
    return std::optional<std::string>("");
  };
  r.app.dialog = Path{"session.open", "Open Session", "/home/u", "path"};
  click(r, browse_button(r));
  // A chooser that answers at once may have answered, and the click's last
  // frame taken its answer, already.
  ASSERT_TRUE(!r.app.chooser || wait_for_chooser(r.app, std::chrono::seconds(30)));
  // The answer is applied by a frame, not by the wait, so one more is needed before looking at the
  // field.
  r.frame();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.app.ui.status, texts::kNoFileChooser);
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(std::get<Path>(*r.app.dialog).path, "/home/u");
}

// A chooser that waits for its user holds up no frame: the dialogs go on
// drawing meanwhile, Browse… stays dimmed, and the answer
// fills the field that asked once it comes. Cancel changes nothing, and the
// answer of a chooser whose dialog closed meanwhile is dropped.
TEST(DialogsFrame, TheFileChooserAnswersWithoutHoldingUpTheFrames) {
  // Holds a chooser's callback until the test lets it answer. The mutex guards both the flag and
  // the answer, and shared ownership keeps the gate alive for as long as the callback needs it.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::optional<std::string> answer;
    void release(std::optional<std::string> a) {
      std::lock_guard lock(m);
      answer = std::move(a);
      open = true;
      cv.notify_all();
    }
  };
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "chosen");
    FrameRig r;
    auto gate = std::make_shared<Gate>();
    std::atomic<int> asked = 0;
    r.app.file_dialogs.save_file_for_command = [gate, &asked](std::string_view, std::string_view, std::string_view) {
      ++asked;
      std::unique_lock lock(gate->m);
      // Waiting on the flag and not just on the signal covers a release that comes before the wait
      // starts, as well as a spurious wake-up.
      gate->cv.wait(lock, [&] { return gate->open; });
      return gate->answer;
    };
    r.app.engine.session_mut().edit.selection = {0, 4800};
    const std::string proposed = (r.dir.path / "Proposed.wav").string();
    r.app.dialog = Bounce{.path = proposed};
    const uitk::Vec2 at = browse_button(r);
    click(r, at);
    click(r, at);  // dimmed while the first is open: no second chooser
    // If the chooser ran on the frames' own thread, the test would hang before this point, as the
    // gate is still shut.
    for (int i = 0; i < 5; ++i) r.frame();
    ASSERT_TRUE(r.app.dialog) << "the frames went on with the chooser open";
    EXPECT_TRUE(chooser_open(r.app));
    EXPECT_EQ(std::get<Bounce>(*r.app.dialog).path, proposed);
    const std::string chosen = (r.dir.path / "Chosen.flac").string();
    gate->release(cancel ? std::nullopt : std::optional(chosen));
    ASSERT_TRUE(wait_for_chooser(r.app, std::chrono::seconds(30)));
    r.frame();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(r.app.dialog);
    EXPECT_EQ(std::get<Bounce>(*r.app.dialog).path, cancel ? proposed : chosen);
    // A chosen path also sets the format from its extension, here flac. A cancelled chooser leaves
    // the default wav along with the proposed path.
    EXPECT_EQ(std::get<Bounce>(*r.app.dialog).format, cancel ? "wav" : "flac");
    EXPECT_FALSE(chooser_open(r.app));
  }

  // Closed while the chooser is open: the late answer goes nowhere.
  FrameRig r;
  auto gate = std::make_shared<Gate>();
  r.app.file_dialogs.save_file_for_command = [gate](std::string_view, std::string_view, std::string_view) {
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->open; });
    return gate->answer;
  };
  const std::string proposed = (r.dir.path / "Proposed.wav").string();
  r.app.dialog = Bounce{.path = proposed};
  click(r, browse_button(r));
  // The dialog closes while the callback is still blocked at the gate, so its answer no longer has
  // a field to go to.
  r.press(Key::Escape);
  ASSERT_FALSE(r.app.dialog);
  r.frame();
  gate->release((r.dir.path / "Late.wav").string());
  // A second dialog of the same kind with the same path. The late answer must not be mistaken for
  // one that this dialog asked for.
  r.app.dialog = Bounce{.path = proposed};
  r.frame();
  r.frame();
  EXPECT_EQ(std::get<Bounce>(*r.app.dialog).path, proposed);
}

// The frame that takes a chooser's answer (the one its wake-up runs, with no
// input) shows it in the field, whether the chooser answered at once or a
// frame later: nothing waits for the next mouse move. The chooser is asked
// with the dialog's title.
TEST(DialogsFrame, TheChosenPathShowsInTheFrameThatTakesIt) {
  for (const bool bounce : {true, false}) {
    for (const int frames_before : {0, 1}) {
      SCOPED_TRACE(std::string(bounce ? "Bounce" : "Import Audio") + ", answered after " +
                   std::to_string(frames_before) + " frames");
      FrameRig r;
      // The promise takes the gate's part: the callback blocks on the future until the test sets
      // the value. A shared future can be read through a copied lambda, which a plain one does not
      // allow.
      auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
      auto answered = std::make_shared<std::shared_future<std::optional<std::string>>>(answer->get_future().share());
      auto asked = std::make_shared<std::string>();  // the title the chooser is given
      const auto wait = [answered] { return answered->get(); };
      r.app.file_dialogs.save_file_for_command = [wait, asked](std::string_view, std::string_view,
                                                               std::string_view title) {
        *asked = title;
        return wait();
      };
      r.app.file_dialogs.pick_file_for_command = [wait, asked](std::string_view, std::string_view title) {
        *asked = title;
        return wait();
      };
      const std::string chosen = (r.dir.path / "Chosen.flac").string();
      if (bounce)
        r.app.dialog = Bounce{.path = (r.dir.path / "Proposed.wav").string()};
      else
        r.app.dialog = Path{"file.import_audio", "Import Audio", "/home/u/", "path"};
      click(r, browse_button(r));
      // None or one idle frame with the chooser open, to cover an answer right after the click and
      // one that comes later.
      for (int i = 0; i < frames_before; ++i) r.frame();
      answer->set_value(chosen);
      ASSERT_TRUE(wait_for_chooser(r.app, std::chrono::seconds(30)));
      // Exactly one frame, without any event. Running another before looking would hide a path
      // that shows up one frame late.
      const uitk::FullOutput out = r.h.frame([&](uitk::Context& c) { show(r.app, c); });
      EXPECT_EQ(uitk::testing::find_texts(out.shapes, chosen).size(), 1u);
      EXPECT_EQ(*asked, bounce ? "Bounce Mix" : "Import Audio") << "the chooser is titled as its dialog";
    }
  }
}

TEST(DialogsFrame, ProcessingWindowShowsTheProcessorsControls) {
  // A null title skips the heading check for that processor; the two flags tell whether its slider
  // or the note about having no parameters is expected.
  struct Case {
    const char* processor;
    const char* title;
    bool length_ratio, none_label;
  } cases[] = {
      {"time_stretch", "DarodEduzi \u00b7 time stretch", true, false},
      {"reverse", "DarodEduzi \u00b7 reverse", false, true},
      {"invert", nullptr, false, false},
  };
  for (const Case& c : cases) {
    FrameRig r;
    r.app.ui.darodeduzi = c.processor;
    uitk::FullOutput out;
    // The output of the second frame is the one kept, after the window has been laid out once.
    for (int i = 0; i < 2; ++i) out = r.h.frame({}, [&](uitk::Context& ctx) { show(r.app, ctx); });
    // A text drawn alone, or ending a slider's value.
    auto has = [&](std::string_view text) {
      for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
        if (const auto* t = std::get_if<uitk::TextShape>(&shape->v);
            t && t->galley && t->galley->job.text.ends_with(text))
          return true;
      return false;
    };
    if (c.title) {
      EXPECT_TRUE(has(c.title)) << c.processor;
    }
    EXPECT_EQ(has("Length ratio"), c.length_ratio) << c.processor;
    EXPECT_EQ(has("No parameters."), c.none_label) << c.processor;
    EXPECT_TRUE(has("Processes the selected clips and replaces them with rendered audio.")) << c.processor;
    EXPECT_TRUE(has("Render")) << c.processor;
  }
}

// The processor with the most parameters: its sliders scroll, "Render"
// stays inside the window and renders.
TEST(DialogsFrame, ProcessingWindowKeepsRenderInView) {
  std::string most;
  std::size_t count = 0;
  // Looks through the catalogue instead of naming a processor, so the test follows whichever
  // offline one is the longest. On a tie the first is kept.
  for (const dsp::PluginInfo& info : dsp::plugins())
    if (info.offline && info.params.size() > count) most = info.id, count = info.params.size();
  // Makes sure the list is long enough to put the button at risk; with few sliders the test would
  // prove little.
  ASSERT_GE(count, 11u);
  FrameRig r;
  r.app.ui.darodeduzi = most;
  uitk::FullOutput out;
  for (int i = 0; i < 3; ++i) out = r.h.frame({}, [&](uitk::Context& ctx) { show(r.app, ctx); });
  uitk::Rect window;
  // The window's rectangle is taken from the accessibility tree of the last frame, so it belongs
  // to the same layout as the text found below.
  for (const uitk::AccessNode& n : r.h.ctx().last_accessibility())
    if (n.info.type == uitk::WidgetType::Window) window = n.rect;
  ASSERT_TRUE(window.is_positive());
  const auto render = uitk::testing::find_texts(out.shapes, "Render");
  ASSERT_EQ(render.size(), 1u);
  // The text position is its top left corner; half its size added gives the point to click.
  const uitk::Vec2 at = render[0]->pos + render[0]->galley->size() * 0.5f;
  EXPECT_TRUE(window.contains(at)) << "Render at " << at.y << ", the window ends at " << window.max.y;
  r.frame({Event::pointer_moved(at)});
  r.frame({Event::pointer_button(at, uitk::PointerButton::Primary, true)});
  r.frame({Event::pointer_button(at, uitk::PointerButton::Primary, false)});
  EXPECT_NE(r.app.ui.status, "") << "the render ran (and, with nothing selected, said why it could not)";
}

}  // namespace dialogs_frame_test
}  // namespace dravelin::ui::dialogs
