// The in-process back end: its method table, the transport queue it empties
// and the roots it runs every call in.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "automation/headless.hpp"
#include "catalog/catalog.hpp"
#include "inspect/views.hpp"

namespace dravelin::automation {
namespace headless_test {

using nlohmann::json;

// Calls Headless directly, with no transport between test and back end. A call takes a method name
// and params and gives either a JSON value or an error text. The tests then look through
// backend.engine() at the session's tracks or at transport_requests to see what the call really
// did. Tables that could change the session build a new backend for each row, so no row sees the
// tracks of another.
TEST(Headless, RefusedRequests) {
  // This tail begins with the closing backtick, so a row supplies the opening one and the method
  // name.
  const std::string desktop =
      "` needs the desktop app: start `dravelin --control 0` and use `dravelin-cli mcp --connect PORT`";
  struct Case {
    std::string method;
    json params;
    std::string error;
  };
  // A `command` of the wrong type is refused even with a usable `id` beside it: 5 is not skipped
  // in favour of track.new. A bare `ui` has no dot and counts as unknown rather than as a desktop
  // method. The bare track.new is unknown as well, because commands have to come through `command`
  // or `engine.execute`.
  const Case cases[] = {
      {"engine.execute", json{{"command", 5}, {"id", "track.new"}}, "`command` required"},
      {"command", json::object(), "`command` required"},
      {"command", json{{"id", 3}}, "`command` required"},
      {"engine.execute", json::array({"track.new"}), "`command` required"},
      {"engine.execute", json("track.new"), "`command` required"},
      {"ui.screenshot", json::object(), "`ui.screenshot" + desktop},
      {"ui.click", json{{"x", 1}}, "`ui.click" + desktop},
      {"app.quit", json::object(), "unknown method `app.quit`"},
      {"ui", json::object(), "unknown method `ui`"},
      {"Session.inspect", json::object(), "unknown method `Session.inspect`"},
      {"track.new", json::object(), "unknown method `track.new`"},
      {"engine.execute", json{{"command", "no.such"}}, "unknown command `no.such`"},
  };
  for (const Case& c : cases) {
    Headless backend{engine::Engine()};
    const auto r = backend.call(c.method, c.params);
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error(), c.error) << c.method;
    // Catches a request that reports an error but has already run its command, which the track.new
    // rows would show as an extra track.
    EXPECT_TRUE(backend.engine().session().tracks.empty()) << c.method;
  }
}

TEST(Headless, CommandUnderCommandOrId) {
  struct Case {
    const char* method;
    json params;
    std::string name;
  };
  // `id` names the command when `command` is absent. With both present `command` wins, so no.such
  // in the last row does no harm.
  const Case cases[] = {
      {"command", json{{"command", "track.new"}}, ""},
      {"engine.execute", json{{"id", "track.new"}, {"params", {{"name", "Bass"}}}}, "Bass"},
      {"engine.execute", json{{"command", "track.new"}, {"id", "no.such"}, {"params", {{"name", "Keys"}}}}, "Keys"},
  };
  for (const Case& c : cases) {
    Headless backend{engine::Engine()};
    const auto r = backend.call(c.method, c.params);
    ASSERT_TRUE(r) << c.params.dump() << ": " << r.error();
    ASSERT_EQ(backend.engine().session().tracks.size(), 1u) << c.params.dump();
    // The first row passes no name, and the default one is not pinned here.
    if (!c.name.empty()) {
      EXPECT_EQ(backend.engine().session().tracks[0]->name, c.name);
    }
  }
}

TEST(Headless, CommandsEmptyTheTransportQueueOtherMethodsLeaveIt) {
  Headless backend{engine::Engine()};
  auto& engine = backend.engine();
  // Queued by hand, so that there is something to lose: a count of 1 means untouched, and an empty
  // queue means the call drained it.
  engine.request_transport(engine::TransportRequest::of(engine::TransportKind::Stop));
  // ui.set is refused by this back end, and a refused method must leave the queue alone too.
  for (const char* method : {"engine.commands", "engine.parity", "session.inspect", "document.inspect", "ui.set"}) {
    (void)backend.call(method, json::object());
    EXPECT_EQ(engine.transport_requests.size(), 1u) << method;
  }
  // Both the Stop queued above and anything transport.play itself may have queued must be gone
  // when the call returns.
  ASSERT_TRUE(backend.call("command", json{{"command", "transport.play"}}));
  EXPECT_TRUE(engine.transport_requests.empty());
  // A command that fails empties it too.
  engine.request_transport(engine::TransportRequest::of(engine::TransportKind::Stop));
  ASSERT_FALSE(backend.call("engine.execute", json{{"command", "transport.locate"}}));
  EXPECT_TRUE(engine.transport_requests.empty());
}

TEST(Headless, InspectionCatalogueAndParity) {
  Headless backend{engine::Engine()};
  ASSERT_TRUE(backend.call("command", json{{"command", "track.new"}}));
  // Both views are taken after track.new, so there is a track in them. The table below points at
  // these two locals instead of copying them, so they must outlive it.
  const json full = inspect::session(backend.engine(), true);
  const json summary = inspect::session(backend.engine(), false);
  struct Case {
    json params;
    const json* view;
  };
  // Of these rows just the exact string "full" gives the full view. Another case, another type, an
  // array or null falls back to the summary and is not an error.
  const Case cases[] = {{json{{"detail", "full"}}, &full}, {json{{"detail", "Full"}}, &summary},
                        {json::object(), &summary},        {json{{"detail", true}}, &summary},
                        {json::array({"full"}), &summary}, {json(), &summary}};
  for (const char* method : {"session.inspect", "document.inspect"}) {
    for (const Case& c : cases) EXPECT_EQ(backend.call(method, c.params), *c.view) << method << c.params.dump();
  }
  EXPECT_EQ(backend.call("engine.parity", json{{"ignored", 1}}), catalog::parity_json());
  const auto listing = backend.call("engine.commands", json::object());
  ASSERT_TRUE(listing) << listing.error();
  // The method must give the same value as running the engine command of that name.
  EXPECT_EQ(*listing, *backend.engine().execute("engine.commands", json::object()));
}

TEST(Headless, CallsRunInsideTheRoots) {
  // The process id keeps test runs at the same time out of each other's directory.
  const auto base = std::filesystem::temp_directory_path() / ("headless_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(base / "read");
  auto roots = file_access::AutomationRoots::create((base / "read").string(), std::nullopt);
  ASSERT_TRUE(roots) << roots.error();
  // The path lies beside `read`, not under it, and nothing creates the file. Opening it therefore
  // fails in both back ends, and the error text tells which check stopped it.
  const json open = {{"command", "session.open"}, {"params", {{"path", (base / "elsewhere.dravel").string()}}}};

  Headless free_backend{engine::Engine()};
  const auto unconfined = free_backend.call("command", open);
  ASSERT_FALSE(unconfined);
  EXPECT_EQ(unconfined.error().find("automation path rejected"), std::string::npos) << unconfined.error();

  // A second back end with the read root set. The refusal must name that root, which shows that
  // the path was checked before a missing file could be reported.
  auto confined = Headless{engine::Engine()}.with_automation_roots(*roots);
  const auto refused = confined.call("command", open);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("automation path rejected: outside the read root"), std::string::npos)
      << refused.error();
  // The roots hold for the call only.
  EXPECT_EQ(file_access::roots_in_force(), nullptr);
  std::filesystem::remove_all(base);
}

}  // namespace headless_test
}  // namespace dravelin::automation
