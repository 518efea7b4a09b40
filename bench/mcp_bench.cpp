// What the MCP server adds on top of the engine.
//
// Goals: a `tools/call` of `execute` through the server (request line in,
// response line out, over the in-process back end) adds under 20 us to
// `Engine::execute` of the same command; a full `inspect_session` of 200
// tracks of 500 clips costs at most 3x the bare inspection value; and
// `Remote::call` against a loopback peer costs at most 1.5x a raw line round
// trip to the same peer. The counters `added_us` and `ratio` give the
// comparison measured in the same run.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "automation/headless.hpp"
#include "automation/mcp_server.hpp"
#include "automation/remote.hpp"
#include "engine/engine.hpp"
#include "inspect/views.hpp"
#include "model/session.hpp"
#include "support/clip_grid.hpp"

namespace {

using namespace dravelin;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kTracks = 200;
constexpr int kClipsPerTrack = 500;

model::Session big_session() { return bench_support::clip_grid_session(kTracks, kClipsPerTrack); }

// One cheap command that changes the session a little every time.
const json kCommand = {{"mode", "slip"}};
constexpr const char* kCommandId = "edit.mode";

double seconds_per_call(auto&& f, int n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double>(Clock::now() - t0).count() / n;
}

void BM_ExecuteThroughServer(benchmark::State& state) {
  mcp::Server<automation::Headless> server{automation::Headless(engine::Engine())};
  const std::string line =
      json{{"id", 7},
           {"jsonrpc", "2.0"},
           {"method", "tools/call"},
           {"params", {{"name", "execute"}, {"arguments", {{"command", kCommandId}, {"params", kCommand}}}}}}
          .dump();
  if (auto r = server.handle_line(line); !r || r->find("\"isError\":true") != std::string::npos) {
    state.SkipWithError("the command failed through the server");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(server.handle_line(line));
  engine::Engine bare;
  const double direct = seconds_per_call([&] { benchmark::DoNotOptimize(bare.execute(kCommandId, kCommand)); }, 20000);
  const double through = seconds_per_call([&] { benchmark::DoNotOptimize(server.handle_line(line)); }, 20000);
  state.counters["added_us"] = (through - direct) * 1e6;
}
BENCHMARK(BM_ExecuteThroughServer)->Unit(benchmark::kMicrosecond);

void BM_InspectSessionFull(benchmark::State& state) {
  mcp::reuse_freed_memory();
  mcp::Server<automation::Headless> server{automation::Headless(engine::Engine(big_session()))};
  const std::string line = json{{"id", 1},
                                {"jsonrpc", "2.0"},
                                {"method", "tools/call"},
                                {"params", {{"name", "inspect_session"}, {"arguments", {{"detail", "full"}}}}}}
                               .dump();
  for (auto _ : state) benchmark::DoNotOptimize(server.handle_line(line));
  engine::Engine bare(big_session());
  const double value = seconds_per_call([&] { benchmark::DoNotOptimize(inspect::session(bare, true)); }, 5);
  const double tool = seconds_per_call([&] { benchmark::DoNotOptimize(server.handle_line(line)); }, 5);
  state.counters["ratio"] = tool / value;
  // Where the time goes: the value, its indented text in the tool result,
  // and that result escaped into the response line.
  const json v = inspect::session(bare, true);
  json result;
  const double pretty = seconds_per_call([&] { result = mcp::tool_text_result(v); }, 3);
  const double escape = seconds_per_call([&] { benchmark::DoNotOptimize(mcp::compact(result)); }, 3);
  state.counters["value_ms"] = value * 1e3;
  state.counters["line_mb"] = double(mcp::compact(result).size()) / 1e6;
  state.counters["pretty_ms"] = pretty * 1e3;
  state.counters["escape_ms"] = escape * 1e3;
}
BENCHMARK(BM_InspectSessionFull)->Unit(benchmark::kMillisecond);

// A loopback peer that answers every line with one short reply line.
class LinePeer {
 public:
  LinePeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string buffer;
        char chunk[8192];
        static constexpr char kReply[] = "{\"id\":1,\"ok\":true,\"result\":null}\n";
        for (;;) {
          const ssize_t got = ::recv(c, chunk, sizeof chunk, 0);
          if (got <= 0) break;
          buffer.append(chunk, std::size_t(got));
          for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
            buffer.erase(0, nl + 1);
            (void)::send(c, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
          }
        }
        ::close(c);
      }
    });
  }
  ~LinePeer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One raw request line and its reply over a plain socket.
struct RawClient {
  int fd = -1;
  explicit RawClient(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd = -1;
  }
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  bool round_trip(const std::string& line) {
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return false;
    char chunk[8192];
    for (;;) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      if (chunk[got - 1] == '\n') return true;
    }
  }
};

void BM_RemoteCall(benchmark::State& state) {
  LinePeer peer;
  if (peer.port() == 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  automation::Remote remote(std::to_string(peer.port()));
  const json params = {{"command", "track.new"}, {"params", json::object()}};
  if (!remote.call("engine.execute", params)) {
    state.SkipWithError("the loopback peer did not answer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(remote.call("engine.execute", params));
  // The peer serves one connection at a time: the raw client gets its own.
  LinePeer raw_peer;
  RawClient raw(raw_peer.port());
  // clang-format off
  const std::string line = R"({"id":1,"method":"engine.execute","params":{"command":"track.new","params":{}}})" "\n";
  // clang-format on
  const double bare = seconds_per_call([&] { benchmark::DoNotOptimize(raw.round_trip(line)); }, 5000);
  const double call = seconds_per_call([&] { benchmark::DoNotOptimize(remote.call("engine.execute", params)); }, 5000);
  state.counters["ratio"] = call / bare;
}
BENCHMARK(BM_RemoteCall)->Unit(benchmark::kMicrosecond);

}  // namespace
