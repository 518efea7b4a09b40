/*
 * Turns a plug-in path into a loaded, initialised CLAP module that callers share. load_module
 * finds the binary with resolve_library, opens it, looks up clap_entry, calls init and fetches the
 * plug-in factory; a failed step returns a ClapError and adds nothing to the cache. The cache is
 * process-wide, and its mutex is held for the whole load, so two threads cannot initialise one
 * library twice.
 */
#include "clap_host/module.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "ffi/clap_abi.hpp"

namespace dravelin::clap_host {

namespace fs = std::filesystem;

std::string ClapError::text() const {
  switch (kind) {
    case Kind::Load: return fmt::format("cannot load CLAP plugin {}: {}", subject, message);
    case Kind::NotFound: return fmt::format("no CLAP plugin `{}`", subject);
    case Kind::Create: return fmt::format("cannot create CLAP plugin `{}`: {}", subject, message);
    case Kind::Processing: return fmt::format("CLAP processing: {}", message);
    case Kind::Unsupported: break;
  }
  return "CLAP plugins are not supported on this platform";
}

// deinit has to come before dlclose, as its code lives in the library. Exceptions are swallowed
// because one leaving a destructor would end the process.
ClapModule::~ClapModule() {
  if (entry != nullptr && entry->deinit != nullptr) {
    try {
      entry->deinit();
    } catch (...) {
    }
  }
  if (library != nullptr) dlclose(library);
}

namespace {

struct ModuleCache {
  std::mutex lock;
  std::map<std::string, SharedModule> modules;
};

// Since the cache is never destroyed, the modules it holds are not deinitialised or unloaded while
// other statics go away at exit.
ModuleCache& cache() {
  static auto* c = new ModuleCache();  // lives until the process ends
  return *c;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string loader_error(const char* fallback) {
  const char* e = dlerror();
  return e != nullptr ? std::string(e) : std::string(fallback);
}

// Closes a library handle unless it is handed on.
struct LibraryGuard {
  void* handle = nullptr;
  ~LibraryGuard() {
    if (handle != nullptr) dlclose(handle);
  }
  void* release() { return std::exchange(handle, nullptr); }
};

}  // namespace

// A plain file is returned as it is; a directory is treated as a bundle. There the file named like
// the bundle wins, so Foo.clap gives Contents/MacOS/Foo; failing that, the smallest path among up
// to 64 regular files is taken.
std::optional<fs::path> resolve_library(const fs::path& module) {
  std::error_code ec;
  const fs::file_status st = fs::status(module, ec);
  if (ec) return std::nullopt;
  if (fs::is_regular_file(st)) return module;
  if (!fs::is_directory(st)) return std::nullopt;

  const fs::path macos = module / "Contents" / "MacOS";
  fs::path name = module.filename();
  // With a trailing slash filename() is empty, so /x/Foo.clap/ takes its name from the parent
  // path.
  if (name.empty()) name = module.parent_path().filename();
  const fs::path stem = name.stem();
  if (!stem.empty() && is_regular(macos / stem)) return macos / stem;

  std::vector<fs::path> files;
  fs::directory_iterator it(macos, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator() && files.size() < 64; it.increment(ec)) {
    if (ec) break;
    std::error_code fec;
    if (it->is_regular_file(fec) && !fec) files.push_back(it->path());
  }
  if (files.empty()) return std::nullopt;
  return *std::min_element(files.begin(), files.end());
}

std::expected<SharedModule, ClapError> load_module(const fs::path& module) {
  ModuleCache& c = cache();
  std::lock_guard hold(c.lock);
  // The key is the path's raw bytes, so two spellings of one file miss each other here and meet at
  // the handle comparison below.
  const std::string key = module.native();
  if (auto it = c.modules.find(key); it != c.modules.end()) return it->second;

  const std::string shown = to_valid_utf8(module.native());
  auto fail = [&](std::string message) { return std::unexpected(ClapError::load(shown, std::move(message))); };

  const std::optional<fs::path> library = resolve_library(module);
  if (!library) return fail("no loadable binary");

  // Clears an older loader message so that a failure below reports its own.
  dlerror();
  LibraryGuard lib{dlopen(library->c_str(), RTLD_LAZY | RTLD_LOCAL)};
  if (lib.handle == nullptr) return fail(loader_error("dlopen failed, but system did not report the error"));

  // The same library reached through another path: the loader hands back the
  // handle it already has, whose entry was initialised by the first load.
  for (const auto& [path, cached] : c.modules) {
    if (cached->library == lib.handle) {
      c.modules.emplace(key, cached);
      return cached;  // the guard drops the extra loader reference
    }
  }

  dlerror();
  void* symbol = dlsym(lib.handle, "clap_entry");
  if (symbol == nullptr) {
    // A missing symbol comes with the loader's text; a symbol that resolves
    // to null (an indirect one whose resolver answers null) comes with none.
    return fail(
        fmt::format("not a CLAP plugin: {}", loader_error("dlsym failed, but system did not report the error")));
  }
  const auto* entry = static_cast<const clap_plugin_entry_t*>(symbol);
  if (entry->clap_version.major == 0) {
    return fail(fmt::format("unsupported CLAP version {}.{}", entry->clap_version.major, entry->clap_version.minor));
  }
  if (entry->init == nullptr || entry->get_factory == nullptr) return fail("incomplete clap_entry");

  const std::string text = to_valid_utf8(module.native());
  // init takes a C string, which would end at an embedded NUL and name a different path.
  if (text.find('\0') != std::string::npos) return fail("path contains NUL");

  bool initialised = false;
  try {
    initialised = entry->init(text.c_str());
  } catch (...) {
    initialised = false;
  }
  if (!initialised) return fail("clap_entry.init failed");

  const void* factory = nullptr;
  try {
    factory = entry->get_factory(CLAP_PLUGIN_FACTORY_ID);
  } catch (...) {
    factory = nullptr;
  }
  if (factory == nullptr) {
    // init has succeeded by now, so deinit must balance it before the guard closes the library.
    if (entry->deinit != nullptr) {
      try {
        entry->deinit();
      } catch (...) {
      }
    }
    return fail("no plugin factory");
  }

  auto shared = std::make_shared<ClapModule>();
  shared->entry = entry;
  shared->factory = static_cast<const clap_plugin_factory_t*>(factory);
  // The module owns the handle from here; without release the guard would close a library still in
  // use.
  shared->library = lib.release();
  c.modules.emplace(key, shared);
  return shared;
}

}  // namespace dravelin::clap_host
