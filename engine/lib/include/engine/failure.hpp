#pragma once
// Unexpected failures inside the program: their description, the backtrace
// logged with them, and the process-wide hook that logs a failure nobody
// catches before the previous handler ends the program.

#include <exception>
#include <string>
#include <string_view>

namespace dravelin::engine {

// The text a failure carries: what() of a standard exception, a thrown
// string or C string; "panic" for anything else.
std::string failure_message(const std::exception_ptr& failure);

// The calling thread's stack, one frame a line.
std::string backtrace_text();

// Logs "panic: {}\n{}" (the description and a backtrace) at error level under
// the engine's target, when logging is enabled. Called while a failure is
// handled, the backtrace is the stack where that failure was thrown (recorded
// once the hook is installed); otherwise the caller's.
void log_failure(std::string_view description);

// Installs, once per process, the hook that logs a failure which ends the
// program and then hands it to the hook that was installed before, and starts
// recording the stack of every throw.
void install_failure_hook();

}  // namespace dravelin::engine
