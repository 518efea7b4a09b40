#pragma once
// The inside of the request channel, for the two ends that build on it:
// the control server's connection threads and the receiver. Not included by
// the App's users.

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "ui/control/request.hpp"

namespace dravelin::ui::control::detail {

// One request and its answer, shared by the waiting connection thread and
// whoever holds the request.
struct Exchange {
  enum class State { Queued, Taken, Answered, Dropped, GaveUp };

  std::string method;
  nlohmann::json params;

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Queued;
  nlohmann::json answer;

  // Moves on from `from` to `to`; false when the state was another.
  bool move(State from, State to) {
    {
      std::lock_guard lock(mutex);
      if (state != from) return false;
      state = to;
    }
    changed.notify_all();
    return true;
  }
};

// The request channel: many connection threads send, the main thread
// receives.
struct Queue {
  std::mutex mutex;
  std::deque<std::shared_ptr<Exchange>> requests;
  bool receiver_open = true;

  bool send(std::shared_ptr<Exchange> exchange) {
    std::lock_guard lock(mutex);
    if (!receiver_open) return false;
    requests.push_back(std::move(exchange));
    return true;
  }
  void close_sending() {
    std::lock_guard lock(mutex);
    receiver_open = false;
  }
};

}  // namespace dravelin::ui::control::detail
