#pragma once
// Loading CLAP modules (a .clap file or bundle directory) and the
// process-wide module cache. Modules stay loaded until the process ends.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "clap_host/error.hpp"

struct clap_plugin_entry;
struct clap_plugin_factory;

namespace dravelin::clap_host {

// One loaded module, shared by the cache and every instance made from it.
// When the last reference goes, the entry's deinit runs and the library is
// closed (with the cache in place that does not happen while the process
// runs).
struct ClapModule {
  const clap_plugin_entry* entry = nullptr;
  const clap_plugin_factory* factory = nullptr;
  void* library = nullptr;

  ClapModule() = default;
  ClapModule(const ClapModule&) = delete;
  ClapModule& operator=(const ClapModule&) = delete;
  ~ClapModule();
};
using SharedModule = std::shared_ptr<ClapModule>;

// The shared library to load for a module path: the path itself when it is a
// regular file; inside a bundle directory Contents/MacOS/<stem>, or else the
// first (in path order) of the first 64 regular files of Contents/MacOS.
std::optional<std::filesystem::path> resolve_library(const std::filesystem::path& module);

// The cached module of the path, or a newly loaded one (entered in the
// cache). A library reached through a second path (a link, a bundle and its
// binary) is the module already loaded: its entry is initialised once.
[[nodiscard]] std::expected<SharedModule, ClapError> load_module(const std::filesystem::path& module);

}  // namespace dravelin::clap_host
