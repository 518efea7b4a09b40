// The desktop shell's costs.
//
// Control round trip: one request line through the control server, queued
// for a stand-in main loop (woken by the server's repaint request, as the
// window would be), answered and written back; against a raw loopback
// line echo on its own thread, the floor any line protocol pays. Goal:
// within 3x of the echo.
//
// Long lines: sixteen connections each send one request line at the
// longest allowed length at once. Goal: the program grows by at most 16
// times the limit while they are read, and keeps nothing once they closed
// (counters "peak_mb" and "kept_mb", process memory in MiB). The same for
// sixteen valid requests of 87,000,000 bytes, all parsed and waiting for
// the main loop at once: growth at most 16 times the limit ("peak_mb").
//
// Menus: one frame's menu tree grown from the reference list, the user
// interface's entry list and, while the Search window is open, the whole
// search (entries built, scored, sorted). Goal: all three within 1 ms.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dravelin_desktop/control_server.hpp"
#include "line_client.hpp"
#include "wake_signal.hpp"
#include "ui/menus/tables.hpp"
#include "ui/menus/tree.hpp"
#include "ui/search/search.hpp"
#include "ui/shortcuts/keys.hpp"

namespace {

namespace cs = dravelin::desktop::control_server;

constexpr std::string_view kRequest = R"({"id":1,"method":"echo","params":{"value":42}})";

// A raw line echo on 127.0.0.1: one connection, each line written back.
class Echo {
 public:
  Echo() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      std::string pending;
      char chunk[8192];
      while (true) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        pending.append(chunk, std::size_t(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          (void)::send(fd, pending.data(), nl + 1, MSG_NOSIGNAL);
          pending.erase(0, nl + 1);
        }
      }
      ::close(fd);
    });
  }
  ~Echo() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The control server with a main loop that sleeps until woken and then
// answers every queued request.
class ControlLoop {
 public:
  ControlLoop() {
    cs::ServerOptions options;
    options.request_repaint = [w = wake_] { w->notify(); };
    options.port_line = [](std::string_view) {};
    receiver_ = cs::start(0, std::move(options));
    thread_ = std::thread([this] {
      while (wake_->wait())
        while (std::optional<cs::ControlRequest> r = receiver_.try_receive())
          r->reply({{"ok", true}, {"result", r->params()}});
    });
  }
  ~ControlLoop() {
    wake_->stop();
    thread_.join();
  }
  std::uint16_t port() const { return receiver_.port(); }

 private:
  std::shared_ptr<test_support::WakeSignal> wake_ = std::make_shared<test_support::WakeSignal>();
  cs::RequestReceiver receiver_;
  std::thread thread_;
};

void BM_RawLineEcho(benchmark::State& state) {
  Echo echo;
  test_support::LineClient client(echo.port());
  std::string buffer;
  for (auto _ : state)
    if (!client.round_trip(kRequest, buffer)) state.SkipWithError("echo failed");
}
BENCHMARK(BM_RawLineEcho)->UseRealTime();

void BM_ControlRoundTrip(benchmark::State& state) {
  ControlLoop loop;
  test_support::LineClient client(loop.port());
  std::string buffer;
  for (auto _ : state)
    if (!client.round_trip(kRequest, buffer) || buffer.find("\"ok\":true") == std::string::npos)
      state.SkipWithError("control request failed");
}
BENCHMARK(BM_ControlRoundTrip)->UseRealTime();

// The process's resident memory, now and at its peak, in bytes.
std::pair<double, double> resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  double now = 0, peak = 0;
  if (!f) return {0, 0};
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    long kb = 0;
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) now = double(kb) * 1024;
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) peak = double(kb) * 1024;
  }
  std::fclose(f);
  return {now, peak};
}

void BM_SixteenLongLines(benchmark::State& state) {
  ControlLoop loop;
  const std::string line = std::string(cs::kMaxLine, 'x') + "\n";
  double peak_growth = 0, kept = 0;
  for (auto _ : state) {
    // The peak is counted from here on.
    if (std::FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", reset);
      std::fclose(reset);
    }
    const double before = resident_bytes().first;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    // Each client sends the one shared line: the growth is the program's.
    for (std::size_t i = 0; i < cs::kMaxConnections; ++i)
      clients.emplace_back([&] {
        test_support::LineClient client(loop.port());
        std::string reply;
        if (client.send(line) && client.read_line(reply) && reply.find("bad JSON") != std::string::npos) ++answered;
      });
    for (std::thread& t : clients) t.join();
    // The connection threads let go of their lines as they end.
    for (int i = 0; i < 100 && resident_bytes().first - before > double(cs::kMaxLine); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto [now, peak] = resident_bytes();
    peak_growth = peak - before;
    kept = now - before;
    if (answered != int(cs::kMaxConnections)) state.SkipWithError("a long line was not answered");
  }
  state.counters["peak_mb"] = peak_growth / 1048576.0;
  state.counters["limit_x16_mb"] = double(cs::kMaxLine) * double(cs::kMaxConnections) / 1048576.0;
  state.counters["kept_mb"] = kept / 1048576.0;
}
BENCHMARK(BM_SixteenLongLines)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Sixteen connections each send one valid request of 87,000,000 bytes (a
// long text parameter) at once, and the main loop takes all sixteen before
// it answers any: each line is read and parsed while the requests parsed
// before it wait. The one request text the clients share is resident before
// the peak is counted.
void BM_SixteenLongValidRequests(benchmark::State& state) {
  constexpr std::string_view head = R"({"id":1,"method":"size","params":")";
  std::string request;
  request.reserve(87'000'000);
  request += head;
  request.append(87'000'000 - head.size() - 3, 'x');
  request += "\"}\n";
  auto wake = std::make_shared<test_support::WakeSignal>();
  cs::ServerOptions options;
  options.request_repaint = [wake] { wake->notify(); };
  options.port_line = [](std::string_view) {};
  cs::RequestReceiver receiver = cs::start(0, std::move(options));
  double peak_growth = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<test_support::LineClient>> connections;
    for (std::size_t i = 0; i < cs::kMaxConnections; ++i)
      connections.push_back(std::make_unique<test_support::LineClient>(receiver.port()));
    if (std::FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", reset);
      std::fclose(reset);
    }
    const double before = resident_bytes().first;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (auto& connection : connections)
      clients.emplace_back([&, c = connection.get()] {
        std::string reply;
        if (!c->send(request)) {
          wake->stop();  // one request fewer will arrive: stop waiting for all of them
          return;
        }
        if (c->read_line(reply) && reply.find("\"ok\":true") != std::string::npos) ++answered;
      });
    std::vector<cs::ControlRequest> taken;
    while (taken.size() < cs::kMaxConnections && wake->wait())
      while (std::optional<cs::ControlRequest> r = receiver.try_receive()) taken.push_back(std::move(*r));
    peak_growth = resident_bytes().second - before;
    for (cs::ControlRequest& r : taken) {
      const std::size_t size = r.params().is_string() ? r.params().get_ref<const std::string&>().size() : 0;
      r.reply({{"ok", true}, {"result", size}});
    }
    for (std::thread& t : clients) t.join();
    if (answered != int(cs::kMaxConnections)) state.SkipWithError("a long request was not answered");
  }
  state.counters["peak_mb"] = peak_growth / 1048576.0;
  state.counters["limit_x16_mb"] = double(cs::kMaxLine) * double(cs::kMaxConnections) / 1048576.0;
}
BENCHMARK(BM_SixteenLongValidRequests)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace menu_frame {

using namespace dravelin::ui;

void BM_MenuTree(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(menus::build_tree());
}
BENCHMARK(BM_MenuTree)->Unit(benchmark::kMicrosecond);

void BM_MenuEntries(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(menus::ui_menu_entries());
}
BENCHMARK(BM_MenuEntries)->Unit(benchmark::kMicrosecond);

// A scattered query makes every entry walk its text letter by letter.
void BM_SearchFull(benchmark::State& state) {
  for (auto _ : state) {
    const auto all = search::entries();
    benchmark::DoNotOptimize(search::results("trk sel", all));
  }
}
BENCHMARK(BM_SearchFull)->Unit(benchmark::kMicrosecond);

// One frame with the Search window open: tree, entry list and search.
void BM_MenuFrame(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(menus::build_tree());
    benchmark::DoNotOptimize(menus::ui_menu_entries());
    const auto all = search::entries();
    benchmark::DoNotOptimize(search::results("trk sel", all));
  }
}
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMicrosecond);

// A key that walks both catalogues to their end and matches nothing.
void BM_KeyPressUnbound(benchmark::State& state) {
  shortcuts::KeyState st;
  const shortcuts::Press press{uitk::Key::F11, {}};
  for (auto _ : state) benchmark::DoNotOptimize(shortcuts::decide(press, st));
}
BENCHMARK(BM_KeyPressUnbound)->Unit(benchmark::kMicrosecond);

}  // namespace menu_frame
