/*
 * Keeps the original standard output as a private stream for results and points descriptor 1 at
 * standard error; until that has succeeded, results() returns stdout.
 */
#include "common/result_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace dravelin::result_stream {

namespace {

std::atomic<std::FILE*> g_results{nullptr};

}  // namespace

void keep_descriptor_for_results() noexcept {
  if (g_results.load() != nullptr) return;
  // Text still buffered must leave before descriptor 1 is redirected, or it would come out on
  // standard error.
  std::fflush(stdout);
  const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (kept < 0) return;
  std::FILE* stream = ::fdopen(kept, "w");
  if (stream == nullptr) {
    ::close(kept);
    return;
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fclose(stream);
    return;
  }
  g_results.store(stream);
}

std::FILE* results() noexcept {
  std::FILE* kept = g_results.load();
  return kept != nullptr ? kept : stdout;
}

}  // namespace dravelin::result_stream
