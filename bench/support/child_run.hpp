#pragma once
// Child programs of the benchmarks (the programs weighed and the outside
// tools they are compared with), and the temporary folder their files go in.
//
// Children are started by fork and exec. A child started with the parent's
// address space (vfork, posix_spawn) inherits the parent's peak resident
// size as its own at exec, so a benchmark that built its audio in memory
// would report that as the child's peak; a forked child starts from what
// the parent holds at the time of the fork.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace bench_support {

// A process's memory at one moment, from /proc/PID/smaps_rollup, in MiB.
struct ChildMemory {
  double rss_mib = 0;
  double anonymous_mib = 0;
  double private_mib = 0;  // clean and dirty; clean private pages of mapped files are the page cache's
  double private_dirty_mib = 0;
};

// The process's memory now; nothing once it is gone.
inline std::optional<ChildMemory> memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!in) return std::nullopt;
  ChildMemory m;
  bool any = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    double kib = 0;
    if (!(fields >> key >> kib)) continue;
    const double mib = kib / 1024.0;
    if (key == "Rss:") m.rss_mib = mib, any = true;
    if (key == "Anonymous:") m.anonymous_mib = mib;
    if (key == "Private_Clean:" || key == "Private_Dirty:") m.private_mib += mib;
    if (key == "Private_Dirty:") m.private_dirty_mib = mib;
  }
  if (!any) return std::nullopt;
  return m;
}

inline void raise_to(ChildMemory& peak, const ChildMemory& now) {
  peak.rss_mib = std::max(peak.rss_mib, now.rss_mib);
  peak.anonymous_mib = std::max(peak.anonymous_mib, now.anonymous_mib);
  peak.private_mib = std::max(peak.private_mib, now.private_mib);
  peak.private_dirty_mib = std::max(peak.private_dirty_mib, now.private_dirty_mib);
}

struct ChildOptions {
  std::vector<std::string> env;  // "NAME=value" entries set for the child
  std::filesystem::path errors;  // the child's standard error goes here (else /dev/null)
  bool poll_memory = false;      // sample the child's memory every few milliseconds
};

struct ChildRun {
  bool ok = false;  // ran and exited with status 0
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time
  double peak_mib = 0;     // the peak resident size the kernel reports
  ChildMemory peak;        // the peaks seen while polling (with `poll_memory`)
};

// Runs the program (searched on PATH unless the name holds a slash) with its
// standard input and output on /dev/null and waits for it.
inline ChildRun run_child(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
  ChildRun run;
  if (argv.empty()) return run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The environment is made here: between fork and exec the child only
  // calls what is safe in a copy of a threaded process.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const std::string& mine) {
      return entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
    });
    if (!replaced) env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int err = options.errors.empty() ? null : ::open(options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    if (err >= 0) ::dup2(err, 2);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, options.poll_memory ? WNOHANG : 0, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return run;
    if (options.poll_memory) {
      if (auto m = memory_of(pid)) raise_to(run.peak, *m);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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
