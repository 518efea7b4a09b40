/*
 * Gives tests a controlled environment and two ways to see what happened in it. PluginEnv points
 * HOME and VST3_PATH at chosen folders, FixtureLog reads back the file that the test plug-ins
 * write, and LogCapture collects the host's own records in memory. All three work through
 * process-wide state, so they must be set up before the scan or creation under test, and a second
 * object of the same kind takes over from the first.
 */
#pragma once
// Shared helpers of the VST3 host's tests: the test plug-ins' paths and
// class ids, their call log, and a capture of the host's log records.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "common/log.hpp"
#include "vst3_host/catalogue.hpp"

namespace vst3_test_support {

namespace fs = std::filesystem;

inline const fs::path kFixtures = DRAVELIN_VST3_FIXTURES;
inline const fs::path kBadFixtures = DRAVELIN_VST3_BAD_FIXTURES;
// Must stay below the two folders: these variables are initialised in order of definition, and the
// paths are built from them.
inline const fs::path kGainBundle = kFixtures / "Gain.vst3";
inline const fs::path kSynthFile = kFixtures / "Synth.vst3";
inline const fs::path kMisfitsBundle = kBadFixtures / "Misfits.vst3";

inline constexpr std::string_view kGainId = "vst3:4452564C4741494E4649585400000001";
inline constexpr std::string_view kSynthId = "vst3:4452564C53594E544649585400000002";

inline dravelin::vst3_host::ClassId class_id(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  dravelin::vst3_host::ClassId id{};
  const std::uint32_t w[4] = {a, b, c, d};
  // Writes each word with its high byte first: 0x4452564C becomes 44 52 56 4C, where i = 1 shifts
  // by 24 - 8 = 16 and the cast keeps 52.
  for (int i = 0; i < 16; ++i) id[std::size_t(i)] = std::uint8_t(w[i / 4] >> (24 - 8 * (i % 4)));
  return id;
}
inline const dravelin::vst3_host::ClassId kGainClass = class_id(0x4452564C, 0x4741494E, 0x46495854, 1);
inline const dravelin::vst3_host::ClassId kSynthClass = class_id(0x4452564C, 0x53594E54, 0x46495854, 2);
inline dravelin::vst3_host::ClassId misfit(std::uint32_t n) { return class_id(0x4452564C, 0x4D495346, 0x46495854, n); }
inline std::string misfit_id(std::uint32_t n) { return "vst3:" + dravelin::vst3_host::class_id_text(misfit(n)); }

// The test plug-ins' call log: a fresh file per test, named to them by
// DRAVELIN_VST3_FIXTURE_LOG.
class FixtureLog {
 public:
  FixtureLog() {
    path_ = fs::temp_directory_path() /
            ("vst3-fixture-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".txt");
    fs::remove(path_);
    ::setenv("DRAVELIN_VST3_FIXTURE_LOG", path_.c_str(), 1);
  }
  ~FixtureLog() {
    ::unsetenv("DRAVELIN_VST3_FIXTURE_LOG");
    std::error_code ec;
    fs::remove(path_, ec);
  }
  // A copy's destructor would remove the file and unset the variable while the original still
  // needs them.
  FixtureLog(const FixtureLog&) = delete;
  FixtureLog& operator=(const FixtureLog&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // A file that does not exist just fails to open, so the result is empty before the first write
    // and after clear().
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The lines that start with `prefix`.
  std::vector<std::string> with_prefix(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (std::string_view(l).starts_with(prefix)) out.push_back(l);
    return out;
  }
  // Counts lines, not occurrences, and matches anywhere in a line: `threebus create` also counts
  // `threebus create component`.
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    for (auto& l : lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  void clear() const {
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path path_;
};

// The value of `key=` in a logged line, up to the next space.
inline std::string field(const std::string& line, std::string_view key) {
  // The space in front keeps `size` from matching inside a longer key, so a key that opens the
  // line is not found. In `mode=0 max=1024 rate=48000`, `max` gives 1024, and `rate` runs to the
  // end of the line.
  const std::string k = std::string(key) + "=";
  const auto at = line.find(" " + k);
  if (at == std::string::npos) return {};
  const auto start = at + 1 + k.size();
  const auto end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct Record {
  dravelin::log::Level level;
  std::string target;
  std::string message;
};

// Captures the host's log records while alive.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(mutex());
    // Records outlive the capture that made them, so old ones are dropped before the sink is set.
    records().clear();
    dravelin::log::set_sink(&sink);
  }
  ~LogCapture() { dravelin::log::set_sink(nullptr); }
  std::vector<Record> take() {
    std::lock_guard lock(mutex());
    return std::exchange(records(), {});
  }
  std::size_t count(std::string_view text) {
    std::lock_guard lock(mutex());
    std::size_t n = 0;
    for (auto& r : records())
      if (r.message.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  static void sink(dravelin::log::Level level, std::string_view target, std::string_view message) {
    // Records may arrive from other threads while a test is counting. The views are copied into
    // strings because the records are kept after this call returns.
    std::lock_guard lock(mutex());
    records().push_back({level, std::string(target), std::string(message)});
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Record>& records() {
    static std::vector<Record> r;
    return r;
  }
};

// HOME in a fresh temporary folder (removed at the end) and VST3_PATH on
// the given folders.
class PluginEnv {
 public:
  explicit PluginEnv(const std::string& vst3_path) {
    // Named by process id alone, so nested environments share this folder and the first one
    // destroyed removes it.
    home_ = fs::temp_directory_path() / ("vst3-home-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("VST3_PATH", vst3_path.c_str(), 1);
  }
  ~PluginEnv() {
    ::unsetenv("VST3_PATH");
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  const fs::path& home() const { return home_; }

 private:
  fs::path home_;
};

inline std::string both_fixture_folders() { return kFixtures.string() + ":" + kBadFixtures.string(); }

}  // namespace vst3_test_support
