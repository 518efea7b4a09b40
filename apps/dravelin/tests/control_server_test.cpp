/*
 * Drives the control server over real loopback connections and checks the exact lines it sends
 * back, its limits and its shutdown. A request line goes from a client to the server, which queues
 * it and asks for a repaint; that wakes a loop standing in for the program's main thread, which
 * takes the request from the receiver and answers it, and the server writes the reply to the
 * client. Tests that must control the timing leave that loop unstarted and drain the queue
 * themselves. The last test feeds the line reader through a socket pair, without a server, to
 * measure the memory it holds.
 */
#include "dravelin_desktop/control_server.hpp"
#include "dravelin_desktop/control_line.hpp"

#include "automation/remote.hpp"
#include "common/log.hpp"
#include "ui/state/ui_state.hpp"
#include "line_client.hpp"
#include "wake_signal.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace control_server_test {

using namespace dravelin::desktop::control_server;
using nlohmann::json;

// The shared loopback client with the JSON call these tests make.
class Client : public test_support::LineClient {
 public:
  using LineClient::LineClient;
  // No value means that no reply line came. A reply that is not JSON throws from the parse and so
  // fails the test.
  std::optional<json> call(const std::string& request) {
    std::string reply;
    if (!round_trip(request, reply)) return std::nullopt;
    return json::parse(reply);
  }
};

// The handling of the tests' main thread: "echo" answers its method and
// parameters, "size" the length of its text parameter, "boom" throws,
// "reply" answers its parameters as they are, "engine.execute" and
// "command" answer the parameters given for the command as its result;
// anything else is unknown.
void handle(ControlRequest& r) {
  const std::string& m = r.method();
  if (m == "boom") throw std::runtime_error("boom");
  if (m == "echo") {
    r.reply({{"ok", true}, {"result", {{"method", m}, {"params", r.params()}}}});
  } else if (m == "size") {
    // Parameters that are not a string throw here, and drain() then drops the request as it does
    // for "boom".
    r.reply({{"ok", true}, {"result", r.params().get_ref<const std::string&>().size()}});
  } else if (m == "reply") {
    r.reply(r.params());
  } else if (m == "engine.execute" || m == "command") {
    // This makes the request choose its own result, which the listing test needs; without inner
    // "params" the result is null.
    r.reply({{"ok", true}, {"result", r.params().value("params", json())}});
  } else {
    r.reply({{"error", "unknown method `" + m + "`"}, {"ok", false}});
  }
}

// A server on a free port and a stand-in for the main loop: each repaint
// request wakes it, and it drains every queued request.
class TestLoop {
 public:
  explicit TestLoop(std::chrono::milliseconds wait = kWait) {
    ServerOptions options;
    options.wait = wait;
    // Captures the shared signal by value and not `this`, so the callback stays valid for as long
    // as the server keeps it, even past the life of this object.
    options.request_repaint = [w = wake_] { w->notify(); };
    options.port_line = [this](std::string_view l) { port_line = std::string(l); };
    // Port 0 lets the system pick a free one, so tests can run side by side; port() tells which it
    // was.
    receiver_ = start(0, std::move(options));
  }
  // The signal has to stop first, since the thread may be blocked in wait() and the join would
  // never return. The join comes before the members go because the thread uses the receiver and
  // the mutex. A loop that was never run has no thread to join.
  ~TestLoop() {
    wake_->stop();
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    thread_ = std::thread([this] {
      while (wake_->wait()) drain();
    });
  }
  // Returns once a request was queued (for a loop that does not run).
  void wait_until_queued() { wake_->wait(); }
  // Handles what is queued now; the number of requests taken.
  std::size_t drain() {
    std::size_t taken = 0;
    while (std::optional<ControlRequest> r = receiver_.try_receive()) {
      ++taken;
      {
        // The method is noted before the request is handled, so a client that has its reply can
        // rely on finding it in handled(). The lock is not held while handling.
        std::lock_guard lock(handled_mutex_);
        handled_.push_back(r->method());
      }
      try {
        handle(*r);
      } catch (const std::exception&) {
        // The request is dropped unanswered.
      }
    }
    return taken;
  }
  // Returns a copy made under the lock, since the loop's thread may be adding to the list.
  std::vector<std::string> handled() {
    std::lock_guard lock(handled_mutex_);
    return handled_;
  }
  std::uint16_t port() const { return receiver_.port(); }

  std::string port_line;

 private:
  std::shared_ptr<test_support::WakeSignal> wake_ = std::make_shared<test_support::WakeSignal>();
  RequestReceiver receiver_;
  std::thread thread_;
  std::mutex handled_mutex_;
  std::vector<std::string> handled_;
};

constexpr std::string_view kPaddedHead = R"({"id":1,"method":"size","params":")";
// A "size" request of `total` bytes.
std::string padded_request(std::size_t total) {
  std::string r;
  r.reserve(total);
  r += kPaddedHead;
  // The 2 is for the closing quote and brace. The head has 34 bytes, so a total of 100 gets 64
  // letters, and "size" answers total - 36. A total below 36 would wrap around to a huge count.
  r.append(total - kPaddedHead.size() - 2, 'x');
  r += "\"}";
  return r;
}

// Global because the log sink is a plain function with no state of its own. It has no lock either:
// the tests set the sink just around the start of a server and remove it before any client
// connects.
std::vector<std::string> g_records;
void record(dravelin::log::Level, std::string_view target, std::string_view message) {
  g_records.push_back(std::string(target) + ": " + std::string(message));
}

TEST(ControlServer, AnnouncesThePortAndServesAtOnce) {
  g_records.clear();
  dravelin::log::set_sink(record);
  TestLoop loop;
  dravelin::log::set_sink(nullptr);
  loop.run();
  // Comparing the whole vector also shows that nothing else was logged during the start. The
  // announced line is checked without waiting, so start() must have passed it on before it
  // returned.
  EXPECT_EQ(g_records, std::vector<std::string>{"VavaruzAudio::control_server: control server listening on 127.0.0.1:" +
                                                std::to_string(loop.port())});
  ASSERT_NE(loop.port(), 0);
  EXPECT_EQ(loop.port_line, "DRAVELIN_CONTROL_PORT=" + std::to_string(loop.port()));
  Client c(loop.port());
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.call(R"({"id":7,"method":"echo","params":[1]})"),
            json::parse(R"({"id":7,"ok":true,"result":{"method":"echo","params":[1]}})"));
}

TEST(ControlServer, LinesAndReplies) {
  // The replies fix these rules: a missing id becomes null and an id of any JSON type comes back
  // as sent; missing parameters become {}; a method that is absent or no string reaches the
  // handler as an empty name. The request's id replaces one the handler put in its reply, while a
  // reply that is no object goes out as it is. Text that does not parse gets an error without an
  // id.
  struct Case {
    std::string request;
    std::string reply;  // exact, or a prefix when it ends in "..."
  } cases[] = {
      {R"({"id":1,"method":"echo","params":{"b":2,"a":1}})",
       R"({"id":1,"ok":true,"result":{"method":"echo","params":{"a":1,"b":2}}})"},
      {"{\"id\":\"abc\",\"method\":\"echo\"}\r", R"({"id":"abc","ok":true,"result":{"method":"echo","params":{}}})"},
      {R"(  {"method":"echo","extra":true}  )", R"({"id":null,"ok":true,"result":{"method":"echo","params":{}}})"},
      {"[1,2]", R"({"error":"unknown method ``","id":null,"ok":false})"},
      {"{}", R"({"error":"unknown method ``","id":null,"ok":false})"},
      {R"({"id":[1],"method":5,"params":null})", R"({"error":"unknown method ``","id":[1],"ok":false})"},
      {R"({"id":2,"method":"reply","params":{"id":99,"ok":true,"result":1}})", R"({"id":2,"ok":true,"result":1})"},
      {R"({"id":3,"method":"reply","params":[5]})", "[5]"},
      {"not json", R"({"error":"bad JSON: ...)"},
      {"GET / HTTP/2", R"({"error":"bad JSON: ...)"},
      {"{\"a\":", R"({"error":"bad JSON: ...)"},
  };
  TestLoop loop;
  loop.run();
  Client c(loop.port());
  for (const Case& k : cases) {
    ASSERT_TRUE(c.send(k.request + "\n"));
    const auto line = c.line();
    ASSERT_TRUE(line) << k.request;
    if (k.reply.ends_with("..."))
      EXPECT_TRUE(line->starts_with(k.reply.substr(0, k.reply.size() - 3)) && !line->contains("\"id\"")) << *line;
    else
      EXPECT_EQ(*line, k.reply) << k.request;
  }
  // The bad lines kept the connection; blank lines get no reply.
  ASSERT_TRUE(c.send("\n   \n\t\r\n\xe3\x80\x80\n"));
  // Replies come in order, so a reply to any of the blank lines would be read here in place of id
  // 4. The last blank line holds U+3000, a space outside ASCII.
  EXPECT_EQ(c.call(R"({"id":4,"method":"echo"})").value()["id"], 4);
}

// The result of a plug-in listing keeps its entries' key order on the wire;
// the reply's own keys and every other command's result stay sorted.
TEST(ControlServer, ListingResultsKeepTheirEntriesKeyOrder) {
  // The keys are sent in alphabetical order, so the order expected of a listing cannot come from
  // merely keeping what arrived: the server has to arrange the keys itself.
  const std::string entry =
      R"({"category":"Other","description":"","features":[],"id":"clap:x","is_instrument":false,"name":"X",)"
      R"("path":"/x.clap","plugin_id":"x","vendor":"","version":""})";
  const std::string ordered =
      R"({"id":"clap:x","plugin_id":"x","name":"X","vendor":"","version":"","description":"","features":[],)"
      R"("category":"Other","is_instrument":false,"path":"/x.clap"})";
  struct Case {
    std::string method;
    std::string params;  // around the entry list
    std::string result;
  } cases[] = {
      {"engine.execute", R"({"command":"engine.clap_plugins","params":[E]})", "[" + ordered + "]"},
      {"command", R"({"id":"engine.clap_plugins","params":[E]})", "[" + ordered + "]"},
      {"engine.execute", R"({"command":"engine.history","params":[E]})", "[" + entry + "]"},
      {"reply", R"({"ok":true,"result":[E]})", "[" + entry + "]"},
  };
  TestLoop loop;
  loop.run();
  Client c(loop.port());
  for (const Case& k : cases) {
    std::string params = k.params;
    // Replaces the first capital E, so the text before the placeholder in a case must not contain
    // one.
    params.replace(params.find('E'), 1, entry);
    ASSERT_TRUE(c.send(R"({"id":1,"method":")" + k.method + R"(","params":)" + params + "}\n"));
    const auto line = c.line();
    ASSERT_TRUE(line) << k.params;
    EXPECT_EQ(*line, R"({"id":1,"ok":true,"result":)" + k.result + "}") << k.params;
  }
}

static_assert(kMaxDepth >= dravelin::ui::kMaxDocumentDepth, "a request must carry every settings document");

TEST(ControlServer, RequestsNestUpToTheSettingsDocumentsDepth) {
  TestLoop loop;
  loop.run();
  Client c(loop.port());
  // The request object is itself one level, so kMaxDepth - 1 arrays reach the limit exactly and
  // kMaxDepth arrays pass it by one. Too deep a request is answered as bad JSON and keeps the
  // connection.
  const auto nested = [](std::size_t arrays) {
    return R"({"id":1,"method":"echo","params":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_EQ(c.call(nested(kMaxDepth - 1)).value()["ok"], true);
  const auto refused = c.call(nested(kMaxDepth));
  ASSERT_TRUE(refused);
  EXPECT_TRUE((*refused)["error"].get<std::string>().starts_with("bad JSON: ")) << *refused;
  EXPECT_EQ(c.call(R"({"id":2,"method":"echo"})").value()["id"], 2);
}

TEST(ControlServer, PipelinedRequestsAreAnsweredInOrder) {
  TestLoop loop;
  loop.run();
  Client c(loop.port());
  ASSERT_TRUE(
      c.send("{\"id\":1,\"method\":\"echo\"}\n{\"id\":2,\"method\":\"echo\"}\r\n{\"id\":3,\"method\":\"echo\"}"));
  // The last bytes of the stream count as a line.
  c.finish();
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(json::parse(c.line().value())["id"], id);
}

TEST(ControlServer, TheLongestLineIsServedAndOneByteMoreCloses) {
  TestLoop loop;
  loop.run();
  // The limit leaves out the newline: this text alone has kMaxLine bytes and is served, and its
  // text parameter is 36 bytes shorter than the line.
  const std::string longest = padded_request(kMaxLine);
  Client c(loop.port());
  ASSERT_TRUE(c.send(longest) && c.send("\n"));
  EXPECT_EQ(c.line(), R"({"id":1,"ok":true,"result":)" + std::to_string(kMaxLine - kPaddedHead.size() - 2) + "}");
  // A carriage return before the newline counts.
  Client over(loop.port());
  ASSERT_TRUE(over.send(longest) && over.send("\r\n"));
  EXPECT_EQ(over.line(), R"({"error":"request line longer than 90527064 bytes; closing the connection","ok":false})");
  EXPECT_TRUE(over.closed());
  // One entry only: the line that was too long did not reach the main loop.
  EXPECT_EQ(loop.handled(), std::vector<std::string>{"size"});
}

TEST(ControlServer, AnHttpRequestClosesBeforeItsBodyRuns) {
  TestLoop loop;
  loop.run();
  Client web(loop.port());
  ASSERT_TRUE(
      web.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\n"
               "{\"method\":\"echo\"}\n"));
  EXPECT_TRUE(web.closed());
  EXPECT_TRUE(loop.handled().empty());
  // Other connections go on being served.
  Client c(loop.port());
  EXPECT_EQ(c.call(R"({"id":1,"method":"echo"})").value()["ok"], true);

  // A request line is a method of letters or hyphens in either case, one space, a target, one
  // space and HTTP/1 with a minor digit, with nothing after it. Two spaces, a digit in the method
  // or HTTP/2 make it an ordinary line, which then fails as bad JSON and keeps the connection.
  struct Case {
    std::string_view line;
    bool http;
  } cases[] = {{"GET / HTTP/1.1", true},       {"OPTIONS * HTTP/1.0", true},
               {"post /x?y=1 HTTP/1.9", true}, {"M-SEARCH * HTTP/1.1", true},
               {"GET / HTTP/2", false},        {"GET  / HTTP/1.1", false},
               {"GET / HTTP/1.1 x", false},    {"GET /", false},
               {"hello world", false},         {"G3T / HTTP/1.1", false},
               {"/ HTTP/1.1", false}};
  for (const Case& k : cases) EXPECT_EQ(http_request_line(k.line), k.http) << k.line;
}

TEST(ControlServer, ALineThatIsNotUtf8ClosesWithoutReply) {
  TestLoop loop;
  loop.run();
  Client c(loop.port());
  // The byte ff occurs nowhere in valid UTF-8. Such a line ends the connection, unlike
  // well-encoded text that is merely bad JSON.
  ASSERT_TRUE(c.send("{\"method\":\"echo\",\"params\":\"\xff\"}\n"));
  EXPECT_TRUE(c.closed());
  EXPECT_TRUE(loop.handled().empty());
}

TEST(ControlServer, ADroppedRequestIsAnsweredTimeoutAndTheNextIsServed) {
  TestLoop loop;
  loop.run();
  Client c(loop.port());
  // The handler throws, drain() catches it, and the request is destroyed unanswered at the end of
  // that pass. The client sees the same error as when the wait runs out.
  EXPECT_EQ(c.call(R"({"id":"x","method":"boom"})"), json::parse(R"({"error":"timeout","id":"x","ok":false})"));
  EXPECT_EQ(c.call(R"({"id":"y","method":"echo"})").value()["ok"], true);
}

TEST(ControlServer, ATimedOutRequestNeverRuns) {
  // The main loop is held back until the client has given up.
  TestLoop loop(std::chrono::milliseconds(1));
  Client c(loop.port());
  EXPECT_EQ(c.call(R"({"id":1,"method":"echo"})"), json::parse(R"({"error":"timeout","id":1,"ok":false})"));
  // The request was queued, but once its client has been told "timeout" the receiver no longer
  // hands it out; otherwise a command could still take effect after it was reported as failed.
  EXPECT_EQ(loop.drain(), 0u);
  EXPECT_TRUE(loop.handled().empty());
}

TEST(ControlServer, SixteenConnectionsAndTheSeventeenthRefused) {
  TestLoop loop;
  loop.run();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<Client>(loop.port()));
    // The round trip proves that the server has taken this connection before the next one is
    // opened, so the seventeenth below is certain to find all places in use.
    ASSERT_EQ(clients.back()->call(fmt::format(R"({{"id":{},"method":"echo"}})", i)).value()["id"], i);
  }
  {
    Client refused(loop.port());
    EXPECT_EQ(refused.line(), R"({"error":"too many control connections","ok":false})");
    EXPECT_TRUE(refused.closed());
  }
  // All sixteen at once: malformed, valid and (on one) over-long lines.
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      Client& c = *clients[std::size_t(i)];
      for (int k = 0; k < 3; ++k) {
        // Gives each request an id of its own (the second of thread 5 has 501), so a reply that
        // went to the wrong connection would not be counted.
        const int id = 100 * i + k;
        if (c.call("{bad")->contains("id")) ADD_FAILURE() << "bad JSON with an id";
        const auto reply = c.call(fmt::format(R"({{"id":{},"method":"echo","params":{}}})", id, i));
        if (reply && (*reply)["id"] == id && (*reply)["result"]["params"] == i) answered++;
      }
      // Comes last in its thread because it costs this client its connection. No newline is sent:
      // passing the limit is enough for the refusal.
      if (i == 5) {
        c.send(std::string(kMaxLine + 1, 'z'));
        if (!c.line().value_or("").contains("longer than")) ADD_FAILURE() << "no over-long reply";
        if (!c.closed()) ADD_FAILURE() << "over-long line kept the connection";
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 48);
  // 16 opening calls and 16 times 3 valid ones. The malformed and over-long lines are answered by
  // the server without the main loop.
  EXPECT_EQ(loop.handled().size(), 16u + 48u);
  // The closed one's place is free again.
  Client again(loop.port());
  EXPECT_EQ(again.call(R"({"id":"new","method":"echo"})").value()["id"], "new");
}

// The process's resident bytes: now, and at their peak since the last
// `reset_peak`.
struct Resident {
  double now = 0, peak = 0;
};
// Reads Linux's /proc, whose figures are in units of 1024 bytes; where it cannot be opened both
// values stay 0.
Resident resident() {
  Resident r;
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return r;
  char text[256];
  long kb = 0;
  while (std::fgets(text, sizeof text, f)) {
    if (std::sscanf(text, "VmRSS: %ld kB", &kb) == 1) r.now = double(kb) * 1024;
    if (std::sscanf(text, "VmHWM: %ld kB", &kb) == 1) r.peak = double(kb) * 1024;
  }
  std::fclose(f);
  return r;
}
bool reset_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool done = std::fputs("5", f) >= 0;
  // The write is buffered and may reach the kernel only on closing, so the result of fclose counts
  // too. It is called first so that the file is closed even after a failed write.
  return std::fclose(f) == 0 && done;
}

TEST(ControlServer, LongValidRequestsAtOnceStayWithinALineEach) {
  // Each connection may hold one line of the longest length; a long valid
  // request, read and parsed, must not hold its line and its parsed copy
  // both whole. Four clients send an 87,000,000-byte request at once (one
  // shared text, resident before the peak is counted) and the main loop
  // takes all four before it answers any.
  constexpr std::size_t kClients = 4;
  auto wake = std::make_shared<test_support::WakeSignal>();
  ServerOptions options;
  options.request_repaint = [wake] { wake->notify(); };
  options.port_line = [](std::string_view) {};
  RequestReceiver receiver = start(0, std::move(options));
  const std::string request = padded_request(87'000'000) + "\n";
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(receiver.port()));
  // Comes after the request text and the connections exist, so they are not counted as growth, and
  // before any thread starts, so that skipping leaves no thread unjoined.
  if (!reset_peak()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  const double before = resident().now;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (std::size_t i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      Client& c = *clients[i];
      if (c.send(request) && c.line().value_or("").contains("\"result\":86999964")) ++answered;
    });
  // Holds all four requests unanswered, so their memory is in use at the same time when the peak
  // is read below.
  std::vector<ControlRequest> taken;
  // One wake may stand for several requests, so the inner loop empties the queue before waiting
  // again.
  while (taken.size() < kClients && wake->wait())
    while (std::optional<ControlRequest> r = receiver.try_receive()) taken.push_back(std::move(*r));
  const double growth = resident().peak - before;
  for (ControlRequest& r : taken) handle(r);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answered, int(kClients));
  // The bound is 4 * 90,527,064 = 362,108,256 bytes, and the four requests take 348,000,000 of it.
  // The 14 million left would not hold a second copy of even one request.
  EXPECT_LE(growth, double(kClients * kMaxLine)) << "peak growth " << growth / 1048576.0 << " MiB";
}

TEST(ControlServer, TheCommandLineClientGetsResultsAndErrors) {
  TestLoop loop;
  loop.run();
  dravelin::automation::Remote remote(std::to_string(loop.port()));
  // The client hands back the bare result, without the id and the ok flag around it; an error
  // reply becomes the unexpected value with just its text.
  EXPECT_EQ(remote.call("echo", json{{"a", 1}}), json::parse(R"({"method":"echo","params":{"a":1}})"));
  EXPECT_EQ(remote.call("nope", json::object()), std::unexpected(std::string("unknown method `nope`")));
  EXPECT_EQ(remote.call("boom", json::object()), std::unexpected(std::string("timeout")));
  EXPECT_EQ(remote.call("echo", json::array()).value()["params"], json::array());
}

TEST(ControlServer, APortInUseLeavesNoServer) {
  TestLoop first;
  bool announced = false;
  ServerOptions options;
  options.port_line = [&](std::string_view) { announced = true; };
  g_records.clear();
  dravelin::log::set_sink(record);
  // The first server holds the port although its loop does not run. A failed start still returns a
  // receiver: it has port 0, yields no requests, and the port line is not announced.
  RequestReceiver second = start(first.port(), std::move(options));
  dravelin::log::set_sink(nullptr);
  EXPECT_EQ(g_records,
            std::vector<std::string>{fmt::format(
                "VavaruzAudio::control_server: control server failed to bind 127.0.0.1:{}: Address already in use",
                first.port())});
  EXPECT_EQ(second.port(), 0);
  EXPECT_FALSE(announced);
  EXPECT_FALSE(second.try_receive());
}

TEST(ControlServer, AClosedReceiverDropsQueuedRequestsAndClosesConnections) {
  // On the heap so that the test can destroy it while the client lives on. Its loop is not run, so
  // the request is still in the queue when the receiver goes.
  auto loop = std::make_unique<TestLoop>();
  Client c(loop->port());
  // clang-format off
  ASSERT_TRUE(c.send(R"({"id":1,"method":"echo"})" "\n"));
  // clang-format on
  loop->wait_until_queued();
  loop.reset();
  // The waiting request is still answered, as a timeout; the connection ends with the next
  // request.
  EXPECT_EQ(c.line(), R"({"error":"timeout","id":1,"ok":false})");
  // clang-format off
  ASSERT_TRUE(c.send(R"({"id":2,"method":"echo"})" "\n"));
  // clang-format on
  EXPECT_TRUE(c.closed());
}

}  // namespace control_server_test

using dravelin::desktop::control_server::LineReader;

TEST(ControlLineReader, HoldsNoMoreThanTheLineAndGivesItBack) {
  // A long line arrives in 8 KiB reads: the memory taken grows with it and
  // never past the limit plus one byte (a doubling buffer would take twice
  // as much), and none stays once the line is done.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  constexpr std::size_t kLimit = std::size_t(1) << 20;
  // The bounds below allow one page above the limit, for memory that is taken in whole pages.
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  // Needs a thread of its own: the data is over 2 MiB, more than a socket can be counted on to
  // buffer, so send() blocks until the reader takes some.
  std::thread writer([&] {
    const std::string first(kLimit, 'x'), second = "{\"id\":2}\r\n";
    const std::string all = first + "\n" + second + std::string(kLimit + 1, 'y');
    std::size_t sent = 0;
    while (sent < all.size()) {
      // Without MSG_NOSIGNAL a reader that closed early would end the whole test process with
      // SIGPIPE; this way send() fails and the loop stops.
      const ssize_t n = ::send(fds[1], all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    ::shutdown(fds[1], SHUT_WR);
  });
  {
    LineReader reader(fds[0], kLimit);
    int error = 0;
    ASSERT_EQ(reader.next(error), LineReader::Outcome::Line);
    EXPECT_EQ(reader.line().size(), kLimit);
    EXPECT_GE(reader.held(), kLimit);
    EXPECT_LE(reader.held(), kLimit + page);
    reader.release();
    EXPECT_EQ(reader.held(), 0u);
    EXPECT_TRUE(reader.line().empty());

    ASSERT_EQ(reader.next(error), LineReader::Outcome::Line);
    EXPECT_EQ(reader.line(), "{\"id\":2}");
    // After the release a short line takes a page at most, so the memory of the long line before
    // it has not come back.
    EXPECT_LE(reader.held(), page);
    EXPECT_EQ(reader.next(error), LineReader::Outcome::TooLong);
    EXPECT_LE(reader.held(), kLimit + page);
  }
  ::close(fds[0]);
  // The reading end is closed before this, so a writer still blocked in send() fails and finishes
  // instead of holding up the join.
  writer.join();
  ::close(fds[1]);
}
