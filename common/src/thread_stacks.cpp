// Every thread of a program that handles fatal signals gets an alternate
// signal stack, so that a stack overflow on any thread (a plug-in's own
// threads, the audio thread, the worker pools) still prints the fatal line
// and removes the temporary files. The program's pthread_create stands in
// front of the C library's: the threads of the shared libraries and
// plug-ins start through it too. It sets up the stack and calls the
// thread's own function.
//
// Until a program installs the handlers it only passes the call on. Built on
// its own, outside the unity batches, as a definition of a C library name.
// Sanitizer builds keep the sanitizers' own pthread_create, which they need.

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "common/interrupt_cleanup.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRAVELIN_THREAD_STACKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DRAVELIN_THREAD_STACKS 0
#endif
#endif
#ifndef DRAVELIN_THREAD_STACKS
#define DRAVELIN_THREAD_STACKS 1
#endif

namespace dravelin::interrupt_cleanup {

namespace {

std::atomic<bool> g_new_threads{false};

}  // namespace

void give_new_threads_alternate_stacks() noexcept { g_new_threads.store(true, std::memory_order_relaxed); }

}  // namespace dravelin::interrupt_cleanup

#if DRAVELIN_THREAD_STACKS

namespace {

using ThreadStart = void* (*)(void*);
using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, ThreadStart, void*);

struct Start {
  ThreadStart start;
  void* arg;
};

void* start_with_stack(void* boxed) {
  const Start start = *static_cast<Start*>(boxed);
  delete static_cast<Start*>(boxed);
  dravelin::interrupt_cleanup::use_alternate_stack();
  return start.start(start.arg);
}

CreateFn next_create() noexcept {
  static const CreateFn next = reinterpret_cast<CreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, ThreadStart start, void* arg) {
  const CreateFn next = next_create();
  if (next == nullptr) return EAGAIN;
  if (!dravelin::interrupt_cleanup::g_new_threads.load(std::memory_order_relaxed))
    return next(thread, attr, start, arg);
  Start* boxed = new (std::nothrow) Start{start, arg};
  if (boxed == nullptr) return EAGAIN;
  const int made = next(thread, attr, &start_with_stack, boxed);
  if (made != 0) delete boxed;
  return made;
}

#endif
