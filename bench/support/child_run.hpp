#pragma once
// Child programs of the benchmarks (the outside tools a figure is compared
// with), and the temporary folder their files go in.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace bench_support {

struct ChildRun {
  bool ok = false;  // ran and exited with status 0
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time
  double peak_mib = 0;
};

// Runs the program (searched on PATH unless the name holds a slash) with its
// standard streams on /dev/null and waits for it: its wall time and peak
// resident size.
inline ChildRun run_child(const std::vector<std::string>& argv) {
  ChildRun run;
  if (argv.empty()) return run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return run;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.peak_mib = double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  return run;
}

// A fresh folder under the temporary directory, removed with everything in
// it at the end; `path` is empty when it could not be made.
struct WorkDir {
  explicit WorkDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// The program's wall time in seconds, or a negative value when it failed.
inline double child_seconds(const std::vector<std::string>& argv) {
  const ChildRun run = run_child(argv);
  return run.ok ? run.seconds : -1;
}

}  // namespace bench_support
