// Stored plug-in states: the slot grammar of `mix.insert_state`, the
// canonical text it stores, its refusals, the sharing of stored states
// between the session and its undo snapshots, and the catalogue listings.

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cmd/mix.hpp"
#include "cmd/mix_insert.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"
#include "mix_refusal.hpp"
#include "model/state_text.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
using testing::ok;

// Track A: inserts in slots 1 ("clap:com.example.synth", state "AQID") and
// 9; no instrument. Track I: an instrument track with its instrument.
struct States {
  model::Session session;
  std::uint64_t a = 0, i = 0;
  States() {
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Stereo, "A");
    i = *session.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "I");
    auto& ins = session.track_by_id_mut(a)->mixer.inserts;
    ins[1] = model::Insert{.plugin = "clap:com.example.synth"};
    ins[1]->state = model::SharedText("AQID");
    ins[9] = model::Insert{.plugin = "compressor"};
    session.track_by_id_mut(i)->instrument = model::Insert{.plugin = "subtractive_synth"};
  }
};

// The record a slot value addresses on a track, or nothing.
const model::Insert* addressed(const Engine& e, std::uint64_t track, std::variant<std::size_t, bool> slot) {
  const model::Track* t = e.session().track_by_id(track);
  const auto& r = std::holds_alternative<bool>(slot) ? t->instrument : t->mixer.inserts[std::get<std::size_t>(slot)];
  return r ? &*r : nullptr;
}

TEST(MixInsertState, SlotGrammar) {
  struct Case {
    std::string track;
    json slot;
    std::variant<std::size_t, bool> at;  // bool: the instrument
  };
  const Case cases[] = {
      {"A", "B", std::size_t(1)},  {"A", " b ", std::size_t(1)}, {"A", 1, std::size_t(1)},
      {"A", "+1", std::size_t(1)}, {"A", "01", std::size_t(1)},  {"A", "\tJ\n", std::size_t(9)},
      {"A", 9u, std::size_t(9)},   {"I", "Instrument", true},    {"I", " INSTRUMENT ", true},
  };
  for (const Case& c : cases) {
    States s;
    Engine e(s.session);
    EXPECT_EQ(ok(e, "mix.insert_state", {{"track", c.track}, {"slot", c.slot}, {"state", "QUJD"}}),
              (json{{"bytes", 3}}));
    const model::Insert* r = addressed(e, c.track == "A" ? s.a : s.i, c.at);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state, std::optional<std::string>("QUJD")) << c.slot;
  }
}

TEST(MixInsertState, StoresTheCanonicalText) {
  struct Case {
    json state;  // "absent": no `state` key
    std::optional<std::string> stored;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"QUJD", "QUJD", 3},        {" QU\tJD\r\nRA==\f", "QUJDRA==", 4},  // white space anywhere
      {"QUI", "QUI=", 2},                                                // padding optional
      {"QUJ", "QUI=", 2},                                                // the unused bits of the last group dropped
      {"", std::nullopt, 0},      {" \n ", std::nullopt, 0},
      {nullptr, std::nullopt, 0}, {"absent", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    States s;
    Engine e(s.session);
    json p = {{"track", s.a}, {"slot", 1}};
    if (c.state != "absent") p["state"] = c.state;
    EXPECT_EQ(ok(e, "mix.insert_state", p), (json{{"bytes", c.bytes}})) << p;
    EXPECT_EQ(addressed(e, s.a, std::size_t(1))->state, c.stored) << p;
  }
}

TEST(MixInsertState, NeitherUndoneNorJournaled) {
  States s;
  Engine e(s.session);
  ok(e, "mix.volume", {{"track", s.a}, {"db", -6}});
  ok(e, "mix.insert_state", {{"track", "A"}, {"slot", 9}, {"state", "AAEC"}});
  EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"Set Volume"});
  ASSERT_EQ(e.journal.size(), 1u);
  EXPECT_EQ(addressed(e, s.a, std::size_t(9))->state, std::optional<std::string>("AAEC"));
  // Clearing a slot that holds no state.
  EXPECT_EQ(ok(e, "mix.insert_state", {{"track", "I"}, {"slot", "instrument"}, {"state", nullptr}}),
            (json{{"bytes", 0}}));

  const engine::CommandSpec* row = engine::find_command("mix.insert_state");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->label, "Store Plugin State");
  EXPECT_FALSE(row->undoable);
  EXPECT_FALSE(row->journaled);
}

TEST(MixInsertState, SnapshotsShareTheStoredText) {
  States s;
  Engine e(s.session);
  const std::string big(3 << 20, 'Q');
  ok(e, "mix.insert_state", {{"track", "A"}, {"slot", 1}, {"state", big}});
  for (int n = 1; n <= 3; ++n) ok(e, "mix.volume", {{"track", s.a}, {"db", -n}});
  const auto& now = *e.session().track_by_id(s.a)->mixer.inserts[1]->state;
  EXPECT_EQ(now.size(), big.size());
  ASSERT_EQ(e.undo_stack().size(), 3u);
  for (const auto& step : e.undo_stack()) {
    const auto& then = *step.session->track_by_id(s.a)->mixer.inserts[1]->state;
    EXPECT_TRUE(then.shares(now));
  }
}

TEST(MixInsertState, Refusals) {
  States s;
  const std::string m = "bad parameters for `mix.insert_state`: ";
  const json st = "QUJD";
  const testing::Refusal cases[] = {
      {"mix.insert_state", {{"slot", 1}, {"state", st}}, m + "`track` required"},
      {"mix.insert_state", {{"track", "Z"}, {"slot", 1}}, m + "no track named `Z`"},
      {"mix.insert_state", {{"track", true}, {"slot", 1}}, m + "`track` must be a track id or name"},
      {"mix.insert_state", {{"track", "A"}, {"state", st}}, m + "`slot` required"},
      {"mix.insert_state", {{"track", "A"}, {"slot", "k"}}, m + "slot out of range"},
      {"mix.insert_state", {{"track", "A"}, {"slot", "10"}}, m + "slot out of range"},
      {"mix.insert_state", {{"track", "A"}, {"slot", 10}}, m + "slot out of range"},
      {"mix.insert_state", {{"track", "A"}, {"slot", "99999999999999999999999"}}, m + "slot out of range"},
      {"mix.insert_state", {{"track", "A"}, {"slot", ""}}, m + "slot out of range"},
      {"mix.insert_state", {{"track", "A"}, {"slot", "+"}}, m + "slot out of range"},
      {"mix.insert_state", {{"track", "A"}, {"slot", "-"}}, m + "slot out of range"},
      {"mix.insert_state", {{"track", "A"}, {"slot", "-1"}}, m + "slot out of range"},
      {"mix.insert_state", {{"track", "A"}, {"slot", "instruments"}}, m + "slot out of range"},
      {"mix.insert_state", {{"track", "A"}, {"slot", 1.5}}, m + "`slot` must be a number or a letter"},
      {"mix.insert_state", {{"track", "A"}, {"slot", -1}}, m + "`slot` must be a number or a letter"},
      {"mix.insert_state", {{"track", "A"}, {"slot", true}}, m + "`slot` must be a number or a letter"},
      {"mix.insert_state", {{"track", "A"}, {"slot", nullptr}}, m + "`slot` must be a number or a letter"},
      {"mix.insert_state",
       {{"track", "A"}, {"slot", 1}, {"state", "QU=I"}},
       m + "`state` is not valid base64 (or is too large)"},
      {"mix.insert_state",
       {{"track", "A"}, {"slot", 1}, {"state", "QUJDR"}},
       m + "`state` is not valid base64 (or is too large)"},
      {"mix.insert_state",
       {{"track", "A"}, {"slot", 1}, {"state", "QUI=="}},
       m + "`state` is not valid base64 (or is too large)"},
      {"mix.insert_state",
       {{"track", "A"}, {"slot", 1}, {"state", "QU*D"}},
       m + "`state` is not valid base64 (or is too large)"},
      {"mix.insert_state", {{"track", "A"}, {"slot", 1}, {"state", 5}}, m + "`state` must be a base64 string or null"},
      {"mix.insert_state",
       {{"track", "A"}, {"slot", 1}, {"state", {1, 2}}},
       m + "`state` must be a base64 string or null"},
      {"mix.insert_state",
       {{"track", "A"}, {"slot", 1}, {"state", st}, {"params", 1}},
       m + "`params` must be an object of finite numbers"},
      {"mix.insert_state",
       {{"track", "A"}, {"slot", 1}, {"state", st}, {"params", {{"1", "loud"}}}},
       m + "`params` must be an object of finite numbers"},
      {"mix.insert_state",
       {{"track", "A"}, {"slot", 1}, {"state", st}, {"params", {{"1", 1e300}}}},
       m + "`params` must be an object of finite numbers"},
      {"mix.insert_state", {{"track", "A"}, {"slot", 2}, {"state", st}}, m + "empty slot"},
      {"mix.insert_state", {{"track", "A"}, {"slot", 2}, {"state", nullptr}}, m + "empty slot"},
      {"mix.insert_state", {{"track", "A"}, {"slot", "instrument"}, {"state", st}}, m + "empty slot"},
  };
  testing::expect_refusals(s.session, cases);
  // Without tracks the row is not available at all.
  Engine empty;
  EXPECT_EQ(empty.execute("mix.insert_state", {{"slot", 1}}).error().display(),
            "`mix.insert_state` is not available: the session has no tracks");
}

// Sets an environment variable for a scope.
class CatalogueEnv {
 public:
  CatalogueEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~CatalogueEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A private home and plug-in folder holding the test gain (and the odd
// plug-ins when asked), named for its lifetime with the plug-ins' call log.
class GainFolder {
 public:
  GainFolder(const std::string& name, bool odd)
      : dir_(std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()))) {
    namespace fs = std::filesystem;
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "clap");
    fs::copy_file(DRAVELIN_CLAP_GAIN_FIXTURE, dir_ / "clap" / "gain.clap");
    if (odd) fs::copy_file(DRAVELIN_CLAP_ODD_FIXTURE, dir_ / "clap" / "odd.clap");
    home_.emplace("HOME", (dir_ / "home").string());
    clap_path_.emplace("CLAP_PATH", (dir_ / "clap").string());
    log_.emplace("DRAVELIN_CLAP_FIXTURE_LOG", (dir_ / "calls.log").string());
  }
  ~GainFolder() {
    log_.reset();
    clap_path_.reset();
    home_.reset();
    std::filesystem::remove_all(dir_);
  }
  // The instances made so far: the inits in the call log.
  int inits() const {
    std::ifstream in(dir_ / "calls.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with("init") ? 1 : 0;
    return n;
  }

 private:
  std::filesystem::path dir_;
  std::optional<CatalogueEnv> home_, clap_path_, log_;
};

std::size_t entries_under(const json& list, const std::filesystem::path& folder) {
  std::size_t n = 0;
  for (const json& e : list)
    if (std::string(e.at("path")).starts_with(folder.string())) ++n;
  return n;
}

// Under the listing lookup (the desktop's, whose instances are made on
// threads of their own) a hosted plug-in no instance has described is placed
// from the catalogue without making one, its parameters left to their own
// defaults; values given for its parameters make the command read it in full
// (under the listing lookup from an instance made on a thread of its own),
// and a plug-in whose instance cannot be made is then refused by name. The
// rows run in order: a descriptor read once stays known to the process.
TEST(PluginCatalogues, PlacedFromTheListingWithoutAnInstance) {
  {
    const GainFolder folder("dravelin-placed-", true);
    struct Lookup {
      ~Lookup() { set_hosted_lookup(HostedLookup::Instance); }
    } restore;
    States s;
    Engine e(s.session);
    ASSERT_TRUE(e.execute("engine.clap_plugins", {{"rescan", true}}).has_value());
    const auto inits = [&] { return folder.inits(); };
    const std::string gain = "clap:dravelin.test.gain", fails = "clap:dravelin.test.init-fails";
    const std::string refused = "bad parameters for `mix.insert`: plugin `" + fails + "` could not be started";
    struct Row {
      HostedLookup lookup;
      std::string plugin;
      json values;  // null: none given
      std::string error;
      std::map<std::string, float> params;  // recorded on success
      int inits;                            // instances made so far
    };
    const std::vector<Row> rows = {
        {HostedLookup::Listing, gain, nullptr, "", {}, 0},
        {HostedLookup::Listing, fails, nullptr, "", {}, 0},
        {HostedLookup::Listing, fails, json::object(), "", {}, 0},
        {HostedLookup::Listing, fails, {{"1", 0}}, refused, {}, 1},
        {HostedLookup::Instance, fails, nullptr, refused, {}, 1},
        {HostedLookup::Listing, gain, {{"1", -100}}, "", {{"1", -60.0f}, {"2", 0.0f}, {"3", 0.0f}}, 2},
        {HostedLookup::Listing, gain, nullptr, "", {{"1", 0.0f}, {"2", 0.0f}, {"3", 0.0f}}, 2},
    };
    for (std::size_t n = 0; n < rows.size(); ++n) {
      const Row& row = rows[n];
      set_hosted_lookup(row.lookup);
      json params = {{"tracks", json::array({s.a})}, {"slot", 3}, {"plugin", row.plugin}};
      if (!row.values.is_null()) params["params"] = row.values;
      // Values given under the listing lookup need the plug-in described on
      // a thread of its own; a request that comes before it has been is
      // refused, and the same request is answered once it has.
      auto r = e.execute("mix.insert", params);
      if (!r && r.error().display().find("is still starting") != std::string::npos) {
        finish_descriptions();
        r = e.execute("mix.insert", params);
      }
      if (row.error.empty()) {
        ASSERT_TRUE(r.has_value()) << n << ": " << r.error().display();
        const model::Insert* placed = addressed(e, s.a, std::size_t(3));
        ASSERT_NE(placed, nullptr) << n;
        EXPECT_EQ(placed->plugin, row.plugin) << n;
        EXPECT_EQ(placed->params, row.params) << n;
      } else {
        ASSERT_FALSE(r.has_value()) << n;
        EXPECT_EQ(r.error().display(), row.error) << n;
      }
      EXPECT_EQ(inits(), row.inits) << n;
    }
  }
}

// Values sent with a state (the desktop reads them from the live instance
// that saved it) become the stored parameters without an instance being
// made; a state sent alone is read back from an instance of its own.
TEST(MixInsertState, ValuesSentWithTheStateAreStoredWithoutAnInstance) {
  {
    const GainFolder folder("dravelin-state-values-", false);
    States s;
    s.session.track_by_id_mut(s.a)->mixer.inserts[2] = model::Insert{.plugin = "clap:dravelin.test.gain"};
    Engine e(s.session);
    ASSERT_TRUE(e.execute("engine.clap_plugins", {{"rescan", true}}).has_value());
    const auto inits = [&] { return folder.inits(); };
    // The test gain's state: "DFX1" and its three values as doubles.
    const auto state_of = [](std::vector<double> values) {
      std::vector<std::uint8_t> bytes = {'D', 'F', 'X', '1'};
      const auto* raw = reinterpret_cast<const std::uint8_t*>(values.data());
      bytes.insert(bytes.end(), raw, raw + values.size() * sizeof(double));
      return model::base64_encode(bytes);
    };
    json sent = {{"track", "A"},
                 {"slot", 2},
                 {"state", state_of({-6.0, 0.0, 1.0})},
                 {"params", {{"1", -6.0}, {"2", 0.0}, {"3", 1.0}}}};
    ok(e, "mix.insert_state", sent);
    EXPECT_EQ(addressed(e, s.a, std::size_t(2))->params,
              (std::map<std::string, float>{{"1", -6.0f}, {"2", 0.0f}, {"3", 1.0f}}));
    EXPECT_EQ(inits(), 0);
    sent.erase("params");
    sent["state"] = state_of({-12.0, 0.0, 0.0});
    ok(e, "mix.insert_state", sent);
    EXPECT_EQ(addressed(e, s.a, std::size_t(2))->params,
              (std::map<std::string, float>{{"1", -12.0f}, {"2", 0.0f}, {"3", 0.0f}}));
    EXPECT_EQ(inits(), 1);
  }
}

// Under the listing lookup a state sent alone is read back from an instance
// made on a thread of its own: while the plug-in's init waits the request is
// refused as still starting and nothing is stored, a second one makes no
// second instance, and once the instance has reported the same request
// takes its values without making another.
TEST(MixInsertState, AStateAloneUnderTheListingLookupIsReadOnAThreadOfItsOwn) {
  {
    const GainFolder folder("dravelin-state-listing-", false);
    const std::string gate =
        (std::filesystem::temp_directory_path() / ("dravelin-state-listing-gate-" + std::to_string(::getpid())))
            .string();
    const CatalogueEnv gated("DRAVELIN_CLAP_FIXTURE_GATE", gate);
    struct Lookup {
      ~Lookup() {
        finish_descriptions();
        set_hosted_lookup(HostedLookup::Instance);
      }
    } restore;
    States s;
    s.session.track_by_id_mut(s.a)->mixer.inserts[2] = model::Insert{.plugin = "clap:dravelin.test.gain"};
    Engine e(s.session);
    ASSERT_TRUE(e.execute("engine.clap_plugins", {{"rescan", true}}).has_value());
    set_hosted_lookup(HostedLookup::Listing);
    std::vector<std::uint8_t> bytes = {'D', 'F', 'X', '1'};
    const double values[] = {-9.0, 0.0, 1.0};
    const auto* raw = reinterpret_cast<const std::uint8_t*>(values);
    bytes.insert(bytes.end(), raw, raw + sizeof values);
    const json sent = {{"track", "A"}, {"slot", 2}, {"state", model::base64_encode(bytes)}};

    std::ofstream(gate) << "closed";
    const std::string starting =
        "bad parameters for `mix.insert_state`: plugin `clap:dravelin.test.gain` is still "
        "starting and its parameters are not known yet: try again once it has started";
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto r = e.execute("mix.insert_state", sent);
      ASSERT_FALSE(r.has_value()) << attempt;
      EXPECT_EQ(r.error().display(), starting) << attempt;
    }
    const model::Insert* insert = addressed(e, s.a, std::size_t(2));
    EXPECT_FALSE(insert->state.has_value());
    EXPECT_TRUE(insert->params.empty());
    std::filesystem::remove(gate);
    finish_descriptions();
    EXPECT_EQ(folder.inits(), 1);

    EXPECT_EQ(ok(e, "mix.insert_state", sent), (json{{"bytes", bytes.size()}}));
    insert = addressed(e, s.a, std::size_t(2));
    EXPECT_EQ(insert->state, model::SharedText(model::base64_encode(bytes)));
    EXPECT_EQ(insert->params, (std::map<std::string, float>{{"1", -9.0f}, {"2", 0.0f}, {"3", 1.0f}}));
    EXPECT_EQ(folder.inits(), 1);
  }
}

TEST(PluginCatalogues, ListTheScanAndOnlyTrueRescans) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("dravelin-catalogue-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "clap");
  {
    CatalogueEnv home("HOME", (dir / "home").string());
    CatalogueEnv clap_path("CLAP_PATH", (dir / "clap").string());
    States s;
    Engine e(s.session);
    const auto listed = [&](const json& params) {
      auto r = e.execute("engine.clap_plugins", params);
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
      return r ? entries_under(*r, dir / "clap") : std::size_t(99);
    };
    EXPECT_EQ(listed({{"rescan", true}}), 0u);
    fs::copy_file(DRAVELIN_CLAP_GAIN_FIXTURE, dir / "clap" / "gain.clap");
    // Anything but the JSON value true reads the catalogue of the last scan.
    EXPECT_EQ(listed(json::object()), 0u);
    EXPECT_EQ(listed({{"rescan", "true"}}), 0u);
    EXPECT_EQ(listed({{"rescan", 1}}), 0u);
    EXPECT_EQ(listed({{"rescan", true}}), 1u);
    EXPECT_EQ(listed(nullptr), 1u);
    EXPECT_EQ(e.session(), s.session);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_TRUE(e.journal.empty());
  }
  fs::remove_all(dir);

  // The VST3 listing lists its own catalogue.
  Engine e;
  auto r = e.execute("engine.vst3_plugins", {{"rescan", true}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(r->is_array());
  for (std::string_view id : {"engine.clap_plugins", "engine.vst3_plugins"}) {
    const engine::CommandSpec* row = engine::find_command(id);
    ASSERT_NE(row, nullptr) << id;
    EXPECT_FALSE(row->undoable || row->journaled || row->view) << id;
  }
}

}  // namespace
}  // namespace dravelin::cmd
