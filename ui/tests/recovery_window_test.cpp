// The Recover Unsaved Work window: the age text, the sentence, and what each
// choice does to the list and to the folder on disk.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "ui/lib/app.hpp"
#include "ui/recovery/recovery.hpp"
#include "uitk/testing.hpp"

namespace recovery_window_test {

using dravelin::ui::App;
using uitk::Event;
using uitk::Vec2;
namespace fs = std::filesystem;
namespace recovery = dravelin::ui::recovery;

// age_text takes the saved time and then the current time, each as seconds and nanoseconds.
TEST(RecoveryAge, Texts) {
  struct Case {
    std::int64_t elapsed;
    const char* text;
  };
  // Both sides of the steps are listed, and units round down: 119 s is still 1 minute and 86399 s
  // is 23 hours. A negative age, from a save stamped later than now, reads "recently".
  const Case cases[] = {
      {0, "less than a minute ago"}, {59, "less than a minute ago"}, {60, "1 minute ago"}, {119, "1 minute ago"},
      {120, "2 minutes ago"},        {3599, "59 minutes ago"},       {3600, "1 hour ago"}, {86399, "23 hours ago"},
      {86400, "1 day ago"},          {3 * 86400, "3 days ago"},      {-3600, "recently"},
  };
  const std::int64_t now = 1'800'000'000;
  for (const Case& c : cases) EXPECT_EQ(recovery::age_text(now - c.elapsed, 0, now, 0), c.text) << c.elapsed;
  EXPECT_EQ(recovery::age_text(now, 500, now, 100), "recently") << "later by nanoseconds";
  // The nanoseconds count: 60 s less 400 ns is just under a minute. Subtracting whole seconds
  // alone would give "1 minute ago".
  EXPECT_EQ(recovery::age_text(now - 60, 500, now, 100), "less than a minute ago") << "59.9999996 s";

  dravelin::autosave::AutosaveEntry e;
  e.name = "Demo";
  e.modified_secs = now - 120;
  EXPECT_EQ(recovery::entry_text(e, now, 0),
            "\u201cDemo\u201d has unsaved changes from an earlier run, autosaved 2 minutes ago.");
  e.has_recording = true;
  EXPECT_EQ(
      recovery::entry_text(e, now, 0),
      "\u201cDemo\u201d has unsaved changes and an unfinished recording from an earlier run, autosaved 2 minutes ago.");
}

// Fixes the folder's name prefix so that Fixture can hold one as a plain member without arguments.
struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("recovery-window-test") {}
};

// An App with a window-less harness and a folder for autosaved work. Tests make entries, put them
// into app.recoverable themselves, then draw and click the recovery window.
struct Fixture {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h;
  TempDir dir;

  // Makes a real autosave folder holding a session file and returns the entry that describes it.
  // The entry is not added to the App's list, and its origin stays unset, which marks work from a
  // session never saved to a file.
  dravelin::autosave::AutosaveEntry entry(const std::string& name) {
    dravelin::autosave::AutosaveEntry e;
    e.path = dir.path / name;
    fs::create_directories(e.path);
    std::ofstream(e.path / "session.dravel") << "{}";
    e.name = name;
    // Stamped with the current time, so the window's sentence reads "less than a minute ago" as
    // long as the test takes less than that.
    e.modified_secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return e;
  }
  // Draws the recovery window alone, without the rest of the App's interface.
  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return h.frame(std::move(events), [&](uitk::Context& c) { recovery::show_window(app, c); });
  }
  // Clicks the centre of the (first) shape drawing `text`; false when none.
  bool click_text(std::string_view text) {
    // Draws a frame first to find where the text is now, then moves, presses and releases in three
    // separate frames. True means that the click was sent, not that the control reacted: a
    // disabled button gives true as well.
    const auto found = uitk::testing::find_texts(frame().shapes, text);
    if (found.empty()) return false;
    const Vec2 at = found.front()->pos + found.front()->galley->size() * 0.5f;
    frame({Event::pointer_moved(at)});
    frame({Event::pointer_button(at, uitk::PointerButton::Primary, true, {})});
    frame({Event::pointer_button(at, uitk::PointerButton::Primary, false, {})});
    return true;
  }
};

// Discard acts on the entry being shown: its folder goes from the disk and it leaves the list, and
// the next entry takes its place in the window with its own folder untouched.
TEST(RecoveryWindow, DiscardDeletesTheFolderAndShowsTheNextEntry) {
  Fixture f;
  const auto first = f.entry("First"), second = f.entry("Second");
  f.app.recoverable = {first, second};
  const auto out = f.frame();
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Recover Unsaved Work").size(), 1u);
  ASSERT_TRUE(f.click_text("Discard"));
  EXPECT_FALSE(fs::exists(first.path));
  ASSERT_EQ(f.app.recoverable.size(), 1u);
  EXPECT_EQ(f.app.recoverable.front(), second);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // The sentence contains the age, so the expected text is built with the same function and the
  // current time.
  const bool shows_second =
      !uitk::testing::find_texts(f.frame().shapes, recovery::entry_text(second, now.count(), 0)).empty();
  EXPECT_TRUE(shows_second);
  EXPECT_TRUE(fs::exists(second.path));
}

// The window offers the entry whose origin is the file of the open session, or the entry without
// an origin when the session has no file. Position in the list does not decide it.
TEST(RecoveryWindow, OnlyTheOpenSessionsWorkIsOffered) {
  Fixture f;
  auto a = f.entry("A"), b = f.entry("B"), untitled = f.entry("Untitled");
  const fs::path a_file = f.dir.path / "a" / "A.dravel", b_file = f.dir.path / "b" / "B.dravel";
  fs::create_directories(a_file.parent_path());
  // Only A's session file is created. B's origin names a file that does not exist, and it has to
  // match all the same.
  std::ofstream(a_file) << "{}";
  a.origin = a_file.string();
  b.origin = b_file.string();
  f.app.recoverable = {a, b, untitled};
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // Draws a fresh frame and looks for the entry's full sentence; the name in it tells the three
  // entries apart.
  const auto shown = [&](const dravelin::autosave::AutosaveEntry& e) {
    return !uitk::testing::find_texts(f.frame().shapes, recovery::entry_text(e, now.count(), 0)).empty();
  };
  struct Case {
    const char* what;
    std::optional<std::string> session_file;
    // Points at one of the three entries above, or is null when the window must stay closed.
    const dravelin::autosave::AutosaveEntry* offered;
  };
  const std::string c_file = (f.dir.path / "c" / "C.dravel").string();
  // The extra "." leads to the same file through a different string, so comparing the texts of the
  // two paths would miss the match.
  const std::string a_other_spelling = (f.dir.path / "a" / "." / "A.dravel").string();
  const Case cases[] = {
      {"a session without a file", std::nullopt, &untitled},
      {"the session of the first entry", a_file.string(), &a},
      {"the same file spelled otherwise", a_other_spelling, &a},
      {"the session of the second entry", b_file.string(), &b},
      {"a session with no autosaved work", c_file, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.app.engine.path = c.session_file;
    // Checks the entries that must not show as well as the one that must, comparing by address.
    for (const auto* e : {&a, &b, &untitled}) EXPECT_EQ(shown(*e), e == c.offered) << e->name;
    if (!c.offered) {
      EXPECT_TRUE(uitk::testing::find_texts(f.frame().shapes, "Recover Unsaved Work").empty());
    }
  }
  // Acting on one leaves the others for their sessions.
  f.app.engine.path = b_file.string();
  ASSERT_TRUE(f.click_text("Discard"));
  EXPECT_EQ(f.app.recoverable, (std::vector<dravelin::autosave::AutosaveEntry>{a, untitled}));
}

TEST(RecoveryWindow, RecoverIsRefusedWhileRecordingAndDiscardStillWorks) {
  Fixture f;
  const auto e = f.entry("Take");
  f.app.recoverable = {e};
  // Only the flag is set; no recording is started.
  f.app.engine.recording = true;
  // The button's text is still drawn while it is disabled, so the click is sent and returns true.
  // The unchanged list shows that it did nothing.
  ASSERT_TRUE(f.click_text("Recover"));
  EXPECT_EQ(f.app.recoverable.size(), 1u) << "a disabled Recover chooses nothing";
  ASSERT_TRUE(f.click_text("Discard"));
  EXPECT_TRUE(f.app.recoverable.empty());
  EXPECT_FALSE(fs::exists(e.path));
}

TEST(RecoveryWindow, RecoverHandsTheEntryToTheApp) {
  Fixture f;
  const auto e = f.entry("Demo");
  // The same entry twice, to show that removal goes by value and not by position.
  f.app.recoverable = {e, e};
  ASSERT_TRUE(f.click_text("Recover"));
  EXPECT_TRUE(f.app.recoverable.empty()) << "every equal entry leaves the list";
  // Checks only that some status text is set, not whether the recovery succeeded.
  EXPECT_FALSE(f.app.ui.status.empty()) << "the App reports the outcome";
}

// Closing empties the list just as Discard does here, but leaves the folder on disk.
TEST(RecoveryWindow, CloseButtonKeepsTheFolderForTheNextStart) {
  Fixture f;
  const auto e = f.entry("Kept");
  f.app.recoverable = {e};
  const auto out = f.frame();
  const auto title = uitk::testing::find_texts(out.shapes, "Recover Unsaved Work");
  ASSERT_EQ(title.size(), 1u);
  // The window's frame: the widest rectangle around its title.
  uitk::Rect frame = uitk::Rect::nothing();
  for (const auto* r : uitk::testing::find_rects(out.shapes))
    if (r->rect.contains(title.front()->pos + Vec2{1, 1}) && r->rect.width() > frame.width()) frame = r->rect;
  ASSERT_GT(frame.width(), 0);
  // The click is aimed by position: 12 points in from the frame's right edge, level with the
  // middle of the title. A change to the title bar's layout can make it miss.
  const Vec2 close{frame.max.x - 12, title.front()->pos.y + title.front()->galley->size().y / 2};
  f.frame({Event::pointer_moved(close)});
  f.frame({Event::pointer_button(close, uitk::PointerButton::Primary, true, {})});
  f.frame({Event::pointer_button(close, uitk::PointerButton::Primary, false, {})});
  EXPECT_TRUE(f.app.recoverable.empty());
  EXPECT_TRUE(fs::exists(e.path));
}

}  // namespace recovery_window_test
