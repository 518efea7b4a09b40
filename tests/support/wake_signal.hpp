#pragma once
// How a test's stand-in for the main loop sleeps until the control server
// asks for a frame: the server's repaint request sets the signal, the loop
// waits for it (or for the stop at the end of the test).

#include <condition_variable>
#include <mutex>

namespace test_support {

class WakeSignal {
 public:
  // The server's repaint request.
  void notify() {
    std::lock_guard lock(mutex_);
    pending_ = true;
    cv_.notify_all();
  }
  // Ends every wait.
  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  // Sleeps until notified (true, taking the notice) or stopped (false).
  bool wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pending_ || stop_; });
    if (stop_) return false;
    pending_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
};

}  // namespace test_support
