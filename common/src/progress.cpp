/*
 * Hands progress reports to the calling thread's innermost Listen; each restores the previous one
 * when destroyed, so they must end in reverse order.
 */
#include "common/progress.hpp"

#include <utility>

namespace dravelin::progress {

namespace {

thread_local const Listener* t_listener = nullptr;

}  // namespace

Listen::Listen(Listener listener) : listener_(std::move(listener)), outer_(t_listener) { t_listener = &listener_; }

Listen::~Listen() { t_listener = outer_; }

void report(std::uint64_t done, std::uint64_t total, std::uint32_t rate) {
  if (t_listener != nullptr && *t_listener) (*t_listener)(done, total, rate);
}

}  // namespace dravelin::progress
