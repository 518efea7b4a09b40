/*
 * Opens VST3 libraries, shares one module per path key, reads their class lists and runs their
 * exit calls at shutdown. A load looks in the locked registry first, then opens the library
 * directly on the main thread or as a job on a single module thread, and the record remembers
 * which. Shutdown refuses new loads, takes out modules that nobody else holds and exits them on
 * the thread that loaded them. The registry stays locked for a whole load, so a job on the module
 * thread must not lock it.
 */
#include "ffi/module.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "common/log.hpp"
#include "ffi/log_target.hpp"
#include "common/text.hpp"
#include "registry/bundles.hpp"
#include "vst3_host/vst3_host.hpp"

namespace dravelin::vst3_host::ffi {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoModuleThread = "the module thread is not running";
constexpr std::int32_t kMaxClasses = 1024;

std::string display_path(const fs::path& p) { return to_valid_utf8(p.native()); }

void release_factory(abi::IPluginFactory* f) noexcept { abi::release(f); }

// The factory is released before the exit call, since it is an object of the module which that
// call shuts down. The library itself stays loaded.
void exit_record(ModuleRecord& r) noexcept {
  release_factory(r.factory);
  r.factory = nullptr;
  if (r.exit) abi::guarded_void([&] { r.exit(); });
}

// ------------------------------------------------------------- job queue

class Job {
 public:
  virtual ~Job() = default;
  virtual void run() = 0;
};

class LoadJob final : public Job {
 public:
  LoadJob(fs::path path, std::promise<std::expected<ModuleRecord, Vst3Error>> reply)
      : path_(std::move(path)), reply_(std::move(reply)) {}
  void run() override {
    auto result = open_module(path_, true);
    path_.clear();
    try {
      reply_.set_value(std::move(result));
    } catch (...) {
      // If the result cannot be handed over, nobody else would release the factory.
      if (result) release_factory(result->factory);
    }
  }

 private:
  fs::path path_;
  std::promise<std::expected<ModuleRecord, Vst3Error>> reply_;
};

class ExitJob final : public Job {
 public:
  ExitJob(std::vector<ModuleRecord> modules, std::promise<void> reply)
      : modules_(std::move(modules)), reply_(std::move(reply)) {}
  ~ExitJob() override {
    // Dropped without running: only the factories are released.
    for (ModuleRecord& r : modules_) release_factory(r.factory);
  }
  void run() override {
    for (ModuleRecord& r : modules_) exit_record(r);
    // Emptied so that the destructor does not release the same factories again.
    modules_.clear();
    try {
      reply_.set_value();
    } catch (...) {
    }
  }

 private:
  std::vector<ModuleRecord> modules_;
  std::promise<void> reply_;
};

class JobQueue {
 public:
  bool push(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(lock_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
  }
  std::unique_ptr<Job> pop() {
    std::unique_lock lock(lock_);
    ready_.wait(lock, [&] { return !jobs_.empty(); });
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Job>> jobs_;
};

// Runs jobs one at a time in push order, without end. A load job that throws before answering is
// destroyed along with its promise, so the waiting caller gets a broken promise and reports an
// error.
void run_module_jobs(JobQueue* queue) {
  while (true) {
    std::unique_ptr<Job> job = queue->pop();
    try {
      job->run();
    } catch (...) {
    }
  }
}

// The module thread's queue, started on first need; nothing when the thread
// could not be started (final).
JobQueue* module_thread() {
  // The outcome is kept for the life of the process, even when it is null. Once the detached
  // thread runs, the queue is never freed, because that thread may still be waiting on it during
  // exit.
  static JobQueue* const queue = []() -> JobQueue* {
    auto* q = new JobQueue();
    try {
      std::thread t([q] {
        log::set_thread_name("vst3-modules");
        run_module_jobs(q);
      });
      t.detach();
      return q;
    } catch (...) {
      delete q;
      return nullptr;
    }
  }();
  return queue;
}

// ----------------------------------------------------------- registry

struct Entry {
  fs::path path;
  SharedModule module;
};

struct ModuleRegistry {
  std::mutex lock;
  std::vector<Entry> entries;
  // Index into `entries` by path_key.
  std::unordered_map<std::string, std::size_t> index;

  // Taking entries out shifts the positions of others, so the whole index is rebuilt.
  void reindex() {
    index.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(registry::path_key(entries[i].path), i);
  }
};

ModuleRegistry& module_registry() {
  // Never deleted, so the exit handler can still lock it after static objects are destroyed.
  static ModuleRegistry* const r = new ModuleRegistry();
  return *r;
}

std::atomic<bool> g_shut_down{false};
std::atomic<pthread_t> g_main_thread{pthread_t{}};

}  // namespace

Vst3Module::~Vst3Module() { release_factory(record_.factory); }

// Clears the factory and exit call kept here, so that the destructor does not release a factory
// the caller now owns.
ModuleRecord Vst3Module::take() noexcept {
  ModuleRecord r = record_;
  record_.factory = nullptr;
  record_.exit = nullptr;
  return r;
}

bool on_main_thread() noexcept { return ::syscall(SYS_gettid) == ::getpid(); }

bool same_path(const fs::path& a, const fs::path& b) { return registry::compare_paths(a, b) == 0; }

// A failure undoes the earlier steps in reverse: once ModuleEntry has succeeded, the exit call
// runs before dlclose. If ModuleEntry itself fails, the library is closed without an exit call.
// `on_module_thread` is only recorded, so it must match the calling thread.
std::expected<ModuleRecord, Vst3Error> open_module(const fs::path& path, bool on_module_thread) {
  const auto file = registry::module_file(path);
  if (!file) return std::unexpected(Vst3Error::load(display_path(path), "no loadable binary"));
  ::dlerror();
  void* handle = ::dlopen(file->c_str(), RTLD_NOW);
  if (!handle) {
    const char* err = ::dlerror();
    return std::unexpected(Vst3Error::load(display_path(path), err ? to_valid_utf8(err) : "dlopen failed"));
  }
  ModuleRecord r;
  r.handle = handle;
  r.loaded_on_module_thread = on_module_thread;
  // A library without ModuleEntry is accepted, and its ModuleExit is then not looked up, so an
  // exit call is made only after a successful entry call.
  if (void* entry = ::dlsym(handle, "ModuleEntry")) {
    auto fn = reinterpret_cast<abi::ModuleEntryProc>(entry);
    const bool ok = abi::guarded<bool>(false, [&] { return fn(handle); });
    if (!ok) {
      ::dlclose(handle);
      return std::unexpected(Vst3Error::load(display_path(path), "ModuleEntry failed"));
    }
    if (void* exit = ::dlsym(handle, "ModuleExit")) r.exit = reinterpret_cast<abi::ModuleExitProc>(exit);
  }
  ::dlerror();
  void* get = ::dlsym(handle, "GetPluginFactory");
  if (!get) {
    const char* err = ::dlerror();
    std::string message = "not a VST3 plugin: " + (err ? to_valid_utf8(err) : std::string("GetPluginFactory"));
    if (r.exit) abi::guarded_void([&] { r.exit(); });
    ::dlclose(handle);
    return std::unexpected(Vst3Error::load(display_path(path), std::move(message)));
  }
  auto get_factory = reinterpret_cast<abi::GetPluginFactoryProc>(get);
  r.factory = abi::guarded<abi::IPluginFactory*>(nullptr, [&] { return get_factory(); });
  if (!r.factory) {
    if (r.exit) abi::guarded_void([&] { r.exit(); });
    ::dlclose(handle);
    return std::unexpected(Vst3Error::load(display_path(path), "GetPluginFactory returned null"));
  }
  return r;
}

std::expected<SharedModule, Vst3Error> load_module(const fs::path& path) {
  ModuleRegistry& reg = module_registry();
  std::lock_guard lock(reg.lock);
  const std::string key = registry::path_key(path);
  if (const auto it = reg.index.find(key); it != reg.index.end()) return reg.entries[it->second].module;
  // Checked under the lock: shutdown sets the flag and then locks, so it finds the entry of any
  // load that got past this line. Modules already registered are still returned.
  if (g_shut_down.load()) return std::unexpected(Vst3Error::load(display_path(path), "plugin hosting has shut down"));

  std::expected<ModuleRecord, Vst3Error> opened;
  if (on_main_thread()) {
    g_main_thread.store(pthread_self());
    opened = open_module(path, false);
  } else {
    const auto not_running = [&] {
      return std::unexpected(Vst3Error::load(display_path(path), std::string(kNoModuleThread)));
    };
    JobQueue* queue = module_thread();
    if (!queue) return not_running();
    std::promise<std::expected<ModuleRecord, Vst3Error>> reply;
    auto answer = reply.get_future();
    if (!queue->push(std::make_unique<LoadJob>(path, std::move(reply)))) return not_running();
    try {
      // Waits with the registry locked, so concurrent loads queue up and the same path is not
      // opened twice.
      opened = answer.get();
    } catch (...) {
      return not_running();
    }
  }
  if (!opened) return std::unexpected(std::move(opened.error()));

  auto module = std::make_shared<Vst3Module>(*opened);
  reg.entries.push_back({path, module});
  reg.index.emplace(key, reg.entries.size() - 1);
  // Exit handlers run in reverse order of registration, so one registered after the library was
  // opened runs before the destructors its static objects registered while loading. This is
  // repeated for each new module, so shutdown must tolerate repeated calls.
  if (std::atexit(&exit_handler) != 0)
    log::log(log::Level::Warn, kTarget, "vst3: cannot register the module exit handler");
  return module;
}

std::size_t registered_module_count() {
  ModuleRegistry& reg = module_registry();
  std::lock_guard lock(reg.lock);
  return reg.entries.size();
}

void exit_handler() noexcept {
  try {
    vst3_host::shutdown();
  } catch (...) {
  }
}

// ------------------------------------------------------------ class infos

std::string char_text(const char* bytes, std::size_t width) {
  // The fixed-width field may lack a terminator, so the scan also stops at the width.
  std::size_t n = 0;
  while (n < width && bytes[n] != '\0') ++n;
  const std::string valid = to_valid_utf8(std::string_view(bytes, n));
  return std::string(trim(valid));
}

std::string utf16_text(const char16_t* units, std::size_t count) {
  std::string out;
  std::size_t n = 0;
  while (n < count && units[n] != 0) ++n;
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = units[i];
    // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    // A half without its partner becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return std::string(trim(out));
}

std::vector<ClassInfo> class_infos(const Vst3Module& module) {
  std::vector<ClassInfo> out;
  abi::IPluginFactory* f = module.factory();
  if (!f) return out;
  std::int32_t count = abi::guarded<std::int32_t>(0, [&] { return abi::vt(f).countClasses(f); });
  // The count comes from the plug-in: -1 becomes 0 and 5000 becomes 1024, which bounds the loop
  // below.
  count = std::clamp(count, 0, kMaxClasses);
  auto* f2 = abi::query<abi::IPluginFactory2>(f, abi::kIPluginFactory2Iid);

  std::string factory_vendor;
  {
    abi::PFactoryInfo info;
    std::memset(&info, 0, sizeof(info));
    if (abi::guarded<abi::tresult>(abi::kInternalError, [&] { return abi::vt(f).getFactoryInfo(f, &info); }) ==
        abi::kResultOk)
      factory_vendor = char_text(info.vendor, sizeof(info.vendor));
  }
  for (std::int32_t i = 0; i < count; ++i) {
    // The extended record is tried for each class. Where it fails, the plain one below is used,
    // with the factory's vendor and no version or subcategories.
    if (f2) {
      abi::PClassInfo2 info;
      std::memset(&info, 0, sizeof(info));
      if (abi::guarded<abi::tresult>(abi::kInternalError, [&] { return abi::vt(f2).getClassInfo2(f2, i, &info); }) ==
          abi::kResultOk) {
        ClassInfo c;
        std::memcpy(c.class_id.data(), info.cid, 16);
        c.category = char_text(info.category, sizeof(info.category));
        c.name = char_text(info.name, sizeof(info.name));
        c.vendor = char_text(info.vendor, sizeof(info.vendor));
        if (c.vendor.empty()) c.vendor = factory_vendor;
        c.version = char_text(info.version, sizeof(info.version));
        c.sdk_version = char_text(info.sdkVersion, sizeof(info.sdkVersion));
        c.sub_categories = char_text(info.subCategories, sizeof(info.subCategories));
        out.push_back(std::move(c));
        continue;
      }
    }
    abi::PClassInfo info;
    std::memset(&info, 0, sizeof(info));
    if (abi::guarded<abi::tresult>(abi::kInternalError, [&] { return abi::vt(f).getClassInfo(f, i, &info); }) !=
        abi::kResultOk)
      continue;
    ClassInfo c;
    std::memcpy(c.class_id.data(), info.cid, 16);
    c.category = char_text(info.category, sizeof(info.category));
    c.name = char_text(info.name, sizeof(info.name));
    c.vendor = factory_vendor;
    out.push_back(std::move(c));
  }
  abi::release(f2);
  return out;
}

}  // namespace dravelin::vst3_host::ffi

namespace dravelin::vst3_host {

void shutdown() {
  using namespace ffi;
  // One caller gets through; later calls return at once, even while the first is still working.
  if (g_shut_down.exchange(true)) return;
  std::vector<ModuleRecord> local;
  std::vector<ModuleRecord> remote;
  {
    ModuleRegistry& reg = module_registry();
    std::lock_guard lock(reg.lock);
    // Modules loaded on the main thread are exited only there; when shutdown runs on another
    // thread they stay registered.
    const bool here = pthread_equal(pthread_self(), g_main_thread.load()) != 0;
    std::vector<Entry> kept;
    while (!reg.entries.empty()) {
      // Taken from the back, so modules exit in reverse order of loading. With A, B and C loaded
      // on this thread and B still in use, C exits, then A, and B is kept.
      Entry e = std::move(reg.entries.back());
      reg.entries.pop_back();
      const bool main_loaded = !e.module->loaded_on_module_thread();
      // `e` holds one reference itself, so a count above 1 means the module is still in use
      // elsewhere.
      if ((!here && main_loaded) || e.module.use_count() > 1) {
        kept.push_back(std::move(e));
        continue;
      }
      ModuleRecord r = e.module->take();
      (main_loaded ? local : remote).push_back(r);
    }
    std::reverse(kept.begin(), kept.end());
    reg.entries = std::move(kept);
    reg.reindex();
  }
  // Runs after the registry lock is released, so plug-in exit code does not execute under it.
  for (ModuleRecord& r : local) exit_record(r);
  if (remote.empty()) return;
  JobQueue* queue = module_thread();
  if (!queue) {
    for (ModuleRecord& r : remote) release_factory(r.factory);
    return;
  }
  std::promise<void> reply;
  auto done = reply.get_future();
  queue->push(std::make_unique<ExitJob>(std::move(remote), std::move(reply)));
  try {
    // The wait is bounded, so an exit call that hangs cannot block shutdown for good; after five
    // seconds the job may still be running.
    done.wait_for(std::chrono::seconds(5));
  } catch (...) {
  }
}

}  // namespace dravelin::vst3_host
