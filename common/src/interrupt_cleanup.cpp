#include "common/interrupt_cleanup.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace dravelin::interrupt_cleanup {

// Makes every thread started from now on call use_alternate_stack first
// (thread_stacks.cpp).
void give_new_threads_alternate_stacks() noexcept;

namespace {

// A slot is free, being filled by `add`, holding a registered path, or being
// removed by the handler. Only the owner of a state may leave it, so the
// handler never reads a path that is being rewritten.
enum State : int { kFree, kFilling, kReady, kRemoving };

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};

static_assert(std::atomic<int>::is_always_lock_free);

std::array<Slot, kSlots> g_slots;

// The requests to end the program: Ctrl+C, a termination request, a
// hang-up (the terminal closed, the ssh session dropped) and Ctrl+\ (quit).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The line an interrupt prints (set_interrupt_line): being written, or ready.
enum NoteState : int { kNoNote, kWritingNote, kNoteReady };
std::atomic<int> g_note_state{kNoNote};
char g_note[PATH_MAX + 256] = {};
std::size_t g_note_size = 0;

void on_signal(int sig) {
  const int saved = errno;
  remove_registered_files();
  if (g_note_state.load(std::memory_order_acquire) == kNoteReady) (void)!::write(STDERR_FILENO, g_note, g_note_size);
  errno = saved;
  // The handler was installed with SA_RESETHAND: the default action is back,
  // and the signal, blocked while the handler runs, ends the program as soon
  // as it returns.
  ::raise(sig);
}

// The signals of a program that has crashed: a fault of its own or of a
// plug-in it runs, or abort().
struct Fatal {
  int sig;
  const char* name;
};
constexpr Fatal kFatal[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"}, {SIGILL, "SIGILL"}};

// Room to run the handler on when the crash is a stack overflow.
alignas(16) char g_alt_stack[64 * 1024];

void append(char* line, std::size_t& at, std::size_t cap, const char* text) {
  for (; *text != '\0' && at + 1 < cap; ++text) line[at++] = *text;
}

// The plug-in whose code this thread runs (PluginCall); trivially
// initialised, so the handler reads it without a call.
constinit thread_local const char* t_plugin_call = nullptr;

// The fatal line's second file (set_fatal_log).
std::atomic<int> g_fatal_log{-1};

void on_fatal_signal(int sig) {
  remove_registered_files();
  // One line naming the signal; write(2) alone, nothing that allocates.
  const char* name = "a fatal signal";
  for (const Fatal& f : kFatal)
    if (f.sig == sig) name = f.name;
  char line[512];
  std::size_t at = 0;
  append(line, at, sizeof line, program_invocation_short_name);
  append(line, at, sizeof line, ": fatal signal ");
  append(line, at, sizeof line, name);
  if (const char* plugin = t_plugin_call) {
    append(line, at, sizeof line, " in the plug-in ");
    append(line, at, sizeof line, plugin);
  }
  append(line, at, sizeof line, "\n");
  (void)!::write(STDERR_FILENO, line, at);
  if (const int log = g_fatal_log.load(std::memory_order_relaxed); log >= 0) (void)!::write(log, line, at);
  // The default action is back (SA_RESETHAND): once the handler returns, the
  // pending signal, or the fault repeated, ends the program by that signal.
  ::raise(sig);
}

}  // namespace

int add(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return -1;
  const std::string& text = absolute.native();
  if (text.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
    g_slots[i].state.store(kReady, std::memory_order_release);
    return i;
  }
  return -1;
}

void remove(int slot) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  int expected = kReady;
  // A slot the handler is removing stays with the handler: the program is
  // ending.
  g_slots[slot].state.compare_exchange_strong(expected, kFree, std::memory_order_release);
}

void remove_registered_files() noexcept {
  for (Slot& slot : g_slots) {
    int expected = kReady;
    if (slot.state.compare_exchange_strong(expected, kRemoving, std::memory_order_acquire)) ::unlink(slot.path);
  }
}

void set_interrupt_line(std::string_view line) noexcept {
  g_note_state.store(kWritingNote, std::memory_order_relaxed);
  if (line.empty()) {
    g_note_state.store(kNoNote, std::memory_order_release);
    return;
  }
  const std::size_t size = std::min(line.size(), sizeof g_note - 1);
  std::memcpy(g_note, line.data(), size);
  g_note[size] = '\n';
  g_note_size = size + 1;
  g_note_state.store(kNoteReady, std::memory_order_release);
}

void install_handlers() noexcept {
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = on_signal;
    ::sigemptyset(&act.sa_mask);
    for (const int other : kEndingSignals) ::sigaddset(&act.sa_mask, other);
    act.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &act, nullptr);
  }
  install_fatal_handlers();
}

void install_fatal_handlers() noexcept {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t alt{};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    (void)::sigaltstack(&alt, nullptr);
  }
  give_new_threads_alternate_stacks();
  for (const Fatal& f : kFatal) {
    // A handler someone else installed (a sanitizer's, a debugger's) stays.
    struct sigaction old {};
    if (::sigaction(f.sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
      continue;
    struct sigaction act {};
    act.sa_handler = on_fatal_signal;
    ::sigemptyset(&act.sa_mask);
    for (const Fatal& other : kFatal) ::sigaddset(&act.sa_mask, other.sig);
    for (const int other : kEndingSignals) ::sigaddset(&act.sa_mask, other);
    act.sa_flags = SA_RESETHAND | SA_ONSTACK;
    ::sigaction(f.sig, &act, nullptr);
  }
}

namespace {

// A thread's own alternate stack, made by use_alternate_stack and taken
// down when the thread ends.
struct ThreadStack {
  void* base = nullptr;
  std::size_t size = 0;
  ~ThreadStack() {
    if (base == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    (void)::sigaltstack(&off, nullptr);
    ::munmap(base, size);
  }
};

thread_local ThreadStack t_stack;

}  // namespace

void use_alternate_stack() noexcept {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  const long wanted = ::sysconf(_SC_SIGSTKSZ);
  const std::size_t size = std::max<std::size_t>(sizeof g_alt_stack, wanted > 0 ? std::size_t(wanted) : 0);
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return;
  stack_t alt{};
  alt.ss_sp = base;
  alt.ss_size = size;
  if (::sigaltstack(&alt, nullptr) != 0) {
    ::munmap(base, size);
    return;
  }
  t_stack.base = base;
  t_stack.size = size;
}

void set_fatal_log(int fd) noexcept {
  const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  const int old = g_fatal_log.exchange(own);
  if (old >= 0) ::close(old);
}

PluginCall::PluginCall(const char* name) noexcept : outer_(t_plugin_call) { t_plugin_call = name; }

PluginCall::~PluginCall() { t_plugin_call = outer_; }

}  // namespace dravelin::interrupt_cleanup
