// The client of a running desktop program's control channel, against a
// stand-in listener: addresses, request lines, replies, reconnecting.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "automation/remote.hpp"
#include "control_stand_in.hpp"
#include "model/json.hpp"

namespace dravelin::automation {
namespace remote_test {

using nlohmann::json;
namespace si = control_stand_in;

// Serves as both time limits of a Remote; the late-reply test replaces the second one with 100 ms.
constexpr std::chrono::milliseconds kShort{300};

TEST(Remote, PortOrAddress) {
  EXPECT_EQ(Remote("7979").addr(), "127.0.0.1:7979");
  EXPECT_EQ(Remote("127.0.0.1:9000").addr(), "127.0.0.1:9000");
  EXPECT_EQ(Remote("[::1]:7979").addr(), "[::1]:7979");
  EXPECT_EQ(Remote("").addr(), "127.0.0.1:");
}

TEST(Remote, AddressesAreNumericOnly) {
  for (const char* text :
       {"localhost:7979", "abc", "127.0.0.1:70000", "127.0.0.1:", "::1:7979", "1.2.3:80", "[::1]:x", "127.0.0.1:+80"}) {
    Remote remote(text);
    const auto r = remote.call("session.inspect", json::object());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), remote.addr() + ": invalid socket address syntax") << text;
    EXPECT_FALSE(remote.connected());
  }
}

TEST(Remote, NothingListeningIsRefusedWithoutRetry) {
  si::DeadPort dead;
  Remote remote(dead.port_text());
  const auto r = remote.call("session.inspect", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot reach Dravelin at 127.0.0.1:" + dead.port_text() + ": Connection refused");
}

// A server without a script answers each request with its own method and params, so the result
// shows what arrived. Ids start at 1 and go on across calls, and both calls share one connection.
TEST(Remote, RequestLinesCountIdsAcrossCalls) {
  si::StandIn server;
  Remote remote(server.port_text());
  const auto first = remote.call("engine.execute", json{{"command", "track.new"}, {"params", json::object()}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first,
            (json{{"method", "engine.execute"}, {"params", {{"command", "track.new"}, {"params", json::object()}}}}));
  ASSERT_TRUE(remote.call("ui.screenshot", json()));
  // The lines are compared as text, so key order and spacing matter too. Null params are sent as
  // null, not left out.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{
                                   R"({"id":1,"method":"engine.execute","params":{"command":"track.new","params":{}}})",
                                   R"({"id":2,"method":"ui.screenshot","params":null})"}));
  EXPECT_EQ(server.connections(), 1);
}

TEST(Remote, OverIpv6) {
  si::StandIn server({}, true);
  // Port 0 tells that the server could not listen on the IPv6 loopback, so the machine lacks it
  // and the test is skipped.
  if (server.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  Remote remote("[::1]:" + server.port_text());
  const auto r = remote.call("app.quit", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["method"], "app.quit");
}

// Only a boolean true in `ok` means success; "true" and 1 do not. A missing result then counts as
// null, and a missing id is accepted. On failure the `error` string is passed on even when empty,
// and "error" takes its place if it is absent or not a string.
TEST(Remote, Replies) {
  struct Case {
    std::string line;
    // json(nullptr) still fills the optional, so a null result stays distinct from an expected
    // failure.
    std::optional<json> result;  // else the error
    std::string error;
  };
  // Taken from the parser itself, so that the test does not depend on its wording.
  const std::string bad_json = model::json::parse("not json").error().text();
  // clang-format off
  const Case cases[] = {
      {R"({"id":1,"ok":true,"result":{"a":[1,2]}})", json{{"a", {1, 2}}}, ""},
      {R"({"ok":true})", json(nullptr), ""},
      {R"({"ok":true,"result":false})" "\r", json(false), ""},
      {R"({"error":"no such track","ok":false})", std::nullopt, "no such track"},
      {R"({"error":"","ok":false})", std::nullopt, ""},
      {R"({"ok":false})", std::nullopt, "error"},
      {R"({"error":7,"ok":false})", std::nullopt, "error"},
      {R"({"ok":"true","result":1})", std::nullopt, "error"},
      {R"({"ok":1,"result":1})", std::nullopt, "error"},
      {R"([1,2])", std::nullopt, "error"},
      {"\xff\xfe{}", std::nullopt, "stream did not contain valid UTF-8"},
      {"not json", std::nullopt, bad_json},
  };
  // clang-format on
  for (const Case& c : cases) {
    si::StandIn server({si::reply(c.line)});
    Remote remote(server.port_text(), kShort, kShort);
    const auto r = remote.call("session.inspect", json::object());
    if (c.result) {
      ASSERT_TRUE(r) << c.line << ": " << r.error();
      EXPECT_EQ(*r, *c.result) << c.line;
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error(), c.error) << c.line;
    }
    // A reply that reports a failure is no reason to send the request again,
    // and the connection stays usable.
    EXPECT_EQ(server.requests().size(), 1u) << c.line;
    // The script holds one action and is used up by now, so the server echoes this request and the
    // call succeeds.
    EXPECT_TRUE(remote.call("engine.parity", json::object())) << c.line;
    EXPECT_EQ(server.connections(), 1) << c.line;
  }
}

// Only a lost connection is tried again; a server's error text that happens
// to speak of closing or resetting is the answer.
TEST(Remote, RetriesOnlyWhenTheConnectionIsLost) {
  struct Case {
    const char* name;
    // Applies to the first request only; a repeated one is echoed, which lets the retried cases
    // succeed.
    si::Action first;
    bool retried;
  };
  const Case cases[] = {
      {"closed after reading", si::close_after_read(), true},
      {"reset after reading", si::reset_after_read(), true},
      {"error says closed", si::reply(R"({"error":"connection closed by the device","ok":false})"), false},
      {"error says reset", si::reply(R"({"error":"meters reset failed","ok":false})"), false},
      {"error says Broken pipe", si::reply(R"({"error":"Broken pipe in the plug-in","ok":false})"), false},
  };
  for (const Case& c : cases) {
    si::StandIn server({c.first});
    Remote remote(server.port_text(), kShort, kShort);
    const auto r = remote.call("track.list", json{{"x", 1}});
    const auto requests = server.requests();
    if (c.retried) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ((*r)["params"], (json{{"x", 1}})) << c.name;
      // The server had read the request before it dropped the connection, so a retry means that
      // the same command can arrive twice.
      ASSERT_EQ(requests.size(), 2u) << c.name;
      // The second attempt is a new request line with the next id, not a resend of the old bytes.
      EXPECT_EQ(requests[1], R"({"id":2,"method":"track.list","params":{"x":1}})") << c.name;
      EXPECT_EQ(server.connections(), 2) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(requests.size(), 1u) << c.name;
    }
  }
}

// The same lost connection that call() recovers from is returned here as an error, for commands
// that must not be sent twice.
TEST(Remote, CallOnceNeverRetries) {
  si::StandIn server({si::close_after_read()});
  Remote remote(server.port_text(), kShort, kShort);
  const auto r = remote.call_once("track.list", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connection closed");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Remote, ReconnectsWhenTheAppClosedBetweenCalls) {
  si::StandIn server({si::reply_then_close(R"({"ok":true,"result":1})")});
  Remote remote(server.port_text(), kShort, kShort);
  // Comparing the expected with a value is true only if the call succeeded.
  ASSERT_EQ(remote.call("a.b", json::object()), json(1));
  const auto second = remote.call("c.d", json::object());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["method"], "c.d");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Id 1 was the first call. Id 2 went to the connection the server had closed and was never
  // recorded, so the retry on a new connection carries id 3.
  EXPECT_EQ(requests[1], R"({"id":3,"method":"c.d","params":{}})");
}

// After a read that timed out, a reply that comes late must not be taken as
// the answer to the next request.
TEST(Remote, LateReplyNeverAnswersTheNextRequest) {
  si::StandIn server({si::late(R"({"ok":true,"result":"late"})"), si::reply(R"({"ok":true,"result":"second"})")});
  // The last argument limits the wait for a reply; it has to be shorter than the delay of the late
  // action, or the first call would succeed.
  Remote remote(server.port_text(), kShort, std::chrono::milliseconds(100));
  const auto first = remote.call("session.inspect", json::object());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Connection timed out");
  // Dropping the connection is what keeps the late reply out: the second call opens a new one,
  // where those bytes cannot arrive.
  EXPECT_FALSE(remote.connected());
  EXPECT_EQ(server.requests().size(), 1u);  // no retry after a time-out
  const auto second = remote.call("session.inspect", json::object());
  ASSERT_TRUE(second) << second.error();
  // A client that went on reading from the old connection could get "late" here.
  EXPECT_EQ(*second, "second");
}

}  // namespace remote_test
}  // namespace dravelin::automation
