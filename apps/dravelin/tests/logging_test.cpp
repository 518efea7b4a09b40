/*
 * Exercises a logger from its filter text to the finished log file: parsing and matching filters,
 * laying out a line, holding early lines until a file opens, rotating and capping files, and
 * keeping or counting records from a realtime thread. The file tests write through log_to, read
 * the file back and compare its text, usually without time stamps. A record made under a realtime
 * mark reaches the file through a drain, called directly or run by the next ordinary record. The
 * global operator new is replaced so that one test can prove the realtime path does not allocate,
 * and the last test installs a process-wide logger.
 */
#include "temp_dir.hpp"
#include "dravelin_desktop/logging.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/realtime.hpp"

namespace logging_test {
// Both are per thread, so allocations made by other threads while a test is counting do not
// disturb its result.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace logging_test

// Replaces the allocator for the whole test program, but counts only while the calling thread has
// switched counting on. A size of 0 is raised to 1 because malloc(0) may return null, which would
// be taken here for lack of memory.
void* operator new(std::size_t size) {
  if (logging_test::counting) ++logging_test::allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so the plain and the sized delete both have to hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace logging_test {

using namespace dravelin;
using namespace dravelin::desktop::logging;
using dravelin::log::Level;

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("dravelin_logging") {}
};

// Reads in binary so that byte counts match the file exactly. A file that cannot be opened gives
// an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The newline that ends the last line adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line without its time stamp ("2026-...Z ").
std::string untimed(const std::string& line) {
  const std::size_t blank = line.find(' ');
  return blank == std::string::npos ? line : line.substr(blank + 1);
}

// A logger whose file is open in a folder of its own; nothing echoed.
struct FileLogger {
  // Declared before the logger, so it is destroyed after it and outlives the open file inside.
  TempDir dir;
  Logger logger{parse_filter("trace"), -1};
  std::filesystem::path file;
  FileLogger() { file = open_log_file(logger, dir.path / "logs").value(); }
  std::vector<std::string> lines() const { return lines_of(read_file(file)); }
};

// Pieces are trimmed and levels read in any case. In the long example INFO is replaced by the
// later debug as the default, a bare name that is no level (b) gets Trace, and the blank piece,
// "=warn" and "c=" are dropped. With no default given, Error applies.
TEST(LogFilter, PiecesBuildDefaultLevelAndDirectives) {
  struct Case {
    std::string_view text;
    Filter expected;
  } cases[] = {
      {"warn,dravelin*=info", {LevelFilter::Warn, {{"dravelin*", LevelFilter::Info}}}},
      {"warn,x=bogus", {LevelFilter::Warn, {}}},
      {"trace", {LevelFilter::Trace, {}}},
      {"", {LevelFilter::Error, {}}},
      {" INFO , ,a = Debug,=warn, b ,debug,c=",
       {LevelFilter::Debug, {{"a", LevelFilter::Debug}, {"b", LevelFilter::Trace}}}},
      {"off,x=OFF", {LevelFilter::Off, {{"x", LevelFilter::Off}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_filter(c.text), c.expected) << c.text;
}

TEST(LogFilter, TextFromTheVariableUnlessUnsetBlankOrNotUtf8) {
  EXPECT_EQ(filter_text(nullptr), kDefaultFilter);
  EXPECT_EQ(filter_text(""), kDefaultFilter);
  // The ideographic space U+3000 counts as blank too, not just ASCII white space.
  EXPECT_EQ(filter_text(" \t\u3000"), kDefaultFilter);
  EXPECT_EQ(filter_text("trace,\xff"), kDefaultFilter);
  EXPECT_EQ(filter_text("trace"), "trace");
}

// A directive without '*' matches its whole name or that name followed by "::", so dravelin_engine
// covers dravelin_engine::io but not dravelin_engine2, which falls back to the default level.
TEST(LogFilter, LongestMatchingDirectiveDecides) {
  struct Case {
    std::string_view filter;
    Level level;
    std::string_view target;
    bool passes;
  } cases[] = {
      {kDefaultFilter, Level::Warn, "VavaruzAudio", true},
      {kDefaultFilter, Level::Info, "VavaruzAudio", false},
      {kDefaultFilter, Level::Info, "dravelin_engine::io", true},
      {kDefaultFilter, Level::Debug, "dravelin_engine::io", false},
      {"info,dravelin_engine=error", Level::Info, "other", true},
      {"info,dravelin_engine=error", Level::Info, "dravelin_engine2", true},
      {"info,dravelin_engine=error", Level::Warn, "dravelin_engine", false},
      {"info,dravelin_engine=error", Level::Warn, "dravelin_engine::io", false},
      {"info,dravelin_engine=error", Level::Error, "dravelin_engine::io", true},
      {"trace", Level::Trace, "anything", true},
      {"error", Level::Warn, "x", false},
      // A '*' counts as a character; on equal lengths the later one wins.
      {"a=error,a::*=trace", Level::Debug, "a::b", true},
      {"a::*=trace,a::b=error", Level::Debug, "a::b::c", false},
      {"a::b=error,a::*=trace", Level::Debug, "a::b", true},
      {"ab=trace,ab=off", Level::Error, "ab", false},
      {"ab=off,ab=trace", Level::Error, "ab", true},
      {"trace,x=off", Level::Error, "x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(passes(parse_filter(c.filter), c.level, c.target), c.passes) << c.filter << " " << c.target;
  // The limit is the most verbose level that the default or a directive lets through:
  // "error,x=debug" gives Debug although other targets stop at Error.
  EXPECT_EQ(level_limit(parse_filter(kDefaultFilter)), Level::Info);
  EXPECT_EQ(level_limit(parse_filter("error,x=debug")), Level::Debug);
}

// Nanoseconds are cut, not rounded, to milliseconds: 123999999 prints as .123. Seconds before 1970
// print as the epoch itself with a zero fraction. A newline is added only if the message does not
// already end in one, and extra ones stay.
TEST(LogLine, TimeLevelThreadTargetMessage) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    Level level;
    std::string_view thread, message, line;
  } cases[] = {
      {1797450199, 123999999, Level::Info, "main", "hello", "2026-12-16T19:43:19.123Z INFO  [main] t: hello\n"},
      {0, 999999, Level::Error, "?", "x\n", "1970-01-01T00:00:00.000Z ERROR [?] t: x\n"},
      {-5, 500000000, Level::Warn, "audio", "two\n\n", "1970-01-01T00:00:00.000Z WARN  [audio] t: two\n\n"},
      {951782400, 7000000, Level::Debug, "w", "", "2000-02-29T00:00:00.007Z DEBUG [w] t: \n"},
      {1, 0, Level::Trace, "w", "m", "1970-01-01T00:00:01.000Z TRACE [w] t: m\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_line(c.seconds, c.nanoseconds, c.level, c.thread, "t", c.message), c.line);
}

TEST(LogFile, EarlyLinesGoFirstAndTheRestAreCounted) {
  TempDir dir;
  Logger logger(parse_filter("info"), -1);
  // Without a file yet, the first 512 lines are held and later ones only counted: 600 - 512 = 88
  // dropped. The Debug line below fails the filter and so is not in that count.
  for (int i = 0; i < 600; ++i) dravelin::log::log_to(logger, Level::Info, "early", "line {}", i);
  dravelin::log::log_to(logger, Level::Debug, "early", "filtered");
  const auto path = open_log_file(logger, dir.path / "a" / "logs");
  ASSERT_TRUE(path) << path.error();
  dravelin::log::log_to(logger, Level::Warn, "late", "after");
  const auto lines = lines_of(read_file(*path));
  ASSERT_EQ(lines.size(), 514u);
  EXPECT_EQ(untimed(lines[0]), "INFO  [main] early: line 0");
  EXPECT_EQ(untimed(lines[511]), "INFO  [main] early: line 511");
  // The notice carries no time stamp or level, so it is compared whole; untimed would cut off its
  // first word.
  EXPECT_EQ(lines[512], "88 earlier log lines were dropped before the log file was opened");
  EXPECT_EQ(untimed(lines[513]), "WARN  [main] late: after");
}

TEST(LogFile, FourStartsKeepThreeFiles) {
  TempDir dir;
  const auto logs = dir.path / "logs";
  // Each pass destroys its logger before the next one opens the folder. An open moves dravelin.log
  // to .1 and .1 to .2, so the fourth pushes out the file of start 1.
  for (int start = 1; start <= 4; ++start) {
    Logger logger(parse_filter("info"), -1);
    ASSERT_TRUE(open_log_file(logger, logs));
    dravelin::log::log_to(logger, Level::Info, "start", "{}", start);
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(logs)) names.push_back(e.path().filename());
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dravelin.1.log", "dravelin.2.log", "dravelin.log"}));
  EXPECT_TRUE(read_file(logs / "dravelin.log").ends_with("start: 4\n"));
  EXPECT_TRUE(read_file(logs / "dravelin.1.log").ends_with("start: 3\n"));
  EXPECT_TRUE(read_file(logs / "dravelin.2.log").ends_with("start: 2\n"));
}

TEST(LogFile, AFolderThatCannotBeMadeLeavesStandardErrorOnly) {
  TempDir dir;
  // A plain file takes the folder's name, so the folder cannot be created.
  std::ofstream(dir.path / "logs") << "a file";
  Logger logger(parse_filter("info"), -1);
  dravelin::log::log_to(logger, Level::Info, "t", "early");
  const auto opened = open_log_file(logger, dir.path / "logs");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with((dir.path / "logs").string() + ": ")) << opened.error();
  // No file mode: a later successful open starts empty of the early lines.
  dravelin::log::log_to(logger, Level::Info, "t", "dropped");
  const auto again = open_log_file(logger, dir.path / "other");
  ASSERT_TRUE(again);
  EXPECT_EQ(read_file(*again), "");
}

TEST(LogFile, StopsAtTheCapWithANotice) {
  FileLogger f;
  const std::string message(1000, 'x');
  std::uint64_t written = 0;
  std::size_t logged = 0;
  // The time stamp has a fixed width, so a line formatted for second 0 is as long as the real
  // ones: 1044 bytes here.
  const std::size_t line_size = format_line(0, 0, Level::Info, "main", "cap", message).size();
  while (written + line_size <= kFileCap) {
    dravelin::log::log_to(f.logger, Level::Info, "cap", "{}", message);
    written += line_size;
    ++logged;
  }
  dravelin::log::log_to(f.logger, Level::Info, "cap", "{}", message);
  dravelin::log::log_to(f.logger, Level::Info, "cap", "short");
  const std::string text = read_file(f.file);
  EXPECT_EQ(text.size(), written + std::string_view("log file reached 16777216 bytes; later records go to standard "
                                                    "error only\n")
                                       .size());
  EXPECT_TRUE(text.ends_with("\nlog file reached 16777216 bytes; later records go to standard error only\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(logged + 1));
}

TEST(LogRealtime, FiveRecordsGiveTheFirstAndACountWithoutAllocating) {
  FileLogger f;
  const std::string big(1000, 'y');
  {
    // Marks the current thread as realtime until the block ends; its records are then labelled
    // [audio], although this is the main thread.
    realtime::Scope mark(true);
    counting = true;
    allocations = 0;
    dravelin::log::log_to(f.logger, Level::Error, "audio_target", "first {} {}", 1, big);
    for (int i = 0; i < 4; ++i) dravelin::log::log_to(f.logger, Level::Warn, "x", "later {}", i);
    // Counting stops before the check, so that allocations made by the test framework are not
    // included.
    counting = false;
    EXPECT_EQ(allocations, 0u);
  }
  EXPECT_TRUE(f.lines().empty());
  f.logger.drain_realtime();
  const auto lines = f.lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string first = untimed(lines[0]);
  EXPECT_TRUE(first.starts_with("ERROR [audio] audio_target: first 1 yyy")) << first;
  EXPECT_TRUE(first.ends_with("y\u2026")) << first;
  // The message is cut to 480 bytes, and the ellipsis that marks the cut adds 3 more in UTF-8.
  EXPECT_EQ(first.size(), std::string_view("ERROR [audio] audio_target: ").size() + 480 + 3);
  EXPECT_EQ(untimed(lines[1]),
            "WARN  [main] VavaruzAudio::logging: 4 more log records from the realtime audio thread were not written "
            "(only the first is kept)");
  // Drained: the next frame writes nothing more.
  f.logger.drain_realtime();
  EXPECT_EQ(f.lines().size(), 2u);
}

TEST(LogRealtime, TargetAndMessageAreCutAtCharacters) {
  FileLogger f;
  // 1 + 3k bytes: the 480-byte room ends inside a three-byte character.
  std::string euros = "x";
  for (int i = 0; i < 200; ++i) euros += "\u20ac";
  std::string long_target = "t";
  for (int i = 0; i < 60; ++i) long_target += "\u00e9";  // 121 bytes
  {
    realtime::Scope mark(true);
    dravelin::log::log_to(f.logger, Level::Info, long_target, "{}", euros);
  }
  f.logger.drain_realtime();
  const auto lines = f.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The target has room for 96 bytes: 1 + 47 * 2 = 95, and one more character would need 97.
  // Unlike the message, a cut target gets no ellipsis.
  std::string expected_target = "t";
  for (int i = 0; i < 47; ++i) expected_target += "\u00e9";  // 95 bytes: the 96th would split a character
  std::string expected_message = "x";
  // 1 + 159 * 3 = 478 bytes; the next character would end at 481, past the 480 allowed.
  for (int i = 0; i < 159; ++i) expected_message += "\u20ac";  // 478 bytes
  EXPECT_EQ(untimed(lines[0]), "INFO  [audio] " + expected_target + ": " + expected_message + "\u2026");
}

TEST(LogRealtime, OnlyATakenRecordIsSubtractedFromTheCount) {
  FileLogger f;
  {
    realtime::Scope mark(true);
    // Raises the count without storing a record. The drain finds no first record to write, so it
    // reports all 3 rather than 2.
    for (int i = 0; i < 3; ++i) f.logger.count_realtime_record();
  }
  // The next ordinary record drains first.
  dravelin::log::log_to(f.logger, Level::Info, "t", "ordinary");
  const auto lines = f.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(untimed(lines[0]).find(": 3 more log records") != std::string::npos) << lines[0];
  EXPECT_EQ(untimed(lines[1]), "INFO  [main] t: ordinary");
}

TEST(LogRealtime, EveryRecordIsWrittenOrCountedUnderConcurrentDrains) {
  FileLogger f;
  constexpr int kRecords = 20000;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    realtime::Scope mark(true);
    for (int i = 0; i < kRecords; ++i) dravelin::log::log_to(f.logger, Level::Info, "rt", "r");
    done = true;
  });
  while (!done) f.logger.drain_realtime();
  audio.join();
  // Picks up what was logged after the loop's last drain; the join guarantees that no further
  // record can come.
  f.logger.drain_realtime();
  std::uint64_t accounted = 0;
  for (const std::string& line : f.lines()) {
    const std::string text = untimed(line);
    if (text == "INFO  [audio] rt: r") {
      ++accounted;
    } else {
      // The first colon followed by a blank ends the target, since the "::" inside it has no blank
      // after it. The dropped count comes next, and stoull stops at the first non-digit.
      const std::size_t colon = text.find(": ");
      ASSERT_NE(colon, std::string::npos) << text;
      accounted += std::stoull(text.substr(colon + 2));
    }
  }
  EXPECT_EQ(accounted, std::uint64_t(kRecords));
}

TEST(LogThreads, NamesComeWholeFromTheThreadAndCutForTheSystem) {
  FileLogger f;
  std::string system_name;
  // Runs on its own thread so that the main thread keeps the name the other tests expect.
  std::thread named([&] {
    dravelin::log::set_thread_name("dravelin-control-conn");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    system_name = buffer;
    dravelin::log::log_to(f.logger, Level::Info, "t", "named");
  });
  named.join();
  std::thread unnamed([&] { dravelin::log::log_to(f.logger, Level::Info, "t", "unnamed"); });
  unnamed.join();
  // Linux keeps 15 characters of a thread name plus the terminating null, while the log line shows
  // the full name.
  EXPECT_EQ(system_name, "dravelin-contro");
  const auto lines = f.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(untimed(lines[0]), "INFO  [dravelin-control-conn] t: named");
  EXPECT_EQ(untimed(lines[1]), "INFO  [?] t: unnamed");
}

TEST(LogInit, InstallsOnceWithTheVariablesFilter) {
  ::setenv(kFilterVariable, "debug,quiet=off", 1);
  // Has to be the first init in the process, since a later call returns null and leaves the
  // installed logger in place. The variable is read during this call, so it can be unset right
  // after.
  Logger* logger = init();
  ::unsetenv(kFilterVariable);
  ASSERT_NE(logger, nullptr);
  logger->disable_file();
  EXPECT_EQ(logger->filter(), parse_filter("debug,quiet=off"));
  EXPECT_EQ(dravelin::log::installed(), logger);
  EXPECT_TRUE(dravelin::log::enabled(Level::Debug, "any"));
  EXPECT_FALSE(dravelin::log::enabled(Level::Trace, "any"));
  // A directive set to off blocks even Error, and quiet also covers the targets below it.
  EXPECT_FALSE(dravelin::log::enabled(Level::Error, "quiet::x"));
  EXPECT_EQ(init(), nullptr);
  EXPECT_EQ(dravelin::log::installed(), logger);
}

}  // namespace logging_test
