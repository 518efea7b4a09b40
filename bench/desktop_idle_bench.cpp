// The desktop program at rest: started without audio and with a control
// port, under the display it is given (or a virtual one from xvfb-run when
// there is none), left alone for a few seconds, its processor time read
// from /proc/PID/stat before and after.
//
// BM_DesktopAtRest: with an empty session, nothing played, typed or clicked
// and no control request (goal: at most 2 % of one core, and no frames).
// BM_DesktopAtRestDemo: the saved demo session as it opens, Kick selected
// and the insertion point blinking (goal: at most 3 % of one core, with a
// frame at each half-second turn of the blink). BM_DesktopAtRest64Tracks:
// the demo with 55 more tracks, the insertion point blinking on Kick (goal:
// the same 3 %). BM_DesktopPlayingDemo: the saved demo playing on the
// silent clock in a window that fits the screen; BM_DesktopPlayingDemoAfterResize:
// the same after its window was made smaller and then larger than it opened
// (goal: no more than the first, and the program alive). The program
// is started once per run and asked to quit at the end; DRAVELIN_DESKTOP_PROGRAM names another build of it to weigh
// instead. Mesa's software renderer draws under xvfb-run.
//
// Figures from a shared, loaded machine swing with the load: compare runs
// made one after the other.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line_client.hpp"
#include "support/child_run.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kSettleSeconds = 2.0;
constexpr double kRestSeconds = 10.0;
constexpr double kPlaySeconds = 5.0;

// The program to start: the build's, or the one DRAVELIN_DESKTOP_PROGRAM
// names (to weigh another build in the same run).
std::string desktop_program() {
  const char* other = std::getenv("DRAVELIN_DESKTOP_PROGRAM");
  return other && *other ? std::string(other) : std::string(DRAVELIN_DESKTOP);
}

// The processor time a process used so far, in clock ticks (user and
// system, fields 14 and 15 of its stat line); none when it is gone.
std::optional<std::uint64_t> cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name may hold spaces: the fields count from its closing
  // parenthesis, which is field 2.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) utime = std::stoull(field);
    if (n == 15) stime = std::stoull(field);
  }
  return utime + stime;
}

// The parent of a process, from its stat line.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The desktop program among the descendants of `root` (xvfb-run starts it
// from a shell), or `root` itself.
pid_t find_program(pid_t root, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string dir = entry.path().filename().string();
    if (dir.empty() || dir.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(dir);
    std::ifstream comm(entry.path() / "comm");
    std::string c;
    if (!std::getline(comm, c) || c != name) continue;
    for (pid_t p = parent_of(pid); p > 1; p = parent_of(p))
      if (p == root) return pid;
  }
  return root;
}

// The program started under the display (or xvfb-run), its port read from
// the line it prints once it listens.
struct Desktop {
  pid_t spawned = -1;  // the child: the program, or xvfb-run
  pid_t program = -1;  // the program itself
  std::uint16_t port = 0;
  FILE* out = nullptr;

  explicit Desktop(const fs::path& config, const std::vector<std::string>& files = {}) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::setenv("DRAVELIN_CONFIG_DIR", config.c_str(), 1);
    ::setenv("DRAVELIN_NO_PREFS", "1", 1);
    ::setenv("NV_NO_SPLASH", "1", 1);
    std::vector<std::string> args;
    if (!std::getenv("DISPLAY")) args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1200x24"};
    args.insert(args.end(), {desktop_program(), "--no-audio", "--control", "0"});
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&spawned, argv[0], &actions, nullptr, argv.data(), environ) != 0) spawned = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned <= 0) {
      ::close(pipe_fds[0]);
      return;
    }
    out = ::fdopen(pipe_fds[0], "r");
    char line[256];
    while (out && std::fgets(line, sizeof line, out)) {
      const std::string text = line;
      if (text.starts_with("DRAVELIN_CONTROL_PORT=")) {
        port = std::uint16_t(std::stoi(text.substr(22)));
        break;
      }
    }
    program = find_program(spawned, fs::path(desktop_program()).filename().string().substr(0, 15));
  }
  ~Desktop() {
    if (spawned > 0) {
      ::kill(program, SIGTERM);
      int status = 0;
      ::waitpid(spawned, &status, 0);
    }
    if (out) std::fclose(out);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
};

json call(test_support::LineClient& client, const std::string& method) {
  std::string reply;
  if (!client.round_trip(json{{"id", 1}, {"method", method}, {"params", json::object()}}.dump(), reply)) return nullptr;
  return json::parse(reply, nullptr, false);
}

// Saves the demo session through the command-line program, with `extra`
// commands run on it first; the session file, or nothing.
std::optional<fs::path> saved_demo(const fs::path& dir, const std::string& extra) {
  const fs::path session = dir / "demo" / "Demo.dravel";
  const std::string command =
      std::string(DRAVELIN_CLI) + " run --demo " + extra + " --save '" + session.string() + "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return session;
}

// False, the benchmark skipped with the reason, when the program did not
// start or its control channel does not answer.
bool started(benchmark::State& state, const Desktop& desktop) {
  if (desktop.port != 0) return true;
  state.SkipWithError("the desktop program did not start (is there a display, or xvfb-run?)");
  return false;
}

bool answers(benchmark::State& state, test_support::LineClient& client) {
  if (client.connected() && call(client, "ui.inspect").is_object()) return true;
  state.SkipWithError("no answer on the control channel");
  return false;
}

void at_rest(benchmark::State& state, const std::vector<std::string>& files, double goal) {
  bench_support::WorkDir config("dravelin-idle-bench");
  Desktop desktop(config.path, files);
  if (!started(state, desktop)) return;
  test_support::LineClient client(desktop.port);
  if (!answers(state, client)) return;
  const double tick = double(::sysconf(_SC_CLK_TCK));
  double share = 0, frames = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    // The count's own request is served in a frame and asks for one more:
    // both are over before the quiet time begins.
    const json before = call(client, "ui.inspect");
    std::this_thread::sleep_for(std::chrono::duration<double>(1.0));
    const std::optional<std::uint64_t> t0 = cpu_ticks(desktop.program);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kRestSeconds));
    const std::optional<std::uint64_t> t1 = cpu_ticks(desktop.program);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const json after = call(client, "ui.inspect");
    if (!t0 || !t1 || !before.is_object() || !after.is_object()) {
      state.SkipWithError("the program went away");
      return;
    }
    share = 100.0 * double(*t1 - *t0) / tick / wall;
    // Less the follow-up frame of the first count and the frame that served
    // the second.
    frames = after["result"].value("frames", 0.0) - before["result"].value("frames", 0.0) - 2;
    state.SetIterationTime(wall);
  }
  (void)call(client, "app.quit");
  state.counters["cpu_percent_of_a_core"] = share;
  state.counters["cpu_percent_goal"] = goal;
  state.counters["frames_at_rest"] = frames;
  state.counters["rest_seconds"] = kRestSeconds;
}

void BM_DesktopAtRest(benchmark::State& state) { at_rest(state, {}, 2); }

void BM_DesktopAtRestDemo(benchmark::State& state) {
  bench_support::WorkDir dir("dravelin-idle-demo");
  const std::optional<fs::path> session = saved_demo(dir.path, "");
  if (!session) {
    state.SkipWithError("the demo session could not be saved");
    return;
  }
  at_rest(state, {session->string()}, 3);
}

void BM_DesktopAtRest64Tracks(benchmark::State& state) {
  bench_support::WorkDir dir("dravelin-idle-64");
  // The demo's 9 tracks and 55 more; the insertion point back on Kick.
  const std::optional<fs::path> session =
      saved_demo(dir.path,
                 "--cmd 'track.new={\"count\":55,\"format\":\"Mono\",\"kind\":\"audio\"}' "
                 "--cmd 'edit.select={\"tracks\":[\"Kick\"],\"start\":443072,\"end\":443072}'");
  if (!session) {
    state.SkipWithError("the 64-track session could not be saved");
    return;
  }
  at_rest(state, {session->string()}, 3);
}

// A variable of a process's environment ("" when unknown): the display it
// draws on and the key to it.
std::string environment_of(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string entry; std::getline(in, entry, '\0');)
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  return "";
}

// The demo playing for a few seconds after it settled, in its window as it
// opened or after the window was made smaller and then larger again, as a
// user or a window manager does (xdotool).
void playing(benchmark::State& state, bool resized) {
  bench_support::WorkDir dir("dravelin-playing");
  const std::optional<fs::path> session = saved_demo(dir.path, "");
  if (!session) {
    state.SkipWithError("the demo session could not be saved");
    return;
  }
  bench_support::WorkDir config("dravelin-playing-config");
  std::ofstream(config.path / "ui.json") << json{{"window_size", {1600, 1000}}}.dump();
  Desktop desktop(config.path, {session->string()});
  if (!started(state, desktop)) return;
  test_support::LineClient client(desktop.port);
  if (!answers(state, client)) return;
  const auto execute = [&](const std::string& command) {
    std::string reply;
    (void)client.round_trip(
        json{{"id", 2}, {"method", "engine.execute"}, {"params", {{"command", command}, {"params", json::object()}}}}
            .dump(),
        reply);
  };
  if (resized) {
    const std::string display = environment_of(desktop.program, "DISPLAY");
    const std::string xdotool =
        "DISPLAY='" + display + "' XAUTHORITY='" + environment_of(desktop.program, "XAUTHORITY") + "' xdotool";
    const std::string find = xdotool + " search --pid " + std::to_string(desktop.program) + " | tail -1";
    std::string id;
    if (FILE* p = ::popen(find.c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, p)) id = line;
      ::pclose(p);
    }
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (display.empty() || id.empty() ||
        std::system((xdotool + " windowsize " + id + " 1200 800 > /dev/null 2>&1").c_str()) != 0) {
      state.SkipWithError("the window could not be resized (xdotool)");
      return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(1.0));
    (void)std::system((xdotool + " windowsize " + id + " 1700 1040 > /dev/null 2>&1").c_str());
  }
  const double tick = double(::sysconf(_SC_CLK_TCK));
  double share = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    execute("transport.play");
    std::this_thread::sleep_for(std::chrono::duration<double>(1.0));
    const std::optional<std::uint64_t> t0 = cpu_ticks(desktop.program);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kPlaySeconds));
    const std::optional<std::uint64_t> t1 = cpu_ticks(desktop.program);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    execute("transport.stop");
    if (!t0 || !t1) {
      state.SkipWithError("the program went away");
      return;
    }
    share = 100.0 * double(*t1 - *t0) / tick / wall;
    state.SetIterationTime(wall);
  }
  const json shown = call(client, "ui.inspect");
  (void)call(client, "app.quit");
  state.counters["cpu_percent_of_a_core"] = share;
  if (shown.is_object()) {
    state.counters["window_width"] = shown["result"]["window_size"][0].get<double>();
    state.counters["window_height"] = shown["result"]["window_size"][1].get<double>();
  }
}

void BM_DesktopPlayingDemo(benchmark::State& state) { playing(state, false); }
void BM_DesktopPlayingDemoAfterResize(benchmark::State& state) { playing(state, true); }

BENCHMARK(BM_DesktopAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DesktopAtRestDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DesktopAtRest64Tracks)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DesktopPlayingDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DesktopPlayingDemoAfterResize)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
