#pragma once
// Temporary files of writes in progress, removed when the program is
// interrupted or crashes. A write registers its temporary file while it
// exists; when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives, the handler removes every
// registered file and the program then ends by the signal as it would have
// without the handler. A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGABRT,
// SIGILL) does the same and first prints one line naming the signal and,
// where known, the plug-in whose code was running.
//
// The table is fixed in size and preallocated, so the handler touches no
// allocator and calls only unlink(2), write(2) and raise(3).

#include <filesystem>
#include <string_view>

namespace dravelin::interrupt_cleanup {

// The number of temporary files that can be registered at once; a file
// registered beyond it is simply not removed on interrupt.
inline constexpr int kSlots = 32;

// Registers a file (its absolute form) for removal on interrupt; the slot,
// or -1 when the table is full or the path too long.
int add(const std::filesystem::path& path);

// Forgets a slot `add` returned (-1 is ignored). Call it once the file has
// been renamed into place or removed.
void remove(int slot) noexcept;

// What the handler does before it re-raises: removes every registered file.
// Async-signal-safe.
void remove_registered_files() noexcept;

// The line (a newline is added) that the interrupt handler writes to
// standard error before the program ends, telling what became of the output
// in progress; an empty text for none. A longer line than the handler's
// fixed buffer holds is cut.
void set_interrupt_line(std::string_view line) noexcept;

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT, except for a signal the
// program was started with ignored (as under nohup), which stays ignored;
// and the one for the fatal signals, except where a handler of someone else
// (a sanitizer's) is in place, on an alternate stack so that a stack
// overflow is handled too: the calling thread's, and one for every thread
// the program starts from then on (each thread's own, freed when it ends).
void install_handlers() noexcept;
// The fatal-signal half of install_handlers alone, for a program whose
// window system answers SIGINT and SIGTERM.
void install_fatal_handlers() noexcept;

// An alternate signal stack for the calling thread unless it has one,
// freed when the thread ends.
void use_alternate_stack() noexcept;

// The file that the fatal line also goes to, besides standard error (the
// program's log file): a descriptor of its own is kept, so the caller may
// close `fd`. -1 for none.
void set_fatal_log(int fd) noexcept;

// Names the plug-in whose code the calling thread runs while the object
// lives, for the fatal line ("fatal signal SIGSEGV in the plug-in {name}").
// `name` must outlive the object; nesting restores the outer name.
class PluginCall {
 public:
  explicit PluginCall(const char* name) noexcept;
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  const char* outer_;
};

}  // namespace dravelin::interrupt_cleanup
