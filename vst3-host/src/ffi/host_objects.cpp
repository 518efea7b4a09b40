/*
 * Implements the calls a VST3 plug-in makes into its host, through constant tables whose entries
 * turn an interface pointer into the owning object and forward to it. Parameter edits gather in a
 * bounded, locked list that the host swaps out, and a latency change is kept as a flag. Parameter
 * changes and events use storage reserved at construction, and event access tries its lock once
 * and gives up if it is taken. The stream serves bytes from a growing buffer under a blocking
 * lock. An object starts with one reference, which its create function adopts.
 */
#include "ffi/host_objects.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "common/realtime.hpp"

namespace dravelin::vst3_host::ffi {

namespace {

using abi::tresult;

// The object behind the interface pointer `self`: the address of the table
// pointer at `offset` in the object's head.
template <class Obj, class Head>
Obj* owner(void* self, std::size_t offset) noexcept {
  // The plug-in's pointer is the address of one table pointer inside the object, so each table
  // must pass the offset of its own field. With 8-byte pointers `handler` lies 16 bytes into its
  // head, so a self of 0x1010 leads back to 0x1000.
  return static_cast<Obj*>(reinterpret_cast<Head*>(static_cast<char*>(self) - offset));
}

// Signed overflow needs operands of the same sign, so the sign of b alone picks the bound. 10 plus
// the int64 maximum gives the maximum and not a wrapped negative, which the stream's limit check
// and clamp rely on.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Query for an object with a single interface.
template <class Obj>
tresult query_single(Obj* o, const std::uint8_t* iid, void** obj, const abi::Iid& own) noexcept {
  if (!obj) return abi::kInvalidArgument;
  if (abi::iid_equal(iid, abi::kFUnknownIid) || abi::iid_equal(iid, own)) {
    o->retain();
    *obj = o->iface();
    return abi::kResultOk;
  }
  return abi::kNoInterface;
}

// ----------------------------------------------------------- host context

HostContext* ctx_app(void* self) noexcept {
  return owner<HostContext, HostContextHead>(self, offsetof(HostContextHead, app));
}
HostContext* ctx_handler(void* self) noexcept {
  return owner<HostContext, HostContextHead>(self, offsetof(HostContextHead, handler));
}

// Both tables of the context end up here, so either interface can be reached from the other. A
// query for FUnknown gives the host application pointer whichever table was asked, so the object
// has one identity.
tresult ctx_query(HostContext* c, const std::uint8_t* iid, void** obj) noexcept {
  if (!obj) return abi::kInvalidArgument;
  if (abi::iid_equal(iid, abi::kFUnknownIid) || abi::iid_equal(iid, abi::kIHostApplicationIid)) {
    c->retain();
    *obj = c->host_application();
    return abi::kResultOk;
  }
  if (abi::iid_equal(iid, abi::kIComponentHandlerIid)) {
    c->retain();
    *obj = c->component_handler();
    return abi::kResultOk;
  }
  return abi::kNoInterface;
}

constexpr char16_t kHostName[] = u"Dravelin";

// Entries are matched to slots by position, here and in the tables below, so their order must stay
// that of the table type.
const abi::IHostApplicationVtbl kHostApplicationVtbl = {
    {
        [](void* self, const std::uint8_t* iid, void** obj) { return ctx_query(ctx_app(self), iid, obj); },
        [](void* self) { return ctx_app(self)->retain(); },
        [](void* self) { return ctx_app(self)->release(); },
    },
    [](void*, abi::String128 name) -> tresult {
      if (!name) return abi::kInvalidArgument;
      std::memcpy(name, kHostName, sizeof(kHostName));
      return abi::kResultOk;
    },
    [](void*, std::uint8_t*, std::uint8_t*, void** obj) -> tresult {
      if (obj) *obj = nullptr;
      return abi::kResultFalse;
    },
};

const abi::IComponentHandlerVtbl kComponentHandlerVtbl = {
    {
        [](void* self, const std::uint8_t* iid, void** obj) { return ctx_query(ctx_handler(self), iid, obj); },
        [](void* self) { return ctx_handler(self)->retain(); },
        [](void* self) { return ctx_handler(self)->release(); },
    },
    [](void*, abi::ParamID) -> tresult { return abi::kResultOk; },
    [](void* self, abi::ParamID id, double value) -> tresult {
      return abi::guarded<tresult>(abi::kResultOk, [&] { return ctx_handler(self)->perform_edit(id, value); });
    },
    [](void*, abi::ParamID) -> tresult { return abi::kResultOk; },
    [](void* self, std::int32_t flags) -> tresult { return ctx_handler(self)->restart_component(flags); },
};

// ------------------------------------------------------------ param queue

ParamQueue* queue_of(void* self) noexcept {
  return owner<ParamQueue, ParamQueueHead>(self, offsetof(ParamQueueHead, vtbl));
}

// A queue holds one point at most. Adding (0, 0.2) and then (64, 0.8) leaves a count of 1 and the
// point (64, 0.8), and both calls report index 0.
const abi::IParamValueQueueVtbl kParamQueueVtbl = {
    {
        [](void* self, const std::uint8_t* iid, void** obj) {
          return query_single(queue_of(self), iid, obj, abi::kIParamValueQueueIid);
        },
        [](void* self) { return queue_of(self)->retain(); },
        [](void* self) { return queue_of(self)->release(); },
    },
    [](void* self) -> abi::ParamID { return queue_of(self)->id; },
    [](void* self) -> std::int32_t { return queue_of(self)->points; },
    [](void* self, std::int32_t index, std::int32_t* offset, double* value) -> tresult {
      ParamQueue* q = queue_of(self);
      // With no point added, `offset` and `value` may be left from an earlier use of the queue, so
      // that case is refused too.
      if (index != 0 || !offset || !value || q->points == 0) return abi::kInvalidArgument;
      *offset = q->offset;
      *value = q->value;
      return abi::kResultOk;
    },
    [](void* self, std::int32_t offset, double value, std::int32_t* index) -> tresult {
      ParamQueue* q = queue_of(self);
      q->offset = offset;
      q->value = value;
      q->points = 1;
      if (index) *index = 0;
      return abi::kResultOk;
    },
};

// ------------------------------------------------------- param change list

ParamChangeList* changes_of(void* self) noexcept {
  return owner<ParamChangeList, ParamChangeListHead>(self, offsetof(ParamChangeListHead, vtbl));
}

// Queues are handed out without a retain: they belong to the list's pool, and a plug-in that keeps
// one longer must retain it.
const abi::IParameterChangesVtbl kParamChangesVtbl = {
    {
        [](void* self, const std::uint8_t* iid, void** obj) {
          return query_single(changes_of(self), iid, obj, abi::kIParameterChangesIid);
        },
        [](void* self) { return changes_of(self)->retain(); },
        [](void* self) { return changes_of(self)->release(); },
    },
    [](void* self) -> std::int32_t { return changes_of(self)->used(); },
    [](void* self, std::int32_t index) -> abi::IParamValueQueue* {
      ParamQueue* q = changes_of(self)->at(index);
      return q ? q->iface() : nullptr;
    },
    [](void* self, const abi::ParamID* id, std::int32_t* index) -> abi::IParamValueQueue* {
      if (!id) return nullptr;
      ParamQueue* q = changes_of(self)->queue_for(*id, index);
      return q ? q->iface() : nullptr;
    },
};

// -------------------------------------------------------------- event list

EventBuffer* events_of(void* self) noexcept {
  return owner<EventBuffer, EventBufferHead>(self, offsetof(EventBufferHead, vtbl));
}

const abi::IEventListVtbl kEventListVtbl = {
    {
        [](void* self, const std::uint8_t* iid, void** obj) {
          return query_single(events_of(self), iid, obj, abi::kIEventListIid);
        },
        [](void* self) { return events_of(self)->retain(); },
        [](void* self) { return events_of(self)->release(); },
    },
    [](void* self) { return events_of(self)->get_event_count(); },
    [](void* self, std::int32_t index, abi::Event* e) { return events_of(self)->get_event(index, e); },
    [](void* self, abi::Event* e) { return events_of(self)->add_event(e); },
};

// ------------------------------------------------------------------ stream

MemoryStream* stream_of(void* self) noexcept {
  return owner<MemoryStream, MemoryStreamHead>(self, offsetof(MemoryStreamHead, vtbl));
}

const abi::IBStreamVtbl kStreamVtbl = {
    {
        [](void* self, const std::uint8_t* iid, void** obj) {
          return query_single(stream_of(self), iid, obj, abi::kIBStreamIid);
        },
        [](void* self) { return stream_of(self)->retain(); },
        [](void* self) { return stream_of(self)->release(); },
    },
    [](void* self, void* buffer, std::int32_t n, std::int32_t* done) {
      return abi::guarded<tresult>(abi::kInternalError, [&] { return stream_of(self)->read(buffer, n, done); });
    },
    [](void* self, void* buffer, std::int32_t n, std::int32_t* done) {
      // Growing the buffer can throw, so the fallback is kResultFalse, the answer write also gives
      // when the end would pass the size limit.
      return abi::guarded<tresult>(abi::kResultFalse, [&] { return stream_of(self)->write(buffer, n, done); });
    },
    [](void* self, std::int64_t pos, std::int32_t mode, std::int64_t* result) {
      return abi::guarded<tresult>(abi::kInternalError, [&] { return stream_of(self)->seek(pos, mode, result); });
    },
    [](void* self, std::int64_t* pos) {
      return abi::guarded<tresult>(abi::kInternalError, [&] { return stream_of(self)->tell(pos); });
    },
};

}  // namespace

// ----------------------------------------------------------- host context

HostContext::HostContext() {
  app = &kHostApplicationVtbl;
  handler = &kComponentHandlerVtbl;
  // Room for the full list is made here, so that recording an edit on the audio thread does not
  // allocate.
  edits_.reserve(kMaxEdits);
}

// The count is already 1 when the object is built, so the reference is adopted; a further retain
// would keep the object alive for good.
Ref<HostContext> HostContext::create() { return Ref<HostContext>::adopt(new HostContext()); }

std::uint32_t HostContext::release() noexcept {
  // The decision rests on the value fetch_sub returned: once the count is lowered another holder
  // may free the object, so no field may be read again unless the result is zero. The other
  // release methods follow the same rule.
  const std::int64_t left = refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return std::uint32_t(left);
}

tresult HostContext::perform_edit(abi::ParamID id, double value) {
  // Clamping would let NaN through, so values that are not finite are left out first, still with
  // kResultOk.
  if (!std::isfinite(value)) return abi::kResultOk;
  value = std::clamp(value, 0.0, 1.0);
  // A plug-in may report an edit from its process call: the audio thread
  // only tries the lock, which a take holds for a swap, and an edit that
  // finds it taken is dropped and counted.
  std::unique_lock lock(edits_lock_, std::defer_lock);
  if (realtime::marked()) {
    if (!lock.try_lock()) {
      dropped_edits_.fetch_add(1, std::memory_order_relaxed);
      return abi::kResultOk;
    }
  } else {
    lock.lock();
  }
  // A repeated edit updates its entry in place: (7, 0.2), (3, 0.5), (7, 0.9) become (7, 0.9), (3,
  // 0.5).
  for (Edit& e : edits_) {
    if (e.id == id) {
      e.value = value;
      return abi::kResultOk;
    }
  }
  // With 256 different ids listed, an edit for another id is left out, while listed ids still
  // update. The bound keeps push_back inside the reserved storage.
  if (edits_.size() < kMaxEdits) edits_.push_back({id, value});
  return abi::kResultOk;
}

tresult HostContext::restart_component(std::int32_t flags) noexcept {
  // The flag stays set until the host takes or clears it, so several reports in between count as
  // one. Other flags are only acknowledged.
  if (flags & abi::kLatencyChanged) latency_changed_.store(1);
  return abi::kResultOk;
}

std::unique_lock<std::mutex> HostContext::hold_edits() { return std::unique_lock(edits_lock_); }

void HostContext::take_edits(std::vector<Edit>& out) {
  out.clear();
  // Done before locking, which keeps the locked part to a swap. `out` becomes the list
  // perform_edit fills, so it must be empty and roomy by then. Passing the same vector each time
  // lets two buffers alternate without further allocation.
  if (out.capacity() < kMaxEdits) out.reserve(kMaxEdits);
  std::lock_guard lock(edits_lock_);
  edits_.swap(out);
}

std::vector<Edit> HostContext::take_edits() {
  std::vector<Edit> out;
  take_edits(out);
  return out;
}

// ------------------------------------------------------------ param queue

ParamQueue::ParamQueue() { vtbl = &kParamQueueVtbl; }

Ref<ParamQueue> ParamQueue::create() { return Ref<ParamQueue>::adopt(new ParamQueue()); }

std::uint32_t ParamQueue::release() noexcept {
  const std::int64_t left = refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return std::uint32_t(left);
}

// ------------------------------------------------------- param change list

ParamChangeList::ParamChangeList() {
  vtbl = &kParamChangesVtbl;
  pool_.reserve(kPoolSize);
  // The queues are created up front, so queue_for can hand one out without allocating.
  for (std::int32_t i = 0; i < kPoolSize; ++i) pool_.push_back(ParamQueue::create());
}

Ref<ParamChangeList> ParamChangeList::create() { return Ref<ParamChangeList>::adopt(new ParamChangeList()); }

std::uint32_t ParamChangeList::release() noexcept {
  const std::int64_t left = refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return std::uint32_t(left);
}

ParamQueue* ParamChangeList::at(std::int32_t index) noexcept {
  if (index < 0 || index >= used_ || index >= std::int32_t(pool_.size())) return nullptr;
  return pool_[std::size_t(index)].get();
}

// Searches only the used part of the pool, because clear() resets the count and leaves old ids in
// place. After a clear, a first request for id 5 takes slot 0 even if slot 3 still carries id 5.
ParamQueue* ParamChangeList::queue_for(abi::ParamID id, std::int32_t* index) noexcept {
  for (std::int32_t i = 0; i < used_; ++i) {
    if (pool_[std::size_t(i)]->id == id) {
      if (index) *index = i;
      return pool_[std::size_t(i)].get();
    }
  }
  if (used_ >= std::int32_t(pool_.size())) return nullptr;
  ParamQueue* q = pool_[std::size_t(used_)].get();
  q->id = id;
  // Zeroing the count hides the old offset and value, so they need no reset.
  q->points = 0;
  if (index) *index = used_;
  ++used_;
  return q;
}

// -------------------------------------------------------------- event list

EventBuffer::EventBuffer() {
  vtbl = &kEventListVtbl;
  // The reserved room equals the limit add_event enforces, so adding does not allocate while the
  // vector keeps this storage.
  events_.reserve(kLimit);
}

Ref<EventBuffer> EventBuffer::create() { return Ref<EventBuffer>::adopt(new EventBuffer()); }

std::uint32_t EventBuffer::release() noexcept {
  const std::int64_t left = refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return std::uint32_t(left);
}

std::int32_t EventBuffer::get_event_count() noexcept {
  auto lock = try_lock();
  // A list locked by someone else reads as empty, which spares the caller a wait.
  if (!lock.owns_lock()) return 0;
  return std::int32_t(std::min<std::size_t>(events_.size(), std::numeric_limits<std::int32_t>::max()));
}

tresult EventBuffer::get_event(std::int32_t index, abi::Event* e) noexcept {
  if (!e || index < 0) return abi::kInvalidArgument;
  auto lock = try_lock();
  if (!lock.owns_lock()) return abi::kInvalidArgument;
  // The count and each event are read under separate locks, so the list may have shrunk since the
  // index was chosen.
  if (std::size_t(index) >= events_.size()) return abi::kInvalidArgument;
  std::memcpy(e, &events_[std::size_t(index)], sizeof(abi::Event));
  return abi::kResultOk;
}

tresult EventBuffer::add_event(const abi::Event* e) noexcept {
  if (!e) return abi::kInvalidArgument;
  auto lock = try_lock();
  if (!lock.owns_lock()) return abi::kResultFalse;
  if (events_.size() >= kLimit) return abi::kResultFalse;
  abi::Event copy;
  std::memcpy(&copy, e, sizeof(abi::Event));
  events_.push_back(copy);
  return abi::kResultOk;
}

// ------------------------------------------------------------------ stream

MemoryStream::MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) { vtbl = &kStreamVtbl; }

Ref<MemoryStream> MemoryStream::create(std::vector<std::uint8_t> bytes) {
  return Ref<MemoryStream>::adopt(new MemoryStream(std::move(bytes)));
}

std::uint32_t MemoryStream::release() noexcept {
  const std::int64_t left = refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return std::uint32_t(left);
}

void MemoryStream::rewind() {
  std::lock_guard lock(lock_);
  position_ = 0;
}

std::vector<std::uint8_t> MemoryStream::take_bytes() {
  std::lock_guard lock(lock_);
  std::vector<std::uint8_t> out = std::move(bytes_);
  // A moved-from vector has no promised content, so it is emptied explicitly, and the position
  // returns to 0 to stay within the size.
  bytes_.clear();
  position_ = 0;
  return out;
}

// Reaching the end gives a short read, not an error. With 10 bytes and the position at 8, a
// request for 4 copies 2, reports 2 and moves to 10; the next one reports 0 and still returns
// kResultOk.
tresult MemoryStream::read(void* buffer, std::int32_t num_bytes, std::int32_t* num_read) {
  std::lock_guard lock(lock_);
  const std::int64_t size = std::int64_t(bytes_.size());
  const std::int64_t left = position_ >= 0 && position_ < size ? size - position_ : 0;
  const std::int64_t n = std::min<std::int64_t>(left, std::max<std::int32_t>(num_bytes, 0));
  if (buffer && n > 0) {
    if (position_ < 0 || position_ + n > size) return abi::kInternalError;
    std::memcpy(buffer, bytes_.data() + position_, std::size_t(n));
    position_ += n;
  }
  if (num_read) *num_read = std::int32_t(n);
  return abi::kResultOk;
}

tresult MemoryStream::write(const void* buffer, std::int32_t num_bytes, std::int32_t* num_written) {
  std::lock_guard lock(lock_);
  const std::int64_t n = std::max<std::int32_t>(num_bytes, 0);
  // The sum saturates, so a huge end fails the limit check below instead of wrapping to a negative
  // number.
  const std::int64_t end = saturating_add(position_, n);
  if (!buffer || end > kMaxBytes) return abi::kResultFalse;
  if (end < 0) return abi::kResultFalse;
  // Grows the buffer but never shrinks it. With 10 bytes and the position at 8, writing 4 replaces
  // two, appends two and leaves size and position at 12.
  if (std::int64_t(bytes_.size()) < end) bytes_.resize(std::size_t(end), 0);
  if (n > 0) std::memcpy(bytes_.data() + position_, buffer, std::size_t(n));
  position_ = end;
  if (num_written) *num_written = num_bytes;
  return abi::kResultOk;
}

tresult MemoryStream::seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) {
  std::lock_guard lock(lock_);
  const std::int64_t size = std::int64_t(bytes_.size());
  std::int64_t base = 0;
  switch (mode) {
    case abi::kIBSeekSet: base = 0; break;
    case abi::kIBSeekCur: base = std::max<std::int64_t>(position_, 0); break;
    case abi::kIBSeekEnd: base = size; break;
    default: return abi::kInvalidArgument;
  }
  // Clamping keeps the position between 0 and the size, so a later write cannot leave a gap. With
  // 10 bytes, 5 past the end gives 10, and 6 back from position 4 gives 0.
  position_ = std::clamp<std::int64_t>(saturating_add(base, pos), 0, size);
  if (result) *result = position_;
  return abi::kResultOk;
}

tresult MemoryStream::tell(std::int64_t* pos) {
  if (!pos) return abi::kInvalidArgument;
  std::lock_guard lock(lock_);
  *pos = std::max<std::int64_t>(position_, 0);
  return abi::kResultOk;
}

}  // namespace dravelin::vst3_host::ffi
