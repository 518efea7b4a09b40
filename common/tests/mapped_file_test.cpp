// Mapping whole files read-only: contents, the size cap, and the files that
// are no regular files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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
  }
}

}  // namespace
}  // namespace dravelin
