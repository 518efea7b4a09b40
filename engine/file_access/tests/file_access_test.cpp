/*
 * Tests the path gates against a real folder tree with links, siblings and missing names. The
 * fixture builds a fresh tree in the temporary folder for each test and a record with the same
 * folder as read and write root. Path rules are checked through check_path with that record
 * directly, whereas the scope and process tests go through check_read, which depends on the roots
 * in force. Those process-wide roots can't be cleared, so the one test that sets them successfully
 * does so in a child process and leaves the others unconfined.
 */
#include "file_access/file_access.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace dravelin::file_access;

namespace {

// A tree made for each test:
//   base/root/existing/file.txt
//   base/root/file.txt
//   base/root/inner     -> existing        (stays inside)
//   base/root/link_out  -> ../outside      (leads out)
//   base/root/dangling  -> ../nowhere      (leads nowhere)
//   base/rootx/file.txt                    (a sibling whose name extends the root's)
//   base/outside/secret.txt
class FileAccessTest : public ::testing::Test {
 protected:
  // Links are created with relative targets, which count from the folder that holds the link:
  // "../outside" in root means base/outside.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dravelin-fa-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The temporary folder may itself be reached through a link. The expected paths are built from
    // base and compared with resolved ones, so base must be canonical.
    base = fs::canonical(tmpl);
    root = base / "root";
    fs::create_directories(root / "existing");
    fs::create_directories(base / "rootx");
    fs::create_directories(base / "outside");
    touch(root / "existing" / "file.txt");
    touch(root / "file.txt");
    touch(base / "rootx" / "file.txt");
    touch(base / "outside" / "secret.txt");
    fs::create_directory_symlink("existing", root / "inner");
    fs::create_directory_symlink("../outside", root / "link_out");
    fs::create_symlink("../nowhere", root / "dangling");
    // This constructor checks nothing and relies on root being canonical already.
    roots = std::make_shared<const AutomationRoots>(root, root);
  }
  void TearDown() override {
    std::error_code ec;
    // remove_all deletes links without following them, and the error code keeps a failed cleanup
    // from throwing.
    fs::remove_all(base, ec);
  }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path base, root;
  SharedRoots roots;
};

// Even the empty path passes, which check_path would refuse: without roots the gate returns before
// any check. The first assertion makes sure that neither a scope nor process-wide roots are in
// force.
TEST_F(FileAccessTest, UnconfinedGatesPassEveryPathUnchanged) {
  ASSERT_EQ(roots_in_force(), nullptr);
  for (const char* p : {"", "/no/such/drive/x.wav", "relative/../../x", "/etc/passwd"}) {
    auto r = check_read(p);
    ASSERT_TRUE(r.has_value()) << p;
    EXPECT_EQ(r->native(), p);
    auto w = check_write(p);
    ASSERT_TRUE(w.has_value()) << p;
    EXPECT_EQ(w->native(), p);
  }
}

TEST_F(FileAccessTest, PathsJudgedAgainstTheRoots) {
  struct Case {
    std::string path;  // relative to base
    bool write;
    std::string expect_path;   // resolved, relative to base; empty when refused
    std::string expect_error;  // "{}" stands for the path as given, "{root}" for the root
  };
  // The cases cover names below a missing folder, "..", links that stay inside, lead out or lead
  // nowhere, the sibling rootx, and a file used as a folder. In root/link_out/new/file.wav the two
  // missing names are set aside, link_out resolves to base/outside, and the path is refused only
  // after that.
  const std::vector<Case> cases = {
      {"root", true, "root", ""},
      {"root/existing/file.txt", false, "root/existing/file.txt", ""},
      {"root/new/deeper/file.wav", true, "root/new/deeper/file.wav", ""},
      {"root/existing/../x", true, "root/x", ""},
      {"root/./existing/./file.txt", false, "root/existing/file.txt", ""},
      {"root/inner/file.txt", false, "root/existing/file.txt", ""},
      {"root/inner/new.wav", true, "root/existing/new.wav", ""},
      {"root/new/../../etc/x", true, "",
       "automation path rejected: parent traversal below a folder that doesn't exist: {}"},
      {"root/link_out/secret.txt", false, "", "automation path rejected: outside the read root {root}: {}"},
      {"root/link_out/new/file.wav", true, "", "automation path rejected: outside the write root {root}: {}"},
      {"root/dangling", true, "", "automation path rejected: a link that leads nowhere: {}"},
      {"root/dangling/below/x.wav", true, "", "automation path rejected: a link that leads nowhere: {}"},
      {"rootx/file.txt", false, "", "automation path rejected: outside the read root {root}: {}"},
      {"root/../outside/secret.txt", false, "", "automation path rejected: outside the read root {root}: {}"},
      {"root/file.txt/x", true, "", "automation path rejected: cannot resolve {}: Not a directory"},
  };
  for (const Case& c : cases) {
    // Absolute paths are used throughout, so a refusal for lying outside gets the outside text and
    // not the one for relative paths.
    const std::string given = (base / c.path).string();
    auto r = c.write ? check_path(*roots, given, true) : check_path(*roots, given, false);
    if (c.expect_error.empty()) {
      // ASSERT stops the test before a refused result would be dereferenced.
      ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
      EXPECT_EQ(*r, base / c.expect_path) << c.path;
    } else {
      ASSERT_FALSE(r.has_value()) << c.path;
      std::string want = c.expect_error;
      // The placeholders are 6 and 2 characters long, and no expected text holds either of them
      // twice.
      if (auto at = want.find("{root}"); at != std::string::npos) want.replace(at, 6, root.string());
      if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, given);
      EXPECT_EQ(r.error(), want) << c.path;
    }
  }
}

TEST_F(FileAccessTest, EmptyAndNulPathsAreRefused) {
  EXPECT_EQ(check_path(*roots, "", false).error(), "automation path rejected: path is empty");
  // The length is given because a plain literal would end at its leading NUL: one NUL plus the 14
  // characters of "/../../outside" make 15.
  const std::string with_nul = (root / "a").string() + std::string("\0/../../outside", 15);
  EXPECT_EQ(check_path(*roots, with_nul, false).error(),
            "automation path rejected: cannot resolve " + with_nul + ": file name contained an unexpected NUL byte");
}

// The same existing file is allowed in one direction and refused in the other, so the refusal
// comes from the absent root and not from the path.
TEST_F(FileAccessTest, AuthorityIsPerDirection) {
  const auto write_only = std::make_shared<const AutomationRoots>(std::nullopt, root);
  const std::string p = (root / "file.txt").string();
  EXPECT_EQ(check_path(*write_only, p, false).error(),
            "automation filesystem access is not granted: read authority is absent: " + p);
  EXPECT_TRUE(check_path(*write_only, p, true).has_value());
  const auto read_only = std::make_shared<const AutomationRoots>(root, std::nullopt);
  EXPECT_EQ(check_path(*read_only, p, true).error(),
            "automation filesystem access is not granted: write authority is absent: " + p);
}

// From root/existing, "../new.wav" becomes root/new.wav and is accepted although the file doesn't
// exist, while "../../outside/secret.txt" reaches base/outside and is refused.
TEST_F(FileAccessTest, RelativePathsAreJudgedFromTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(root / "existing");
  auto inside = check_path(*roots, "../new.wav", true);
  auto outside = check_path(*roots, "../../outside/secret.txt", false);
  // The working folder belongs to the whole process, so it is put back before the assertions,
  // which may leave the test early.
  fs::current_path(before);
  ASSERT_TRUE(inside.has_value()) << inside.error();
  EXPECT_EQ(*inside, root / "new.wav");
  ASSERT_FALSE(outside.has_value());
  // Said as the relative path it is, with the form that is asked for.
  EXPECT_EQ(outside.error(),
            "automation path rejected: `../../outside/secret.txt` is not an absolute path; give the "
            "file's absolute path (under the read root " +
                root.string() + ")");
}

// The same outside file is checked after each change of scope, so a slot that isn't restored shows
// up as a wrong answer at the next step.
TEST_F(FileAccessTest, ScopesConfineOnlyTheirThreadAndNest) {
  const std::string out = (base / "outside" / "secret.txt").string();
  const auto wide = std::make_shared<const AutomationRoots>(base, base);
  with_roots(roots, [&] {
    EXPECT_FALSE(check_read(out).has_value());
    // The gate hands back the resolved path.
    EXPECT_EQ(*check_read((root / "inner" / "file.txt").string()), root / "existing" / "file.txt");
    // A new thread starts with an empty slot of its own, and as no process-wide roots are set here
    // it is unconfined.
    bool other_thread_ok = false;
    std::thread([&] { other_thread_ok = check_read(out).has_value(); }).join();
    EXPECT_TRUE(other_thread_ok);
    with_roots(wide, [&] { EXPECT_TRUE(check_read(out).has_value()); });
    EXPECT_FALSE(check_read(out).has_value());
    // No roots: the call runs in the scope that is already there.
    with_roots(nullptr, [&] { EXPECT_FALSE(check_read(out).has_value()); });
    // The guard's destructor runs while the exception unwinds, so the narrow scope must be back
    // for the check that follows.
    try {
      with_roots(wide, []() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(check_read(out).has_value());
  });
  EXPECT_TRUE(check_read(out).has_value());
  // The result of the call comes through with_roots unchanged.
  EXPECT_EQ(with_roots(roots, [] { return 7; }), 7);
}

TEST_F(FileAccessTest, ProcessRootsAreSetOnceAndAScopeReplacesThem) {
  // The process-wide cell cannot be emptied again, so this runs in a child.
  const std::string out = (base / "outside" / "secret.txt").string();
  const std::string in = (root / "file.txt").string();
  const auto wide = std::make_shared<const AutomationRoots>(base, base);
  // The child has only its exit code to report with, so every condition is gathered in ok and
  // becomes 0 or 1. The second confine_process must fail and leave the narrow roots in place, a
  // new thread must be confined too, and the wide scope must win only while it lasts.
  EXPECT_EXIT(
      {
        bool ok = confine_process(roots) && !confine_process(wide);
        ok = ok && !check_read(out).has_value() && check_read(in).has_value();
        bool thread_confined = false;
        std::thread([&] { thread_confined = !check_read(out).has_value(); }).join();
        ok = ok && thread_confined;
        with_roots(wide, [&] { ok = ok && check_read(out).has_value(); });
        ok = ok && !check_read(out).has_value();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FileAccessTest, RootsRecordRequiresExistingFolders) {
  // Asking for no root is a success that holds a null pointer, not an error.
  auto none = AutomationRoots::create(std::nullopt, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);

  // The root is given with a ".." part and must be stored in its resolved form.
  const std::string dotted = (root / "existing" / "..").string();
  auto ok = AutomationRoots::create(dotted, std::nullopt);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ((*ok)->read_root(), root);
  EXPECT_FALSE((*ok)->write_root().has_value());

  // A root must exist already, unlike a path to be written, whose last names may be missing.
  const std::string missing = (base / "missing").string();
  EXPECT_EQ(AutomationRoots::create(std::nullopt, missing).error(),
            "cannot open the automation write root `" + missing + "`: No such file or directory");
  // An existing file resolves without error and is refused only by the folder check.
  const std::string file = (root / "file.txt").string();
  EXPECT_EQ(AutomationRoots::create(file, std::nullopt).error(),
            "cannot open the automation read root `" + file + "`: Not a directory");
}

}  // namespace
