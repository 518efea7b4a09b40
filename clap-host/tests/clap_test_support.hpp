#pragma once
// What the CLAP host's tests share: the fixture plug-ins, their call logs,
// the environment the scans read, temporary folders and log capture.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "scoped_env.hpp"

namespace clap_test_support {

namespace fs = std::filesystem;

inline const fs::path kFixtures = DRAVELIN_CLAP_FIXTURES;
inline const fs::path kOddFixtures = DRAVELIN_CLAP_ODD_FIXTURES;
inline const fs::path kGainFile = kFixtures / "dravelin-gain.clap";
inline const fs::path kSynthBundle = kFixtures / "dravelin-synth.clap";
inline const fs::path kSynthBinary = kSynthBundle / "Contents" / "MacOS" / "dravelin-synth";
inline const fs::path kOddFile = kOddFixtures / "odd.clap";

inline constexpr const char* kLogVar = "DRAVELIN_CLAP_FIXTURE_LOG";
inline constexpr const char* kModeVar = "DRAVELIN_CLAP_FIXTURE_MODE";

// A fresh folder, removed at the end of the scope.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ =
        fs::temp_directory_path() / ("dravelin-clap-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Sets an environment variable for a scope.
using EnvVar = test_support::ScopedEnv;

// A fixture call log: the plug-ins created while it is in scope write their
// calls to it.
class CallLog {
 public:
  CallLog() : env_(kLogVar, (dir_ / "calls.log").string()) {}
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The lines that start with `prefix`.
  std::vector<std::string> with(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }
  void clear() const { std::ofstream(dir_ / "calls.log", std::ios::trunc); }

 private:
  TempDir dir_;
  EnvVar env_;
};

// A copy of a fixture module under a new name: a library the process has not
// loaded yet.
inline fs::path fresh_copy(const fs::path& module, const fs::path& dir, const std::string& name) {
  const fs::path target = dir / name;
  fs::copy_file(module, target, fs::copy_options::overwrite_existing);
  return target;
}

// The fixture's control function in an already loaded module.
inline void control(const fs::path& library, const char* command) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return;
  using Fn = void (*)(const char*);
  if (auto fn = reinterpret_cast<Fn>(dlsym(handle, "dravelin_fixture_control"))) fn(command);
  dlclose(handle);
}

struct Record {
  dravelin::log::Level level;
  std::string target;
  std::string message;
};

inline std::mutex& records_lock() {
  static std::mutex m;
  return m;
}
inline std::vector<Record>& records() {
  static std::vector<Record> r;
  return r;
}
inline void capture_record(dravelin::log::Level level, std::string_view target, std::string_view message) {
  std::lock_guard hold(records_lock());
  records().push_back({level, std::string(target), std::string(message)});
}

// Collects the log records written while it is in scope.
class CaptureLog {
 public:
  CaptureLog() {
    records().clear();
    dravelin::log::set_sink(capture_record);
  }
  ~CaptureLog() { dravelin::log::set_sink(nullptr); }
  std::vector<Record> all() const {
    std::lock_guard hold(records_lock());
    return records();
  }
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& r : all()) {
      if (r.target == target) out.push_back(r.message);
    }
    return out;
  }
};

inline std::size_t count_of(const std::vector<std::string>& lines, std::string_view line) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l == line ? 1 : 0;
  return n;
}

}  // namespace clap_test_support
