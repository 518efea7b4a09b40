// This file defines `__cxa_throw`, which the C++ runtime declares with a type
// of its own: it includes nothing that declares it (<cxxabi.h>) and throws
// nothing itself. The program's definition takes the place of the runtime's
// for every throw, also those inside the runtime, and hands on to the next
// one (the runtime's, or a sanitizer's); the programs link the C++ runtime
// dynamically, as they always do here.
//
// Each recorded throw takes a slot of a small table until its exception is
// destroyed: the exception is handed on with this file's destructor, which
// frees the slot and then runs the exception's own. An exception so never
// shares its slot with a later one at the same address.

#include "throw_trace.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace dravelin::engine::detail {
namespace {

using Destroy = void (*)(void*);
using ThrowFn = void (*)(void*, void*, Destroy);

struct Slot {
  const void* object = nullptr;  // null: free
  Destroy destroy = nullptr;     // the exception's own destructor, if any
  ThrowFrames trace;
};

constexpr std::size_t kSlots = 32;  // exceptions alive at once that keep a trace

std::mutex g_lock;
std::array<Slot, kSlots> g_slots;
std::atomic<bool> g_recording{false};

ThrowFn next_throw() {
  static const ThrowFn fn = reinterpret_cast<ThrowFn>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return fn;
}

void destroy_traced(void* object) {
  Destroy own = nullptr;
  {
    std::lock_guard lock(g_lock);
    for (Slot& s : g_slots) {
      if (s.object != object) continue;
      own = s.destroy;
      s.object = nullptr;
      break;
    }
  }
  if (own != nullptr) own(object);
}

// Records the stack for the object and returns the destructor to throw it
// with: this file's when a slot was free, else its own.
Destroy record(void* object, Destroy own) {
  ThrowFrames trace;
  const int n = ::backtrace(trace.frames.data(), int(kThrowFrames));
  if (n > 1) {  // without this file's frame
    trace.count = std::size_t(n - 1);
    for (std::size_t i = 0; i < trace.count; ++i) trace.frames[i] = trace.frames[i + 1];
  }
  std::lock_guard lock(g_lock);
  for (Slot& s : g_slots) {
    if (s.object != nullptr) continue;
    s.object = object;
    s.destroy = own;
    s.trace = trace;
    return &destroy_traced;
  }
  return own;
}

}  // namespace

void start_throw_traces() {
  next_throw();
  void* warm[1];
  ::backtrace(warm, 1);  // the first call loads the unwinder; better not inside a throw
  g_recording.store(true, std::memory_order_release);
}

ThrowFrames thrown_frames(const void* object) {
  if (object == nullptr) return {};
  std::lock_guard lock(g_lock);
  for (const Slot& s : g_slots)
    if (s.object == object) return s.trace;
  return {};
}

}  // namespace dravelin::engine::detail

extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  using namespace dravelin::engine::detail;
  const ThrowFn next = next_throw();
  if (next == nullptr) std::abort();
  if (g_recording.load(std::memory_order_relaxed)) destroy = record(object, destroy);
  next(object, type, destroy);
  std::abort();
}
