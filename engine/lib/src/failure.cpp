/*
 * Turns a failure into one log entry made of its message and a numbered stack. The installed
 * terminate handler reads the exception in flight, logs it and then ends the process;
 * `log_failure` can also be called directly. Throw tracing has to be running before the throw for
 * its stack to be found, otherwise the current stack is used.
 */
#include "engine/failure.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <span>

#include "common/log.hpp"
#include "engine/engine.hpp"
#include "throw_trace.hpp"

namespace dravelin::engine {

namespace {

constexpr std::string_view kPanicText = "panic: {}\n{}";
constexpr std::string_view kNoText = "panic";
constexpr int kMaxFrames = 64;

std::terminate_handler g_previous = nullptr;

// "binary(mangled+0x1f) [0x...]": the mangled name demangled where it can be.
std::string readable_frame(const char* symbol) {
  std::string_view s(symbol);
  const auto open = s.find('(');
  const auto plus = s.find('+', open == std::string_view::npos ? 0 : open);
  // A frame without a symbol, such as "app(+0x1f)", stays as it is. For "app(_Z3foov+0x1f)", open
  // is 3 and plus is 11, so the 7 characters "_Z3foov" are cut out and the result is
  // "app(foo()+0x1f)".
  if (open == std::string_view::npos || plus == std::string_view::npos || plus <= open + 1) return std::string(s);
  std::string mangled(s.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return std::string(s);
  return fmt::format("{}({}{}", s.substr(0, open), name.get(), s.substr(plus));
}

std::string frames_text(std::span<void* const> frames) {
  const int n = int(frames.size());
  // One allocation holds the whole array and its strings, so a single `free` releases it. On
  // failure it is null and the raw addresses are printed instead.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames.data(), n), std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    out += fmt::format("{:4}: {}", i, symbols ? readable_frame(symbols.get()[i]) : fmt::format("{}", frames[i]));
  }
  return out;
}

// The thrown object of the failure being handled, as the throw saw it: the
// runtime's exception pointer holds exactly that address.
const void* handled_object() {
  const std::exception_ptr failure = std::current_exception();
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&failure), sizeof object);
  return object;
}

[[noreturn]] void on_terminate() {
  std::string description(kNoText);
  if (auto failure = std::current_exception()) description = failure_message(failure);
  log_failure(description);
  // The earlier handler normally does not return; `abort` covers the cases where it does or where
  // there was none.
  if (g_previous != nullptr) g_previous();
  std::abort();
}

}  // namespace

std::string failure_message(const std::exception_ptr& failure) {
  if (!failure) return std::string(kNoText);
  try {
    // Throwing again is how the stored object's type is found. Types other than these three give
    // the plain "panic" text.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string(kNoText);
  } catch (...) {
    return std::string(kNoText);
  }
}

std::string backtrace_text() {
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, kMaxFrames);
  return frames_text(std::span<void* const>(frames, std::size_t(n)));
}

void log_failure(std::string_view description) {
  if (!log::enabled()) return;
  // The stack where the failure being handled was thrown; the present one
  // when it was raised otherwise (a stored failure raised again).
  const detail::ThrowFrames thrown = detail::thrown_frames(handled_object());
  log::log(log::Level::Error, kLogTarget, fmt::runtime(kPanicText), description,
           thrown.count == 0 ? backtrace_text() : frames_text(thrown.view()));
}

void install_failure_hook() {
  static std::once_flag once;
  // A second run would save `on_terminate` as its own predecessor, and termination would then
  // recurse forever.
  std::call_once(once, [] {
    detail::start_throw_traces();
    g_previous = std::set_terminate(&on_terminate);
  });
}

}  // namespace dravelin::engine
