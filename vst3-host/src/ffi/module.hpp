#pragma once
// Loaded VST3 modules: one per bundle path, shared process-wide, each with
// its plug-in factory. Every load, every call of a module's entry points and
// every exit runs either on the process's main thread or on the thread
// "vst3-modules"; other callers hand the work to that thread and wait.
// Module libraries that loaded are never closed.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/abi.hpp"
#include "vst3_host/catalogue.hpp"
#include "vst3_host/error.hpp"

namespace dravelin::vst3_host::ffi {

// What opening a module yields.
struct ModuleRecord {
  abi::ModuleExitProc exit = nullptr;
  void* handle = nullptr;
  abi::IPluginFactory* factory = nullptr;
  bool loaded_on_module_thread = false;
};

// One loaded module. The registry holds one reference and every component
// made from it another. When the last reference goes away outside shutdown,
// only the factory is released.
class Vst3Module {
 public:
  explicit Vst3Module(ModuleRecord record) noexcept : record_(record) {}
  ~Vst3Module();
  Vst3Module(const Vst3Module&) = delete;
  Vst3Module& operator=(const Vst3Module&) = delete;

  abi::IPluginFactory* factory() const noexcept { return record_.factory; }
  bool has_exit() const noexcept { return record_.exit != nullptr; }
  bool loaded_on_module_thread() const noexcept { return record_.loaded_on_module_thread; }
  void* handle() const noexcept { return record_.handle; }

  // Takes the record out (shutdown exits it); the module keeps nothing.
  ModuleRecord take() noexcept;

 private:
  ModuleRecord record_;
};

using SharedModule = std::shared_ptr<Vst3Module>;

// The process's main thread: the thread whose id is the process id.
bool on_main_thread() noexcept;

// Opens the module of a bundle on the calling thread.
[[nodiscard]] std::expected<ModuleRecord, Vst3Error> open_module(const std::filesystem::path& path,
                                                                 bool on_module_thread);

// The registered module of `path`, loading it (on the main thread here,
// otherwise on the module thread) when it is not registered yet.
[[nodiscard]] std::expected<SharedModule, Vst3Error> load_module(const std::filesystem::path& path);

// The classes of a module's factory in index order (at most 1024).
std::vector<ClassInfo> class_infos(const Vst3Module& module);

// Text of a fixed-width char field: up to the first NUL, made valid UTF-8,
// trimmed of white space.
std::string char_text(const char* bytes, std::size_t width);
// Text of a String128 field, likewise.
std::string utf16_text(const char16_t* units, std::size_t count = 128);

// The exit handler registered with atexit: runs shutdown, lets nothing
// escape.
void exit_handler() noexcept;

// Paths compared component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// For tests: the number of modules in the registry.
std::size_t registered_module_count();

}  // namespace dravelin::vst3_host::ffi
