/*
 * Implements the C callbacks a plug-in calls on its host, along with the streams and event lists
 * passed to it. make_host_record ties a clap_host record to a HostState through host_data, and
 * host_extension hands out the constant extension tables. Most callbacks act on nothing
 * themselves: they set an atomic flag, or edit the timer and descriptor lists under main_lock, for
 * the instance's owner to pick up later. Streams and event lists work alike, with ctx pointing
 * back at the C++ object that holds the data.
 */
#include "ffi/host.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

#include "common/log.hpp"
#include "common/realtime.hpp"
#include "common/text.hpp"

namespace dravelin::clap_host {

namespace {

constexpr std::string_view kFfiTarget = "dravelin_clap_host::ffi";

// Gives null for a missing record or missing state, which each caller checks before use.
HostState* state_of(const clap_host_t* host) noexcept {
  if (host == nullptr || host->host_data == nullptr) return nullptr;
  return static_cast<HostState*>(host->host_data);
}

// The flag is chosen by pointer to member, so one function serves the plain requests. Requests
// repeated before the owner takes the flag merge into one.
void set_flag(const clap_host_t* host, std::atomic<bool> HostState::*flag) noexcept {
  if (HostState* s = state_of(host)) (s->*flag).store(true);
}

void CLAP_ABI on_request_restart(const clap_host_t* h) { set_flag(h, &HostState::restart_requested); }
void CLAP_ABI on_request_process(const clap_host_t* h) { set_flag(h, &HostState::process_requested); }
void CLAP_ABI on_request_callback(const clap_host_t* h) { set_flag(h, &HostState::callback_requested); }

// The message made valid UTF-8 (each byte that starts no valid sequence
// becomes U+FFFD) into a fixed buffer, cut where it fills: the form of a
// record on a real-time thread, which allocates nothing.
std::string_view valid_utf8_into(std::string_view in, std::span<char> out) noexcept {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t at = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t len = 0;
    // Tries prefixes of one to four bytes, the longest a UTF-8 character can be, and takes the
    // shortest valid one, which is exactly one character. With "a\xFFb" the middle byte matches at
    // no length, so the output is a, U+FFFD, b: five bytes from three.
    for (std::size_t n = 1; n <= 4 && i + n <= in.size(); ++n)
      if (is_valid_utf8(in.substr(i, n))) {
        len = n;
        break;
      }
    const std::string_view piece = len > 0 ? in.substr(i, len) : kReplacement;
    // A piece goes in whole or not at all, so the cut never splits a character.
    if (at + piece.size() > out.size()) break;
    std::memcpy(out.data() + at, piece.data(), piece.size());
    at += piece.size();
    // After a replacement only one byte is skipped, so decoding resumes at the very next byte.
    i += len > 0 ? len : 1;
  }
  return {out.data(), at};
}

void CLAP_ABI on_log(const clap_host_t* /*host*/, clap_log_severity severity, const char* msg) {
  try {
    // Debug stays for the severities not tested below: debug, info and both misbehaving ones.
    log::Level level = log::Level::Debug;
    if (severity == CLAP_LOG_ERROR || severity == CLAP_LOG_FATAL) {
      level = log::Level::Error;
    } else if (severity == CLAP_LOG_WARNING) {
      level = log::Level::Warn;
    }
    const std::string_view raw = msg == nullptr ? std::string_view() : std::string_view(msg);
    if (realtime::marked()) {
      // A plug-in may log from its process call: the record goes to the
      // logger's real-time slot, and nothing here allocates.
      char buffer[log::RealtimeSlot::kMessage];
      log::log(level, kFfiTarget, "clap plugin: {}", valid_utf8_into(raw, buffer));
      return;
    }
    log::log(level, kFfiTarget, "clap plugin: {}", to_valid_utf8(raw));
  } catch (...) {
    // A log call never fails into the plug-in.
  }
}

void CLAP_ABI on_resize_hints_changed(const clap_host_t*) {}
// Width and height share one atomic value so the owner cannot read the width of one request with
// the height of another: 800 by 600 is stored as 800 << 32 | 600. A zero side is not recorded,
// because 0 means no request, and a newer size replaces one not yet taken.
bool CLAP_ABI on_request_resize(const clap_host_t* h, uint32_t width, uint32_t height) {
  if (HostState* s = state_of(h); s != nullptr && width != 0 && height != 0) {
    s->requested_size.store((std::uint64_t(width) << 32) | height);
  }
  return true;
}
bool CLAP_ABI on_request_show(const clap_host_t* h) {
  HostState* s = state_of(h);
  if (s == nullptr) return false;
  s->show_requested.store(true);
  return true;
}
bool CLAP_ABI on_request_hide(const clap_host_t* h) {
  HostState* s = state_of(h);
  if (s == nullptr) return false;
  s->hide_requested.store(true);
  return true;
}
void CLAP_ABI on_gui_closed(const clap_host_t* h, bool was_destroyed) {
  HostState* s = state_of(h);
  if (s == nullptr) return;
  // Stored before gui_closed, so an owner that sees the close also sees whether the window was
  // destroyed.
  if (was_destroyed) s->gui_destroyed.store(true);
  s->gui_closed.store(true);
}
void CLAP_ABI on_mark_dirty(const clap_host_t* h) { set_flag(h, &HostState::state_dirty); }
// The rescan flags are not kept; the owner learns only that a rescan was asked for.
void CLAP_ABI on_params_rescan(const clap_host_t* h, clap_param_rescan_flags) {
  set_flag(h, &HostState::params_rescan_requested);
}
void CLAP_ABI on_params_clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
// Shares its flag with request_process, so the owner cannot tell a flush request from a process
// request.
void CLAP_ABI on_params_request_flush(const clap_host_t* h) { set_flag(h, &HostState::process_requested); }
void CLAP_ABI on_latency_changed(const clap_host_t* h) { set_flag(h, &HostState::latency_changed); }

bool CLAP_ABI on_register_timer(const clap_host_t* h, uint32_t period_ms, clap_id* timer_id) {
  HostState* s = state_of(h);
  if (s == nullptr || timer_id == nullptr) return false;
  std::lock_guard hold(s->main_lock);
  // The limit equals the capacity reserved by HostState, so push_back below does not reallocate.
  if (s->timers.size() >= HostState::kMaxTimers) return false;
  // Served once per frame of the user-interface thread at most.
  const std::chrono::milliseconds period(std::max<uint32_t>(period_ms, 1));
  // Identifiers count up from 1 and are not handed back on unregistering, so a stale one does not
  // hit a newer timer unless the 32-bit counter wraps.
  const clap_id id = s->next_timer++;
  // First due one full period from now, not at once.
  s->timers.push_back({id, period, std::chrono::steady_clock::now() + period});
  *timer_id = id;
  return true;
}
bool CLAP_ABI on_unregister_timer(const clap_host_t* h, clap_id timer_id) {
  HostState* s = state_of(h);
  if (s == nullptr) return false;
  std::lock_guard hold(s->main_lock);
  // The number of erased timers tells a known identifier from an unknown one, which gives false.
  return std::erase_if(s->timers, [&](const HostState::Timer& t) { return t.id == timer_id; }) > 0;
}
// A descriptor has at most one entry: registering it again is refused, and its flags change
// through on_modify_fd.
bool CLAP_ABI on_register_fd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
  HostState* s = state_of(h);
  if (s == nullptr || fd < 0) return false;
  std::lock_guard hold(s->main_lock);
  for (const HostState::WatchedFd& w : s->fds)
    if (w.fd == fd) return false;
  if (s->fds.size() >= HostState::kMaxFds) return false;
  s->fds.push_back({fd, flags});
  return true;
}
bool CLAP_ABI on_modify_fd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
  HostState* s = state_of(h);
  if (s == nullptr) return false;
  std::lock_guard hold(s->main_lock);
  for (HostState::WatchedFd& w : s->fds)
    if (w.fd == fd) {
      // Replaces the whole set of flags; the earlier ones are not merged in.
      w.flags = flags;
      return true;
    }
  return false;
}
bool CLAP_ABI on_unregister_fd(const clap_host_t* h, int fd) {
  HostState* s = state_of(h);
  if (s == nullptr) return false;
  std::lock_guard hold(s->main_lock);
  return std::erase_if(s->fds, [&](const HostState::WatchedFd& w) { return w.fd == fd; }) > 0;
}

// These tables have static storage, so the pointers host_extension returns stay usable however
// long a plug-in keeps them.
const clap_host_log_t kLog = {on_log};
const clap_host_timer_support_t kTimers = {on_register_timer, on_unregister_timer};
const clap_host_posix_fd_support_t kFds = {on_register_fd, on_modify_fd, on_unregister_fd};
const clap_host_gui_t kGui = {on_resize_hints_changed, on_request_resize, on_request_show, on_request_hide,
                              on_gui_closed};
const clap_host_state_t kState = {on_mark_dirty};
const clap_host_params_t kParams = {on_params_rescan, on_params_clear, on_params_request_flush};
const clap_host_latency_t kLatency = {on_latency_changed};

const void* CLAP_ABI on_get_extension(const clap_host_t* host, const char* id) { return host_extension(host, id); }

// Returns the bytes copied, 0 at the end and -1 for unusable arguments. With 10 bytes, position 8
// and a request for 16, it copies 2, and the next call returns 0.
int64_t CLAP_ABI istream_read(const clap_istream_t* stream, void* buffer, uint64_t size) {
  if (stream == nullptr || buffer == nullptr || stream->ctx == nullptr) return -1;
  auto* in = static_cast<IStream*>(stream->ctx);
  const std::size_t left = in->bytes.size() - in->position;
  const std::size_t n = size < left ? std::size_t(size) : left;
  // Skipped for nothing to copy, as an empty span may have a null data pointer.
  if (n > 0) std::memcpy(buffer, in->bytes.data() + in->position, n);
  in->position += n;
  return static_cast<int64_t>(n);
}

int64_t CLAP_ABI ostream_write(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
  if (stream == nullptr || buffer == nullptr || stream->ctx == nullptr) return -1;
  auto* out = static_cast<OStream*>(stream->ctx);
  // Compares against the room left rather than adding size to the length, a sum that a huge size
  // could overflow. A write that does not fit is refused whole.
  if (size > OStream::kMaxState - out->bytes.size()) return -1;
  try {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    out->bytes.insert(out->bytes.end(), p, p + size);
  } catch (...) {
    // A failed allocation becomes the stream's error value, since an exception must not pass
    // through the C interface.
    return -1;
  }
  return static_cast<int64_t>(size);
}

uint32_t CLAP_ABI input_size(const clap_input_events_t* list) {
  if (list == nullptr || list->ctx == nullptr) return 0;
  const auto* slots = static_cast<InputEvents*>(list->ctx)->slots;
  if (slots == nullptr) return 0;
  // The C interface counts in 32 bits, so a larger size is capped instead of wrapping round.
  return slots->size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(slots->size());
}

const clap_event_header_t* CLAP_ABI input_get(const clap_input_events_t* list, uint32_t index) {
  if (list == nullptr || list->ctx == nullptr) return nullptr;
  auto* slots = static_cast<InputEvents*>(list->ctx)->slots;
  if (slots == nullptr || index >= slots->size()) return nullptr;
  // The pointer leads into the vector itself, so the slots must not be added to or removed while
  // the plug-in may still read the event. The header comes first in each event struct, so it gives
  // access to whichever kind the slot holds.
  return &(*slots)[index].header;
}

// Answers true even for events it drops, so a plug-in is not told that the list is full. Only
// finite parameter values and gesture marks of the core event space are kept.
bool CLAP_ABI output_try_push(const clap_output_events_t* list, const clap_event_header_t* event) {
  if (list == nullptr || list->ctx == nullptr || event == nullptr) return true;
  auto* changes = static_cast<OutputEvents*>(list->ctx)->changes;
  if (changes == nullptr) return true;
  if (event->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
  if ((event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END) &&
      event->size >= sizeof(clap_event_param_gesture_t)) {
    // Only the last mark of a call survives: a begin followed by an end leaves false.
    static_cast<OutputEvents*>(list->ctx)->gesture = event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN;
    return true;
  }
  // The size is checked before the cast below, so a short event is not read past its end.
  if (event->type != CLAP_EVENT_PARAM_VALUE || event->size < sizeof(clap_event_param_value_t)) return true;
  const auto* pv = reinterpret_cast<const clap_event_param_value_t*>(event);
  // Checking the capacity as well keeps emplace_back from allocating during processing. The
  // vector's owner must therefore reserve room beforehand; one with no capacity records nothing.
  if (!std::isfinite(pv->value) || changes->size() >= OutputEvents::kRoom || changes->size() >= changes->capacity()) {
    return true;
  }
  changes->emplace_back(pv->param_id, pv->value);
  return true;
}

}  // namespace

const void* host_extension(const clap_host_t* /*host*/, const char* id) noexcept {
  if (id == nullptr) return nullptr;
  // Wrapped in a string_view so that the comparisons below look at the characters, not at the
  // pointers.
  const std::string_view name(id);
  if (name == CLAP_EXT_LOG) return &kLog;
  if (name == CLAP_EXT_GUI) return &kGui;
  if (name == CLAP_EXT_STATE) return &kState;
  if (name == CLAP_EXT_PARAMS) return &kParams;
  if (name == CLAP_EXT_LATENCY) return &kLatency;
  if (name == CLAP_EXT_TIMER_SUPPORT) return &kTimers;
  if (name == CLAP_EXT_POSIX_FD_SUPPORT) return &kFds;
  return nullptr;
}

// The record holds a bare pointer to the state, so the state must outlive each use of the record
// by a plug-in.
std::unique_ptr<clap_host_t> make_host_record(HostState* state) {
  auto host = std::make_unique<clap_host_t>();
  host->clap_version = clap_version_t{1, 2, 2};
  host->host_data = state;
  host->name = kHostName;
  host->vendor = kHostVendor;
  host->url = kHostUrl;
  host->version = kHostVersion;
  host->get_extension = on_get_extension;
  host->request_restart = on_request_restart;
  host->request_process = on_request_process;
  host->request_callback = on_request_callback;
  return host;
}

// ctx holds this object's own address, so the stream must be used from the object where it was
// built: a copy would still point at the first one. The bytes are only viewed and must outlive the
// reading.
IStream::IStream(std::span<const std::uint8_t> b) : bytes(b) {
  stream.ctx = this;
  stream.read = istream_read;
}

// As with IStream, ctx ties the C stream to this very object.
OStream::OStream() {
  stream.ctx = this;
  stream.write = ostream_write;
}

// The vector is borrowed, not copied, so slots filled after construction are seen by the plug-in.
InputEvents::InputEvents(std::vector<EventSlot>* s) : slots(s) {
  list.ctx = this;
  list.size = input_size;
  list.get = input_get;
}

// Reported values go straight into the caller's vector, after whatever it already holds; nothing
// here clears it.
OutputEvents::OutputEvents(std::vector<std::pair<std::uint32_t, double>>* c) : changes(c) {
  list.ctx = this;
  list.try_push = output_try_push;
}

}  // namespace dravelin::clap_host
