/*
 * Checks the file layer on real temporary folders: whole-file reads with UTF-8 validation, plain
 * writes, folder creation, opening under confinement, and replacement through a temporary file.
 * Confinement comes from `with_roots` and lasts for the lambda passed to it, while a scoped fault
 * hook makes a chosen step of a replacement fail. Most failures are compared by their full display
 * text, because the path named in it matters as much as the reason.
 */
#include "io/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "file_access/file_access.hpp"
#include "io/atomic.hpp"
#include "io_test_support.hpp"
#include "posix_file.hpp"

namespace dravelin::io {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;
namespace fs = std::filesystem;

// An empty option leaves that kind of access ungranted, which differs from granting it for some
// other folder.
file_access::SharedRoots roots(std::optional<fs::path> read, std::optional<fs::path> write) {
  auto r = file_access::AutomationRoots::create(read ? std::optional(read->string()) : std::nullopt,
                                                write ? std::optional(write->string()) : std::nullopt);
  EXPECT_TRUE(r);
  return *r;
}

// Gives a printable text for either outcome, since `error()` may not be read from a result that
// succeeded.
std::string err_of(const auto& result) { return result ? std::string("(success)") : result.error().display(); }

TEST(GuardedRead, ReadsRegularFilesAndLinksToThem) {
  TempDir dir;
  // The length is passed explicitly because the content starts with a zero byte; built from the
  // bare literal, the string would be empty.
  spit(dir / "a.bin", std::string("\x00\x01zz", 4));
  spit(dir / "empty", "");
  fs::create_symlink(dir / "a.bin", dir / "link");
  auto a = read_input_file(dir / "a.bin");
  ASSERT_TRUE(a) << err_of(a);
  EXPECT_EQ(*a, (Bytes{0, 1, 'z', 'z'}));
  auto l = read_input_file(dir / "link");
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, *a);
  auto e = read_text_file(dir / "empty");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "");
}

TEST(GuardedRead, FailuresNameTheFile) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  // A dangling link reports the system's missing-file error under the link's own path, not that of
  // its target.
  fs::create_symlink(dir / "gone", dir / "dangling");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  const std::string base = dir.path().string();
  const struct {
    fs::path path;
    std::string expected;
  } cases[] = {
      {dir / "folder", base + "/folder: not a regular file"},
      {dir / "pipe", base + "/pipe: not a regular file"},  // refused without waiting for a writer
      {dir / "missing", base + "/missing: No such file or directory"},
      {dir / "dangling", base + "/dangling: No such file or directory"},
  };
  // The ASSERT has to come before `error()` is read, and it prints the path to show which case
  // failed.
  for (const auto& c : cases) {
    auto r = read_input_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, CommandError::Kind::Io);
    EXPECT_EQ(r.error().display(), c.expected);
  }
}

TEST(GuardedRead, TextMustBeUtf8) {
  TempDir dir;
  // Two valid bytes come before `\xff`, hence index 2. That byte can never start a sequence, so
  // the invalid part is 1 byte long.
  spit(dir / "bad.txt", "ok\xff rest");
  // `\xc3` at index 3 announces a second byte, but the text ends there, so it is reported as
  // incomplete and not as invalid.
  spit(dir / "cut.txt", "caf\xc3");
  spit(dir / "bom.txt", "\xef\xbb\xbfhi\r\n");
  auto bad = read_text_file(dir / "bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), (dir / "bad.txt").string() + ": invalid utf-8 sequence of 1 bytes from index 2");
  auto cut = read_text_file(dir / "cut.txt");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), (dir / "cut.txt").string() + ": incomplete utf-8 byte sequence from index 3");
  auto bom = read_input_text(dir / "bom.txt");
  ASSERT_TRUE(bom);
  EXPECT_EQ(*bom, "\xef\xbb\xbfhi\r\n");  // nothing stripped or converted
}

// The reported length counts the bytes that were still acceptable. In `\xe6\x97x` two bytes fit a
// three-byte sequence before `x` breaks it, so the length is 2. After `\xed`, the byte `\xa0` is
// already out of range, so only the lead byte counts. A sequence cut off by the end of the input
// is incomplete and has no length.
TEST(Utf8Error, FindsTheFirstInvalidSequence) {
  const struct {
    std::string bytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", std::nullopt},
      {"\xe6\x97\xa5\xf0\x9f\x8e\xb5", std::nullopt},
      {"a\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},     // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xe6\x97x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xf0\x9f\x8e", "incomplete utf-8 byte sequence from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.expected) << c.bytes;
}

TEST(GuardedRead, ReadRootDecidesBeforeTheFileIsTouched) {
  TempDir inside, outside;
  spit(inside / "in.txt", "in");
  spit(outside / "out.txt", "out");
  fs::create_symlink(outside / "out.txt", inside / "escape");
  // Only read access is granted here. An ASSERT that fails inside the lambda leaves the lambda,
  // not the whole test.
  file_access::with_roots(roots(inside.path(), std::nullopt), [&] {
    EXPECT_TRUE(read_text_file(inside / "in.txt"));
    auto out = read_text_file(outside / "out.txt");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "automation path rejected: outside the read root " + inside.path().string() +
                                         ": " + (outside / "out.txt").string());
    EXPECT_FALSE(read_text_file(inside / "escape"));  // a link out of the root
    // The path lies inside the read root, but reading rights give no right to write. The message
    // names the absent authority, and the file must not appear.
    auto w = write_output_file(inside / "new.txt", std::string_view("x"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().display(), "automation filesystem access is not granted: write authority is absent: " +
                                       (inside / "new.txt").string());
    EXPECT_FALSE(fs::exists(inside / "new.txt"));
  });
}

TEST(GatedOpen, FollowsNoLinkWhileConfined) {
  // The gate resolved every link; a name that is a link when it is opened
  // was swapped in after the check and is refused, not followed.
  TempDir root, outside;
  spit(outside / "secret", "secret");
  fs::create_directory(root / "sub");
  fs::create_symlink(outside / "secret", root / "sub" / "late-link");
  fs::create_directory_symlink(outside.path(), root / "late-dir");
  file_access::with_roots(roots(root.path(), root.path()), [&] {
    // The first path has the link as its last component, the second has it in the middle.
    // `O_NOFOLLOW` on a plain open covers just the last component, so the second path needs every
    // folder on the way checked too.
    for (const fs::path& p : {root / "sub" / "late-link", root / "late-dir" / "secret"}) {
      auto fd = posix::open_gated(p, O_RDONLY);
      ASSERT_FALSE(fd) << p;
      EXPECT_EQ(fd.error(), ELOOP) << p;
    }
    // A real folder under the root still opens, so the refusals above come from the links and not
    // from confinement as such.
    EXPECT_TRUE(posix::open_gated(root / "sub", O_RDONLY | O_DIRECTORY));
  });
  // Unconfined, links are followed as usual.
  EXPECT_TRUE(posix::open_gated(root / "sub" / "late-link", O_RDONLY));
}

TEST(GuardedWrite, ReplacesTheWholeContentAndCreatesNoFolder) {
  TempDir dir;
  ASSERT_TRUE(write_output_file(dir / "f.txt", std::string_view("a long first text")));
  // The second text is shorter on purpose: without truncation, the tail of the first would remain
  // after it.
  ASSERT_TRUE(write_output_file(dir / "f.txt", std::string_view("short")));
  EXPECT_EQ(slurp(dir / "f.txt"), "short");
  // A missing parent folder is an error for a write; making folders is left to
  // `create_output_dir`.
  auto missing = write_output_file(dir / "no" / "f.txt", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), (dir / "no" / "f.txt").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(GuardedWrite, CreatesOutputFoldersWithTheirParents) {
  TempDir dir;
  ASSERT_TRUE(create_output_dir(dir / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(create_output_dir(dir / "a" / "b"));  // existing: no failure
  // A regular file stands where a parent folder is needed, so the folder below it cannot be made.
  spit(dir / "file", "x");
  auto blocked = create_output_dir(dir / "file" / "sub");
  ASSERT_FALSE(blocked);
  // Just the path prefix is compared, leaving the wording of the reason open.
  EXPECT_TRUE(blocked.error().display().starts_with((dir / "file" / "sub").string() + ": "))
      << blocked.error().display();
}

TEST(AtomicReplace, ReplacesCompletelyAndLeavesNoTemporaryFile) {
  TempDir dir;
  spit(dir / "s.dravel", "old content");
  // The temporary path comes first and the target second. Both lie in one folder, which keeps the
  // rename within one file system.
  ASSERT_TRUE(write_file_atomic(dir / "s.dravel.tmp", dir / "s.dravel", "new"));
  EXPECT_EQ(slurp(dir / "s.dravel"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary file
  // Here the target does not exist yet and the content is empty: the result is an empty file, not
  // a failure or a missing one.
  ASSERT_TRUE(write_file_atomic(dir / "e.tmp", dir / "e", ""));
  EXPECT_EQ(fs::file_size(dir / "e"), 0u);
}

TEST(AtomicReplace, EveryFailingStepLeavesTheOldFile) {
  TempDir dir;
  spit(dir / "s.dravel", "old content");
  for (auto step : {fault::Step::TempWrite, fault::Step::TempSync, fault::Step::Rename}) {
    // The hook is created inside the loop, so it is removed at the end of each round and just one
    // step fails at a time.
    fault::ScopedHook hook([&](fault::Step s, const fs::path&) { return s == step ? ENOSPC : 0; });
    auto r = write_file_atomic(dir / "s.dravel.tmp", dir / "s.dravel", "new content");
    ASSERT_FALSE(r);
    // The error names the target the caller asked for, not the temporary file on which the step
    // failed.
    EXPECT_EQ(r.error().display(), (dir / "s.dravel").string() + ": No space left on device");
    EXPECT_EQ(slurp(dir / "s.dravel"), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary file
  }
}

TEST(AtomicReplace, MissingFolderAndBareFileNames) {
  TempDir dir;
  auto r = write_file_atomic(dir / "none" / "x.tmp", dir / "none" / "x", "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (dir / "none" / "x").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "none"));
  // A bare name has an empty parent path, so the step that syncs the folder has to take that as
  // the current one.
  testing::in_folder(dir.path(), [] { EXPECT_TRUE(write_file_atomic("bare.tmp", "bare", "b")); });
  EXPECT_EQ(slurp(dir / "bare"), "b");
  // The empty path is accepted, as bare file names require, while a folder that does not exist is
  // reported as a failure.
  EXPECT_TRUE(sync_dir(""));
  EXPECT_FALSE(sync_dir(dir / "none"));
}

TEST(AtomicReplace, ReplaceFileWithAnEarlierFailureRemovesTheTemporary) {
  TempDir dir;
  spit(dir / "t", "target");
  spit(dir / "t.tmp", "partial");
  // The third argument carries a failure from before the replacement. The rename must then not
  // happen, since it would put the partial content over the target; the temporary file is removed
  // and the given reason is returned under the target's name.
  auto r = replace_file(dir / "t.tmp", dir / "t", std::string("Input/output error"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), (dir / "t").string() + ": Input/output error");
  EXPECT_FALSE(fs::exists(dir / "t.tmp"));
  EXPECT_EQ(slurp(dir / "t"), "target");
}

}  // namespace
}  // namespace dravelin::io
