// Module loading: the bundle layout, the shared registry of modules, the
// thread "vst3-modules", class enumeration and shutdown.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "ffi/module.hpp"
#include "registry/bundles.hpp"
#include "vst3_host/vst3_host.hpp"
#include "vst3_test_support.hpp"

namespace module_test {

namespace fs = std::filesystem;
using namespace dravelin::vst3_host;
using namespace vst3_test_support;

// Checks how a plug-in's binary is found, loaded, shared and finally exited. registry::module_file
// picks the binary inside a bundle, ffi::load_module runs its entry and shares one module per
// path, ffi::class_infos reads its classes, and shutdown() exits the modules no longer in use. The
// tests build throwaway bundles in a TempTree, copying the Gain binary when they need a module not
// loaded before, and read entry and exit calls with their threads from FixtureLog. Loaded modules
// are shared across the process, so the shutdown cases run in child processes.
class TempTree {
 public:
  TempTree() {
    // The process id separates test processes running side by side, and the counter separates
    // trees within one process. A folder left over under a reused process id is removed first.
    root_ = fs::temp_directory_path() / ("vst3-tree-" + std::to_string(::getpid()) + "-" + std::to_string(n()++));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~TempTree() {
    // The error_code overload does not throw on a file system error, which in a destructor would
    // end the process.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Creates missing parent folders, then writes a one-character stub, or a real copy when copy_of
  // is given. A stub is enough for layout tests, which do not load it.
  fs::path file(const fs::path& rel, const fs::path& copy_of = {}) const {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    if (copy_of.empty())
      std::ofstream(p) << "x";
    else
      fs::copy_file(copy_of, p, fs::copy_options::overwrite_existing);
    return p;
  }
  fs::path dir(const fs::path& rel) const {
    fs::create_directories(root_ / rel);
    return root_ / rel;
  }
  const fs::path& root() const { return root_; }

 private:
  static int& n() {
    static int v = 0;
    return v;
  }
  fs::path root_;
};

const fs::path kGainSo = kGainBundle / "Contents/x86_64-linux/Gain.so";

TEST(Vst3ModuleFile, BundleLayoutRules) {
  TempTree t;
  // A plain file is its own module; the folder rules apply to directories.
  const auto single = t.file("One.vst3");
  EXPECT_EQ(registry::module_file(single), single);
  // Only the last extension is removed from the bundle name, giving My.Synth. Another.so sorts
  // first, but the file named after the bundle wins.
  const auto named = t.file("My.Synth.vst3/Contents/x86_64-linux/My.Synth.so");
  t.file("My.Synth.vst3/Contents/x86_64-linux/Another.so");
  EXPECT_EQ(registry::module_file(t.root() / "My.Synth.vst3"), named);
  // Not named after the bundle: the first .so in path order.
  t.file("Odd.vst3/Contents/x86_64-linux/zeta.so");
  const auto alpha = t.file("Odd.vst3/Contents/x86_64-linux/alpha.so");
  t.file("Odd.vst3/Contents/x86_64-linux/readme.txt");
  // Has the bundle's name but sits in another architecture's folder, so it must not win over
  // alpha.so.
  t.file("Odd.vst3/Contents/i386-linux/Odd.so");
  EXPECT_EQ(registry::module_file(t.root() / "Odd.vst3"), alpha);
  // A trailing slash leaves the path with an empty file name, yet the same binary must be found.
  EXPECT_EQ(registry::module_file(t.root() / "Odd.vst3/"), t.root() / "Odd.vst3/" / "Contents/x86_64-linux/alpha.so");
  // Only other architectures, nothing at all, or no such path.
  t.file("Other.vst3/Contents/aarch64-linux/Other.so");
  EXPECT_EQ(registry::module_file(t.root() / "Other.vst3"), std::nullopt);
  EXPECT_EQ(registry::module_file(t.dir("Empty.vst3")), std::nullopt);
  EXPECT_EQ(registry::module_file(t.root() / "Missing.vst3"), std::nullopt);
  EXPECT_EQ(registry::module_file(t.dir("a/b") / ".."), std::nullopt);
  // The real fixtures.
  EXPECT_EQ(registry::module_file(kGainBundle), kGainSo);
  EXPECT_EQ(registry::module_file(kMisfitsBundle), kMisfitsBundle / "Contents/x86_64-linux/misfit_module.so");
}

TEST(Vst3Module, LoadFailuresNameTheirCause) {
  struct Row {
    fs::path path;
    std::string message;
  };
  TempTree t;
  // Each message is a fragment to search for, because the rest may come from the system's loader.
  // Junk.vst3 holds only a stub, so its row checks just that the file is named.
  const std::vector<Row> rows = {
      {t.dir("Empty.vst3"), "no loadable binary"},
      {kBadFixtures / "NoFactory.vst3", "not a VST3 plugin: "},
      {kBadFixtures / "EntryFails.vst3", "ModuleEntry failed"},
      {kBadFixtures / "NullFactory.vst3", "GetPluginFactory returned null"},
      {t.file("Junk.vst3"), "Junk.vst3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string());
    const auto m = ffi::load_module(row.path);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, Vst3Error::Kind::Load);
    EXPECT_EQ(m.error().subject, row.path.string());
    EXPECT_NE(m.error().message.find(row.message), std::string::npos) << m.error().message;
    EXPECT_TRUE(m.error().display().starts_with("cannot load VST3 plugin " + row.path.string() + ": "));
  }
}

TEST(Vst3Module, FailedEntriesRunTheExitAndAreTriedAgain) {
  FixtureLog log;
  ASSERT_FALSE(ffi::load_module(kBadFixtures / "NoFactory.vst3"));
  // The second attempt must run the entry again: two entries and two exits show that a failure is
  // not remembered as the path's result.
  ASSERT_FALSE(ffi::load_module(kBadFixtures / "NoFactory.vst3"));
  EXPECT_EQ(log.count("ModuleEntry"), 2u);
  EXPECT_EQ(log.count("ModuleExit variant=1"), 2u);
  ASSERT_FALSE(ffi::load_module(kBadFixtures / "EntryFails.vst3"));
  // An entry that reported failure gets no matching exit, unlike NoFactory, whose entry succeeded
  // before the load failed.
  EXPECT_EQ(log.count("ModuleExit variant=2"), 0u);
}

TEST(Vst3Module, OneModulePerPathWrittenAnyWay) {
  FixtureLog log;
  const auto a = ffi::load_module(kGainBundle);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  // A trailing slash here and a doubled slash below are other spellings of one path. Comparing the
  // raw pointers shows that they share a module object, not merely equal contents.
  const auto b = ffi::load_module(kGainBundle.string() + "/");
  const auto c = ffi::load_module(kFixtures.string() + "//Gain.vst3");
  ASSERT_TRUE(b && c);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(a->get(), c->get());
  EXPECT_TRUE((*a)->has_exit());
  EXPECT_FALSE((*a)->loaded_on_module_thread());
}

TEST(Vst3Module, LoadsOffTheMainThreadRunOnTheModuleThread) {
  FixtureLog log;
  TempTree t;
  // A fresh copy: a module loads once per process.
  const fs::path copy = t.file("Copy.vst3/Contents/x86_64-linux/Copy.so", kGainSo);
  EXPECT_TRUE(ffi::on_main_thread());
  // Starts as an error, so the test fails if the worker never assigns it. The join orders that
  // write before the reads below, so no lock is needed.
  std::expected<ffi::SharedModule, Vst3Error> loaded = std::unexpected(Vst3Error{});
  std::thread worker([&] {
    EXPECT_FALSE(ffi::on_main_thread());
    loaded = ffi::load_module(t.root() / "Copy.vst3");
  });
  worker.join();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_TRUE((*loaded)->loaded_on_module_thread());
  // Exactly one entry, and on the module thread rather than on the worker that asked for the load.
  EXPECT_EQ(log.with_prefix("gain ModuleEntry"), (std::vector<std::string>{"gain ModuleEntry thread=vst3-modules"}));

  const fs::path main_copy = t.file("Main.vst3/Contents/x86_64-linux/Main.so", kGainSo);
  ASSERT_TRUE(ffi::load_module(t.root() / "Main.vst3"));
  // A load from the main thread runs in place, so the expected line uses the current thread's own
  // name, which depends on how the test was started. back() skips the worker's earlier entry.
  EXPECT_EQ(log.with_prefix("gain ModuleEntry").back(), "gain ModuleEntry thread=" + std::string([] {
                                                          char name[32] = {};
                                                          pthread_getname_np(pthread_self(), name, sizeof(name));
                                                          return std::string(name);
                                                        }()));
}

TEST(Vst3ClassInfos, VendorsNamesAndTheClassLimit) {
  const auto misfits = ffi::load_module(kMisfitsBundle);
  ASSERT_TRUE(misfits.has_value()) << misfits.error().display();
  const auto classes = ffi::class_infos(**misfits);
  ASSERT_FALSE(classes.empty());
  EXPECT_EQ(classes[0].name, "Init Fails");
  EXPECT_EQ(classes[0].category, "Audio Module Class");
  EXPECT_EQ(classes[0].vendor, "Misfit Works");  // empty class vendor: the factory's
  EXPECT_EQ(classes[0].version, "1.0.0");
  EXPECT_EQ(classes[0].sdk_version, "VST 3.7.0");
  EXPECT_EQ(classes[0].class_id, misfit(1));
  // Found by class id, so the test does not depend on its position in the list.
  const auto padded = std::find_if(classes.begin(), classes.end(), [](auto& c) { return c.class_id == misfit(13); });
  ASSERT_NE(padded, classes.end());
  EXPECT_EQ(padded->name, "Three Buses");

  const auto many = ffi::load_module(kBadFixtures / "Many.vst3");
  ASSERT_TRUE(many.has_value());
  // The list stops at 1024 classes.
  EXPECT_EQ(ffi::class_infos(**many).size(), 1024u);
}

TEST(Vst3Texts, CharAndUtf16FieldsAreCutTrimmedAndRepaired) {
  // No terminating zero: the size argument alone ends the text.
  char full[64];
  std::memset(full, 'a', sizeof(full));
  EXPECT_EQ(ffi::char_text(full, sizeof(full)), std::string(64, 'a'));
  const char padded[16] = "  Name \t";
  EXPECT_EQ(ffi::char_text(padded, sizeof(padded)), "Name");
  // The zero in front ends the text, so the bytes after it are ignored.
  const char nul_first[8] = {0, 'x', 'y'};
  EXPECT_EQ(ffi::char_text(nul_first, sizeof(nul_first)), "");
  // 0xFF never occurs in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The expected literal is
  // split before b because b is a hex digit and would otherwise extend the escape.
  const char bad[8] = {'a', char(0xFF), 'b', 0};
  // clang-format off
  EXPECT_EQ(ffi::char_text(bad, sizeof(bad)), "a\xEF\xBF\xBD" "b");
  // clang-format on

  char16_t units[128] = {};
  // U+00E9 becomes two bytes. U+1F600 takes two UTF-16 units, which must be joined into one
  // four-byte character, and the outer spaces are trimmed.
  const std::u16string text = u" Gain \u00E9\U0001F600 ";
  std::copy(text.begin(), text.end(), units);
  EXPECT_EQ(ffi::utf16_text(units), "Gain \xC3\xA9\xF0\x9F\x98\x80");
  // clang-format off
  char16_t lone[128] = {u'a', char16_t(0xD800), u'b'};
  // 0xD800 is the first half of a surrogate pair, but u'b' is no second half: the half is replaced
  // and the b is kept.
  EXPECT_EQ(ffi::utf16_text(lone), "a\xEF\xBF\xBD" "b");
}

// Shutdown is final for the process: each case runs in a child process of
// its own.
class Vst3Shutdown : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary afresh for the child instead of only forking, so
  // modules and threads from earlier tests are not carried over.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
// clang-format on

TEST_F(Vst3Shutdown, ExitsUnusedModulesOnTheirThreadAndRefusesNewPaths) {
  // Two Gain modules exit: the worker's copy on vst3-modules and the one loaded here; the second
  // shutdown() adds no exit. The synth is held by kept, so it is not exited, can still be loaded
  // and is the one module left registered. The verdict travels as the exit code, because the
  // parent process sees only that and stderr.
  EXPECT_EXIT(
      {
        // The module in use lives to the exit; the log and the tree go
        // before it (the exit runs no destructor of this block).
        std::optional<decltype(ffi::load_module(kSynthFile))> kept;
        bool ok = false;
        {
          FixtureLog log;
          TempTree t;
          t.file("Worker.vst3/Contents/x86_64-linux/Worker.so", kGainSo);
          std::thread worker([&] { (void)ffi::load_module(t.root() / "Worker.vst3"); });
          worker.join();
          kept.emplace(ffi::load_module(kSynthFile));  // still in use at shutdown
          const bool main_loaded = ffi::load_module(kGainBundle).has_value();
          const bool exit_only = ffi::load_module(kBadFixtures / "ExitOnly.vst3").has_value();
          shutdown();
          shutdown();
          const auto exits = log.with_prefix("gain ModuleExit");
          ok = main_loaded && exit_only && *kept && exits.size() == 2 &&
               log.count("ModuleExit thread=vst3-modules") == 1 && log.count("synth ModuleExit") == 0 &&
               log.count("ModuleExit variant=5") == 0 && !ffi::load_module(t.root() / "New.vst3") &&
               ffi::load_module(t.root() / "New.vst3").error().message == "plugin hosting has shut down" &&
               ffi::load_module(kSynthFile).has_value() && !ffi::load_module(kGainBundle) &&
               ffi::registered_module_count() == 1;
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Global because std::atexit takes a plain function pointer, so the handler's lambda cannot
// capture anything.
FixtureLog* g_exit_log = nullptr;

// Two spellings of one path are loaded without a call to shutdown(), so the single exit must come
// from the host's own exit handlers. The log is on the heap and is deleted by the handler after
// counting, and the parent matches the count printed to stderr.
TEST_F(Vst3Shutdown, AtExitExitsEachModuleOnce) {
  EXPECT_EXIT(
      {
        g_exit_log = new FixtureLog();
        // Registered first, so it runs after the host's handlers.
        std::atexit([] {
          std::fprintf(stderr, "exits=%zu\n", g_exit_log->count("gain ModuleExit"));
          delete g_exit_log;  // and its file
        });
        (void)ffi::load_module(kGainBundle);
        (void)ffi::load_module(kGainBundle.string() + "/");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "exits=1\n");
}

}  // namespace module_test
