#pragma once
// The control server: scripts, `dravelin-cli app` and agents drive the
// running program over TCP on 127.0.0.1 (loopback only). One JSON request
// per line in, one JSON reply per line out:
//
//   {"id":1,"method":"engine.execute","params":{"command":"track.new"}}
//   {"id":1,"ok":true,"result":...}
//
// Each connection thread turns a line into a `ControlRequest` for the main
// thread and waits for its answer. A request still queued when its client
// stops waiting (the "timeout" reply) is never handed out afterwards; one
// the main thread has taken is always answered with the main thread's own
// reply (or "timeout" when it is dropped unanswered). A line shaped like an
// HTTP request line ("POST / HTTP/1.1", as a web page's request would be)
// closes the connection without a reply, so no header or body line of it
// is ever run.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/control/request.hpp"

namespace dravelin::desktop::control_server {

inline constexpr std::size_t kMaxConnections = 16;
// Longest request line before its newline (a carriage return counts).
inline constexpr std::size_t kMaxLine = 90527064;
inline constexpr std::size_t kReadBuffer = 8192;
inline constexpr std::chrono::milliseconds kWait{90'000};
// The deepest nesting of a request line: the settings document's limit,
// which every valid workspace fits with room for the request around it.
inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::string_view kLogTarget = "VavaruzAudio::control_server";
inline constexpr std::string_view kAcceptThread = "dravelin-control";
inline constexpr std::string_view kConnectionThread = "dravelin-control-conn";

struct ServerOptions {
  // Asks the window for a frame soon (called after each queued request).
  std::function<void()> request_repaint;
  // How long a client waits for the main thread to take its request.
  std::chrono::milliseconds wait = kWait;
  // Receives "DRAVELIN_CONTROL_PORT={port}" once the listener is bound;
  // standard output (flushed) when empty.
  std::function<void(std::string_view)> port_line;
};

// The request channel's two types live with the App, which takes the
// requests.
using ControlRequest = ui::control::ControlRequest;
using RequestReceiver = ui::control::RequestReceiver;

// Binds 127.0.0.1:port (0: a free port), announces the port and starts the
// accepting thread. When it cannot bind (the error is logged), the receiver
// never yields a request and reports port 0.
RequestReceiver start(std::uint16_t port, ServerOptions options = {});

// Whether a line that is not JSON reads as an HTTP request line
// ("WORD target HTTP/1.x").
bool http_request_line(std::string_view line) noexcept;

}  // namespace dravelin::desktop::control_server
