// Hosted plug-ins through dravelin-cli: the catalogues list the test
// plug-ins found through CLAP_PATH and VST3_PATH, inserts of them keep their
// clamped values and stored states in the saved session, the outside
// (DPF-made) gain processes a bounce at its level, and a plug-in that
// crashes is named.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio_io/audio_io.hpp"
#include "model/state_text.hpp"
#include "cli_harness.hpp"
#include "scoped_env.hpp"

namespace e2e {
namespace plugin_run_test {

using json = nlohmann::json;
namespace fs = std::filesystem;

using test_support::ScopedEnv;

// The result that `run` printed for one command ("command: {json}").
json result_of(const Outcome& r, const std::string& command) {
  for (const std::string& line : r.out_lines())
    if (line.starts_with(command + ": ")) return json::parse(line.substr(command.size() + 2));
  ADD_FAILURE() << "no result of " << command << " in " << r.out;
  return nullptr;
}

std::vector<std::string> ids_of(const json& entries) {
  std::vector<std::string> ids;
  for (const json& e : entries) ids.push_back(e.at("id"));
  return ids;
}

float first_sample(const fs::path& wav) {
  const std::string bytes = read_text(wav);
  auto decoded =
      dravelin::audio_io::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "wav");
  EXPECT_TRUE(decoded.has_value()) << wav;
  if (!decoded || decoded->buffer.frames() < 1000) return NAN;
  return decoded->buffer.channels[0][1000];
}

const std::string kVst3Gain = "vst3:4452564C4741494E4649585400000001";
const std::string kDpfVst3Gain = "vst3:2046504473616C636E61674400000000";

class PluginRun : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir / "home");
    // The fixtures alone: no system folder is searched in the tests.
    home_.emplace("HOME", (dir / "home").string());
    clap_.emplace("CLAP_PATH", std::string(DRAVELIN_CLAP_FIXTURES) + ":" + DRAVELIN_DPF_CLAP_DIR);
    vst3_.emplace("VST3_PATH", std::string(DRAVELIN_VST3_FIXTURES) + ":" + DRAVELIN_DPF_VST3_DIR);
    vst3_log_.emplace("DRAVELIN_VST3_FIXTURE_LOG", (dir / "vst3-calls.log").string());
  }
  void TearDown() override {
    vst3_log_.reset();
    vst3_.reset();
    clap_.reset();
    home_.reset();
    TempDirTest::TearDown();
  }

 private:
  std::optional<ScopedEnv> home_, clap_, vst3_, vst3_log_;
};

TEST_F(PluginRun, TheCataloguesListTheFixtures) {
  const Outcome r = cli({"run", "--cmd", "engine.clap_plugins"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> ids = ids_of(result_of(r, "engine.clap_plugins"));
  for (const std::string id : {"clap:dravelin.test.gain", "clap:dravelin.test.synth",
                               "clap:org.dravelin.tests.dpf-gain", "clap:org.dravelin.tests.dpf-synth"})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id << " in " << r.out;

  const Outcome v = cli({"run", "--cmd", R"(engine.vst3_plugins={"rescan":true})"});
  ASSERT_EQ(v.status, 0) << v.err;
  const std::vector<std::string> vst3 = ids_of(result_of(v, "engine.vst3_plugins"));
  for (const std::string& id : std::vector<std::string>{kVst3Gain, "vst3:4452564C53594E544649585400000002",
                                                        kDpfVst3Gain, "vst3:2046504473616C636E79734400000000"})
    EXPECT_NE(std::find(vst3.begin(), vst3.end(), id), vst3.end()) << id << " in " << v.out;
}

// The keys of an object in the order its text gives them.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

using Keys = std::vector<std::string>;
const Keys kClapKeys = {"id",          "plugin_id", "name",     "vendor",        "version",
                        "description", "features",  "category", "is_instrument", "path"};
const Keys kVst3Keys = {"id",          "class_id",       "name",     "vendor",        "version",
                        "sdk_version", "sub_categories", "category", "is_instrument", "path"};
const Keys kPluginKeys = {"id", "name", "category", "instrument", "params"};
const Keys kParamKeys = {"id", "name", "min", "max", "default", "unit", "taper", "choices"};

// Every entry of a listing's text has its keys in the listing's order.
void expect_listing_order(const std::string& command, const nlohmann::ordered_json& list) {
  ASSERT_TRUE(list.is_array() && !list.empty()) << command << ": " << list.dump();
  for (const auto& entry : list) {
    if (command == "engine.clap_plugins") {
      EXPECT_EQ(keys_of(entry), kClapKeys) << entry.dump();
    } else if (command == "engine.vst3_plugins") {
      EXPECT_EQ(keys_of(entry), kVst3Keys) << entry.dump();
    } else {
      EXPECT_EQ(keys_of(entry), kPluginKeys) << entry.dump();
      for (const auto& param : entry.at("params")) EXPECT_EQ(keys_of(param), kParamKeys) << param.dump();
    }
  }
}

// The listings of hosted and built-in plug-ins write each entry's keys in
// the entry's own order through `run`, `script` and MCP; every other object
// (another command's result, the batch's own records) stays sorted.
TEST_F(PluginRun, ListingsKeepTheirEntriesKeyOrder) {
  const std::vector<std::string> listings = {"engine.clap_plugins", "engine.vst3_plugins", "engine.plugins"};
  const auto expect_sorted = [](const nlohmann::ordered_json& object) {
    Keys sorted = keys_of(object);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys_of(object), sorted) << object.dump();
  };
  const Outcome r = cli({"run", "--cmd", listings[0], "--cmd", listings[1], "--cmd", listings[2], "--cmd",
                         R"(engine.commands={"filter":"engine.history"})"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 4u) << r.out;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_TRUE(line.starts_with(listings[i] + ": ")) << line;
    expect_listing_order(listings[i], nlohmann::ordered_json::parse(line.substr(listings[i].size() + 2)));
  }
  const std::string commands = lines[3].substr(lines[3].find(": ") + 2);
  expect_sorted(nlohmann::ordered_json::parse(commands).at(0));
  write_text(dir / "list.txt", "engine.clap_plugins\n");
  const Outcome s = cli({"script", (dir / "list.txt").string()});
  ASSERT_EQ(s.status, 0) << s.err;
  const std::vector<std::string> script_lines = s.out_lines();
  ASSERT_EQ(script_lines.size(), 1u) << s.out;
  expect_listing_order(listings[0], nlohmann::ordered_json::parse(script_lines[0].substr(listings[0].size() + 2)));

  // MCP: the listing alone, then in a batch beside a command whose result
  // is sorted.
  const json batch = json::array({{{"command", "engine.vst3_plugins"}},
                                  {{"command", "engine.plugins"}},
                                  {{"command", "engine.commands"}, {"params", {{"filter", "engine.history"}}}}});
  RunOptions mcp;
  mcp.input = json{{"id", 1},
                   {"jsonrpc", "2.0"},
                   {"method", "tools/call"},
                   {"params", {{"name", "execute"}, {"arguments", {{"command", "engine.clap_plugins"}}}}}}
                  .dump() +
              "\n" +
              json{{"id", 2},
                   {"jsonrpc", "2.0"},
                   {"method", "tools/call"},
                   {"params", {{"name", "batch"}, {"arguments", {{"calls", batch}}}}}}
                  .dump() +
              "\n";
  const Outcome m = cli({"mcp"}, mcp);
  ASSERT_EQ(m.status, 0) << m.err;
  const std::vector<std::string> replies = m.out_lines();
  ASSERT_EQ(replies.size(), 2u) << m.out;
  const auto text_of = [](const std::string& reply) {
    const json r = json::parse(reply);
    EXPECT_FALSE(r.at("result").at("isError")) << reply;
    return nlohmann::ordered_json::parse(r.at("result").at("content").at(0).at("text").get<std::string>());
  };
  expect_listing_order("engine.clap_plugins", text_of(replies[0]));
  const nlohmann::ordered_json done = text_of(replies[1]);
  ASSERT_EQ(done.size(), 3u) << done.dump();
  for (const auto& call : done) EXPECT_EQ(keys_of(call), (Keys{"command", "ok", "result"})) << call.dump();
  expect_listing_order("engine.vst3_plugins", done[0].at("result"));
  expect_listing_order("engine.plugins", done[1].at("result"));
  expect_sorted(done[2].at("result").at(0));
}

TEST_F(PluginRun, InsertsKeepClampedValuesAndStatesInTheSavedSession) {
  const fs::path saved = dir / "S.dravel";
  const Outcome r =
      cli({"run", "--cmd", R"(track.new={"name":"T"})", "--cmd",
           R"(mix.insert={"track":"T","plugin":"clap:dravelin.test.gain","params":{"1":100,"3":2}})", "--cmd",
           R"(mix.insert_state={"track":"T","slot":0,"state":"AAEC"})", "--cmd",
           R"(mix.insert={"track":"T","plugin":")" + kVst3Gain + R"(","params":{"0":-100,"2":3}})", "--cmd",
           R"(mix.insert_state={"track":"T","slot":1,"state":"RFJWMw=="})", "--save", saved.string()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const json session = json::parse(read_text(saved));
  const json* inserts = nullptr;
  for (const json& t : session.at("tracks"))
    if (t.at("name") == "T") inserts = &t.at("mixer").at("inserts");
  ASSERT_NE(inserts, nullptr) << session.dump(2);
  const json& clap = inserts->at(0);
  EXPECT_EQ(clap.at("plugin"), "clap:dravelin.test.gain");
  EXPECT_EQ(clap.at("params").at("1"), 12.0);  // the top of its range
  EXPECT_EQ(clap.at("params").at("3"), 2.0);
  EXPECT_EQ(clap.at("state"), "AAEC");
  const json& vst3 = inserts->at(1);
  EXPECT_EQ(vst3.at("plugin"), kVst3Gain);
  EXPECT_EQ(vst3.at("params").at("0"), -60.0);  // the bottom of its range
  EXPECT_EQ(vst3.at("params").at("2"), 3.0);
  EXPECT_EQ(vst3.at("state"), "RFJWMw==");

  // Each VST3 module the run loaded was exited once, at the end.
  std::size_t gain_exits = 0, synth_exits = 0;
  for (const std::string& line : Outcome{0, 0, read_text(dir / "vst3-calls.log"), ""}.out_lines()) {
    if (line.starts_with("gain ModuleExit")) ++gain_exits;
    if (line.starts_with("synth ModuleExit")) ++synth_exits;
  }
  EXPECT_EQ(gain_exits, 1u);
  EXPECT_EQ(synth_exits, 1u);
}

TEST_F(PluginRun, TheOutsideGainBouncesAtItsLevel) {
  write_text(dir / "a.wav", constant_wav(48000, 2, 48000, 0.5f));
  const std::string import = "file.import_audio {\"path\":" + json((dir / "a.wav").string()).dump() + "}\n";
  const auto bounce = [&](const std::string& name, const std::string& extra) {
    write_text(dir / (name + ".txt"), import + extra +
                                          "file.bounce_mix {\"path\":" + json((dir / (name + ".wav")).string()).dump() +
                                          ",\"bit_depth\":\"32f\",\"dither\":false}\n");
    const Outcome r = cli({"script", (dir / (name + ".txt")).string()});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    return first_sample(dir / (name + ".wav"));
  };
  const float plain = bounce("plain", "");
  const float clap = bounce(
      "clap", "mix.insert {\"track\":\"a\",\"plugin\":\"clap:org.dravelin.tests.dpf-gain\",\"params\":{\"0\":-6}}\n");
  const float vst3 =
      bounce("vst3", "mix.insert {\"track\":\"a\",\"plugin\":\"" + kDpfVst3Gain + "\",\"params\":{\"0\":-6}}\n");
  ASSERT_GT(std::abs(plain), 0.1f);
  EXPECT_NEAR(clap / plain, 0.5012f, 1e-3f);
  EXPECT_NEAR(vst3 / plain, 0.5012f, 1e-3f);
}

// A state stored for the test gain at -12 dB while its stored gain says
// 0 dB: the plug-in's own report of the state becomes the stored values, so
// the bounce is at -12 dB, and so is the bounce of the saved session
// reopened.
TEST_F(PluginRun, AStoredStateIsHeardInABounceAndAfterSaveAndReopen) {
  write_text(dir / "a.wav", constant_wav(48000, 2, 48000, 0.5f));
  // The fixture's state: "DFX1" and its gain, bypass and mode as doubles.
  std::string bytes = "DFX1";
  for (const double v : {-12.0, 0.0, 0.0}) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  const std::string state =
      dravelin::model::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const fs::path saved = dir / "S.dravel";
  const Outcome made =
      cli({"run", "--cmd", "file.import_audio={\"path\":" + json((dir / "a.wav").string()).dump() + "}", "--cmd",
           R"(mix.insert={"track":"a","plugin":"clap:dravelin.test.gain","params":{"1":0}})", "--cmd",
           R"(mix.insert_state={"track":"a","slot":0,"state":")" + state + R"("})", "--bounce",
           (dir / "first.wav").string(), "--save", saved.string()});
  ASSERT_EQ(made.status, 0) << made.err << made.out;
  const Outcome again = cli({"run", "--in", saved.string(), "--bounce", (dir / "again.wav").string()});
  ASSERT_EQ(again.status, 0) << again.err << again.out;
  const float level = std::pow(10.0f, -12.0f / 20.0f) * 0.5f;
  EXPECT_NEAR(first_sample(dir / "first.wav"), level, 1e-4f);
  EXPECT_NEAR(first_sample(dir / "again.wav"), level, 1e-4f);
  const json session = json::parse(read_text(saved));
  for (const json& t : session.at("tracks")) {
    if (t.at("name") == "a") {
      EXPECT_EQ(t.at("mixer").at("inserts").at(0).at("params").at("1"), -12.0);
    }
  }
}

// A hosted plug-in whose processing faults (the test gain in its crash
// mode) during a bounce over an older file: the program ends by the signal
// with one line that names it and the plug-in, and leaves the old file as it
// was, with no temporary file beside it.
TEST_F(PluginRun, APluginThatFaultsInABounceIsNamedAndLeavesTheOldFile) {
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);  // no core file of the child's
  write_text(dir / "a.wav", constant_wav(48000, 2, 48000, 0.5f));
  write_text(dir / "mix.wav", "the older bounce");
  const ScopedEnv crash("DRAVELIN_CLAP_FIXTURE_MODE", "crash");
  const Outcome r =
      cli({"run", "--cmd", "file.import_audio={\"path\":" + json((dir / "a.wav").string()).dump() + "}", "--cmd",
           R"(mix.insert={"track":"a","plugin":"clap:dravelin.test.gain"})", "--bounce", (dir / "mix.wav").string()});
  EXPECT_EQ(r.signal, SIGSEGV) << r.err << r.out;
  // The program's own lines (plug-ins installed on the machine, which the
  // catalogue loads too, may print their own).
  std::vector<std::string> own;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("dravelin-cli")) own.push_back(line);
  EXPECT_EQ(own, std::vector<std::string>{"dravelin-cli: fatal signal SIGSEGV in the plug-in clap:dravelin.test.gain"})
      << r.err;
  EXPECT_EQ(read_text(dir / "mix.wav"), "the older bounce");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("mix")) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"mix.wav"});
}

// A plug-in that prints on standard output while it is activated (the DPF
// gain in its printing mode: a text without a newline, then whole lines):
// what it prints goes to standard error, and the results of `run` stay
// whole, each line and the inspection as the program wrote them.
TEST_F(PluginRun, APluginThatPrintsLeavesTheResultsWhole) {
  write_text(dir / "a.wav", constant_wav(48000, 2, 4800, 0.5f));
  for (const std::string printed : {"[c]", "dpf gain: activated\ndpf gain: ready\n"}) {
    SCOPED_TRACE(printed);
    const ScopedEnv prints("DRAVELIN_DPF_GAIN_PRINTS", printed);
    const Outcome r = cli({"run", "--cmd", "file.import_audio={\"path\":" + json((dir / "a.wav").string()).dump() + "}",
                           "--cmd", R"(mix.insert={"track":"a","plugin":"clap:org.dravelin.tests.dpf-gain"})",
                           "--bounce", (dir / "mix.wav").string(), "--inspect"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.out.find(printed), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(printed), std::string::npos) << r.err;
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_GE(lines.size(), 4u) << r.out;
    EXPECT_TRUE(lines[0].starts_with("file.import_audio: {")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("mix.insert: {")) << lines[1];
    EXPECT_TRUE(json::accept(lines[2])) << lines[2];
    std::string view;
    for (std::size_t i = 3; i < lines.size(); ++i) view += lines[i] + "\n";
    EXPECT_TRUE(json::accept(view)) << view;
  }
}

}  // namespace plugin_run_test
}  // namespace e2e
