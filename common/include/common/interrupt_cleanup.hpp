#pragma once
// Temporary files of writes in progress, removed when the program is
// interrupted or crashes. A write registers its temporary file while it
// exists; when SIGINT or SIGTERM arrives, the handler removes every
// registered file and the program then ends by the signal as it would have
// without the handler. A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGABRT,
// SIGILL) does the same and first prints one line naming the signal.
//
// The table is fixed in size and preallocated, so the handler touches no
// allocator and calls only unlink(2), write(2) and raise(3).

#include <filesystem>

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

// Installs the handler for SIGINT and SIGTERM, except for a signal the
// program was started with ignored (as under nohup), which stays ignored;
// and the one for the fatal signals, except where a handler of someone else
// (a sanitizer's) is in place, on an alternate stack of the calling thread
// so that a stack overflow is handled too.
void install_handlers() noexcept;

}  // namespace dravelin::interrupt_cleanup
