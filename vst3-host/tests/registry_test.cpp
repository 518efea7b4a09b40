// Discovery and the catalogue: search roots, bundles below them, the scan's
// entries and order, identifiers, descriptors, and what is remembered
// between calls.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "registry/registry.hpp"
#include "vst3_host/vst3_host.hpp"
#include "vst3_test_support.hpp"

namespace registry_test {

namespace fs = std::filesystem;
using namespace dravelin;
using namespace dravelin::vst3_host;
using namespace vst3_test_support;
using Paths = std::vector<fs::path>;

// Clears a leftover folder first, since process ids can be reused, so the caller starts with an
// empty one. The id keeps concurrent processes apart; within one process, tests stay apart through
// `name`. Removal is left to the caller.
fs::path temp_root(const std::string& name) {
  const fs::path p = fs::temp_directory_path() / ("vst3-reg-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Removes a folder of temp_root's at the end of the scope.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(Vst3SearchRoots, HomeDefaultsThenVst3PathPieces) {
  const char* saved_home = std::getenv("HOME");
  // Copied because the setenv calls below may invalidate the pointer getenv returned; afterwards
  // saved_home serves just to tell whether HOME was set.
  const std::string home = saved_home ? saved_home : "";
  const char* saved_system = std::getenv("DRAVELIN_NO_SYSTEM_PLUGINS");
  const std::optional<std::string> system = saved_system ? std::optional<std::string>(saved_system) : std::nullopt;
  ::unsetenv("DRAVELIN_NO_SYSTEM_PLUGINS");
  ::setenv("HOME", "/h", 1);
  ::setenv("VST3_PATH", "a::b:", 1);
  // `a::b:` splits at the colons into a, an empty piece, b and another empty piece, and the empty
  // ones must yield no root. Order matters too: home folder, system folders, then the variable's
  // pieces.
  EXPECT_EQ(registry::search_roots(), (Paths{"/h/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3", "a", "b"}));
  // The tests' own environment leaves the system folders out.
  ::setenv("DRAVELIN_NO_SYSTEM_PLUGINS", "1", 1);
  EXPECT_EQ(registry::search_roots(), (Paths{"/h/.vst3", "a", "b"}));
  ::unsetenv("DRAVELIN_NO_SYSTEM_PLUGINS");
  ::unsetenv("HOME");
  ::unsetenv("VST3_PATH");
  EXPECT_EQ(registry::search_roots(), (Paths{"/usr/lib/vst3", "/usr/local/lib/vst3"}));
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
  if (system) ::setenv("DRAVELIN_NO_SYSTEM_PLUGINS", system->c_str(), 1);
}

TEST(Vst3FindBundles, WalkSortAndLimits) {
  const fs::path r = temp_root("walk");
  // b is created before a yet expected after it, as the result is ordered by path. A plain file
  // counts as a bundle too.
  touch(r / "b/Zed.vst3");
  touch(r / "a/One.vst3/Contents/x86_64-linux/One.so");
  touch(r / "a/One.vst3/Inner.vst3");  // inside a bundle: not searched
  touch(r / "a/upper.VST3");
  touch(r / "a/.vst3");  // no name before the dot
  touch(r / "a/notes.txt");
  // `deep` is at depth 1 and the loop adds seven levels, 1 + 7 = 8. Found.vst3 lies in that folder
  // and is found; Lost.vst3 lies one folder further down and must be absent.
  fs::path deep = r / "deep";
  for (int d = 0; d < 7; ++d) deep /= "d";  // walked at depth 8
  touch(deep / "Found.vst3");
  touch(deep / "d/Lost.vst3");  // its folder would be depth 9
  fs::create_directories(r / "root.vst3");
  // Naming a root twice, once with a trailing slash, must not double the results. root.vst3 is
  // reached both by the walk and as a root of its own, yet is listed once; the missing root is
  // passed over.
  const Paths found = registry::find_bundles({r, r.string() + "/", r / "root.vst3", r / "missing.vst3"});
  EXPECT_EQ(found,
            (Paths{r / "a/One.vst3", r / "a/upper.VST3", r / "b/Zed.vst3", deep / "Found.vst3", r / "root.vst3"}));
  fs::remove_all(r);
}

TEST(Vst3FindBundles, AtMost4096Bundles) {
  const fs::path r = temp_root("limit");
  for (int i = 0; i < 4100; ++i) std::ofstream(r / ("b" + std::to_string(i) + ".vst3"));
  EXPECT_EQ(registry::find_bundles({r}).size(), 4096u);
  fs::remove_all(r);
}

TEST(Vst3Identifiers, ParseAndCanonicalForm) {
  const std::string upper(kGainId);
  std::string lower = upper;
  for (std::size_t i = 5; i < lower.size(); ++i) lower[i] = char(std::tolower(lower[i]));
  EXPECT_EQ(registry::parse_id(upper), kGainClass);
  EXPECT_EQ(registry::parse_id(lower), kGainClass);
  EXPECT_EQ(registry::canonical_id(lower), upper);
  // A valid text is the lower-case prefix plus 32 hexadecimal digits, 37 characters. The first
  // five rows have 31 digits, 33 digits, an upper-case prefix, a final g, and a two-byte character
  // that makes up the right length without being hexadecimal.
  for (const std::string& bad :
       {upper.substr(0, 36), upper + "0", "VST3:" + upper.substr(5), "vst3:" + std::string(31, '0') + "g",
        "vst3:" + std::string(30, '0') + "\xC3\xA9", std::string("clap:x"), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(registry::parse_id(bad), std::nullopt);
  }
}

TEST(Vst3LowerName, FollowsFullUnicodeLowerCasing) {
  // Expected texts as Python's str.lower gives them.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Alpha", "alpha"},
      {"\xC3\x80\xC3\x89\xC3\x8E \xC3\x98", "\xC3\xA0\xC3\xA9\xC3\xAE \xC3\xB8"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},
      {"\xCE\x91\xCE\xA3 \xCE\x92", "\xCE\xB1\xCF\x82 \xCE\xB2"},
      {"\xCE\xA3", "\xCF\x83"},
      {"\xE1\xBA\x9Eig", "\xC3\x9Fig"},
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "\xEF\xBD\x81\xEF\xBD\x82"},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(registry::lower_name(in), out);
  }
}

TEST(Vst3CatalogueOrder, LowerCasedNamesStableForEqualOnes) {
  std::vector<Vst3PluginEntry> list;
  // clang-format off
  for (const char* name : {"beta", "EQ", "Alpha", "gamma", "EQ", "\xC3\x89" "cho", "echo"}) {
    Vst3PluginEntry e;
    e.name = name;
    // The path carries the entry's position in the input, so the two EQ entries can be told apart:
    // EQ#1 before EQ#4 shows that the sort is stable.
    e.path = std::to_string(list.size());
    list.push_back(e);
  }
  // clang-format on
  registry::sort_by_name(list);
  std::vector<std::string> order;
  for (const auto& e : list) order.push_back(e.name + "#" + e.path.string());
  // Lower-cased bytes: alpha < beta < echo < eq < gamma < (e acute)cho.
  // clang-format off
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha#2", "beta#0", "echo#6", "EQ#1", "EQ#4", "gamma#3",
                                             "\xC3\x89" "cho#5"}));
  // clang-format on
}

class Vst3Catalogue : public ::testing::Test {
 protected:
  Vst3Catalogue() : env_(both_fixture_folders()) {}
  PluginEnv env_;
};

// The result points into `list`, so it is good while that vector lives unchanged; null means no
// entry has the id.
const Vst3PluginEntry* entry_of(const std::vector<Vst3PluginEntry>& list, std::string_view id) {
  for (const auto& e : list)
    if (e.id == id) return &e;
  return nullptr;
}

TEST_F(Vst3Catalogue, FixtureEntriesInNameOrder) {
  LogCapture capture;
  const auto list = rescan();
  EXPECT_EQ(last_scan(), list);
  EXPECT_EQ(plugins(), list);
  const auto* gain = entry_of(list, kGainId);
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->name, "Fixture Gain");
  EXPECT_EQ(gain->vendor, "Dravelin Fixtures");
  EXPECT_EQ(gain->version, "1.0.0");
  EXPECT_EQ(gain->sdk_version, "VST 3.7.0");
  EXPECT_EQ(gain->sub_categories, (std::vector<std::string>{"Fx", "Dynamics"}));
  EXPECT_EQ(gain->category, dsp::Category::Dynamics);
  EXPECT_FALSE(gain->is_instrument);
  EXPECT_EQ(gain->path, kGainBundle);
  const auto* synth = entry_of(list, kSynthId);
  ASSERT_NE(synth, nullptr);
  EXPECT_EQ(synth->category, dsp::Category::Instrument);
  EXPECT_TRUE(synth->is_instrument);
  EXPECT_EQ(synth->path, kSynthFile);
  // Controller and compatibility classes give no entry.
  for (const auto& e : list) EXPECT_NE(e.name, "compat");
  EXPECT_EQ(entry_of(list, "vst3:4452564C53594E544354524C00000002"), nullptr);
  // Sorted by lower-cased name, stable.
  for (std::size_t i = 1; i < list.size(); ++i)
    EXPECT_LE(registry::lower_name(list[i - 1].name), registry::lower_name(list[i].name));
  // Modules that cannot load are reported and skipped.
  EXPECT_EQ(
      capture.count("cannot load VST3 plugin " + (kBadFixtures / "NoFactory.vst3").string() + ": not a VST3 plugin: "),
      1u);
  EXPECT_EQ(capture.count("GetPluginFactory returned null"), 1u);
}

TEST_F(Vst3Catalogue, TheFirstBundleInPathOrderProvidesAClass) {
  const fs::path r = temp_root("dupes");
  const RemovedAtEnd removed{r};
  // Both bundles get a copy of one module and so offer the same class. B is made first, but A must
  // win by path; passing the root twice must not add entries either.
  const fs::path so = kGainBundle / "Contents/x86_64-linux/Gain.so";
  for (const char* name : {"B.vst3", "A.vst3"}) {
    fs::create_directories(r / name / "Contents/x86_64-linux");
    fs::copy_file(so, r / name / "Contents/x86_64-linux" / (std::string(name, 1) + ".so"));
  }
  const auto list = registry::scan({r, r});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, r / "A.vst3");
}

TEST_F(Vst3Catalogue, DescriptorsFromTheControllersParameters) {
  (void)rescan();
  const auto gain = find_plugin(kGainId);
  ASSERT_TRUE(gain);
  EXPECT_EQ(gain->id, kGainId);
  EXPECT_EQ(gain->name, "Fixture Gain");
  EXPECT_EQ(gain->short_name, "Fixture ");
  EXPECT_EQ(gain->category, dsp::Category::Dynamics);
  EXPECT_FALSE(gain->offline);
  ASSERT_EQ(gain->params.size(), 4u);  // read-only, hidden and bypass left out
  const auto& g = gain->params[0];
  EXPECT_EQ(g.id, "0");
  EXPECT_EQ(g.name, "Gain");
  EXPECT_EQ(g.unit, dsp::ParamUnit::Db);
  EXPECT_EQ(g.min, -60.0f);
  EXPECT_EQ(g.max, 12.0f);
  EXPECT_NEAR(g.default_value, 0.0f, 1e-5);
  EXPECT_EQ(g.taper, dsp::Taper::Linear);
  EXPECT_EQ(gain->params[1].unit, dsp::ParamUnit::Toggle);
  EXPECT_EQ(gain->params[1].max, 1.0f);
  const auto& mode = gain->params[2];
  EXPECT_EQ(mode.unit, dsp::ParamUnit::Choice);
  EXPECT_EQ(mode.max, 3.0f);
  EXPECT_EQ(mode.choices, (std::vector<std::string>{"Clean", "Warm", "Hot", "Fire"}));
  const auto& freq = gain->params[3];
  EXPECT_EQ(freq.unit, dsp::ParamUnit::Hz);  // " Hz " trimmed, any case
  EXPECT_EQ(freq.taper, dsp::Taper::Log);
  EXPECT_NEAR(freq.default_value, 632.4555f, 1e-3);

  const auto synth = find_plugin(kSynthId);
  ASSERT_TRUE(synth);
  EXPECT_TRUE(synth->is_instrument);
  EXPECT_EQ(synth->params[0].unit, dsp::ParamUnit::Percent);
  EXPECT_EQ(synth->params[1].unit, dsp::ParamUnit::Semitones);
  EXPECT_EQ(synth->params[1].min, -2.0f);

  // Conversions that answer NaN: the normalised range; a nameless parameter
  // with 200 steps is continuous.
  const auto nan = find_plugin(misfit_id(6));
  // Class 6 declares Level as -24 to 24 dB with a normalised default of 0.5. The range falls back
  // to 0 to 1 and the default stays 0.5, while the unit still follows the dB text.
  ASSERT_TRUE(nan);
  ASSERT_EQ(nan->params.size(), 2u);
  EXPECT_EQ(nan->params[0].min, 0.0f);
  EXPECT_EQ(nan->params[0].max, 1.0f);
  EXPECT_EQ(nan->params[0].default_value, 0.5f);
  EXPECT_EQ(nan->params[0].unit, dsp::ParamUnit::Db);
  // An empty title is replaced by one made from the parameter's id, 11, not from its position in
  // the list, 1.
  EXPECT_EQ(nan->params[1].name, "Param 11");
  EXPECT_EQ(nan->params[1].unit, dsp::ParamUnit::None);
  EXPECT_TRUE(nan->params[1].choices.empty());
  // No controller: no parameters.
  const auto none = find_plugin(misfit_id(8));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->params.empty());
}

TEST_F(Vst3Catalogue, DescriptorsAreBuiltOncePerIdentifier) {
  (void)rescan();
  // Descriptors outlive a rescan, as the end of this test shows, so class 13 must not have been
  // described earlier in the same process or the first checks fail.
  FixtureLog log;
  // Before any instance, the listing is the catalogue's entry alone.
  const auto listed = listed_plugin(misfit_id(13));
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->described);
  EXPECT_FALSE(listed->failed);
  EXPECT_TRUE(listed->info->params.empty());
  EXPECT_EQ(listed->info->id, misfit_id(13));
  EXPECT_EQ(log.count("threebus create"), 0u);
  EXPECT_FALSE(listed_plugin("vst3:00000000000000000000000000000000"));
  const auto first = find_plugin(misfit_id(13));
  ASSERT_TRUE(first);
  EXPECT_EQ(log.count("threebus create component"), 1u);
  EXPECT_EQ(listed_plugin(misfit_id(13))->info, first);
  EXPECT_EQ(log.count("threebus component freed"), 1u);
  log.clear();
  EXPECT_EQ(find_plugin(misfit_id(13)), first);
  (void)rescan();
  EXPECT_EQ(find_plugin(misfit_id(13)), first);
  EXPECT_EQ(log.count("threebus create"), 0u);
}

// Identifiers written with lower-case digits name the same class.
TEST_F(Vst3Catalogue, LowerCaseIdentifiersAreFound) {
  (void)rescan();
  std::string lower(kGainId);
  for (std::size_t i = 5; i < lower.size(); ++i) lower[i] = char(std::tolower(lower[i]));
  const auto info = find_plugin(lower);
  ASSERT_TRUE(info);
  EXPECT_EQ(info, find_plugin(kGainId));
  auto p = create(lower);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->info().id, kGainId);
}

TEST_F(Vst3Catalogue, FailuresAreRememberedUntilRescan) {
  (void)rescan();
  LogCapture capture;
  FixtureLog log;
  // Class 1 fails in initialize, after its component is created, so logged creations count the
  // attempts: one for the first create, none for the find_plugin and create answered from the
  // remembered failure, and one more after a rescan clears it.
  const std::string id = misfit_id(1);
  EXPECT_EQ(create(id), nullptr);
  EXPECT_EQ(capture.count("cannot create VST3 plugin `" + class_id_text(misfit(1)) + "`: component initialize failed"),
            1u);
  EXPECT_EQ(log.count("initfails create component"), 1u);
  EXPECT_EQ(find_plugin(id), nullptr);
  ASSERT_TRUE(listed_plugin(id));
  EXPECT_TRUE(listed_plugin(id)->failed);
  EXPECT_EQ(create(id), nullptr);
  EXPECT_EQ(capture.count("cannot create VST3 plugin `" + id + "`: failed before"), 1u);
  EXPECT_EQ(log.count("initfails create component"), 1u);
  (void)rescan();
  EXPECT_FALSE(listed_plugin(id)->failed);
  EXPECT_EQ(find_plugin(id), nullptr);
  EXPECT_EQ(log.count("initfails create component"), 2u);

  // Not in the catalogue: a warning from create, silence from find_plugin;
  // malformed: silence from both.
  const std::string unknown = "vst3:" + std::string(32, '0');
  EXPECT_EQ(create(unknown), nullptr);
  EXPECT_EQ(capture.count("no VST3 plugin `" + unknown + "`"), 1u);
  EXPECT_EQ(find_plugin(unknown), nullptr);
  EXPECT_EQ(capture.count("no VST3 plugin"), 1u);
  (void)capture.take();
  // Cut to 36 characters, the id is one digit short and so malformed rather than unknown; the
  // capture was emptied above so that silence can be checked.
  EXPECT_EQ(create(unknown.substr(0, 36)), nullptr);
  EXPECT_EQ(find_plugin("au:aufx:abcd:efgh"), nullptr);
  EXPECT_TRUE(capture.take().empty());
}

TEST_F(Vst3Catalogue, WorkerThreadsLoadThroughTheModuleThread) {
  const fs::path r = temp_root("worker");
  // Declared early so that it is destroyed late: the processor, the log and the inner environment
  // go before the folder holding the module.
  const RemovedAtEnd removed{r};
  // A copy at its own path is a separate file, so a Synth.vst3 loaded earlier in this process
  // cannot keep its ModuleEntry from running.
  fs::copy_file(kSynthFile, r / "WorkerSynth.vst3");
  // Replaces the fixture's VST3_PATH, so the scan meets this copy instead of the fixture folders.
  PluginEnv env(r.string());
  FixtureLog log;
  dsp::ProcessorPtr p;
  std::thread worker([&] {
    (void)rescan();
    p = create(kSynthId);
  });
  worker.join();
  ASSERT_TRUE(p);
  // Comparing the whole list checks two things: ModuleEntry ran once, and on the thread named
  // vst3-modules, although the worker asked for the scan and the creation.
  EXPECT_EQ(log.with_prefix("synth ModuleEntry"), (std::vector<std::string>{"synth ModuleEntry thread=vst3-modules"}));
  EXPECT_EQ(p->info().id, kSynthId);
  EXPECT_TRUE(p->info().is_instrument);
}

TEST_F(Vst3Catalogue, CreatePreparesForTheDefaultBlock) {
  (void)rescan();
  FixtureLog log;
  auto p = create(kGainId);
  ASSERT_TRUE(p);
  // Creation alone must set the plug-in up once: real time (mode 0), 32-bit samples (size 0),
  // blocks of up to 1024 frames at 48000 Hz.
  EXPECT_EQ(log.count("gain setupProcessing mode=0 size=0 max=1024 rate=48000"), 1u);
  EXPECT_EQ(log.count("setBusArrangements in=1:3 out=1:3"), 1u);
  EXPECT_EQ(p->latency(), 64u);
}

}  // namespace registry_test
