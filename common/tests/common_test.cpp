/*
 * Tests the arithmetic, text, file, number and log helpers through their public functions. The log
 * tests share a sink that appends lines to one global vector: each sets the sink, clears the
 * vector, logs, and removes the sink before checking the lines. Real-time threads are imitated by
 * marking the test's own thread for a scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "common/arith.hpp"
#include "common/atomic_file.hpp"
#include "common/log.hpp"
#include "common/number_text.hpp"
#include "common/text.hpp"

using namespace dravelin;

TEST(Arith, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(sat_add(kI64Max, 1), kI64Max);
  EXPECT_EQ(sat_sub(kI64Min, 1), kI64Min);
  EXPECT_EQ(sat_mul(kI64Max / 2, 3), kI64Max);
  // The negation of kI64Min is one more than kI64Max, so this product and the negation below both
  // saturate.
  EXPECT_EQ(sat_mul(kI64Min, -1), kI64Max);
  EXPECT_EQ(sat_neg(kI64Min), kI64Max);
  EXPECT_EQ(sat_add_u64(kU64Max, 1), kU64Max);
  EXPECT_EQ(clamp_pos(std::int64_t{1} << 50), kPosLimit);
  EXPECT_EQ(clamp_pos(-(std::int64_t{1} << 50)), -kPosLimit);
  // A length of zero is raised to one.
  EXPECT_EQ(clamp_len(0), 1);
}

TEST(Arith, FloorDivisionAndRounding) {
  // Built-in division would truncate -1 / 16 to 0. Rounding down gives -1, and the remainder 15
  // satisfies -1 * 16 + 15 = -1.
  EXPECT_EQ(floor_div(-1, 16), -1);
  EXPECT_EQ(floor_mod(-1, 16), 15);
  EXPECT_EQ(ceil_div(5, 4), 2);
  // -5 / 4 is -1.25, and rounding up gives -1.
  EXPECT_EQ(ceil_div(-5, 4), -1);
  struct Case {
    double in;
    // Halves round away from zero, NaN becomes 0, and values out of range saturate. The last case
    // is 2^63, one above kI64Max, which a plain cast could not convert.
    std::int64_t out;
  } cases[] = {{0.5, 1},          {-0.5, -1},       {2.4999, 2},       {-2.5, -3},
               {std::nan(""), 0}, {1e300, kI64Max}, {-1e300, kI64Min}, {9223372036854775808.0, kI64Max}};
  for (auto c : cases) EXPECT_EQ(round_i64(c.in), c.out) << c.in;
}

TEST(Text, Utf8ValidityAndRepair) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
  // clang-format off
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // The literal is split because b is a hex digit and would otherwise become part of the escape
  // before it.
  EXPECT_EQ(to_valid_utf8("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");  // one U+FFFD per subpart
  // clang-format on
}

TEST(Text, TruncateCountsCharacters) {
  // The second character takes two bytes, so two characters keep three bytes.
  EXPECT_EQ(truncate_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("abc", 0), "");
  EXPECT_EQ(char_count("\xF0\x9F\x8E\xB5x"), 2u);
}

TEST(Text, TrimAndCase) {
  // The leading bytes are U+2003, a space outside ASCII that trim removes; the space between the
  // letters stays.
  EXPECT_EQ(trim("\xE2\x80\x83 a b \t\n"), "a b");
  EXPECT_EQ(trim_ascii("  x "), "x");
  EXPECT_TRUE(iequals_ascii("ReVerb", "reverb"));
  // These are the upper and lower case of one accented letter; only ASCII letters are folded, so
  // they differ.
  EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));
}

TEST(AtomicFile, ReplacesWholeFile) {
  const auto dir = std::filesystem::temp_directory_path() / "dravelin_atomic_test";
  std::filesystem::create_directories(dir);
  const auto p = dir / "doc.txt";
  ASSERT_TRUE(write_file_atomic(p, "first"));
  ASSERT_TRUE(write_file_atomic(p, "second"));
  EXPECT_EQ(read_file(p).value(), "second");
  // Counts the directory entries: a leftover temporary file would make it more than one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temp left
  // The parent directory does not exist, so the write must report failure.
  EXPECT_FALSE(write_file_atomic(dir / "missing" / "x", "y"));
  std::filesystem::remove_all(dir);
}

TEST(NumberText, ShortestWithoutExponent) {
  struct Case {
    // The values cover what an exponent would otherwise shorten (1e21) and what extra digits would
    // spoil (0.1).
    double v;
    const char* text;
  } cases[] = {{2000, "2000"}, {4.5, "4.5"},          {0.0001, "0.0001"},  {1e21, "1000000000000000000000"},
               {-1.5, "-1.5"}, {std::nan(""), "NaN"}, {-INFINITY, "-inf"}, {0.1, "0.1"}};
  for (auto c : cases) EXPECT_EQ(plain_number(c.v), c.text);
}

namespace common_test {
// It has no lock: in these tests only the main thread logs while the sink is set.
std::vector<std::string> g_lines;
void recording_sink(log::Level, std::string_view target, std::string_view message) {
  g_lines.push_back(std::string(target) + ": " + std::string(message));
}
}  // namespace common_test

TEST(Log, RealTimeRecordsWaitInOneSlotForTheNextOrdinaryRecord) {
  log::set_sink(common_test::recording_sink);
  common_test::g_lines.clear();
  // The total runs for the whole process and is not reset, so the test compares the difference.
  const auto counted_before = log::real_time_records();
  log::log(log::Level::Info, "test", "ordinary {}", 1);
  {
    realtime::Scope mark(true);
    // This record takes the slot; the two after it find the slot full and are only counted.
    log::log(log::Level::Warn, std::string(200, 't'), "from the audio thread {}", 2);
    log::log(log::Level::Warn, "test", "and again {}", 3);
    log::log(log::Level::Warn, "test", "{}", std::string(2000, 'x'));
  }
  // Nothing reached the sink from the marked thread.
  EXPECT_EQ(common_test::g_lines.size(), 1u);
  // This ordinary record drains the slot: the kept record comes out first, then the count of two,
  // then this line.
  log::log(log::Level::Info, "test", "ordinary again");
  // The sink is removed before the checks, as a failed ASSERT returns from the test at once and
  // would leave it set.
  log::set_sink(nullptr);
  EXPECT_EQ(log::real_time_records() - counted_before, 3u);
  const auto& lines = common_test::g_lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "test: ordinary 1");
  // The kept record: its target cut to 96 bytes, its time added.
  EXPECT_TRUE(lines[1].starts_with(std::string(96, 't') + ": from the audio thread 2 (on a real-time thread at "))
      << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" UTC)")) << lines[1];
  EXPECT_EQ(lines[2], "dravelin_log: 2 more log records of real-time threads were not kept");
  EXPECT_EQ(lines[3], "test: ordinary again");
}

TEST(Log, AFullSlotKeepsTheFirstRecordAndTheMessageIsCutToTheSlot) {
  log::set_sink(common_test::recording_sink);
  common_test::g_lines.clear();
  {
    realtime::Scope mark(true);
    log::log(log::Level::Error, "t", "{}", std::string(2000, 'x'));
  }
  log::write(log::Level::Info, "t", "after");
  log::set_sink(nullptr);
  ASSERT_EQ(common_test::g_lines.size(), 2u);
  // The message of 2000 characters is cut to the 480 bytes the slot holds.
  EXPECT_TRUE(common_test::g_lines[0].starts_with("t: " + std::string(480, 'x') + " (on a real-time thread at "));
  EXPECT_EQ(common_test::g_lines[1], "t: after");
}

TEST(Log, CaptureCollectsWarningsOfEveryOrdinaryThreadWithOrWithoutALogger) {
  using Record = log::Capture::Record;
  // No logger: the capture still hears warnings and errors, not information,
  // and never a real-time thread's record.
  std::vector<Record> first;
  std::vector<Record> nested;
  {
    log::Capture outer;
    log::log(log::Level::Info, "t", "information {}", 1);
    log::log(log::Level::Warn, "t", "warning {}", 2);
    {
      log::Capture inner;
      // A capture collects from other threads too, so the worker's error reaches both the inner
      // and the outer one.
      std::thread worker([] { log::log(log::Level::Error, "w", "from a worker"); });
      worker.join();
      {
        realtime::Scope mark(true);
        log::log(log::Level::Warn, "rt", "from the audio thread");
      }
      nested = inner.take();
    }
    first = outer.take();
    EXPECT_TRUE(outer.take().empty()) << "taken records are gone";
  }
  // The last field is false because no logger was set to write these records.
  EXPECT_EQ(first, (std::vector<Record>{{log::Level::Warn, "t", "warning 2", false},
                                        {log::Level::Error, "w", "from a worker", false}}));
  EXPECT_EQ(nested, (std::vector<Record>{{log::Level::Error, "w", "from a worker", false}}));

  // With a logger: every record is written as before, and the capture marks
  // what it wrote; nothing is collected after the capture ends.
  log::set_sink(common_test::recording_sink);
  common_test::g_lines.clear();
  std::vector<Record> written;
  {
    log::Capture capture;
    log::write(log::Level::Warn, "t", "seen twice?");
    // Debug reaches the sink but is not collected, so it is missing from the captured records.
    log::log(log::Level::Debug, "t", "debug");
    written = capture.take();
  }
  log::write(log::Level::Warn, "t", "after");
  log::set_sink(nullptr);
  EXPECT_EQ(written, (std::vector<Record>{{log::Level::Warn, "t", "seen twice?", true}}));
  EXPECT_EQ(common_test::g_lines, (std::vector<std::string>{"t: seen twice?", "t: debug", "t: after"}));
}

// While a capture lives, a warning it holds as written already is written
// no more, so a command that meets the same trouble twice says so once; it
// is still collected each time, and written again once the capture is gone.
TEST(Log, ACaptureWritesARepeatedWarningOnce) {
  using Record = log::Capture::Record;
  log::set_sink(common_test::recording_sink);
  common_test::g_lines.clear();
  std::vector<Record> records;
  {
    log::Capture capture;
    log::write(log::Level::Warn, "t", "refused");
    log::write(log::Level::Warn, "t", "other");
    log::write(log::Level::Warn, "t", "refused");
    // The target differs, so this is not a repeat even though level and message match.
    log::write(log::Level::Warn, "u", "refused");
    records = capture.take();
  }
  // With the capture gone nothing remembers the earlier warning, so it is written again.
  log::write(log::Level::Warn, "t", "refused");
  log::set_sink(nullptr);
  EXPECT_EQ(common_test::g_lines, (std::vector<std::string>{"t: refused", "t: other", "u: refused", "t: refused"}));
  // The third record is marked as written although the sink did not get it a second time: the flag
  // says that the logger accepts such a record.
  EXPECT_EQ(records, (std::vector<Record>{{log::Level::Warn, "t", "refused", true},
                                          {log::Level::Warn, "t", "other", true},
                                          {log::Level::Warn, "t", "refused", true},
                                          {log::Level::Warn, "u", "refused", true}}));
}
