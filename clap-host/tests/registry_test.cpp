/*
 * Checks how the host finds CLAP modules, lists their plug-ins and creates instances, using the
 * fixture modules as real libraries. Tests that scan set HOME and CLAP_PATH through Roots and then
 * call rescan, because the catalogue, the built descriptors and the remembered failures are state
 * of the whole process. What the host did is judged from its returned lists, from its log messages
 * through CaptureLog, and from the calls the plug-ins record themselves, through CallLog. Search
 * order, extension rule and sorting are tested on paths and names alone, without loading a module.
 */
#include "clap_host/clap_host.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "clap_test_support.hpp"
#include "registry/discovery.hpp"

namespace registry_test {

namespace fs = std::filesystem;
namespace dsp = dravelin::dsp;
namespace ch = dravelin::clap_host;
using clap_test_support::CallLog;
using clap_test_support::CaptureLog;
using clap_test_support::EnvVar;
using clap_test_support::TempDir;

// HOME in a temporary folder and CLAP_PATH set, for one scope.
struct Roots {
  // Must stay the first member: members are initialised in order of declaration, and home_var
  // takes its value from this folder's path.
  TempDir home;
  EnvVar home_var{"HOME", home.path().string()};
  EnvVar path_var;
  explicit Roots(const std::string& clap_path) : path_var("CLAP_PATH", clap_path) {}
};

std::string both_folders() {
  return clap_test_support::kFixtures.string() + ":" + clap_test_support::kOddFixtures.string();
}

// Returns a pointer into the given list, so it is valid only while that list lives unchanged; null
// means the id is absent.
const ch::ClapPluginEntry* find(const std::vector<ch::ClapPluginEntry>& list, const std::string& id) {
  for (const auto& e : list) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

TEST(ClapIdentifiers, TheClapForm) {
  // The row with a null character is given its length, 8, since otherwise the text would end after
  // "clap:a" and be a valid id.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"clap:x", true},  {"clap:dravelin.test.gain", true},
      {"clap:", false},  {std::string("clap:a\0b", 8), false},
      {"CLAP:x", false}, {"vst3:x", false},
      {"clap", false},   {"gain", false},
  };
  for (const auto& [id, ok] : rows) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ch::is_clap_id(id), ok);
    if (!ok) {
      // A malformed id must give an empty result from both lookups, not an exception.
      EXPECT_EQ(ch::find_plugin(id), std::nullopt);
      EXPECT_EQ(ch::create(id), nullptr);
    }
  }
}

TEST(ClapSearch, RootsInOrder) {
  // The system folders are searched unless DRAVELIN_NO_SYSTEM_PLUGINS is set.
  EnvVar system("DRAVELIN_NO_SYSTEM_PLUGINS", "");
  ::unsetenv("DRAVELIN_NO_SYSTEM_PLUGINS");
  {
    EnvVar home("HOME", "/home/u");
    // The empty pieces, between the two colons and after the last one, must not become search
    // roots.
    EnvVar path("CLAP_PATH", "/a::/b/x.clap:");
    EXPECT_EQ(ch::search_paths(),
              (std::vector<fs::path>{"/home/u/.clap", "/usr/lib/clap", "/usr/local/lib/clap", "/a", "/b/x.clap"}));
    EnvVar none("DRAVELIN_NO_SYSTEM_PLUGINS", "1");
    EXPECT_EQ(ch::search_paths(), (std::vector<fs::path>{"/home/u/.clap", "/a", "/b/x.clap"}));
  }
  // Without HOME and CLAP_PATH only the system folders remain.
  EnvVar home("HOME", "");
  EnvVar path("CLAP_PATH", "");
  ::unsetenv("HOME");
  ::unsetenv("CLAP_PATH");
  // Both variables are removed here, not just empty, so this covers the case where getenv finds
  // nothing.
  EXPECT_EQ(ch::search_paths(), (std::vector<fs::path>{"/usr/lib/clap", "/usr/local/lib/clap"}));
}

TEST(ClapSearch, ExtensionRule) {
  // Only the last extension counts, in any mix of cases, and something must stand before it:
  // ".clap" alone is a hidden file without an extension.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"x.clap", true}, {"X.CLAP", true},     {"x.ClAp", true}, {"a.b.clap", true}, {".clap", false},
      {"clap", false},  {"x.clap.so", false}, {".", false},     {"..", false},      {"x.clapp", false},
  };
  for (const auto& [name, ok] : rows) EXPECT_EQ(ch::has_clap_extension(name), ok) << name;
}

TEST(ClapSearch, DepthBundlesRepeatsAndDirectFiles) {
  TempDir dir;
  fs::path deep = dir.path();
  // Makes eight nested folders, d0 to d7. A module inside the eighth is still found, while the one
  // in d8, a level deeper, is past the limit.
  for (int i = 0; i < 8; ++i) deep /= "d" + std::to_string(i);
  touch(deep / "eight.clap");
  touch(deep / "d8" / "nine.clap");
  touch(dir / "b.clap/Contents/MacOS/inner.clap");  // inside a bundle: not looked at
  touch(dir / "a.CLAP");
  touch(dir / "readme.txt");
  touch(dir / "elsewhere/direct.clap");
  // The same root is given twice, and direct.clap is both named directly and reachable through the
  // folder; each module may still appear only once. The path that does not exist is skipped.
  const auto found = ch::find_module_files({dir.path(), dir.path(), dir / "elsewhere/direct.clap", dir / "none.clap"});
  EXPECT_EQ(found, (std::vector<fs::path>{dir / "a.CLAP", dir / "b.clap", deep / "eight.clap",
                                          dir / "elsewhere/direct.clap"}));
}

TEST(ClapSearch, AtMost4096Modules) {
  TempDir dir;
  // The numbers start at 10000 so that all names have five digits and sort in the same order by
  // text as by number.
  for (int i = 0; i < 4100; ++i) std::ofstream(dir / (std::to_string(10000 + i) + ".clap"));
  const auto found = ch::find_module_files({dir.path()});
  ASSERT_EQ(found.size(), 4096u);
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
}

TEST(ClapCatalogue, OrderFollowsUnicodeLowerCase) {
  // Sorted with Python's str.lower, compared as UTF-8 bytes, equal keys in
  // their original order.
  const std::vector<std::string> names = {"beta",      "Alpha",    "alpha",  "Éclair",    "ébène",   "Zeta",
                                          "İstanbul",  "istanbul", "ΩMEGA",  "ωmega",     "Ärger",   "ärger",
                                          "STRASSE",   "Straße",   "ǅemal",  "ǄEMAL",     "Ⅻ clock", "ⅻ clock",
                                          "𐐀 deseret", "Ａ wide",  "a wide", "Ꭰ cherokee"};
  // Positions in names, in the expected order. "a wide" (20) comes first because a space sorts
  // below any letter; "Alpha" (1) and "alpha" (2) have equal keys and keep their order.
  const std::vector<int> python_order = {20, 1, 2, 0, 7, 6, 12, 13, 5, 10, 11, 4, 3, 14, 15, 8, 9, 16, 17, 21, 19, 18};
  std::vector<ch::ClapPluginEntry> entries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ch::ClapPluginEntry e;
    e.name = names[i];
    // The id carries the original position, so the order after sorting can be read back from it.
    e.id = "clap:" + std::to_string(i);
    entries.push_back(e);
  }
  ch::sort_catalogue(entries);
  std::vector<int> order;
  for (const auto& e : entries) order.push_back(std::stoi(e.id.substr(5)));
  EXPECT_EQ(order, python_order);
  // This one letter becomes two code points, an i and a combining dot above (the bytes CC 87). The
  // next check has a byte that is not valid UTF-8, which must pass through unchanged while the
  // letters around it are lowered.
  EXPECT_EQ(ch::unicode_lower("İ"), "i\xCC\x87");
  // clang-format off
  EXPECT_EQ(ch::unicode_lower("A\xFF" "B"), "a\xFF" "b");
  // clang-format on
  // Capital sigma at the end of a word (Python's results).
  // clang-format off
  const std::vector<std::pair<std::string, std::string>> sigma = {
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"}, {"ΑΣ", "ας"},          {"Σ", "σ"},        {"ΑΣ.", "ας."},
      {"ΑΣ\u0301Β", "ασ\u0301β"}, {"Α\u0301Σ", "α\u0301ς"}, {"A.Σ b", "a.ς b"}, {"xΣ\u00adz", "xσ\u00adz"},
  };
  // clang-format on
  for (const auto& [upper, lower] : sigma) EXPECT_EQ(ch::unicode_lower(upper), lower) << upper;
}

TEST(ClapCatalogue, FixturesListedAndBrokenModulesWarned) {
  Roots roots(both_folders());
  // Must exist before the rescan, since the warnings checked at the end are logged during it.
  CaptureLog capture;
  const auto list = ch::rescan();
  const auto* g = find(list, "clap:dravelin.test.gain");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->plugin_id, "dravelin.test.gain");
  EXPECT_EQ(g->name, "Test Gain");
  EXPECT_EQ(g->vendor, "Dravelin tests");
  EXPECT_EQ(g->version, "1.0.0");
  EXPECT_EQ(g->features, (std::vector<std::string>{"audio-effect", "utility"}));
  EXPECT_EQ(g->category, dsp::Category::Other);
  EXPECT_FALSE(g->is_instrument);
  EXPECT_EQ(g->path, clap_test_support::kGainFile);
  const auto* s = find(list, "clap:dravelin.test.synth");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->category, dsp::Category::Instrument);
  EXPECT_TRUE(s->is_instrument);
  EXPECT_EQ(s->path, clap_test_support::kSynthBundle);
  ASSERT_NE(find(list, "clap:dravelin.test.synth-midi"), nullptr);
  // 2,000 descriptors: the first 1,024; a null name is the id.
  EXPECT_NE(find(list, "clap:dravelin.test.many.1023"), nullptr);
  // Ids count from 0, so 1023 is the 1,024th descriptor and the last one kept.
  EXPECT_EQ(find(list, "clap:dravelin.test.many.1024"), nullptr);
  ASSERT_NE(find(list, "clap:dravelin.test.many.5"), nullptr);
  EXPECT_EQ(find(list, "clap:dravelin.test.many.5")->name, "dravelin.test.many.5");
  std::vector<std::string> warned;
  for (const auto& m : capture.messages("dravelin_clap_host::registry")) {
    // Keeps only warnings about the folder of odd modules, so messages about other paths cannot
    // disturb the count.
    if (m.find(clap_test_support::kOddFixtures.string()) != std::string::npos) warned.push_back(m);
  }
  const std::string odd = clap_test_support::kOddFixtures.string() + "/";
  // The warnings come in path order, which is why they can be compared by position.
  ASSERT_EQ(warned.size(), 4u);
  EXPECT_EQ(warned[0], "cannot load CLAP plugin " + odd + "entry-init-fails.clap: clap_entry.init failed");
  // Only the start is compared, as the end of this message gives a reason whose wording the test
  // does not fix.
  EXPECT_TRUE(warned[1].starts_with("cannot load CLAP plugin " + odd + "no-entry.clap: not a CLAP plugin: "));
  EXPECT_EQ(warned[2], "cannot load CLAP plugin " + odd + "no-factory.clap: no plugin factory");
  EXPECT_EQ(warned[3], "cannot load CLAP plugin " + odd + "version-0.clap: unsupported CLAP version 0.3");
  EXPECT_EQ(ch::last_scan(), list);
  EXPECT_EQ(ch::plugins(), list);
}

TEST(ClapCatalogue, FirstModuleInPathOrderWinsAnId) {
  TempDir dir;
  // The copy named b is made first, so a result that followed creation order instead of path order
  // would fail.
  fs::copy_file(clap_test_support::kGainFile, dir / "b.clap");
  fs::copy_file(clap_test_support::kGainFile, dir / "a.clap");
  Roots roots(dir.path().string());
  const auto list = ch::rescan();
  const auto* g = find(list, "clap:dravelin.test.gain");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->path, dir / "a.clap");
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& e) { return e.id == "clap:dravelin.test.gain"; }),
            1);
}

TEST(ClapCatalogue, RescanLoadsNoModuleTwice) {
  TempDir dir;
  // A copy under a new path is a module this process has not loaded before; the original may
  // already have been loaded by another test, and its init would not be logged again.
  fs::copy_file(clap_test_support::kGainFile, dir / "fresh.clap");
  Roots roots(dir.path().string());
  CallLog calls;
  ch::rescan();
  ch::rescan();
  ch::plugins();
  // Two rescans and a listing must share one load of the module, so its entry is initialised only
  // once.
  EXPECT_EQ(calls.with("entry init").size(), 1u);
}

TEST(ClapCatalogue, NothingBeforeTheFirstScan) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
  // Other tests in this process may already have scanned, so the check runs in a child and reports
  // through its exit code. There must be no scan at first; plugins() then scans by itself, and
  // last_scan() must return the same list.
  EXPECT_EXIT(
      {
        const bool none = !ch::last_scan().has_value();
        bool ok = false;
        {  // the roots' folder goes before the exit, which runs no destructor of this block
          Roots roots(clap_test_support::kFixtures.string());
          const auto list = ch::plugins();
          ok = none && ch::last_scan() == list && !list.empty();
        }
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ClapDescriptor, ParametersFromThePlugin) {
  Roots roots(both_folders());
  ch::rescan();
  auto params = ch::find_plugin("clap:dravelin.test.params");
  ASSERT_TRUE(params);
  const dsp::PluginInfo& info = **params;
  EXPECT_EQ(info.id, "clap:dravelin.test.params");
  EXPECT_EQ(info.short_name, "Params");
  EXPECT_FALSE(info.offline);
  struct Row {
    std::string id;
    std::string name;
    float min, max, def;
    dsp::ParamUnit unit;
    std::vector<std::string> choices;
    bool integer = false;
  };
  using U = dsp::ParamUnit;
  // The meter and the hidden parameter (17, 18) are left out; every stepped
  // parameter takes whole numbers only; a module names a parameter only
  // where the name alone would be ambiguous (19, 20).
  const std::vector<Row> rows = {
      {"7", "Param 7", 0, 1, 0.5f, U::None, {}},
      {"8", "Cutoff", 20, 20000, 1000, U::None, {}},
      {"9", "Toggle", 0, 1, 1, U::Toggle, {}, true},
      {"10", "Pair", 0, 1, 0, U::Choice, {"0", "Second"}, true},
      {"11", "Wide steps", 0, 200, 0, U::None, {}, true},
      {"12", "From one", 1, 4, 1, U::None, {}, true},
      {"15", "NaN default", -1, 1, -1, U::None, {}},
      {"16", "High default", 0, 1, 1, U::None, {}},
      {"19", "In/Gain", 0, 1, 0, U::None, {}},
      {"20", "Out/Gain", 0, 1, 0, U::None, {}},
  };
  // Fourteen parameters go in and ten come out: besides the meter and the hidden one, 13 with its
  // NaN minimum and 14 with its minimum above its maximum are dropped.
  ASSERT_EQ(info.params.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& p = info.params[i];
    const auto& r = rows[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(p.id, r.id);
    EXPECT_EQ(p.name, r.name);
    EXPECT_EQ(p.min, r.min);
    EXPECT_EQ(p.max, r.max);
    // A default that is not a number becomes the minimum (-1 for id 15), and one outside the range
    // is brought to its edge (5 becomes 1 for id 16).
    EXPECT_EQ(p.default_value, r.def);
    EXPECT_EQ(p.unit, r.unit);
    EXPECT_EQ(p.taper, dsp::Taper::Linear);
    // The choices are the plug-in's own texts for each step. "Pair" has none for 0, so the number
    // itself stands in.
    EXPECT_EQ(p.choices, r.choices);
    EXPECT_EQ(p.integer, r.integer);
  }
  // A stepped parameter that does not start at 0 still takes only its steps.
  EXPECT_EQ(info.params[5].clamp(2.5f), 3.0f);
  // Index 4 is id 11, "Wide steps"; 7.4 goes to the nearest whole step.
  EXPECT_EQ(info.params[4].clamp(7.4f), 7.0f);
  auto gain = ch::find_plugin("clap:dravelin.test.gain");
  ASSERT_TRUE(gain);
  // The short name is the first eight characters of the name, so "Test Gain" loses its last letter
  // while "Params" above stays whole.
  EXPECT_EQ((*gain)->short_name, "Test Gai");
  ASSERT_EQ((*gain)->params.size(), 3u);  // not its meter
  EXPECT_EQ((*gain)->params[0].name, "Gain");
  EXPECT_EQ((*gain)->params[1].unit, dsp::ParamUnit::Toggle);
  EXPECT_EQ((*gain)->params[2].choices, (std::vector<std::string>{"Clean", "Warm", "Hot"}));
  // Built once: the same shared descriptor every time.
  EXPECT_EQ(ch::find_plugin("clap:dravelin.test.gain")->get(), gain->get());
}

TEST(ClapCreate, FailuresAreLoggedAndRememberedUntilRescan) {
  Roots roots(both_folders());
  ch::rescan();
  // Starts after the rescan, so the warnings about broken modules stay out of the exact list of
  // messages compared below.
  CaptureLog capture;
  CallLog calls;
  // Listed without an instance: no call reaches the plug-in.
  const auto listed = ch::listed_plugin("clap:dravelin.test.init-fails");
  ASSERT_TRUE(listed);
  // Both flags are still off: the plug-in has been neither examined nor tried, so its parameter
  // list is empty too.
  EXPECT_FALSE(listed->described || listed->failed);
  EXPECT_EQ(listed->info->name, "Init Fails");
  EXPECT_TRUE(listed->info->params.empty());
  EXPECT_FALSE(ch::listed_plugin("clap:nope"));
  EXPECT_TRUE(calls.with("create").empty());
  EXPECT_EQ(ch::create("clap:nope"), nullptr);
  // The first attempt reaches the factory and fails in init. The second, below, is refused from
  // memory with the message "failed before".
  EXPECT_EQ(ch::create("clap:dravelin.test.init-fails"), nullptr);
  EXPECT_TRUE(ch::listed_plugin("clap:dravelin.test.init-fails")->failed);
  EXPECT_EQ(ch::create("clap:dravelin.test.init-fails"), nullptr);
  EXPECT_EQ(ch::find_plugin("clap:dravelin.test.init-fails"), std::nullopt);
  EXPECT_EQ(ch::find_plugin("clap:nope"), std::nullopt);
  // Three messages for three create calls. The find_plugin calls for the same ids return nothing
  // and must not log either.
  EXPECT_EQ(capture.messages("dravelin_clap_host"),
            (std::vector<std::string>{"no CLAP plugin `clap:nope`",
                                      "cannot create CLAP plugin `dravelin.test.init-fails`: plugin init failed",
                                      "cannot create CLAP plugin `dravelin.test.init-fails`: failed before"}));
  EXPECT_EQ(calls.with("create").size(), 1u);  // later attempts load nothing
  // A rescan forgets the failure, so the next lookup tries the plug-in again and leaves the second
  // "create" line.
  ch::rescan();
  EXPECT_FALSE(ch::listed_plugin("clap:dravelin.test.init-fails")->failed);
  EXPECT_EQ(ch::find_plugin("clap:dravelin.test.init-fails"), std::nullopt);
  EXPECT_EQ(calls.with("create").size(), 2u);
}

TEST(ClapCreate, ReadyInstancesOnWorkerThreads) {
  Roots roots(clap_test_support::kFixtures.string());
  ch::rescan();
  std::vector<std::thread> workers;
  std::vector<float> results(4, 0.0f);
  // Even slots get the gain and odd ones the synth. Each thread writes only its own element, and
  // the vector is not resized meanwhile, so no lock is needed.
  for (std::size_t t = 0; t < results.size(); ++t) {
    workers.emplace_back([&, t] {
      auto p = ch::create(t % 2 == 0 ? "clap:dravelin.test.gain" : "clap:dravelin.test.synth");
      // A failed create leaves 0 in the slot, which the checks after the join then report.
      if (!p) return;
      p->prepare(128, 2, 44100.0f);
      // Both plug-ins use "1" as the id of the parameter set here: decibels for the gain, volume
      // for the synth. -6.0206 dB is a factor of about 0.5.
      p->set_param(t % 2 == 0 ? "1" : "1", t % 2 == 0 ? -6.0206f : 1.0f);
      p->note_on(0, 60, 127);
      // The buffer is full of ones, so the gain's output equals its factor, 0.5. The synth
      // overwrites it with 0.1 * 1 note * volume 1 = 0.1.
      std::vector<std::vector<float>> audio(2, std::vector<float>(128, 1.0f));
      p->process(audio, 128);
      results[t] = audio[1][127];
    });
  }
  // Must come before the results are read, as joining is what makes the threads' writes visible
  // here.
  for (auto& w : workers) w.join();
  EXPECT_NEAR(results[0], 0.5f, 1e-4);
  EXPECT_NEAR(results[1], 0.1f, 1e-6);
  EXPECT_NEAR(results[2], 0.5f, 1e-4);
  EXPECT_NEAR(results[3], 0.1f, 1e-6);
  auto p = ch::create("clap:dravelin.test.gain");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->info().id, "clap:dravelin.test.gain");
  EXPECT_EQ(p->latency(), 64u);
  EXPECT_EQ(p->tail(), 0u);
  EXPECT_EQ(p->gain_reduction(), 0.0f);
  EXPECT_FALSE(p->set_sample(nullptr));
}

}  // namespace registry_test
