#pragma once
// One-way channels between the user-interface thread and the audio thread:
// one sender, one receiver, lock-free. Either end notices when the other is
// gone: a send to a dropped receiver fails and leaves the message with the
// sender; a receive from a dropped sender finds what is left, then nothing.

#include <readerwritercircularbuffer.h>
#include <readerwriterqueue.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace dravelin::playback {

namespace channel_detail {

template <class Queue>
struct Shared {
  template <class... Args>
  explicit Shared(Args&&... args) : queue(std::forward<Args>(args)...) {}
  Queue queue;
  std::atomic<bool> receiver_open{true};
};

}  // namespace channel_detail

// `Bounded` false: unbounded (a send may allocate the queue's storage and
// never fails for lack of room); true: a fixed capacity, sends never allocate.
template <class T, bool Bounded>
class Sender;
template <class T, bool Bounded>
class Receiver;

template <class T, bool Bounded>
using QueueOf =
    std::conditional_t<Bounded, moodycamel::BlockingReaderWriterCircularBuffer<T>, moodycamel::ReaderWriterQueue<T>>;

template <class T, bool Bounded>
class Sender {
 public:
  Sender() = default;
  // Moves the message into the channel; false (the message left as it was)
  // when the receiver is gone or a bounded channel is full.
  bool send(T& message) {
    if (!shared_ || !shared_->receiver_open.load(std::memory_order_acquire)) return false;
    if constexpr (Bounded) {
      return shared_->queue.try_enqueue(std::move(message));
    } else {
      return shared_->queue.enqueue(std::move(message));
    }
  }
  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  template <class U, bool B>
  friend std::pair<Sender<U, B>, Receiver<U, B>> make_channel(std::size_t capacity);
  std::shared_ptr<channel_detail::Shared<QueueOf<T, Bounded>>> shared_;
};

template <class T, bool Bounded>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~Receiver() { close(); }
  // Never waits; false when nothing waits (or the channel is closed and empty).
  bool try_receive(T& out) {
    if (!shared_) return false;
    if constexpr (Bounded) {
      return shared_->queue.try_dequeue(out);
    } else {
      return shared_->queue.try_dequeue(out);
    }
  }
  explicit operator bool() const noexcept { return shared_ != nullptr; }

 private:
  // Whatever still waits is destroyed here, on the receiving thread.
  void close() noexcept {
    if (!shared_) return;
    shared_->receiver_open.store(false, std::memory_order_release);
    T rest;
    while (shared_->queue.try_dequeue(rest)) rest = T{};
  }
  template <class U, bool B>
  friend std::pair<Sender<U, B>, Receiver<U, B>> make_channel(std::size_t capacity);
  std::shared_ptr<channel_detail::Shared<QueueOf<T, Bounded>>> shared_;
};

// A new channel; `capacity` is the bound of a bounded one and the initial
// room of an unbounded one.
template <class T, bool Bounded>
std::pair<Sender<T, Bounded>, Receiver<T, Bounded>> make_channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<QueueOf<T, Bounded>>>(capacity);
  std::pair<Sender<T, Bounded>, Receiver<T, Bounded>> ends;
  ends.first.shared_ = shared;
  ends.second.shared_ = std::move(shared);
  return ends;
}

}  // namespace dravelin::playback
