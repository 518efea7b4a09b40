#pragma once
// The request channel of the control server: connection threads queue
// requests, the main thread takes them once per frame and answers each on
// its own reply channel.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravelin::ui::control {

namespace detail {
struct Exchange;
struct Queue;
}  // namespace detail

// One request handed from a connection thread to the main thread. Exactly
// one answer is sent; a request dropped unanswered gives its client the
// "timeout" reply at once.
class ControlRequest {
 public:
  ControlRequest() = default;
  ControlRequest(ControlRequest&&) noexcept;
  ControlRequest& operator=(ControlRequest&&) noexcept;
  ~ControlRequest();

  // The request's `method` (empty when absent or not text).
  const std::string& method() const;
  // The request's `params` (an empty object when absent).
  const nlohmann::json& params() const;
  // Sends the answer (a JSON object with `ok` and `result` or `error`; the
  // server adds the request's `id`). False when nothing waits for it any
  // more, which is harmless.
  bool reply(nlohmann::json answer);

  explicit operator bool() const noexcept { return exchange_ != nullptr; }

 private:
  friend class RequestReceiver;
  explicit ControlRequest(std::shared_ptr<detail::Exchange> exchange) noexcept;
  void drop() noexcept;
  std::shared_ptr<detail::Exchange> exchange_;
};

// The engine command that a request runs: the text under `command` (or,
// without it, under `id`) of the params of an `engine.execute` or `command`
// request; empty for every other request.
std::string requested_command(std::string_view method, const nlohmann::json& params);

// The main thread's end of the request channel.
class RequestReceiver {
 public:
  RequestReceiver();
  // The receiving end of `queue`, for a server listening on `port`.
  explicit RequestReceiver(std::shared_ptr<detail::Queue> queue, std::uint16_t port = 0) noexcept;
  RequestReceiver(RequestReceiver&&) noexcept;
  RequestReceiver& operator=(RequestReceiver&&) noexcept;
  // Closes the channel: queued requests are dropped, connections close at
  // their next request.
  ~RequestReceiver();

  // Never waits. The next queued request whose client still waits; from
  // now on that client waits for this request's answer. None when nothing
  // is queued.
  std::optional<ControlRequest> try_receive();
  // The port the server listens on; 0 when no server runs.
  std::uint16_t port() const noexcept { return port_; }

 private:
  void close() noexcept;
  std::shared_ptr<detail::Queue> queue_;
  std::uint16_t port_ = 0;
};

}  // namespace dravelin::ui::control

namespace dravelin::ui::control {

// A `ui.audio_device` request that reopened the output, answered once the
// output is open (its reply describes it); other requests go on meanwhile.
struct PendingDeviceReply {
  ControlRequest reply;
  bool list = false;  // the reply lists the devices too
};

// A `ui.screenshot` request waiting for a captured frame.
struct PendingScreenshot {
  ControlRequest reply;
  std::optional<std::string> path;  // none: the image goes inline
  std::uint64_t request_id = 0;
  std::uint32_t frames_waited = 0;
  std::uint32_t frame_limit = 600;
  bool requested = false;
};

}  // namespace dravelin::ui::control
