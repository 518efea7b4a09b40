// The clip-group document and the recording record: read straight from
// their text (document order, repeated keys refused, positions in errors),
// written pretty and compact, and written to files.

#include "json_rows.hpp"
#include "sample_session.hpp"

#include "common/atomic_file.hpp"
#include "common/text.hpp"
#include "model/group_file.hpp"
#include "model/json_forms.hpp"
#include "model/recording.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>

namespace dravelin::model {
namespace {

namespace fs = std::filesystem;

std::string group_text(std::string_view body) {
  return "{\n  \"format\": \"dravelin.clipgroup\",\n  \"version\": 1,\n  \"sample_rate\": 48000,\n" +
         std::string(body) + "\n}";
}

// "ok" or the reading error.
std::string read_group(std::string_view text) {
  // The parsed value is dropped on success, so an `ok` row shows that the text was accepted, not
  // what was read from it.
  auto g = GroupFile::from_json(text);
  return g ? "ok" : g.error();
}
// Same convention as `read_group`, so a row compares one string whether the reading succeeds or
// fails.
std::string read_recording(std::string_view text) {
  auto r = Recording::from_json(text);
  return r ? "ok" : r.error();
}

// Holds three lanes of different shape: a whole clip list, an empty lane and a single clip. Other
// tests change `lanes[0][0]`, `lanes[0][1]` and `lanes[2][0]`, so the first playlist of the sample
// needs at least two clips and the lanes must keep this order.
GroupFile sample_group() {
  const Session s = sample::rich_session(4);
  GroupFile g;
  g.sample_rate = 96000;
  g.length = sample::kLimit;
  g.lanes = {s.tracks[0]->playlists[0].clips, {}, {s.tracks[1]->playlists[2].clips[1]}};
  // 900 is listed before 12, so the ascending order expected in the text cannot come from the
  // order of insertion. The second path also takes a non-ASCII letter through the round trip.
  g.audio = {{900, "Drums Audio/Kick_900.wav"}, {12, "Drums Audio/Snare \u00e9_12.wav"}};
  return g;
}

TEST(GroupFileDocument, RoundTripAndLayout) {
  const GroupFile g = sample_group();
  const std::string text = g.to_json();
  auto back = GroupFile::from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, g);
  // Equal values could still be written differently, so the text written from the value read back
  // is compared byte for byte as well.
  EXPECT_EQ(back->to_json(), text);
  // Audio keys in ascending order of the identifier.
  EXPECT_LT(text.find("\"12\": "), text.find("\"900\": "));

  GroupFile small;
  small.sample_rate = 48000;
  // This is one lane without clips, not a list without lanes. The text shows it as `[]` on one
  // line, even inside the indented layout, and the unset `length` still appears as 0.
  small.lanes = {{}};
  small.audio = {{12, "Drums Audio/Kick_12.wav"}};
  EXPECT_EQ(small.to_json(),
            "{\n"
            "  \"format\": \"dravelin.clipgroup\",\n"
            "  \"version\": 1,\n"
            "  \"sample_rate\": 48000,\n"
            "  \"length\": 0,\n"
            "  \"lanes\": [\n"
            "    []\n"
            "  ],\n"
            "  \"audio\": {\n"
            "    \"12\": \"Drums Audio/Kick_12.wav\"\n"
            "  }\n"
            "}");
}

TEST(GroupFileDocument, ReadingErrorsCarryTheirPosition) {
  // Stops just before the content value and is 59 bytes long. In the rows it follows the 13 bytes
  // of `  "lanes": [[`, so the content starts at column 13 + 59 + 1 = 73, the column reported for
  // the bare `5`. After `{"Audio": ` an array opens at column 83, so `[5]` closes at column 85.
  const std::string clip = R"({"id": 1, "name": "c", "start": 0, "length": 5, "content": )";
  struct Row {
    std::string text;
    std::string expect;
  };
  // Columns count bytes from 1 and tell where reading stopped: the closing quote of a repeated
  // field, the closing bracket of a short array. Empty text gives column 0. Unknown fields such as
  // `comment` are skipped, and the numbers are not checked for range, so version 7 and length -5
  // read. A repeated field of a record is refused, while a repeated key inside `audio` is
  // accepted.
  const Row table[] = {
      {group_text("  \"length\": 0,\n  \"lanes\": []"), "missing field `audio` at line 7 column 1"},
      {group_text("  \"length\": 0,\n  \"lanes\": [],\n  \"audio\": {}"), "ok"},
      {group_text("  \"length\": 0,\n  \"lanes\": [],\n  \"lanes\": [],\n  \"audio\": {}"),
       "duplicate field `lanes` at line 7 column 9"},
      {group_text("  \"length\": 0,\n  \"comment\": {\"x\": [1, null]},\n  \"lanes\": [],\n  \"audio\": {}"), "ok"},
      {R"({"format": "dravelin.clipgroup", "version": 7, "sample_rate": 0, "length": -5, "lanes": [[]], "audio": {}})",
       "ok"},
      {group_text("  \"length\": 0,\n  \"lanes\": [],\n  \"audio\": {\"k12\": \"a.wav\"}"),
       "invalid value: expected key to be a number in quotes at line 7 column 17"},
      {group_text("  \"length\": 0,\n  \"lanes\": [],\n  \"audio\": {\"12\": \"a.wav\", \"12\": \"b.wav\"}"), "ok"},
      {group_text("  \"length\": 0,\n  \"lanes\": [],\n  \"audio\": {}") + "\n x",
       "trailing characters at line 9 column 2"},
      {group_text("  \"length\": 0,\n  \"lanes\": [],\n  \"audio\": {\"1\": \"a\xFF.wav\"}"),
       "invalid unicode code point at line 7 column 20"},
      {group_text("  \"length\": 0,\n  \"lanes\": [[" + clip + R"({"Audio": [5, -1]}}]],)" + "\n  \"audio\": {}"),
       "ok"},
      {group_text("  \"length\": 0,\n  \"lanes\": [[" + clip + R"({"Audio": [5]}}]],)" + "\n  \"audio\": {}"),
       "invalid length 1, expected struct variant ClipContent::Audio with 2 elements at line 6 column 85"},
      {group_text("  \"length\": 0,\n  \"lanes\": [[" + clip + R"({"Video": [5, 1, 2]}}]],)" + "\n  \"audio\": {}"),
       "invalid length 3, expected fewer elements in array at line 6 column 91"},
      {group_text("  \"length\": 0,\n  \"lanes\": [[" + clip + R"({"Video": [5]}}]],)" + "\n  \"audio\": {}"),
       "invalid length 1, expected struct variant ClipContent::Video with 2 elements at line 6 column 85"},
      {group_text("  \"length\": 0,\n  \"lanes\": [[" + clip + R"({"Midi": []}}]],)" + "\n  \"audio\": {}"),
       "invalid length 0, expected struct variant ClipContent::Midi with 1 element at line 6 column 83"},
      {group_text("  \"length\": 0,\n  \"lanes\": [[" + clip + R"({"Midi": [[[], []]]}}]],)" + "\n  \"audio\": {}"),
       "ok"},
      {group_text("  \"length\": 0,\n  \"lanes\": [[" + clip + R"(5}]],)" + "\n  \"audio\": {}"),
       "expected value at line 6 column 73"},
      {group_text("  \"length\": 0,\n  \"lanes\": [[" + clip +
                  R"({"Audio": {"source": 1, "offset": 0, "source": 2}}}]],)" + "\n  \"audio\": {}"),
       "duplicate field `source` at line 6 column 117"},
      {group_text("  \"length\": 0,\n  \"lanes\": [[{\"id\": 1}]],\n  \"audio\": {}"),
       "missing field `name` at line 6 column 22"},
      {group_text("  \"length\": 0,\n  \"lanes\": [{}],\n  \"audio\": {}"),
       "invalid type: map, expected a sequence at line 6 column 13"},
      {R"(["dravelin.clipgroup", 1, 48000, 0, []])",
       "invalid length 5, expected struct GroupFile with 6 elements at line 1 column 39"},
      {R"(["dravelin.clipgroup", 1, 48000, 0, [], {}])", "ok"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& row : table) EXPECT_EQ(read_group(row.text), row.expect) << row.text;

  // Cut off anywhere, the document fails with a position.
  const std::string text = sample_group().to_json();
  // Tries every seventh prefix length, beginning with the empty text. The bound is written as an
  // addition because `text.size() - 1` would wrap around for an empty string.
  for (std::size_t cut = 0; cut + 1 < text.size(); cut += 7) {
    auto g = GroupFile::from_json(text.substr(0, cut));
    ASSERT_FALSE(g) << cut;
    EXPECT_NE(g.error().find(" at line "), std::string::npos) << g.error();
  }
}

TEST(GroupFileDocument, ClipsHoldingNumbersThatAreNotFiniteAreWrittenRepaired) {
  GroupFile g = sample_group();
  // JSON has no NaN or infinity, and the clip reader refuses null for `stretch`, so the text must
  // hold finite numbers for the reading to succeed. The gain and the envelope point come back as 0
  // and the stretch as 1.
  g.lanes[0][0].gain_db = std::numeric_limits<float>::quiet_NaN();
  g.lanes[0][1].gain_env.push_back({9, std::numeric_limits<float>::infinity()});
  g.lanes[2][0].stretch = -std::numeric_limits<double>::infinity();
  auto back = GroupFile::from_json(g.to_json());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->lanes[0][0].gain_db, 0.0f);
  EXPECT_EQ(back->lanes[0][1].gain_env.back().db, 0.0f);
  EXPECT_EQ(back->lanes[2][0].stretch, 1.0);
  EXPECT_EQ(back->audio, g.audio);
}

TEST(RecordingDocument, CompactFormAndReading) {
  Recording rec;
  rec.start = 96000;
  rec.rate = 44100;
  // The second track number is 2^64 - 1, which fits neither a signed 64-bit integer nor a double
  // exactly, so its digits show that identifiers stay unsigned integers. The quotes in the path
  // have to be escaped.
  rec.takes = {{3, "/tmp/Take 1.wav", 2}, {std::numeric_limits<std::uint64_t>::max(), "b \"q\".wav", 1}};
  // An absent `pass` or `punch` is written as null, not left out.
  EXPECT_EQ(rec.to_json(), R"({"start":96000,"pass":null,"punch":null,"rate":44100,"takes":[{"track":3,)"
                           R"("path":"/tmp/Take 1.wav","channels":2},{"track":18446744073709551615,)"
                           R"("path":"b \"q\".wav","channels":1}]})");
  rec.pass = 48000;
  rec.punch = Range{-10, 20};
  EXPECT_EQ(rec.to_json(),
            R"({"start":96000,"pass":48000,"punch":{"start":-10,"end":20},"rate":44100,"takes":[{"track":3,)"
            R"("path":"/tmp/Take 1.wav","channels":2},{"track":18446744073709551615,)"
            R"("path":"b \"q\".wav","channels":1}]})");
  auto back = Recording::from_json(rec.to_json());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, rec);

  // Leaves out both optional keys and gives the take as an array in declaration order. The newline
  // after the last brace does not count as trailing characters.
  auto only = Recording::from_json("{\n  \"start\": 5,\n  \"rate\": 48000,\n  \"takes\": [[1, \"a.wav\", 2]]\n}\n");
  ASSERT_TRUE(only) << only.error();
  EXPECT_FALSE(only->pass);
  EXPECT_FALSE(only->punch);
  EXPECT_EQ(only->takes, (std::vector<Take>{{1, "a.wav", 2}}));

  struct Row {
    const char* text;
    const char* expect;
  };
  // In the array form a value belongs to a field by its position, and an optional field cannot be
  // skipped: `[0]` fails with length 1 because index 1 is `pass`. In `[0, 48000, []]` the third
  // value falls on `punch`, so the empty array is read as a Range of length 0.
  const Row table[] = {
      {R"([0, null, null, 48000, []])", "ok"},
      {R"([0, 48000, []])", "invalid length 0, expected struct Range with 2 elements at line 1 column 13"},
      {R"([0])", "invalid length 1, expected struct Recording with 5 elements at line 1 column 3"},
      {R"({"start": 0, "rate": 1, "takes": [[1, "a"]]})",
       "invalid length 2, expected struct Take with 3 elements at line 1 column 42"},
      {R"({"start": 0, "rate": 1, "takes": [{"track": 1, "path": "a"}]})",
       "missing field `channels` at line 1 column 59"},
      {R"({"start": 0, "rate": 1, "rate": 2, "takes": []})", "duplicate field `rate` at line 1 column 30"},
      {R"({"start": 0, "rate": 1, "takes": [], "punch": [1]})",
       "invalid length 1, expected struct Range with 2 elements at line 1 column 49"},
      {R"({"start": 0, "pass": 1.5, "rate": 1, "takes": []})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 24"},
      {R"({"start": 0, "takes": []})", "missing field `rate` at line 1 column 25"},
  };
  for (const auto& row : table) EXPECT_EQ(read_recording(row.text), row.expect) << row.text;

  // A record cut off in the middle never reads.
  const std::string text = rec.to_json();
  // The compact text ends with the outer closing brace, so even the prefix that lacks just one
  // byte is unfinished.
  for (std::size_t cut = 0; cut < text.size(); ++cut) EXPECT_FALSE(Recording::from_json(text.substr(0, cut))) << cut;
}

TEST(RecordingDocument, PathsThatAreNotUtf8AreWrittenWithReplacements) {
  Recording rec;
  rec.rate = 48000;
  rec.takes = {{1, "/tmp/take\xFF\xFE.wav", 2}};
  const std::string text = rec.to_json();
  EXPECT_TRUE(is_valid_utf8(text));
  auto back = Recording::from_json(text);
  ASSERT_TRUE(back) << back.error();
  // Each of the two bad bytes becomes its own U+FFFD, so the path read back differs from the one
  // in memory.
  EXPECT_EQ(back->takes[0].path, "/tmp/take\uFFFD\uFFFD.wav");
}

// Gives each test an empty directory. The process number in its name keeps test processes that run
// at the same time apart, and a leftover of an earlier process with the same number is removed
// before use.
class DocumentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("group_file_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(DocumentFiles, BothDocumentsReplaceTheirFileInOneStep) {
  const GroupFile g = sample_group();
  const fs::path group = dir_ / "Drums.dvgrp";
  // Puts a file in place first, so that the write below has to replace content and not just create
  // it.
  ASSERT_TRUE(write_file_atomic(group, "previous"));
  ASSERT_TRUE(g.write_file(group));
  EXPECT_EQ(read_file(group).value(), g.to_json());

  Recording rec;
  rec.rate = 48000;
  const fs::path record = dir_ / "recording.json";
  ASSERT_TRUE(rec.write_file(record));
  EXPECT_EQ(read_file(record).value(), rec.to_json());
  // Counts the entries that are neither of the two targets, so a temporary file left beside them
  // would make the sum non-zero.
  std::size_t others = 0;
  for (const auto& e : fs::directory_iterator(dir_)) others += e.path() == group || e.path() == record ? 0 : 1;
  EXPECT_EQ(others, 0u);

  // A failed write leaves the previous file as it was.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  const bool can_block = ::access(dir_.c_str(), W_OK) != 0;  // not when running as root
  // Differs from `g` in its sample rate, so reading back the text of `g` proves that the old
  // content stayed.
  GroupFile other = g;
  other.sample_rate = 1;
  auto failed = other.write_file(group);
  // Restored before the assertions: a failing ASSERT leaves the test body at once, and TearDown
  // could not empty a directory it may not write to.
  fs::permissions(dir_, fs::perms::owner_all);
  if (can_block) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), group.string() + ": Permission denied");
    EXPECT_EQ(read_file(group).value(), g.to_json());
  }
  // The parent directory does not exist and the write does not create it. The error names the
  // target path.
  auto nowhere = rec.write_file(dir_ / "missing" / "recording.json");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), (dir_ / "missing" / "recording.json").string() + ": No such file or directory");
}

}  // namespace
}  // namespace dravelin::model
