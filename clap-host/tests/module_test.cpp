/*
 * Exercises the host's lower layer: finding the binary behind a plug-in path, loading and sharing
 * modules, the host record offered to plug-ins, event lists, state streams and error texts. Module
 * tests load fixture libraries, mostly copied into a temporary directory, and compare the calls
 * the fixtures log with the calls expected. Host record tests play the plug-in's part: they fetch
 * extensions through get_extension, call them and inspect the HostState behind the record. The
 * global allocation functions are replaced for the whole program, with a per-thread counter that
 * stays idle until a test switches it on, so that logging from an audio thread can be checked for
 * allocations.
 */
#include "clap_host/module.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>
#include <thread>

#include "clap_test_support.hpp"
#include "common/realtime.hpp"
#include "ffi/host.hpp"
#include "plugin/instance.hpp"

namespace module_test {
// Heap allocations of the calling thread while `counting` is set.
thread_local bool counting = false;
// Per thread, so allocations made elsewhere at the same time do not disturb a count. Nothing sets
// it back to zero; a test that needs a fresh count uses a new thread, where it starts at 0.
thread_local std::size_t allocations = 0;
}  // namespace module_test

// Array new ends up here too, since its default form calls this one. malloc may answer a request
// for 0 bytes with null, which would look like exhaustion, so at least one byte is requested.
void* operator new(std::size_t size) {
  if (module_test::counting) ++module_test::allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc above, so both forms of delete must give it back with free; replacing
// new alone would pair malloc with the library's own delete.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace module_test {

namespace fs = std::filesystem;
using namespace dravelin::clap_host;
using clap_test_support::CallLog;
using clap_test_support::count_of;
using clap_test_support::fresh_copy;
using clap_test_support::TempDir;

// The one-byte content is no library, which is enough here because resolving a path only looks at
// the file system and loads nothing.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// A plain file resolves to itself. A bundle resolves to the binary that carries the bundle's own
// name, or else to the first regular file by name. A bundle without a binary and a path that does
// not exist both give no library.
TEST(ClapResolveLibrary, FilesBundlesAndMissingBinaries) {
  TempDir dir;
  touch(dir / "plain.clap");
  touch(dir / "Foo.clap/Contents/MacOS/Foo");
  // Sorts before Foo, so the row for Foo.clap fails if the first file is taken without first
  // looking for the bundle's name.
  touch(dir / "Foo.clap/Contents/MacOS/Aaa");
  touch(dir / "Bar.clap/Contents/MacOS/zeta");
  touch(dir / "Bar.clap/Contents/MacOS/beta");
  // A directory that sorts before beta: it has to be passed over, otherwise Bar.clap would resolve
  // to something that cannot be loaded.
  fs::create_directories(dir / "Bar.clap/Contents/MacOS/alpha-dir");
  fs::create_directories(dir / "Empty.clap/Contents/MacOS");
  fs::create_directories(dir / "NoContents.clap");
  struct Row {
    fs::path module;
    std::optional<fs::path> library;
  };
  const std::vector<Row> rows = {
      {dir / "plain.clap", dir / "plain.clap"},
      {dir / "Foo.clap", dir / "Foo.clap/Contents/MacOS/Foo"},
      {dir / "Bar.clap", dir / "Bar.clap/Contents/MacOS/beta"},
      {dir / "Empty.clap", std::nullopt},
      {dir / "NoContents.clap", std::nullopt},
      {dir / "missing.clap", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.module.string());
    EXPECT_EQ(resolve_library(row.module), row.library);
  }
}

TEST(ClapLoadModule, FailuresNameThePathAndTheReason) {
  TempDir dir;
  CallLog calls;
  fs::create_directories(dir / "Empty.clap/Contents/MacOS");
  // This file exists and therefore resolves, so the failure comes from the dynamic loader and not
  // from the path lookup.
  std::ofstream(dir / "text.clap") << "not a library";
  struct Row {
    fs::path module;
    std::string message_start;
  };
  // Each fixture is copied to a name of its own, so the log lines checked at the end can be tied
  // to one row by path.
  const std::vector<Row> rows = {
      {fresh_copy(clap_test_support::kOddFixtures / "no-entry.clap", dir.path(), "no-entry.clap"),
       "not a CLAP plugin: "},
      // The loader gives null and no text of its own.
      {fresh_copy(DRAVELIN_CLAP_NULL_ENTRY_FIXTURE, dir.path(), "null-entry.clap"),
       "not a CLAP plugin: dlsym failed, but system did not report the error"},
      {fresh_copy(clap_test_support::kOddFixtures / "version-0.clap", dir.path(), "v0.clap"),
       "unsupported CLAP version 0.3"},
      {fresh_copy(clap_test_support::kOddFixtures / "entry-init-fails.clap", dir.path(), "init.clap"),
       "clap_entry.init failed"},
      {fresh_copy(clap_test_support::kOddFixtures / "no-factory.clap", dir.path(), "nf.clap"), "no plugin factory"},
      {dir / "Empty.clap", "no loadable binary"},
      {dir / "missing.clap", "no loadable binary"},
      {dir / "text.clap", (dir / "text.clap").string()},  // the loader's own text names the file
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.module.string());
    auto loaded = load_module(row.module);
    // Stops the test here, because error() may only be read when there is no value.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, ClapError::Kind::Load);
    EXPECT_EQ(loaded.error().subject, row.module.string());
    // Only the start is compared, as what follows may be the loader's own wording, which differs
    // between systems.
    EXPECT_TRUE(loaded.error().message.starts_with(row.message_start)) << loaded.error().message;
    EXPECT_EQ(loaded.error().text(), "cannot load CLAP plugin " + row.module.string() + ": " + loaded.error().message);
    // Nothing is cached for a failed path: the next request tries again.
    auto again = load_module(row.module);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, loaded.error().message);
  }
  // A failing init is closed without deinit; a missing factory gets deinit.
  const auto lines = calls.lines();
  // Both paths were loaded twice and initialised on each attempt. The two deinit lines in total
  // therefore leave none for init.clap, and one per attempt for nf.clap.
  EXPECT_EQ(count_of(lines, "entry init " + (dir / "init.clap").string()), 2u);
  EXPECT_EQ(count_of(lines, "entry init " + (dir / "nf.clap").string()), 2u);
  EXPECT_EQ(count_of(lines, "entry deinit"), 2u);
}

TEST(ClapLoadModule, OnePathTwiceIsOneModuleInitialisedOnce) {
  TempDir dir;
  CallLog calls;
  // Other tests load the gain fixture from its usual place in the same process. A copy under a new
  // path is certain not to be loaded yet, so exactly one init line can be expected.
  const fs::path copy = fresh_copy(clap_test_support::kGainFile, dir.path(), "gain.clap");
  auto first = load_module(copy);
  auto second = load_module(copy);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_NE((*first)->factory, nullptr);
  EXPECT_EQ(calls.with("entry init"), std::vector<std::string>{"entry init " + copy.string()});
}

// The library of a bundle reached as the bundle, as its binary and through a
// link is one module: the loader hands back the same handle, and the entry
// must not be initialised again.
TEST(ClapLoadModule, OneLibraryReachedByThreePathsIsInitialisedOnce) {
  TempDir dir;
  CallLog calls;
  // The binary is named after the bundle, so resolving Twice.clap leads to this same file.
  const fs::path binary = dir / "Twice.clap/Contents/MacOS/Twice";
  fs::create_directories(binary.parent_path());
  fs::copy_file(clap_test_support::kGainFile, binary);
  fs::create_symlink(binary, dir / "link.clap");
  auto bundle = load_module(dir / "Twice.clap");
  auto direct = load_module(binary);
  auto link = load_module(dir / "link.clap");
  ASSERT_TRUE(bundle && direct && link);
  EXPECT_EQ(bundle->get(), direct->get());
  // Comparing the objects and the init count covers both halves of the rule: one shared module,
  // and one call into the entry.
  EXPECT_EQ(bundle->get(), link->get());
  EXPECT_EQ(calls.with("entry init").size(), 1u);
}

TEST(ClapLoadModule, AnyVersionFromOneOnIsAccepted) {
  // The gain fixture's entry is 1.1.1; this one's 2.0.0.
  for (const fs::path& module : {clap_test_support::kGainFile, fs::path(DRAVELIN_CLAP_V2_FIXTURE)}) {
    auto loaded = load_module(module);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_NE((*loaded)->factory, nullptr);
  }
}

// Extension ids are matched exactly, including case: clap.log is known and clap.Log is not. An
// unknown, empty or null id is answered with null, which tells a plug-in that the host lacks the
// extension.
TEST(ClapHostRecord, IdentityAndExtensions) {
  HostState state;
  auto host = make_host_record(&state);
  EXPECT_EQ(host->clap_version.major, 1u);
  EXPECT_EQ(host->clap_version.minor, 2u);
  EXPECT_EQ(host->clap_version.revision, 2u);
  EXPECT_STREQ(host->name, "Dravelin");
  EXPECT_STREQ(host->vendor, "Dravelin contributors");
  EXPECT_STREQ(host->version, "0.1.0");
  EXPECT_EQ(host->host_data, &state);
  for (const char* id : {"clap.log", "clap.gui", "clap.state", "clap.params", "clap.latency", "clap.timer-support",
                         "clap.posix-fd-support"}) {
    EXPECT_NE(host->get_extension(host.get(), id), nullptr) << id;
  }
  for (const char* id : {"clap.thread-check", "clap.audio-ports", "clap.note-ports", "clap.Log", ""}) {
    EXPECT_EQ(host->get_extension(host.get(), id), nullptr) << id;
  }
  EXPECT_EQ(host->get_extension(host.get(), nullptr), nullptr);
}

// What a plug-in asks the host to run on its main thread: its timers when
// they are due, its file descriptors when they are ready, each at the
// editor service of a frame.
std::vector<std::string> g_main_calls;
// The recorders stand for the plug-in's own callbacks. They write to a global list because the C
// signature leaves no room for a test object, so the list is cleared before each step.
void CLAP_ABI record_timer(const clap_plugin_t*, clap_id id) { g_main_calls.push_back("timer " + std::to_string(id)); }
void CLAP_ABI record_fd(const clap_plugin_t*, int, clap_posix_fd_flags_t flags) {
  g_main_calls.push_back("fd " + std::to_string(flags));
}

// Registration goes through the host record into the shared HostState, and the PluginCell built
// later on the same state finds it there. service() then calls the plug-in's timer and descriptor
// callbacks from the calling thread.
TEST(ClapHostRecord, TimersAndFileDescriptorsRunAtTheEditorService) {
  auto state = std::make_shared<HostState>();
  auto host = make_host_record(state.get());
  const clap_host_t* h = host.get();
  auto timers = static_cast<const clap_host_timer_support_t*>(h->get_extension(h, CLAP_EXT_TIMER_SUPPORT));
  auto fds = static_cast<const clap_host_posix_fd_support_t*>(h->get_extension(h, CLAP_EXT_POSIX_FD_SUPPORT));
  ASSERT_TRUE(timers && fds);
  clap_id soon = 0, late = 0;
  ASSERT_TRUE(timers->register_timer(h, 1, &soon));
  // An hour away, so it cannot fall due during the test; it shows that service() runs due timers
  // only.
  ASSERT_TRUE(timers->register_timer(h, 3600000, &late));
  EXPECT_NE(soon, late);
  // A pipe gives a descriptor whose readiness the test controls: the read end becomes ready once a
  // byte is written to the other end.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_TRUE(fds->register_fd(h, pipe_fds[0], CLAP_POSIX_FD_READ));
  EXPECT_FALSE(fds->register_fd(h, pipe_fds[0], CLAP_POSIX_FD_READ));  // once
  EXPECT_FALSE(fds->modify_fd(h, pipe_fds[1], CLAP_POSIX_FD_READ));    // never registered

  clap_plugin_t plugin{};
  const clap_plugin_timer_support_t timer_ext{record_timer};
  const clap_plugin_posix_fd_support_t fd_ext{record_fd};
  PluginCell cell(state, &plugin, nullptr, nullptr, nullptr, &timer_ext, &fd_ext);
  g_main_calls.clear();
  // Well past the 1 ms period of the first timer. Although several periods have gone by, the check
  // below expects a single call: missed periods are not made up.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  (void)cell.service();
  EXPECT_EQ(g_main_calls, std::vector<std::string>{"timer " + std::to_string(soon)});  // nothing to read yet
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  // With the short timer gone, the next service can report nothing but the descriptor. Removing
  // the same timer again answers false.
  EXPECT_TRUE(timers->unregister_timer(h, soon));
  EXPECT_FALSE(timers->unregister_timer(h, soon));
  g_main_calls.clear();
  (void)cell.service();
  EXPECT_EQ(g_main_calls, std::vector<std::string>{"fd " + std::to_string(CLAP_POSIX_FD_READ)});
  // The byte was never read, so the pipe is still readable. The empty list below is therefore due
  // to the unregistering and not to a lack of data.
  EXPECT_TRUE(fds->unregister_fd(h, pipe_fds[0]));
  g_main_calls.clear();
  (void)cell.service();
  EXPECT_TRUE(g_main_calls.empty());
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// A callback leaves a mark in HostState and returns; the host picks the marks up later. The test
// checks each mark, and that taking one clears it.
TEST(ClapHostRecord, CallbacksOnlyRecordRequests) {
  HostState state;
  auto host = make_host_record(&state);
  const clap_host_t* h = host.get();
  auto gui = static_cast<const clap_host_gui_t*>(h->get_extension(h, CLAP_EXT_GUI));
  auto params = static_cast<const clap_host_params_t*>(h->get_extension(h, CLAP_EXT_PARAMS));
  auto latency = static_cast<const clap_host_latency_t*>(h->get_extension(h, CLAP_EXT_LATENCY));
  auto st = static_cast<const clap_host_state_t*>(h->get_extension(h, CLAP_EXT_STATE));

  // A size with a zero side is accepted but not stored, so requested_size keeps 0, its value for
  // no request.
  EXPECT_TRUE(gui->request_resize(h, 0, 300));
  EXPECT_EQ(state.requested_size.load(), 0u);
  EXPECT_TRUE(gui->request_resize(h, 640, 480));
  // Width and height share one 64-bit atomic, width in the upper half, so a reader can never pair
  // the width of one request with the height of another.
  EXPECT_EQ(state.requested_size.load(), (std::uint64_t(640) << 32) | 480);
  EXPECT_TRUE(gui->request_show(h));
  EXPECT_TRUE(gui->request_hide(h));
  // The second argument tells whether the window was destroyed. False marks only the closing; the
  // true call afterwards adds the destroyed mark.
  gui->closed(h, false);
  EXPECT_TRUE(state.gui_closed.load());
  EXPECT_FALSE(state.gui_destroyed.load());
  gui->closed(h, true);
  EXPECT_TRUE(state.gui_destroyed.load());
  params->clear(h, 3, CLAP_PARAM_CLEAR_ALL);
  // Even a rescan with no flags set counts as a request, and request_flush shows up below as
  // process_requested.
  params->rescan(h, 0);
  params->request_flush(h);
  latency->changed(h);
  st->mark_dirty(h);
  h->request_restart(h);
  h->request_callback(h);
  for (auto* flag :
       {&state.show_requested, &state.hide_requested, &state.params_rescan_requested, &state.process_requested,
        &state.latency_changed, &state.state_dirty, &state.restart_requested, &state.callback_requested}) {
    // take() hands a request out once: it returns the old value and leaves the flag false, so the
    // same request is not served twice.
    EXPECT_TRUE(HostState::take(*flag));
    EXPECT_FALSE(flag->load());
  }

  // Without host data nothing is recorded; show and hide answer false,
  // resize true.
  clap_host_t orphan = *host;
  // The callbacks find their state through the host pointer they are given, so a copy of the
  // record without host_data cuts them off from it.
  orphan.host_data = nullptr;
  EXPECT_FALSE(gui->request_show(&orphan));
  EXPECT_FALSE(gui->request_hide(&orphan));
  EXPECT_TRUE(gui->request_resize(&orphan, 10, 10));
  orphan.request_restart(&orphan);
  EXPECT_FALSE(gui->request_show(nullptr));
  // The loop above already took this flag, so it would be true again only if the orphan's restart
  // request had reached the state.
  EXPECT_FALSE(state.restart_requested.load());
}

TEST(ClapHostRecord, LogLevelsBySeverity) {
  clap_test_support::CaptureLog capture;
  HostState state;
  auto host = make_host_record(&state);
  auto log = static_cast<const clap_host_log_t*>(host->get_extension(host.get(), CLAP_EXT_LOG));
  using L = dravelin::log::Level;
  // Warnings, errors and fatal errors keep their weight; every other severity here, including
  // information, the misbehaving kinds and the unknown 99, is logged as debug.
  const std::vector<std::pair<int, L>> rows = {{CLAP_LOG_DEBUG, L::Debug},
                                               {CLAP_LOG_INFO, L::Debug},
                                               {CLAP_LOG_WARNING, L::Warn},
                                               {CLAP_LOG_ERROR, L::Error},
                                               {CLAP_LOG_FATAL, L::Error},
                                               {CLAP_LOG_HOST_MISBEHAVING, L::Debug},
                                               {CLAP_LOG_PLUGIN_MISBEHAVING, L::Debug},
                                               {99, L::Debug}};
  // The byte FF is never valid in UTF-8. It must arrive as the replacement character U+FFFD, whose
  // encoding is EF BF BD.
  for (const auto& [severity, level] : rows) log->log(host.get(), severity, "m\xFFx");
  // A null message still yields a record, with nothing after the prefix, hence one record more
  // than there are rows.
  log->log(host.get(), CLAP_LOG_WARNING, nullptr);
  const auto records = capture.all();
  ASSERT_EQ(records.size(), rows.size() + 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(records[i].level, rows[i].second) << i;
    EXPECT_EQ(records[i].target, "dravelin_clap_host::ffi");
    EXPECT_EQ(records[i].message, "clap plugin: m\xEF\xBF\xBDx");
  }
  EXPECT_EQ(records.back().message, "clap plugin: ");
}

// A plug-in logging from its process call: on the audio thread the record
// takes the logger's real-time slot and nothing is allocated; it reaches the
// log, made valid UTF-8, once an ordinary thread logs.
TEST(ClapHostRecord, LoggingOnTheAudioThreadAllocatesNothing) {
  clap_test_support::CaptureLog capture;
  HostState state;
  auto host = make_host_record(&state);
  auto log = static_cast<const clap_host_log_t*>(host->get_extension(host.get(), CLAP_EXT_LOG));
  // Too long for a std::string's internal buffer, so any string copy made on the audio thread
  // would show up in the allocation count.
  const std::string message = "a message longer than any short string: " + std::string(60, 'z') + "\xFF!";
  std::thread audio([&] {
    // Marks the thread as real-time for the logger. It is set up before counting starts, so only
    // the log call itself is measured.
    const dravelin::realtime::Scope mark(true);
    counting = true;
    log->log(host.get(), CLAP_LOG_WARNING, message.c_str());
    counting = false;
    EXPECT_EQ(allocations, 0u);
  });
  audio.join();
  // The record waits in its slot until an ordinary thread logs; without this call the capture
  // would hold nothing to compare.
  dravelin::log::log(dravelin::log::Level::Warn, "test", "after");
  const auto lines = capture.messages("dravelin_clap_host::ffi");
  ASSERT_EQ(lines.size(), 1u);
  // The last two bytes, FF and the exclamation mark, are cut off and put back as the replacement
  // character and the mark. The prefix is compared without the end of the real-time note.
  const std::string want =
      "clap plugin: " + message.substr(0, message.size() - 2) + "\xEF\xBF\xBD! (on a real-time thread";
  EXPECT_TRUE(lines[0].starts_with(want)) << lines[0];
}

TEST(ClapOutputEvents, OnlyFiniteParameterValuesAreKept) {
  std::vector<std::pair<std::uint32_t, double>> changes;
  // Room is reserved up front, so that pushes up to kRoom do not reallocate the vector.
  changes.reserve(OutputEvents::kRoom);
  OutputEvents out(&changes);
  clap_event_param_value_t pv{};
  pv.header = {sizeof pv, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  pv.param_id = 4;
  pv.value = 0.25;
  clap_event_note_t note{};
  note.header = {sizeof note, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
  clap_event_param_value_t nan_value = pv;
  nan_value.value = std::nan("");
  clap_event_param_value_t other_space = pv;
  other_space.header.space_id = 1;
  clap_event_param_value_t short_size = pv;
  // On a 64-bit build the event takes 56 bytes with its value at offset 48. A stated size of 40
  // ends before the value, so the event must not be read as a parameter value.
  short_size.header.size = 40;
  // Each of these is ignored yet answered with true: a note, a value that is not finite, an event
  // from another space and one that is too short.
  for (const clap_event_header_t* e : {&note.header, &nan_value.header, &other_space.header, &short_size.header}) {
    EXPECT_TRUE(out.list.try_push(&out.list, e));
  }
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(out.list.try_push(&out.list, &pv.header));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::make_pair(std::uint32_t(4), 0.25));
  while (changes.size() < OutputEvents::kRoom) changes.emplace_back(0, 0.0);
  // A full list also answers true, but drops the value and does not grow.
  EXPECT_TRUE(out.list.try_push(&out.list, &pv.header));
  EXPECT_EQ(changes.size(), OutputEvents::kRoom);
}

TEST(ClapInputEvents, SizeAndBoundedGet) {
  std::vector<EventSlot> slots(2);
  // Gives the second slot a type of its own, so get(1) can be seen to return that slot.
  slots[1].header.type = CLAP_EVENT_MIDI;
  InputEvents in(&slots);
  EXPECT_EQ(in.list.size(&in.list), 2u);
  EXPECT_EQ(in.list.get(&in.list, 1)->type, CLAP_EVENT_MIDI);
  // An index equal to the size is already out of range and gives null, as does a list without a
  // context.
  EXPECT_EQ(in.list.get(&in.list, 2), nullptr);
  clap_input_events_t no_context = in.list;
  no_context.ctx = nullptr;
  EXPECT_EQ(no_context.get(&no_context, 0), nullptr);
}

TEST(ClapStreams, StateLimitAndPiecewiseReads) {
  OStream out;
  // Leaves exactly four bytes below the limit.
  out.bytes.resize(OStream::kMaxState - 4);
  const std::uint8_t ten[10] = {};
  // A write that does not fit is refused whole: -1 is returned and the size stays as it was,
  // rather than four of the ten bytes being stored.
  EXPECT_EQ(out.stream.write(&out.stream, ten, 10), -1);
  EXPECT_EQ(out.bytes.size(), OStream::kMaxState - 4);
  EXPECT_EQ(out.stream.write(&out.stream, ten, 4), 4);  // exactly 64 MiB is fine
  EXPECT_EQ(out.stream.write(&out.stream, nullptr, 1), -1);

  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  IStream in(bytes);
  std::uint8_t buffer[100];
  // A read returns what is left, 10 of the 100 bytes asked for, and 0 once the end is reached. A
  // null buffer is an error even at the end.
  EXPECT_EQ(in.stream.read(&in.stream, buffer, 100), 10);
  EXPECT_EQ(buffer[9], 10);
  EXPECT_EQ(in.stream.read(&in.stream, buffer, 100), 0);
  EXPECT_EQ(in.stream.read(&in.stream, nullptr, 1), -1);
}

// Each kind has its own sentence, and the Unsupported one needs neither subject nor message.
TEST(ClapError, DisplayTexts) {
  EXPECT_EQ(ClapError::load("/p/x.clap", "no loadable binary").text(),
            "cannot load CLAP plugin /p/x.clap: no loadable binary");
  EXPECT_EQ(ClapError::not_found("clap:a.b").text(), "no CLAP plugin `clap:a.b`");
  EXPECT_EQ(ClapError::create("a.b", "failed before").text(), "cannot create CLAP plugin `a.b`: failed before");
  EXPECT_EQ(ClapError::processing("not active").text(), "CLAP processing: not active");
  EXPECT_EQ(ClapError{ClapError::Kind::Unsupported}.text(), "CLAP plugins are not supported on this platform");
}

}  // namespace module_test
