#pragma once
// How far long work (a bounce, a conversion) has come, for a front end that
// shows it: the work reports its frames done to the calling thread's
// listener, if there is one; nothing happens without one.

#include <cstdint>
#include <functional>

namespace dravelin::progress {

// `done` of `total` frames at `rate` frames per second.
using Listener = std::function<void(std::uint64_t done, std::uint64_t total, std::uint32_t rate)>;

// Makes `listener` the calling thread's while the object lives (nesting
// restores the outer one).
class Listen {
 public:
  explicit Listen(Listener listener);
  ~Listen();
  Listen(const Listen&) = delete;
  Listen& operator=(const Listen&) = delete;

 private:
  Listener listener_;
  const Listener* outer_;
};

// Tells the calling thread's listener, if any.
void report(std::uint64_t done, std::uint64_t total, std::uint32_t rate);

}  // namespace dravelin::progress
