// Mapping whole files read-only: contents, the size cap, and the files that
// are no regular files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/mapped_file.hpp"

namespace dravelin {
namespace {

namespace fs = std::filesystem;

class Mapped : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dravelin-map-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  fs::path dir;
};

TEST_F(Mapped, ContentsUpToTheCap) {
  const std::string bytes("RIFF\0\x01\xff tail", 11);
  const fs::path p = file("a.wav", bytes);
  auto m = MappedFile::open(p, bytes.size());
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->text(), bytes);
  EXPECT_EQ(m->bytes().size(), bytes.size());

  // One byte over the cap is refused before anything is read.
  auto over = MappedFile::open(p, bytes.size() - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "file too large: 11 bytes (the limit is 10 bytes)");

  // A moved-from mapping is empty; the new owner keeps the bytes.
  MappedFile moved = std::move(*m);
  EXPECT_TRUE(m->empty());
  EXPECT_EQ(moved.text(), bytes);
  moved = MappedFile();
  EXPECT_TRUE(moved.empty());

  auto empty = MappedFile::open(file("empty", ""), 0);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(empty->bytes().empty());

  // Read instead of mapped: the same bytes, the same cap. A file larger
  // than one read block is read whole.
  auto read = read_regular_file(p, bytes.size());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, bytes);
  auto read_over = read_regular_file(p, bytes.size() - 1);
  ASSERT_FALSE(read_over.has_value());
  EXPECT_EQ(read_over.error(), "file too large: 11 bytes (the limit is 10 bytes)");
  auto read_empty = read_regular_file(dir / "empty", 0);
  ASSERT_TRUE(read_empty.has_value()) << read_empty.error();
  EXPECT_TRUE(read_empty->empty());
  std::string large(std::size_t(9) << 20, 'x');
  large.back() = 'y';
  auto read_large = read_regular_file(file("large", large), std::uint64_t(1) << 30);
  ASSERT_TRUE(read_large.has_value()) << read_large.error();
  EXPECT_EQ(*read_large, large);
}

TEST_F(Mapped, OnlyRegularFiles) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir, "Is a directory"},
      {"/dev/zero", "not a regular file"},
      // A FIFO without a writer is refused at once instead of waited on.
      {dir / "fifo", "not a regular file"},
  };
  for (const auto& [path, error] : cases) {
    auto m = MappedFile::open(path, 1u << 20);
    ASSERT_FALSE(m.has_value()) << path;
    EXPECT_EQ(m.error(), error) << path;
    auto read = read_regular_file(path, 1u << 20);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error(), error) << path;
  }
}

// A file cut short by someone else while it is mapped: reading the pages it
// lost gives zeros, and the mapping says so, instead of a bus error. A
// mapping of a file left whole says nothing; nor does one mapped later in
// the same place.
TEST_F(Mapped, AFileCutShortWhileMappedReadsZerosAndTellsIt) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::string content(std::size_t(page) * 8, 'a');
  const fs::path cut = file("cut", content);
  auto whole = MappedFile::open(file("whole", content), content.size());
  auto mapped = MappedFile::open(cut, content.size());
  ASSERT_TRUE(mapped && whole);
  EXPECT_EQ(mapped->bytes()[0], 'a');
  fs::resize_file(cut, std::uint64_t(page));
  std::uint64_t sum = 0;
  for (const std::uint8_t b : mapped->bytes()) sum += b;
  EXPECT_EQ(sum, std::uint64_t('a') * std::uint64_t(page));
  EXPECT_TRUE(mapped->cut_short());
  for (const std::uint8_t b : whole->bytes()) sum += b;
  EXPECT_FALSE(whole->cut_short());
  *mapped = MappedFile();
  auto again = MappedFile::open(cut, content.size());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes()[0], 'a');
  EXPECT_FALSE(again->cut_short());
}

// The resident kilobytes of this process's mapping that starts at `at`
// (from /proc/self/smaps); -1 when there is none.
long resident_kib(const void* at) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool ours = false;
  while (std::getline(in, line)) {
    std::uintptr_t begin = 0;
    if (std::istringstream head(line);
        line.find('-') != std::string::npos && (head >> std::hex >> begin) && head.peek() == '-') {
      ours = begin == reinterpret_cast<std::uintptr_t>(at);
      continue;
    }
    if (ours && line.starts_with("Rss:")) return std::stol(line.substr(4));
  }
  return -1;
}

// Pages of a mapping that were read leave the process when let go, and read
// the file's bytes again afterwards; memory that is no mapping of a file
// keeps its contents.
TEST_F(Mapped, PagesLetGoLeaveTheProcessAndReadTheSameAgain) {
  const long page = ::sysconf(_SC_PAGESIZE);
  std::string content(std::size_t(page) * 64, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 4093);
  auto mapped = MappedFile::open(file("pages", content), content.size());
  ASSERT_TRUE(mapped);
  const std::uint8_t* data = mapped->bytes().data();
  EXPECT_EQ(mapped->text(), content);
  EXPECT_EQ(resident_kib(data), 64 * page / 1024);

  // Only the whole pages inside the range go: the first and last ones,
  // which it covers only in part, stay.
  EXPECT_TRUE(release_mapped_pages(data + 1, content.size() - 2));
  EXPECT_EQ(resident_kib(data), 2 * page / 1024);
  EXPECT_EQ(mapped->text(), content);
  EXPECT_EQ(resident_kib(data), 64 * page / 1024);
  // A range that is no whole page, or runs past the mapping, lets go of nothing.
  EXPECT_FALSE(release_mapped_pages(data + 1, std::size_t(page)));
  EXPECT_FALSE(release_mapped_pages(data, content.size() + 1));
  EXPECT_EQ(resident_kib(data), 64 * page / 1024);

  std::vector<std::uint8_t> heap(content.begin(), content.end());
  EXPECT_FALSE(release_mapped_pages(heap.data(), heap.size()));
  EXPECT_TRUE(std::equal(heap.begin(), heap.end(), content.begin(), content.end(),
                         [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
  // Once the mapping is gone, its range is no longer one to let go.
  *mapped = MappedFile();
  EXPECT_FALSE(release_mapped_pages(data, content.size()));
}

}  // namespace
}  // namespace dravelin
