#pragma once
// The objects this host implements for a VST3 plug-in: the host context
// (host application and component handler in one object), the parameter
// change lists with their value queues, the event lists and an in-memory
// stream.
//
// Every object is one heap block: an atomic reference count shared by the
// host and the plug-in, then one interface table pointer per interface (the
// plug-in sees the address of that pointer), then the object's fields. The
// host's reference is the one made at creation; whoever releases last frees
// the object.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "ffi/abi.hpp"

namespace dravelin::vst3_host::ffi {

// An owning reference to one of the host objects (or to anything with
// `retain` and `release`).
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adopts a reference the caller already holds.
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_) p_->retain();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { Ref().swap_with(*this); }

 private:
  void swap_with(Ref& o) noexcept { std::swap(p_, o.p_); }
  T* p_ = nullptr;
};

// ------------------------------------------------------------ host context

struct HostContextHead {
  std::atomic<std::int64_t> refs{1};
  const abi::IHostApplicationVtbl* app = nullptr;
  const abi::IComponentHandlerVtbl* handler = nullptr;
};

struct Edit {
  abi::ParamID id = 0;
  double value = 0.0;
  bool operator==(const Edit&) const = default;
};

class HostContext : public HostContextHead {
 public:
  static constexpr std::size_t kMaxEdits = 256;
  static Ref<HostContext> create();

  abi::IHostApplication* host_application() noexcept { return reinterpret_cast<abi::IHostApplication*>(&app); }
  abi::IComponentHandler* component_handler() noexcept { return reinterpret_cast<abi::IComponentHandler*>(&handler); }

  // The collected edits in the order of their first edit; the list is left
  // empty. The lock is held only to swap the list with a reserved one.
  std::vector<Edit> take_edits();
  // The same into `out` (cleared first), whose storage becomes the new list;
  // `out` should hold room for kMaxEdits so that the swap never allocates.
  void take_edits(std::vector<Edit>& out);

  // Edits the audio thread dropped because a take held the list.
  std::uint64_t dropped_edits() const noexcept { return dropped_edits_.load(std::memory_order_relaxed); }
  // For tests: holds the list as a take does while it swaps.
  std::unique_lock<std::mutex> hold_edits();

  // Reads and clears the latency-changed flag.
  bool take_latency_changed() noexcept { return latency_changed_.exchange(0) != 0; }
  void clear_latency_changed() noexcept { latency_changed_.store(0); }

  std::uint32_t retain() noexcept { return std::uint32_t(refs.fetch_add(1) + 1); }
  std::uint32_t release() noexcept;

  // The interface calls, as the plug-in makes them.
  abi::tresult perform_edit(abi::ParamID id, double value);
  abi::tresult restart_component(std::int32_t flags) noexcept;

 private:
  HostContext();
  std::mutex edits_lock_;
  std::vector<Edit> edits_;
  std::atomic<std::uint8_t> latency_changed_{0};
  std::atomic<std::uint64_t> dropped_edits_{0};
};

// -------------------------------------------------------- parameter queues

struct ParamQueueHead {
  std::atomic<std::int64_t> refs{1};
  const abi::IParamValueQueueVtbl* vtbl = nullptr;
};

class ParamQueue : public ParamQueueHead {
 public:
  static Ref<ParamQueue> create();
  abi::IParamValueQueue* iface() noexcept { return reinterpret_cast<abi::IParamValueQueue*>(&vtbl); }
  std::uint32_t retain() noexcept { return std::uint32_t(refs.fetch_add(1) + 1); }
  std::uint32_t release() noexcept;

  double value = 0.0;
  abi::ParamID id = 0;
  std::int32_t offset = 0;
  std::int32_t points = 0;

 private:
  ParamQueue();
};

struct ParamChangeListHead {
  std::atomic<std::int64_t> refs{1};
  const abi::IParameterChangesVtbl* vtbl = nullptr;
};

class ParamChangeList : public ParamChangeListHead {
 public:
  static constexpr std::int32_t kPoolSize = 1024;
  static Ref<ParamChangeList> create();
  abi::IParameterChanges* iface() noexcept { return reinterpret_cast<abi::IParameterChanges*>(&vtbl); }
  std::uint32_t retain() noexcept { return std::uint32_t(refs.fetch_add(1) + 1); }
  std::uint32_t release() noexcept;

  void clear() noexcept { used_ = 0; }
  std::int32_t used() const noexcept { return used_; }
  // The queue in use for `id`, or the next free one of the pool (its id set,
  // no point); nullptr when the pool is used up. `index` gets its position.
  ParamQueue* queue_for(abi::ParamID id, std::int32_t* index) noexcept;
  ParamQueue* at(std::int32_t index) noexcept;

 private:
  ParamChangeList();
  std::vector<Ref<ParamQueue>> pool_;
  std::int32_t used_ = 0;
};

// -------------------------------------------------------------- event list

struct EventBufferHead {
  std::atomic<std::int64_t> refs{1};
  const abi::IEventListVtbl* vtbl = nullptr;
};

class EventBuffer : public EventBufferHead {
 public:
  static constexpr std::size_t kLimit = 1024;
  static Ref<EventBuffer> create();
  abi::IEventList* iface() noexcept { return reinterpret_cast<abi::IEventList*>(&vtbl); }
  std::uint32_t retain() noexcept { return std::uint32_t(refs.fetch_add(1) + 1); }
  std::uint32_t release() noexcept;

  // The host side takes the lock only by trying once, as the plug-in does.
  std::unique_lock<std::mutex> try_lock() noexcept { return std::unique_lock<std::mutex>(lock_, std::try_to_lock); }
  // Under a lock taken with try_lock.
  std::vector<abi::Event>& events_locked() noexcept { return events_; }

  std::int32_t get_event_count() noexcept;
  abi::tresult get_event(std::int32_t index, abi::Event* e) noexcept;
  abi::tresult add_event(const abi::Event* e) noexcept;

 private:
  EventBuffer();
  std::mutex lock_;
  std::vector<abi::Event> events_;
};

// ------------------------------------------------------------------ stream

struct MemoryStreamHead {
  std::atomic<std::int64_t> refs{1};
  const abi::IBStreamVtbl* vtbl = nullptr;
};

class MemoryStream : public MemoryStreamHead {
 public:
  static constexpr std::int64_t kMaxBytes = 67108864;
  static Ref<MemoryStream> create(std::vector<std::uint8_t> bytes = {});
  abi::IBStream* iface() noexcept { return reinterpret_cast<abi::IBStream*>(&vtbl); }
  std::uint32_t retain() noexcept { return std::uint32_t(refs.fetch_add(1) + 1); }
  std::uint32_t release() noexcept;

  void rewind();
  std::vector<std::uint8_t> take_bytes();

  abi::tresult read(void* buffer, std::int32_t num_bytes, std::int32_t* num_read);
  abi::tresult write(const void* buffer, std::int32_t num_bytes, std::int32_t* num_written);
  abi::tresult seek(std::int64_t pos, std::int32_t mode, std::int64_t* result);
  abi::tresult tell(std::int64_t* pos);

 private:
  explicit MemoryStream(std::vector<std::uint8_t> bytes);
  std::mutex lock_;
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

}  // namespace dravelin::vst3_host::ffi
