/*
 * Checks the recent-sessions list from the plain path functions up to the drawn submenu. A list of
 * paths, newest first, is paired by index with flags that say which paths still lead to a session
 * file, and the two together decide each menu entry's label and whether it can be chosen. The
 * existence tests work on real files and links in a temporary folder, while the menu tests pass
 * made-up paths and flags. Time is handed in as a number of seconds, so the cache's expiry is
 * tested without waiting.
 */
#include "ui/recent/recent.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/engine.hpp"
#include "ui/lib/app.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::recent {
namespace recent_sessions_test {

namespace fs = std::filesystem;

// Builds n distinct paths with /s/0.dravel first, so in a newest-first list the highest number is
// the oldest. Zero gives an empty list.
std::vector<std::string> paths(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("/s/" + std::to_string(i) + ".dravel");
  return out;
}

// The result says whether the list changed. Moving a known path counts as a change: pushing /c
// takes it from third to first and shifts /a and /b down.
TEST(RecentSessions, PushKeepsTenNewestFirstWithoutDuplicates) {
  std::vector<std::string> list{"/a", "/b", "/c"};
  EXPECT_FALSE(push(list, "/a"));  // already first: no change to write
  EXPECT_FALSE(push(list, ""));
  EXPECT_EQ(list, (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_TRUE(push(list, "/c"));
  EXPECT_EQ(list, (std::vector<std::string>{"/c", "/a", "/b"}));

  // The list is already at its limit of ten: /new goes in front, /s/0 to /s/8 move down one place
  // and /s/9 falls off the end.
  auto full = paths(10);
  EXPECT_TRUE(push(full, "/new"));
  ASSERT_EQ(full.size(), 10u);
  EXPECT_EQ(full.front(), "/new");
  EXPECT_EQ(full.back(), "/s/8.dravel");  // the oldest dropped
}

TEST(RecentSessions, DisplayLabels) {
  struct Case {
    std::string_view path;
    std::string_view label;
  };
  // Only the last extension goes, so Song.v2.dravel keeps its .v2. A trailing slash is ignored,
  // which makes Music the name and u its folder. For / and for a path ending in .. the whole path
  // serves as the name.
  const Case cases[] = {
      {"/home/u/Music/Song.dravel", "Song  —  Music"},
      {"/Song.dravel", "Song"},
      {"Song.dravel", "Song"},
      {"/home/u/Music/Song.v2.dravel", "Song.v2  —  Music"},
      {"/home/u/Music/", "Music  —  u"},
      {"/", "/"},
      {"/home/..", "/home/..  —  home"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_label(c.path), c.label) << c.path;
}

TEST(RecentSessions, ExistenceIsCheckedAgainWhenStaleOrChanged) {
  const fs::path dir = fs::path(::testing::TempDir()) / "recent_sessions_test";
  fs::remove_all(dir);
  // A folder with a session's extension: it exists, yet its flag must be false, because only files
  // count.
  fs::create_directories(dir / "folder.dravel");
  const std::string file = (dir / "Song.dravel").string();
  std::ofstream(file) << "x";
  std::vector<std::string> list{file, (dir / "folder.dravel").string(), (dir / "gone.dravel").string()};

  ExistenceCache cache;
  EXPECT_EQ(cache.flags(list, 10.0), (std::vector<bool>{true, false, false}));
  fs::remove(file);
  EXPECT_EQ(cache.flags(list, 13.0), (std::vector<bool>{true, false, false}));  // within 3 s: kept
  // The flags date from 10.0, so they are now 3.5 s old. The lookup at 13.0 must not have renewed
  // their age, or the removed file would still show as present.
  EXPECT_EQ(cache.flags(list, 13.5), (std::vector<bool>{false, false, false}));
  std::ofstream(file) << "x";
  list.push_back("/elsewhere");
  EXPECT_EQ(cache.flags(list, 13.6), (std::vector<bool>{true, false, false, false}));  // changed list: at once
  fs::remove_all(dir);
}

// Links are followed: one to a session file counts, one to a folder or to
// nothing does not. The cache holds for exactly three seconds, and any edit
// of the list (same length, one path changed; or emptied) is seen at once.
TEST(RecentSessions, ExistenceFollowsLinksAndSeesEveryListEdit) {
  const fs::path dir = fs::path(::testing::TempDir()) / "recent_sessions_links_test";
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  const fs::path file = dir / "Song.dravel";
  std::ofstream(file) << "x";
  fs::create_symlink(file, dir / "to-file.dravel");
  fs::create_symlink(dir / "folder", dir / "to-folder.dravel");
  // The target is never created; a link can be made without one.
  fs::create_symlink(dir / "nowhere.dravel", dir / "dangling.dravel");

  App app = App::make(engine::Engine{}, nullptr);
  // The empty path gets a flag of its own, false, so that flags and paths stay aligned by index.
  app.ui.recent_sessions = {(dir / "to-file.dravel").string(), (dir / "to-folder.dravel").string(),
                            (dir / "dangling.dravel").string(), ""};
  EXPECT_EQ(existing_flags(app, 100.0), (std::vector<bool>{true, false, false, false}));
  // Removes the link's target and leaves the link itself, so to-file.dravel now dangles while the
  // cached true lives on.
  fs::remove(file);
  EXPECT_EQ(existing_flags(app, 103.0), (std::vector<bool>{true, false, false, false}));  // exactly 3 s: kept
  // Length and time stay the same and just the path at index 1 differs. The fresh look finds both
  // links to the removed file broken, so the first flag turns false too.
  app.ui.recent_sessions[1] = (dir / "to-file.dravel").string();
  EXPECT_EQ(existing_flags(app, 103.0), (std::vector<bool>{false, false, false, false}));
  std::ofstream(file) << "x";
  app.ui.recent_sessions.clear();
  EXPECT_TRUE(existing_flags(app, 103.1).empty());
  // Only 0.2 s have passed since the last fresh look, so the true below has to come from the
  // changed list and not from age.
  app.ui.recent_sessions = {file.string()};
  EXPECT_EQ(existing_flags(app, 103.2), (std::vector<bool>{true}));
  fs::remove_all(dir);
}

TEST(RecentSessions, MenuEntriesMarkMissingFiles) {
  // An empty list still yields one entry, a disabled placeholder.
  auto entries = menu_entries({}, {});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "No Recent Sessions");
  EXPECT_FALSE(entries[0].enabled);

  entries = menu_entries({"/m/A.dravel", "/m/B.dravel", "/m/C.dravel"}, {true, false});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "A  —  m");
  EXPECT_EQ(entries[0].hover, "/m/A.dravel");
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_EQ(entries[1].label, "B  —  m  (missing)");
  EXPECT_EQ(entries[1].hover, "/m/B.dravel\n\nnot found");
  EXPECT_FALSE(entries[1].enabled);
  EXPECT_TRUE(entries[2].enabled);  // no flag: shown as present
}

}  // namespace recent_sessions_test
}  // namespace dravelin::ui::recent

namespace dravelin::ui::recent {
namespace recent_sessions_test {

TEST(RecentSessions, SubmenuChoosesPresentFilesAndClears) {
  uitk::testing::Harness h;
  std::vector<std::string> list{"/m/A.dravel", "/m/B.dravel"};
  const std::vector<bool> exists{true, false};
  // Overwritten by each frame, so after a click it holds the choice made in the frame of the
  // release.
  MenuChoice last;
  const auto frame = [&](std::vector<uitk::Event> events) {
    return h.frame(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("recent"),
                  uitk::Rect::from_min_size({0, 0}, {300, 300}));
      last = show_entries(ui, list, exists);
    });
  };
  // The clicks all take their positions from this first frame. That works because the entries stay
  // in place until the last click clears the list.
  const auto out = frame({});
  const auto click_text = [&](std::string_view text) {
    // A failed ASSERT inside the lambda leaves only the lambda; the test itself goes on.
    const auto found = uitk::testing::find_texts(out.shapes, text);
    ASSERT_EQ(found.size(), 1u) << text;
    const uitk::Vec2 at{found[0]->pos.x + 2, found[0]->pos.y + 2};
    uitk::Event e;
    e.kind = uitk::Event::Kind::PointerMoved;
    e.pos = at;
    frame({e});
    e.kind = uitk::Event::Kind::PointerButton;
    e.pressed = true;
    frame({e});
    e.pressed = false;
    frame({e});
  };
  // The missing file's entry is drawn but disabled, so clicking it chooses nothing.
  click_text("B  —  m  (missing)");
  EXPECT_FALSE(last.open.has_value());
  click_text("A  —  m");
  EXPECT_EQ(last.open, std::optional<std::string>("/m/A.dravel"));
  click_text("Clear Recent");
  EXPECT_TRUE(last.cleared);
  // show_entries empties the caller's list itself, and the next frame draws the placeholder from
  // that same list.
  EXPECT_TRUE(list.empty());
  const auto after = frame({});
  EXPECT_EQ(uitk::testing::find_texts(after.shapes, "No Recent Sessions").size(), 1u);
}

}  // namespace recent_sessions_test
}  // namespace dravelin::ui::recent
