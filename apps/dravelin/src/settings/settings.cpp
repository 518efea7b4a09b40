// The settings directory, and reading and writing the settings file.

#include "dravelin_desktop/settings.hpp"

#include "common/interrupt_cleanup.hpp"
#include "common/log.hpp"
#include "model/json.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace dravelin::desktop {

namespace fs = std::filesystem;

namespace {

// The operating system's description of an error with its number.
std::string os_message(int err) {
  if (err == SettingsSystem::kWriteTookNothing) return "failed to write whole buffer";
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

std::string decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  char buf[40];
  char* p = buf + sizeof buf;
  while (v != 0) {
    *--p = char('0' + int(v % 10));
    v /= 10;
  }
  return std::string(p, std::size_t(buf + sizeof buf - p));
}

constexpr std::string_view kCouldNotRead = "Settings could not be read: {}";
constexpr std::string_view kTooLarge = "Settings file exceeds the 4 MiB limit";
constexpr std::string_view kCouldNotRestore = "Settings could not be restored: {}";
constexpr std::string_view kWriteTooLarge = "Settings exceed the 4 MiB limit";
constexpr std::string_view kClockBeforeEpoch = "second time provided was later than self";
constexpr std::string_view kCouldNotSave = "Settings could not be saved: {}";
constexpr std::string_view kConfigurationLeftOut = "A damaged window configuration was left out: {}";

std::string format_text(std::string_view pattern, std::string_view arg) {
  return fmt::format(fmt::runtime(pattern), arg);
}

bool prefs_disabled(const Environment& env) { return env("DRAVELIN_NO_PREFS").has_value(); }

std::optional<fs::path> settings_file(const Environment& env) {
  auto dir = settings_dir(env);
  if (!dir) return std::nullopt;
  return *dir / kSettingsFileName;
}

// Reads at most kSettingsLimit + 1 bytes: the bytes, none when the file does
// not exist, or the error text.
std::expected<std::optional<std::string>, std::string> read_bounded(const fs::path& path) {
  int fd = -1;
  // Not blocking: a pipe in the file's place reads as empty instead of
  // holding up the start.
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0) {
    if (errno == EINTR) continue;
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(format_text(kCouldNotRead, os_message(errno)));
  }
  std::string bytes;
  constexpr std::size_t kMost = kSettingsLimit + 1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(std::min<std::size_t>(std::size_t(st.st_size), kMost));
  int err = 0;
  char chunk[65536];
  while (bytes.size() < kMost) {
    const std::size_t want = std::min(sizeof chunk, kMost - bytes.size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;  // a pipe with nothing in it
      err = errno;
      break;
    }
    if (n == 0) break;
    bytes.append(chunk, std::size_t(n));
  }
  ::close(fd);
  if (err != 0) return std::unexpected(format_text(kCouldNotRead, os_message(err)));
  return std::optional<std::string>(std::move(bytes));
}

// The first dock rule that either workspace breaks.
std::optional<std::string> dock_fault(const ui::UiState& state) {
  if (auto fault = docking::validate_workspace(state.docking)) return fault;
  return docking::validate_mix_workspace(state.mix_docking);
}

// Drops a dock layout that does not read or breaks the rules, so that it
// takes its default and the rest of the document still loads.
void drop_broken_layouts(nlohmann::json& doc) {
  struct Member {
    const char* key;
    std::optional<std::string> (*validate)(const docking::Workspace&);
  };
  const Member members[] = {{"docking", &docking::validate_workspace},
                            {"mix_docking", &docking::validate_mix_workspace}};
  for (const auto& m : members) {
    auto it = doc.find(m.key);
    if (it == doc.end()) continue;
    auto ws = docking::Workspace::deserialize(*it);
    if (!ws || m.validate(*ws)) doc.erase(it);
  }
}

// Drops a 32-bit member holding a number beyond that range, so that it takes
// its default instead of reading as infinity.
void drop_numbers_out_of_range(nlohmann::json& doc) {
  const auto beyond = [](const nlohmann::json& v) {
    return v.is_number_float() && !std::isfinite(static_cast<float>(v.get<double>()));
  };
  for (const char* key : {"track_tint", "ui_scale", "window_size"}) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    if (beyond(*it) || (it->is_array() && std::ranges::any_of(*it, beyond))) doc.erase(it);
  }
}

// The saved window configurations whose snapshot is a state that does not
// read back (a number beyond a member's range, a broken layout), each as
// "“name”: fault"; with `drop` they are taken out of the document. A
// snapshot that is not an object is any value and stays as it is.
std::vector<std::string> damaged_configurations(nlohmann::json& doc, bool drop) {
  std::vector<std::string> found;
  auto list = doc.find("configurations");
  if (list == doc.end() || !list->is_array()) return found;
  for (auto it = list->begin(); it != list->end();) {
    const nlohmann::json& pair = *it;
    std::optional<std::string> fault;
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_object()) {
      auto snapshot = ui::UiState::deserialize(pair[1]);
      if (!snapshot)
        fault = snapshot.error();
      else if (auto bad = ui::settable_fault(*snapshot))
        fault = std::move(bad);
      else
        fault = dock_fault(*snapshot);
    }
    if (!fault) {
      ++it;
      continue;
    }
    found.push_back(fmt::format("\u201c{}\u201d: {}", pair[0].get_ref<const std::string&>(), *fault));
    it = drop ? list->erase(it) : it + 1;
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// The settings directory.

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::optional<fs::path> settings_dir(const Environment& env) {
  if (auto own = env("DRAVELIN_CONFIG_DIR")) {
    if (own->empty()) return std::nullopt;
    return fs::path(*own);
  }
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return fs::path(*xdg) / "nvaudio";
  if (auto home = env("HOME")) return fs::path(*home) / ".config" / "nvaudio";
  return std::nullopt;
}

std::optional<fs::path> settings_dir() { return settings_dir(process_environment()); }

// ---------------------------------------------------------------------------
// The operating system's services.

int SettingsSystem::create_directories(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec ? ec.value() : 0;
}

std::expected<int, int> SettingsSystem::create_new(const fs::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

int SettingsSystem::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kWriteTookNothing;
    bytes.remove_prefix(std::size_t(n));
  }
  return 0;
}

int SettingsSystem::sync(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

void SettingsSystem::close(int fd) { ::close(fd); }

int SettingsSystem::rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SettingsSystem::rename_new(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a second link, which is
  // never made over an existing name, then the old name removed.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SettingsSystem::remove(const fs::path& path) { ::unlink(path.c_str()); }

std::uint64_t SettingsSystem::process_id() { return std::uint64_t(::getpid()); }

std::optional<unsigned __int128> SettingsSystem::now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return std::nullopt;
  return (unsigned __int128)(ts.tv_sec) * 1000000000u + (unsigned __int128)(ts.tv_nsec);
}

SettingsSystem& system_services() {
  static SettingsSystem system;
  return system;
}

// ---------------------------------------------------------------------------
// Loading and writing.

std::expected<ui::UiState, std::string> restore_ui_state(std::string_view bytes, bool salvage,
                                                         std::vector<std::string>* left_out) {
  if (bytes.size() > kSettingsLimit) return std::unexpected(std::string(kTooLarge));
  nlohmann::json tree;
  if (auto st = model::json::parse_into(bytes, tree, ui::kMaxDocumentDepth); !st)
    return std::unexpected(format_text(kCouldNotRestore, st.error().text()));
  if (tree.is_object()) {
    if (salvage) {
      drop_broken_layouts(tree);
      drop_numbers_out_of_range(tree);
    }
    std::vector<std::string> damaged = damaged_configurations(tree, salvage);
    if (!salvage && !damaged.empty())
      return std::unexpected(format_text(kCouldNotRestore, "window configuration " + damaged.front()));
    if (left_out) *left_out = std::move(damaged);
  }
  auto state = ui::UiState::deserialize(tree);
  if (!state) return std::unexpected(format_text(kCouldNotRestore, state.error()));
  if (auto fault = dock_fault(*state)) return std::unexpected(std::move(*fault));
  return std::move(*state);
}

LoadOutcome load_ui_state(const fs::path& path, bool salvage, std::vector<std::string>* left_out) {
  auto bytes = read_bounded(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::optional<ui::UiState>();
  auto state = restore_ui_state(**bytes, salvage, left_out);
  if (!state) return std::unexpected(std::move(state.error()));
  return std::optional<ui::UiState>(std::move(*state));
}

namespace {

// The temporary file's path: the file's extension "json" replaced by
// "json.{pid}.{ns}.tmp".
fs::path temporary_path(const fs::path& path, std::uint64_t pid, unsigned __int128 ns) {
  fs::path tmp = path;
  tmp.replace_extension(fmt::format("json.{}.{}.tmp", pid, decimal(ns)));
  return tmp;
}

// Moves an old file that does not restore whole out of the way, under a name
// of its own that nothing is replaced by.
std::expected<void, std::string> move_aside(const fs::path& path, const std::string& fault, SettingsSystem& sys) {
  auto ns = sys.now_ns();
  if (!ns) return std::unexpected(std::string(kClockBeforeEpoch));
  int err = EEXIST;
  fs::path aside;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    aside = path;
    aside += ".unreadable-" + decimal(*ns + unsigned(attempt));
    err = sys.rename_new(path, aside);
  }
  if (err != 0)
    return std::unexpected(fmt::format("{}; {} could not be moved aside: {}", fault, path.string(), os_message(err)));
  log::log(log::Level::Warn, kLogTarget, "{}; {} was moved to {}", fault, path.string(), aside.string());
  return {};
}

}  // namespace

std::expected<void, std::string> write_ui_state(const fs::path& path, const ui::UiState& state, SettingsSystem& sys) {
  // The new state first: a state that cannot be stored whole changes nothing.
  if (auto fault = dock_fault(state)) return std::unexpected(std::move(*fault));
  if (auto ok = ui::check_storable(state); !ok) return std::unexpected(std::move(ok.error()));
  const std::string text = state.to_text();
  if (text.size() > kSettingsLimit) return std::unexpected(std::string(kWriteTooLarge));

  // An old file that does not restore whole is kept aside, never overwritten.
  if (auto old = load_ui_state(path, false); !old) {
    if (auto moved = move_aside(path, old.error(), sys); !moved) return moved;
  }

  if (path.has_parent_path()) {
    if (int err = sys.create_directories(path.parent_path()); err != 0) return std::unexpected(os_message(err));
  }
  auto ns = sys.now_ns();
  if (!ns) return std::unexpected(std::string(kClockBeforeEpoch));
  const fs::path tmp = temporary_path(path, sys.process_id(), *ns);
  auto fd = sys.create_new(tmp);
  if (!fd) return std::unexpected(format_text(kCouldNotSave, os_message(fd.error())));
  const int slot = interrupt_cleanup::add(tmp);

  int err = sys.write_all(*fd, text);
  if (err == 0) err = sys.sync(*fd);
  if (err == 0) err = sys.rename(tmp, path);
  sys.close(*fd);
  if (err != 0) sys.remove(tmp);
  interrupt_cleanup::remove(slot);
  if (err != 0) return std::unexpected(format_text(kCouldNotSave, os_message(err)));
  return {};
}

// ---------------------------------------------------------------------------
// The program's start-up and save routines.

ui::UiState startup_ui_state(const Environment& env) {
  if (prefs_disabled(env)) return ui::UiState::make_default();
  auto file = settings_file(env);
  if (!file) return ui::UiState::make_default();
  std::vector<std::string> left_out;
  auto loaded = load_ui_state(*file, true, &left_out);
  if (!loaded) {
    log::log(log::Level::Warn, kLogTarget, "{}", loaded.error());
    return ui::UiState::make_default();
  }
  if (!*loaded) return ui::UiState::make_default();
  // A new run starts with an empty status line: the saved one told of the
  // earlier run. Damaged window configurations left out are told of.
  (*loaded)->status.clear();
  for (const std::string& entry : left_out)
    log::log(log::Level::Warn, kLogTarget, "window configuration {} left out", entry);
  if (!left_out.empty()) (*loaded)->status = format_text(kConfigurationLeftOut, left_out.front());
  return std::move(**loaded);
}

ui::UiState startup_ui_state() { return startup_ui_state(process_environment()); }

void save_ui_state(const ui::UiState& state, const Environment& env) {
  if (prefs_disabled(env)) return;
  auto file = settings_file(env);
  if (!file) return;
  if (auto written = write_ui_state(*file, state); !written)
    log::log(log::Level::Warn, kLogTarget, "{}", written.error());
}

void save_ui_state(const ui::UiState& state) { save_ui_state(state, process_environment()); }

// ---------------------------------------------------------------------------
// The main window.

WindowOpening window_opening(const ui::UiState& state) {
  WindowOpening w;
  const auto [width, height] = state.window_size;
  constexpr float kMost = 16384.0f;
  if (std::isfinite(width) && std::isfinite(height) && width >= 960.0f && height >= 600.0f)
    w.inner_size = {std::min(width, kMost), std::min(height, kMost)};
  w.maximized = state.window_maximized;
  w.ui_scale = state.ui_scale;
  return w;
}

void record_frame(ui::UiState& state, const FrameWindow& window) {
  state.window_maximized = window.maximized.value_or(false);
  if (!state.window_maximized && window.inner_size) {
    const auto [width, height] = *window.inner_size;
    state.window_size = {std::round(width * window.zoom), std::round(height * window.zoom)};
  }
  state.ui_scale = window.ui_scale;
}

}  // namespace dravelin::desktop
