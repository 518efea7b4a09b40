#pragma once
// The host side that every plug-in instance talks to: the clap_host record,
// the requests a plug-in makes through it (recorded in a HostState for the
// instance's owner to act on), the state streams and the event lists.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/version.hpp"
#include "ffi/clap_abi.hpp"

namespace dravelin::clap_host {

// Requests recorded by the host callbacks. Every flag is set by a callback
// and taken (read and cleared at once) by the owner.
struct HostState {
  static constexpr std::size_t kChangeQueueRoom = 256;

  // Parameter changes reported by the plug-in while processing, waiting for
  // the user-interface thread. The audio thread only try-locks.
  std::mutex change_lock;
  std::vector<std::pair<std::uint32_t, double>> change_queue;
  // 0 = none; else width << 32 | height.
  std::atomic<std::uint64_t> requested_size{0};
  std::atomic<bool> restart_requested{false};
  std::atomic<bool> process_requested{false};
  std::atomic<bool> callback_requested{false};
  std::atomic<bool> latency_changed{false};
  std::atomic<bool> params_rescan_requested{false};
  std::atomic<bool> state_dirty{false};
  std::atomic<bool> gui_closed{false};
  std::atomic<bool> gui_destroyed{false};
  std::atomic<bool> show_requested{false};
  std::atomic<bool> hide_requested{false};

  // Timers and file descriptors the plug-in registered for its main thread
  // (its editor's idle work), served by the editor service at every frame
  // of the user-interface thread.
  struct Timer {
    clap_id id = 0;
    std::chrono::milliseconds period{0};
    std::chrono::steady_clock::time_point due;
  };
  struct WatchedFd {
    int fd = -1;
    std::uint32_t flags = 0;
  };
  static constexpr std::size_t kMaxTimers = 64;
  static constexpr std::size_t kMaxFds = 64;
  std::mutex main_lock;
  std::vector<Timer> timers;
  std::vector<WatchedFd> fds;
  clap_id next_timer = 1;

  // A gesture on one of the plug-in's parameters is under way in its
  // editor (its begin reported, its end not yet).
  std::atomic<bool> gesture{false};
  // The editor is shown (kept by the owner, read by the audio thread).
  std::atomic<bool> editor_shown{false};

  HostState() {
    change_queue.reserve(kChangeQueueRoom);
    timers.reserve(kMaxTimers);
    fds.reserve(kMaxFds);
  }

  static bool take(std::atomic<bool>& flag) noexcept { return flag.exchange(false); }
};
using SharedHostState = std::shared_ptr<HostState>;

// The host identity given to plug-ins.
inline constexpr const char* kHostName = "Dravelin";
inline constexpr const char* kHostVendor = "Dravelin contributors";
inline constexpr const char* kHostUrl = kProductPage.data();
inline constexpr const char* kHostVersion = "0.1.0";

// A clap_host record whose host_data is `state` (the record does not own it).
std::unique_ptr<clap_host_t> make_host_record(HostState* state);

// What get_extension answers for an identifier (null for the unknown ones).
const void* host_extension(const clap_host_t* host, const char* id) noexcept;

// A state stream reading from bytes.
struct IStream {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
  clap_istream_t stream{};
  explicit IStream(std::span<const std::uint8_t> b);
};

// A state stream appending to a byte list of at most kMaxState bytes.
struct OStream {
  static constexpr std::size_t kMaxState = 64u * 1024u * 1024u;
  std::vector<std::uint8_t> bytes;
  clap_ostream_t stream{};
  OStream();
};

// One input event of any kind the host sends.
union EventSlot {
  clap_event_header_t header;
  clap_event_param_value_t param;
  clap_event_note_t note;
  clap_event_midi_t midi;
};

// The input events of one process call: slots filled by the instance.
struct InputEvents {
  std::vector<EventSlot>* slots = nullptr;
  clap_input_events_t list{};
  explicit InputEvents(std::vector<EventSlot>* s);
};

// The parameter values a plug-in reports in one process call, and the
// gestures it begins and ends (`gesture`: nothing, or whether the last one
// reported was a begin).
struct OutputEvents {
  static constexpr std::size_t kRoom = 1024;
  std::vector<std::pair<std::uint32_t, double>>* changes = nullptr;
  std::optional<bool> gesture;
  clap_output_events_t list{};
  explicit OutputEvents(std::vector<std::pair<std::uint32_t, double>>* c);
};

}  // namespace dravelin::clap_host
