// A device listing that waits, as probing an unresponsive device does: the
// n-th listing waits until `release(n, name)` and then gives one system with
// one output device of that name. A listing asked for on the thread that
// made the gate is counted and answered at once (it would have blocked the
// frames there).

#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "playback/devices.hpp"

namespace ui_test_support {

class GatedDeviceList {
 public:
  explicit GatedDeviceList(std::size_t listings) : state_(std::make_shared<State>()) {
    state_->owner = std::this_thread::get_id();
    for (std::size_t i = 0; i < listings; ++i) {
      state_->gates.emplace_back();
      state_->names.push_back(state_->gates.back().get_future().share());
    }
  }
  ~GatedDeviceList() {
    // Nothing is left waiting when a test stops early.
    for (std::size_t i = 0; i < state_->gates.size(); ++i) release(i, "");
  }

  std::function<std::vector<dravelin::playback::DeviceList>()> lister() const {
    return [state = state_] {
      if (std::this_thread::get_id() == state->owner) {
        ++state->on_owner_thread;
        return list("");
      }
      const std::size_t n = state->started++;
      auto listed = list(n < state->names.size() ? state->names[n].get() : "");
      ++state->finished;
      return listed;
    };
  }
  void release(std::size_t n, std::string name) {
    if (n < state_->gates.size() && !state_->released.count(n)) {
      state_->released.insert(n);
      state_->gates[n].set_value(std::move(name));
    }
  }
  // Listings run on the owner's thread (the interface's, in the tests).
  int on_owner_thread() const { return state_->on_owner_thread; }
  // Listings that have given their list (read from any thread).
  std::size_t finished() const { return state_->finished; }

  static std::vector<dravelin::playback::DeviceList> list(const std::string& name) {
    dravelin::playback::DeviceInfo out{.name = name, .is_default = true, .max_channels = 2, .sample_rates = {48000}};
    return {{.name = "ALSA", .is_default = true, .outputs = {out}}};
  }

 private:
  struct State {
    std::thread::id owner;
    std::vector<std::promise<std::string>> gates;
    std::vector<std::shared_future<std::string>> names;
    std::set<std::size_t> released;
    std::atomic<std::size_t> started{0};
    std::atomic<int> on_owner_thread{0};
    std::atomic<std::size_t> finished{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace ui_test_support
