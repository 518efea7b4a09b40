// The MCP server over a fake back end: request lines against the exact
// response lines, the tool table as tools/list gives it, what each tool sends
// to the back end, the batch tool, resources and the serving loop.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "automation/mcp_server.hpp"

namespace mcp_server_test {

using nlohmann::json;
using dravelin::automation::CallResult;

// Puts the server between hand-written input and a back end that the test scripts. Input enters as
// text through handle_line, as parsed JSON through handle, or as a stream through serve, and the
// tests compare both the answer and the calls that reached the back end. The server owns its back
// end, so the recorded calls are read through server.backend() after the request. FakeBackend
// serves most of the tests, and WarningBackend replaces it where a call must also leave warnings
// behind.
struct Call {
  std::string method;
  json params;
  bool operator==(const Call&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Call.
// Failed comparisons then show the method and params instead of raw bytes.
void PrintTo(const Call& call, std::ostream* os) { *os << call.method << " " << call.params.dump(); }

// Records every call; answers through `answer`, or {"ok":1} by default.
struct FakeBackend {
  // In order of arrival, including calls that were answered with an error.
  std::vector<Call> calls;
  // An empty function tests as false, which selects the default answer.
  std::function<CallResult(std::string_view, const json&)> answer;

  CallResult call(std::string_view method, json params) {
    // Recorded before `answer` runs, so a call that fails is still on the list.
    calls.push_back({std::string(method), params});
    if (answer) return answer(method, params);
    return json{{"ok", 1}};
  }
  // Ends up in the instructions given by initialize, after "Backend: ". The server adds the full
  // stop that follows it there.
  std::string backend_line() const { return "headless engine, session `Demo`"; }
};

using Server = dravelin::mcp::Server<FakeBackend>;
// WarningBackend below has no backend_line and is still accepted by Server, so the description is
// optional. This check stops the build if FakeBackend no longer meets the concept.
static_assert(dravelin::mcp::DescribedBackend<FakeBackend>);

// Answers engine.execute by command: the commands in `failing` fail with
// "no such command: <id>", everything else succeeds with {"done": <id>}.
FakeBackend failing_on(std::vector<std::string> failing) {
  FakeBackend backend;
  // `failing` is captured by copy because the lambda leaves this function inside the returned back
  // end, after the parameter is gone.
  backend.answer = [failing](std::string_view, const json& params) -> CallResult {
    // A missing `command` reads as the empty string. Params that are not an object would make
    // value() throw.
    const std::string id = params.value("command", "");
    for (const auto& f : failing) {
      if (f == id) return std::unexpected("no such command: " + id);
    }
    return json{{"done", id}};
  };
  return backend;
}

// Skips the text layer and calls handle with a parsed request. The id is needed, since a request
// without one gets no response. If there is none anyway, the null value returned lets the caller's
// comparison fail instead of reading an empty optional.
json tool_call(Server& server, std::string_view name, json arguments) {
  json request = {{"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}};
  auto response = server.handle(request);
  EXPECT_TRUE(response.has_value());
  return response ? (*response)["result"] : json();
}

// Reads the first content item alone; warnings, if there are any, come after it.
std::string text_of(const json& result) { return result["content"][0]["text"].get<std::string>(); }

}  // namespace mcp_server_test

namespace dravelin::mcp {
namespace {

using namespace mcp_server_test;
using nlohmann::json;

// The expected lines have their keys in sorted order, as nlohmann::json writes them, so a changed
// row must keep that order to match.
TEST(McpServerLines, RequestLinesGiveExactResponseLines) {
  struct Case {
    const char* line;
    // nullopt means that nothing at all is written, not even an empty line.
    std::optional<std::string> response;
  };
  // A missing `id` makes a message a notification, while an `id` of null still asks for an answer.
  // Array elements are judged one by one: of the four in the mixed row, two are answered, and the
  // one without an id and the nested array add nothing. An array left with no answers gives none
  // itself. An empty or non-string method is -32600 and an unknown one -32601, but an unknown tool
  // is an ordinary result with isError set.
  const Case cases[] = {
      {"", std::nullopt},
      {" \t  ", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {"5", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"([{"method":"a"},{"method":"b"}])", std::nullopt},
      {R"([{"id":1,"method":"ping"},{"method":"x"},[{"id":9,"method":"ping"}],{"id":2,"method":"ping"}])",
       R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a-1","jsonrpc":"2.0","method":"ping"})", R"({"id":"a-1","jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"k":[1]},"method":"ping"})", R"({"id":{"k":[1]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":3})", R"({"error":{"code":-32600,"message":"invalid request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":""})", R"({"error":{"code":-32600,"message":"invalid request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":7})", R"({"error":{"code":-32600,"message":"invalid request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"method not found: notifications/initialized"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":5,"method":"resources/templates/list"})",
       R"({"id":5,"jsonrpc":"2.0","result":{"resourceTemplates":[]}})"},
      {R"({"id":6,"method":"resources/list"})",
       R"({"id":6,"jsonrpc":"2.0","result":{"resources":[)"
       R"({"description":"The open session as JSON","mimeType":"application/json","name":"Session","uri":"dravelin://session"},)"
       R"({"description":"All commands","mimeType":"application/json","name":"Commands","uri":"dravelin://commands"}]}})"},
      {R"({"id":7,"method":"resources/read","params":{"uri":"dravelin://other"}})",
       R"({"error":{"code":-32002,"message":"unknown resource dravelin://other"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"resources/read","params":{"uri":"dravelin://Session"}})",
       R"({"error":{"code":-32002,"message":"unknown resource dravelin://Session"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"resources/read","params":[{"uri":"dravelin://session"}]})",
       R"({"error":{"code":-32002,"message":"unknown resource "},"id":8,"jsonrpc":"2.0"})"},
      {R"({"id":9,"method":"tools/call","params":{"name":"nope"}})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool `nope`","type":"text"}],"isError":true}})"},
      {R"({"id":9,"method":"tools/call"})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool ``","type":"text"}],"isError":true}})"},
  };
  for (const auto& c : cases) {
    // Server names the class template of dravelin::mcp here, because that is found before the
    // alias brought in by the using directive. The back end type is deduced from the argument.
    Server server{FakeBackend{}};
    EXPECT_EQ(server.handle_line(c.line), c.response) << c.line;
    // None of these lines may reach the back end, not even the ones that name an unknown tool or
    // resource.
    EXPECT_TRUE(server.backend().calls.empty()) << c.line;
  }
}

TEST(McpServerLines, ParseErrorsAnswerWithNullId) {
  // Bytes that are not UTF-8 in the reader's text are replaced in the answer.
  for (const char* line : {"{", "1 2", R"({"id":1,"method":"ping"} {"id":2})", "nope", "\"a\xff\"", "\xfe"}) {
    Server server{FakeBackend{}};
    auto out = server.handle_line(line);
    ASSERT_TRUE(out.has_value()) << line;
    // Parsing the answer also proves that it is valid UTF-8 itself, although two of the inputs are
    // not.
    const json response = json::parse(*out);
    // The line could not be read, so there is no id to repeat and null stands in its place.
    EXPECT_EQ(response["id"], nullptr);
    EXPECT_EQ(response["error"]["code"], -32700);
    EXPECT_TRUE(response["error"]["message"].get<std::string>().starts_with("parse error: ")) << *out;
    EXPECT_TRUE(out->starts_with(R"({"error":{"code":-32700,"message":"parse error: )")) << *out;
  }
  // Two values one after the other: the reader's text about the trailing value.
  Server server{FakeBackend{}};
  // Complete values are read to the end of the line: after the 1, the 2 is an error and not a
  // second request.
  const json response = json::parse(*server.handle_line("1 2"));
  EXPECT_NE(response["error"]["message"].get<std::string>().find("expected end of input"), std::string::npos);
}

// The parity tool would reach the back end as engine.parity, so the empty call list shows that a
// request without an id is dropped before its tool runs.
TEST(McpServerLines, NotificationOfToolsCallRunsNothing) {
  Server server{FakeBackend{}};
  EXPECT_EQ(server.handle_line(R"({"method":"tools/call","params":{"name":"parity"}})"), std::nullopt);
  EXPECT_TRUE(server.backend().calls.empty());
}

TEST(McpServerInitialize, ProtocolVersionAndInstructions) {
  struct Case {
    json params;
    const char* version;
  };
  // The three known versions are echoed. Anything else gets 2025-06-18: an unknown date such as
  // 2024-10-07, a number, a missing field, or params that are an array.
  const Case cases[] = {
      {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"}, {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"}, {{{"protocolVersion", "2024-10-07"}}, "2025-06-18"},
      {{{"protocolVersion", 20250326}}, "2025-06-18"},     {json::object(), "2025-06-18"},
      {json::array({"2025-03-26"}), "2025-06-18"},
  };
  for (const auto& c : cases) {
    Server server{FakeBackend{}};
    auto response = server.handle({{"id", 1}, {"method", "initialize"}, {"params", c.params}});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ((*response)["result"]["protocolVersion"], c.version) << c.params.dump();
  }
  Server server{FakeBackend{}};
  // The whole answer is compared, so a change to the server's instructions, name or version has to
  // be made here as well.
  const std::string expected =
      R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{}},"instructions":")"
      R"(Dravelin is a digital audio workstation. Everything a user can do is a command: call `list_commands` )"
      R"(to discover ids and their params, then `execute` (or `batch`). Positions are samples (integers), )"
      R"(`{\"seconds\": x}`, or time strings like \"bars_beats:5|1|000\" / \"0:12.500\". Tracks are referenced )"
      R"(by id or name. Verify your work with `inspect_session` (tracks, clips, mixer, automation, markers, )"
      R"(selection). Programmatic calls never open dialogs. Tools marked APP_ONLY need the desktop app )"
      R"((`dravelin --control 0` + `dravelin-cli mcp --connect PORT`).\nBackend: headless engine, session `Demo`.",)"
      R"("protocolVersion":"2025-06-18","serverInfo":{"name":"dravelin","version":"0.7.0"}}})";
  EXPECT_EQ(server.handle_line(R"({"id":0,"method":"initialize"})"), expected);
  // Called again it answers afresh.
  EXPECT_EQ(server.handle_line(R"({"id":0,"method":"initialize"})"), expected);
  // The description comes from backend_line, which is not recorded, so initialize must leave the
  // list of calls empty.
  EXPECT_TRUE(server.backend().calls.empty());
}

TEST(McpServerTools, GoldenToolTable) {
  // Fixes the tools' order as well as their text. Keys inside a tool are sorted, but the tools are
  // not: list_commands stands before execute. An empty schema, as for `at`, `start` and `end`,
  // accepts a value of any type, which lets a position be a number, an object or a time string.
  const std::string expected =
      R"({"id":1,"jsonrpc":"2.0","result":{"tools":[)"
      R"({"description":"List Dravelin commands (id, label, menu path, shortcut, params doc, enabled).","inputSchema":{"properties":{"filter":{"description":"substring of id or label","type":"string"}},"required":[],"type":"object"},"name":"list_commands"},)"
      R"({"description":"Run one command by id with JSON params. Returns the command's result.","inputSchema":{"properties":{"command":{"type":"string"},"params":{"type":"object"}},"required":["command"],"type":"object"},"name":"execute"},)"
      R"({"description":"Run several commands in order; stops at the first error unless keep_going.","inputSchema":{"properties":{"calls":{"items":{"properties":{"command":{"type":"string"},"params":{"type":"object"}},"type":"object"},"type":"array"},"keep_going":{"type":"boolean"}},"required":["calls"],"type":"object"},"name":"batch"},)"
      R"({"description":"The whole session as JSON: tracks (clips, inserts, sends, automation), busses, markers, groups, selection, transport.","inputSchema":{"properties":{"detail":{"enum":["summary","full"],"type":"string"}},"required":[],"type":"object"},"name":"inspect_session"},)"
      R"({"description":"Start a new session (optionally the built-in demo).","inputSchema":{"properties":{"name":{"type":"string"},"sample_rate":{"type":"integer"},"template":{"enum":["blank","demo"],"type":"string"}},"required":[],"type":"object"},"name":"new_session"},)"
      R"({"description":"Open a .dravel session file (path: an absolute path).","inputSchema":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"},"name":"open_session"},)"
      R"({"description":"Save the session (path, an absolute path, required the first time; replace: true to save over another existing file).","inputSchema":{"properties":{"path":{"type":"string"},"replace":{"type":"boolean"}},"required":[],"type":"object"},"name":"save_session"},)"
      R"({"description":"Import an audio file (WAV, AIFF, FLAC, MP3, OGG, AAC/M4A, ALAC, CAF; path: an absolute path) onto a new or existing track.","inputSchema":{"properties":{"at":{},"path":{"type":"string"},"track":{"type":["string","integer"]}},"required":["path"],"type":"object"},"name":"import_audio"},)"
      R"({"description":"Render the mix to an audio file (path: an absolute path). Returns peak dBFS and integrated LUFS.","inputSchema":{"properties":{"bit_depth":{"type":"string"},"end":{},"format":{"enum":["wav","aiff","flac"],"type":"string"},"normalize":{"type":"boolean"},"path":{"type":"string"},"start":{}},"required":["path"],"type":"object"},"name":"bounce_mix"},)"
      R"({"description":"Feature-parity report against the incumbent's menu catalog.","inputSchema":{"properties":{},"required":[],"type":"object"},"name":"parity"},)"
      R"({"description":"APP_ONLY. Screenshot the app window (PNG; path: an absolute path).","inputSchema":{"properties":{"path":{"type":"string"}},"required":[],"type":"object"},"name":"screenshot"},)"
      R"({"description":"APP_ONLY. UI state: front window, panels, layout rectangles of tracks, dialogs.","inputSchema":{"properties":{},"required":[],"type":"object"},"name":"ui_inspect"},)"
      R"({"description":"APP_ONLY. Set UI state fields, e.g. {\"window\": \"Mix\"}.","inputSchema":{"properties":{"state":{"type":"object"}},"required":["state"],"type":"object"},"name":"ui_set"},)"
      R"({"description":"APP_ONLY. Invoke a menu item like a click (may open its dialog), e.g. \"Track > New...\".","inputSchema":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"},"name":"menu_invoke"},)"
      R"({"description":"APP_ONLY. Click at window coordinates (points).","inputSchema":{"properties":{"button":{"type":"string"},"count":{"type":"integer"},"x":{"type":"number"},"y":{"type":"number"}},"required":["x","y"],"type":"object"},"name":"click"},)"
      R"({"description":"APP_ONLY. Drag with the primary button.","inputSchema":{"properties":{"to_x":{"type":"number"},"to_y":{"type":"number"},"x":{"type":"number"},"y":{"type":"number"}},"required":["x","y","to_x","to_y"],"type":"object"},"name":"drag"},)"
      R"({"description":"APP_ONLY. Press a key with modifiers.","inputSchema":{"properties":{"alt":{"type":"boolean"},"cmd":{"type":"boolean"},"ctrl":{"type":"boolean"},"key":{"type":"string"},"shift":{"type":"boolean"}},"required":["key"],"type":"object"},"name":"key"})"
      R"(]}})";
  Server server{FakeBackend{}};
  EXPECT_EQ(server.handle_line(R"({"id":1,"method":"tools/list"})"), expected);
}

// Most tools either forward their arguments as they are or wrap them in engine.execute under a
// fixed command. The exceptions are worth knowing: list_commands and inspect_session send their
// one key even when it was not given, as null; execute fills in empty params and leaves blanks
// around the command; ui_set sends the contents of `state` without the wrapper; parity and
// ui_inspect drop whatever they are given.
TEST(McpServerTools, EachToolSendsItsMethodAndParameters) {
  struct Case {
    const char* tool;
    json arguments;
    Call sent;
  };
  // No tool's schema names `n`, so the rows using this value show that unknown arguments are
  // passed on and not filtered out.
  const json args = {{"path", "/x.dravel"}, {"n", 2}};
  // clang-format off
  const Case cases[] = {
      {"list_commands", json::object(), {"engine.commands", {{"filter", nullptr}}}},
      {"list_commands", {{"filter", 3}}, {"engine.commands", {{"filter", 3}}}},
      {"execute", {{"command", "track.new"}}, {"engine.execute", {{"command", "track.new"}, {"params", json::object()}}}},
      {"execute", {{"command", " track.new "}, {"params", {{"a", 1}}}},
       {"engine.execute", {{"command", " track.new "}, {"params", {{"a", 1}}}}}},
      {"inspect_session", json::object(), {"session.inspect", {{"detail", nullptr}}}},
      {"inspect_session", {{"detail", "full"}}, {"session.inspect", {{"detail", "full"}}}},
      {"new_session", {{"name", "A"}}, {"engine.execute", {{"command", "session.new"}, {"params", {{"name", "A"}}}}}},
      {"open_session", args, {"engine.execute", {{"command", "session.open"}, {"params", args}}}},
      {"save_session", args, {"engine.execute", {{"command", "session.save"}, {"params", args}}}},
      {"import_audio", args, {"engine.execute", {{"command", "file.import_audio"}, {"params", args}}}},
      {"bounce_mix", args, {"engine.execute", {{"command", "file.bounce_mix"}, {"params", args}}}},
      {"parity", args, {"engine.parity", json::object()}},
      {"parity", json::array({1}), {"engine.parity", json::object()}},
      {"screenshot", args, {"ui.screenshot", args}},
      {"ui_inspect", args, {"ui.inspect", json::object()}},
      {"ui_set", json::object(), {"ui.set", json::object()}},
      {"ui_set", {{"state", {{"window", "Mix"}}}}, {"ui.set", {{"window", "Mix"}}}},
      {"menu_invoke", {{"path", "Track > New..."}}, {"ui.menu.invoke", {{"path", "Track > New..."}}}},
      {"click", {{"x", 1}, {"y", 2}}, {"ui.click", {{"x", 1}, {"y", 2}}}},
      {"drag", args, {"ui.drag", args}},
      {"key", {{"key", "a"}}, {"ui.key", {{"key", "a"}}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    Server server{FakeBackend{}};
    const json result = tool_call(server, c.tool, c.arguments);
    // Comparing with a vector of one also rules out a second call.
    EXPECT_EQ(server.backend().calls, std::vector<Call>{c.sent}) << c.tool << " " << c.arguments.dump();
    // The fake's default answer {"ok":1} comes back as text written with an indent of 2.
    EXPECT_EQ(result, json::parse(R"({"content":[{"type":"text","text":"{\n  \"ok\": 1\n}"}],"isError":false})"))
        << c.tool;
  }
  // Without arguments the tools get an empty object.
  Server server{FakeBackend{}};
  // Built by hand because tool_call puts in an `arguments` member, and here it has to be absent.
  server.handle(json{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "open_session"}}}});
  EXPECT_EQ(server.backend().calls,
            (std::vector<Call>{{"engine.execute", {{"command", "session.open"}, {"params", json::object()}}}}));
}

TEST(McpServerTools, ErrorsAndImagesBecomeToolResults) {
  {
    Server server{FakeBackend{}};
    // Null counts as a wrong type, just like 7. The server is shared by the three refusals, so one
    // check of the call list at the end covers them together.
    for (const json& command : {json(7), json(nullptr)}) {
      const json result = tool_call(server, "execute", {{"command", command}});
      EXPECT_EQ(result, tool_error_result("`command` required"));
    }
    EXPECT_EQ(tool_call(server, "execute", json::object()), tool_error_result("`command` required"));
    EXPECT_TRUE(server.backend().calls.empty());
  }
  {
    FakeBackend backend;
    // The error names ui.click, the back end's method, and not the tool `click` that the client
    // called. The server passes the text on unchanged.
    backend.answer = [](std::string_view method, const json&) -> CallResult {
      return std::unexpected(fmt::format("`{}` needs the desktop app", method));
    };
    Server server{std::move(backend)};
    const json result = tool_call(server, "click", {{"x", 1}, {"y", 1}});
    EXPECT_EQ(result,
              json::parse(R"({"content":[{"type":"text","text":"`ui.click` needs the desktop app"}],"isError":true})"));
  }
  {
    FakeBackend backend;
    backend.answer = [](std::string_view, const json& params) -> CallResult {
      // The fake uses `path` as a switch between the two kinds of answer. A value with
      // `png_base64` becomes an image item and its other fields, here `w`, are dropped. A value
      // without it is shown as ordinary text.
      if (params.contains("path")) return json{{"png_base64", "iVBORw0KGgo="}, {"w", 4}};
      return json{{"png", 1}};
    };
    Server server{std::move(backend)};
    EXPECT_EQ(
        tool_call(server, "screenshot", {{"path", "a.png"}}),
        json::parse(R"({"content":[{"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"}],"isError":false})"));
    EXPECT_EQ(tool_call(server, "screenshot", json::object()), tool_text_result(json{{"png", 1}}));
  }
  {
    // Text that is not UTF-8 in a back-end value is replaced, not thrown over.
    FakeBackend backend;
    // One stray \xff byte must come out as U+FFFD, which is EF BF BD in UTF-8.
    backend.answer = [](std::string_view, const json&) -> CallResult { return json{{"name", "a\xff"}}; };
    Server server{std::move(backend)};
    auto line = server.handle_line(R"({"id":1,"method":"tools/call","params":{"name":"parity"}})");
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find("a\xef\xbf\xbd"), std::string::npos) << *line;
    // Resources put the value into their answer by another route than tools do, so the replacement
    // is checked there too.
    auto read = server.handle_line(R"({"id":2,"method":"resources/read","params":{"uri":"dravelin://commands"}})");
    ASSERT_TRUE(read.has_value());
    EXPECT_NE(read->find("a\xef\xbf\xbd"), std::string::npos) << *read;
  }
}

TEST(McpServerResources, ReadGoesThroughTheBackEnd) {
  FakeBackend backend;
  // One resource fails and the other succeeds, so a single server shows both outcomes. The track
  // is given with `name` first to show that the text is sorted.
  backend.answer = [](std::string_view method, const json&) -> CallResult {
    if (method == "engine.commands") return std::unexpected(std::string("connection closed"));
    return json{{"tracks", json::array({{{"name", "A"}, {"id", 1}}})}};
  };
  Server server{std::move(backend)};
  // The session is a JSON text inside a JSON string, which is why its quotes are escaped. It is
  // written compactly, unlike a tool's text.
  EXPECT_EQ(server.handle_line(R"({"id":1,"method":"resources/read","params":{"uri":"dravelin://session"}})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"application/json","text":)"
            R"("{\"tracks\":[{\"id\":1,\"name\":\"A\"}]}","uri":"dravelin://session"}]}})");
  // A back end failure uses the same code, -32002, as an unknown resource; the message tells them
  // apart.
  EXPECT_EQ(server.handle_line(R"({"id":2,"method":"resources/read","params":{"uri":"dravelin://commands"}})"),
            R"({"error":{"code":-32002,"message":"connection closed"},"id":2,"jsonrpc":"2.0"})");
  // Reading the session asks for full detail, whereas the inspect_session tool sends null unless
  // told otherwise.
  EXPECT_EQ(server.backend().calls,
            (std::vector<Call>{{"session.inspect", {{"detail", "full"}}}, {"engine.commands", json::object()}}));
}

TEST(McpServerBatch, RunsInOrderAndStopsAtTheFirstFailure) {
  // Success, failure, success: the third entry runs just when the batch goes on after an error.
  // The blanks around marker.add show that batch trims the command, which execute does not.
  const json three = json::array({{{"command", "track.new"}},
                                  {{"command", "bad.cmd"}, {"params", {{"a", 1}}}},
                                  {{"command", " marker.add "}, {"params", {{"at", 0}}}}});
  struct Case {
    const char* name;
    // keep_going has to be the boolean true; the row with 1 stops at the failure like the row
    // without it.
    json arguments;
    // One failed entry marks the whole batch as an error, even when keep_going let the rest
    // succeed.
    bool is_error;
    // A batch with a failed entry is written on one line, and one that succeeds throughout is
    // indented by 2. A refused `calls` gives a plain message instead of a list.
    std::string text;
    // The commands that reached the back end. This can be shorter than the list in `text`: a blank
    // or non-string command gets its entry there, but the server refuses it without a call.
    std::vector<std::string> run;
  };
  // clang-format off
  const Case cases[] = {
      {"middle failure stops", {{"calls", three}}, true,
       R"([{"command":"track.new","ok":true,"result":{"done":"track.new"}},{"command":"bad.cmd","error":"no such command: bad.cmd","ok":false}])",
       {"track.new", "bad.cmd"}},
      {"keep_going runs on", {{"calls", three}, {"keep_going", true}}, true,
       R"([{"command":"track.new","ok":true,"result":{"done":"track.new"}},{"command":"bad.cmd","error":"no such command: bad.cmd","ok":false},{"command":"marker.add","ok":true,"result":{"done":"marker.add"}}])",
       {"track.new", "bad.cmd", "marker.add"}},
      {"keep_going not a boolean", {{"calls", three}, {"keep_going", 1}}, true,
       R"([{"command":"track.new","ok":true,"result":{"done":"track.new"}},{"command":"bad.cmd","error":"no such command: bad.cmd","ok":false}])",
       {"track.new", "bad.cmd"}},
      {"blank command", {{"calls", json::array({{{"command", "  "}}, {{"command", "track.new"}}})}, {"keep_going", true}},
       true,
       R"([{"command":"","error":"`command` required","ok":false},{"command":"track.new","ok":true,"result":{"done":"track.new"}}])",
       {"track.new"}},
      {"command not a string", {{"calls", json::array({{{"command", 5}}, 3})}, {"keep_going", true}}, true,
       R"([{"command":"","error":"`command` required","ok":false},{"command":"","error":"`command` required","ok":false}])",
       {}},
      {"all succeed", {{"calls", json::array({{{"command", "track.new"}}})}}, false,
       "[\n  {\n    \"command\": \"track.new\",\n    \"ok\": true,\n    \"result\": {\n      \"done\": \"track.new\"\n    }\n  }\n]",
       {"track.new"}},
      {"empty", {{"calls", json::array()}}, false, "[]", {}},
      {"calls missing", json::object(), true, "`calls` must be an array", {}},
      {"calls an object", {{"calls", {{"command", "track.new"}}}}, true, "`calls` must be an array", {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    Server server{failing_on({"bad.cmd"})};
    const json result = tool_call(server, "batch", c.arguments);
    EXPECT_EQ(result["isError"], c.is_error) << c.name;
    EXPECT_EQ(text_of(result), c.text) << c.name;
    std::vector<std::string> run;
    for (const auto& call : server.backend().calls) {
      EXPECT_EQ(call.method, "engine.execute");
      // The JSON value converts to a string here, which would throw if a command of another type
      // had been let through.
      run.push_back(call.params["command"]);
    }
    EXPECT_EQ(run, c.run) << c.name;
  }
  // The parameters go through as given, or as an empty object.
  Server server{failing_on({})};
  // Nothing fails on this server, so all three entries run. The checks below need that, because
  // they read the calls at index 0 and 2.
  tool_call(server, "batch", {{"calls", three}});
  EXPECT_EQ(server.backend().calls[0].params, json::parse(R"({"command":"track.new","params":{}})"));
  EXPECT_EQ(server.backend().calls[2].params, json::parse(R"({"command":"marker.add","params":{"at":0}})"));
}

// A back end that hears warnings: the command "warn" warns, "warn.fail"
// warns and fails, any other succeeds quietly.
struct WarningBackend {
  // Holds the warnings of the latest call, not a history.
  std::vector<std::string> last;
  CallResult call(std::string_view, json params) {
    const std::string id = params.value("command", "");
    // Cleared first, so that a quiet command after a warning one does not report the old warnings
    // again.
    last.clear();
    // The prefix test also matches warn.fail, so the warnings are in place before the next line
    // returns the error.
    if (id.starts_with("warn")) last = {"first " + id, "second"};
    if (id == "warn.fail") return std::unexpected("refused");
    return json{{"done", id}};
  }
  // Hands out a reference that the next call overwrites, so warnings have to be read before
  // another command runs.
  const std::vector<std::string>& warnings() const { return last; }
};

TEST(McpServerTools, WarningsFollowTheResultAndEachBatchEntry) {
  Server<WarningBackend> server{WarningBackend{}};
  // Stands in for tool_call, which takes a server over FakeBackend. The return type is a plain
  // value, so the result is copied out of the temporary response before that is gone.
  auto call = [&](std::string_view name, json arguments) {
    return server.handle({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", arguments}}}})
        .value()["result"];
  };
  // Warnings appear twice: as text items after the result, with "warning: " in front, and as bare
  // strings in `warnings`.
  EXPECT_EQ(call("execute", {{"command", "warn"}}), json::parse(R"({"content":[
      {"type":"text","text":"{\n  \"done\": \"warn\"\n}"},
      {"type":"text","text":"warning: first warn"},{"type":"text","text":"warning: second"}],
      "isError":false,"warnings":["first warn","second"]})"));
  // Without warnings the member is left out altogether, not sent as an empty list. The unknown key
  // `paht` is passed along and causes no warning from the server.
  EXPECT_EQ(
      call("save_session", {{"paht", 1}}),
      json::parse(R"({"content":[{"type":"text","text":"{\n  \"done\": \"session.save\"\n}"}],"isError":false})"));
  // A failure keeps its warnings. The error text is content item 0, so the first warning is item
  // 1.
  const json failed = call("execute", {{"command", "warn.fail"}});
  EXPECT_EQ(failed["isError"], true);
  EXPECT_EQ(failed["warnings"], json::parse(R"(["first warn.fail","second"])"));
  EXPECT_EQ(failed["content"][1]["text"], "warning: first warn.fail");

  // The quiet command stands between two that warn, so warnings that leaked from one entry into
  // the next would show up in its entry.
  const json batch =
      call("batch", {{"calls", json::parse(R"([{"command":"warn"},{"command":"quiet"},{"command":"warn.fail"}])")},
                     {"keep_going", true}});
  EXPECT_EQ(batch["content"][0]["text"],
            R"([{"command":"warn","ok":true,"result":{"done":"warn"},"warnings":["first warn","second"]},)"
            R"({"command":"quiet","ok":true,"result":{"done":"quiet"}},)"
            R"({"command":"warn.fail","error":"refused","ok":false,"warnings":["first warn.fail","second"]}])");
  // The batch's own result repeats none of them: they belong to the entries.
  EXPECT_FALSE(batch.contains("warnings")) << batch;
}

TEST(McpServerBatch, MoreThanAThousandEntriesAreRefusedAndNothingRuns) {
  // Builds n equal entries that would succeed, so the size of the batch is the one thing that can
  // make it fail.
  auto calls = [](std::size_t n) {
    json array = json::array();
    for (std::size_t i = 0; i < n; ++i) array.push_back({{"command", "track.new"}});
    return array;
  };
  {
    Server server{failing_on({})};
    // One over the limit: the batch is refused whole, not cut to its first 1000 entries, and the
    // size is checked before anything runs.
    const json result = tool_call(server, "batch", {{"calls", calls(1001)}});
    EXPECT_EQ(result, tool_error_result("`calls` holds 1001 entries; at most 1000 per batch"));
    EXPECT_TRUE(server.backend().calls.empty());
  }
  {
    Server server{failing_on({})};
    // Exactly 1000 is still allowed, and all of them reach the back end.
    const json result = tool_call(server, "batch", {{"calls", calls(1000)}});
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(json::parse(text_of(result)).size(), 1000u);
    EXPECT_EQ(server.backend().calls.size(), 1000u);
  }
}

TEST(McpServerServe, OneFlushedLinePerAnswerUntilTheInputEnds) {
  Server server{FakeBackend{}};
  // Seven lines, three answers. The first ends in \r\n, then come an empty line, one of blanks, a
  // notification and an empty array, which are passed over without output. The lone brace gives a
  // parse error, and the last request is answered although no newline follows it.
  std::istringstream in(
      "{\"id\":1,\"method\":\"ping\"}\r\n\n   \n{\"method\":\"ping\"}\n[]\n{\n{\"id\":2,\"method\":\"ping\"}");
  std::ostringstream out;
  // Reaching the end of the input is the normal way out and counts as success, despite the parse
  // error on the way.
  EXPECT_TRUE(server.serve(in, out).has_value());
  const std::string lines = out.str();
  EXPECT_TRUE(lines.starts_with("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"error\":{\"code\":-32700,")) << lines;
  EXPECT_TRUE(lines.ends_with("\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n")) << lines;
  // One newline per answer: two pings and one parse error make 3, so the skipped lines left no
  // blank lines behind.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
}

TEST(McpServerServe, InvalidUtf8InputAndOutputFailuresEndTheLoop) {
  {
    Server server{FakeBackend{}};
    // The bad byte is in the second line. handle_line would answer such bytes with a parse error,
    // but serve ends with an error of its own.
    std::istringstream in(
        "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"p\xffng\"}\n{\"id\":3,\"method\":\"ping\"}\n");
    std::ostringstream out;
    auto served = server.serve(in, out);
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error(), "stream did not contain valid UTF-8");
    // The answer to the first line was already written and stays; the third line gets none.
    EXPECT_EQ(out.str(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  }
  {
    Server server{FakeBackend{}};
    // The empty line and the notification come first because they write nothing, so the broken
    // output is not noticed until the request with id 1.
    std::istringstream in("\n{\"method\":\"ping\"}\n{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    std::ostringstream out;
    // Set before serving, so the very first write fails.
    out.setstate(std::ios::badbit);
    auto served = server.serve(in, out);
    ASSERT_FALSE(served.has_value());
    // The wording is left open; there just has to be some.
    EXPECT_FALSE(served.error().empty());
    // The loop stopped at the first answer it could not write.
    EXPECT_EQ(in.peek(), '{');
  }
}

}  // namespace
}  // namespace dravelin::mcp
