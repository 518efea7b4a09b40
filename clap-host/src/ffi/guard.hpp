#pragma once
// Calls into plug-in code. A C++ plug-in may let an exception out of a
// function of the C interface; that is the call's failure, never the end of
// the program.

#include <utility>

namespace dravelin::clap_host {

// f() or, when it throws, `on_failure`.
template <class F, class R>
R guarded(R on_failure, F&& f) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    return on_failure;
  }
}

// Runs f(); false when it throws.
template <class F>
bool guarded_void(F&& f) noexcept {
  try {
    std::forward<F>(f)();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace dravelin::clap_host
