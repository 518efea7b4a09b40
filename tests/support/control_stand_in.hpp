#pragma once
// A stand-in for the desktop program's control channel in tests: it listens
// on a loopback port chosen by the system, serves one connection at a time
// on its own thread, records every request line and answers each from a
// script (echo once the script is used up). It can close or reset the
// connection after reading, answer a request only once the client has moved
// on, and send bytes that are not UTF-8.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dravelin::control_stand_in {

struct Action {
  enum class Kind { Echo, Reply, ReplyThenClose, Close, Reset, Late };
  Kind kind = Kind::Echo;
  std::string line;  // the reply without its newline
};

inline Action echo() { return {Action::Kind::Echo, {}}; }
inline Action reply(std::string line) { return {Action::Kind::Reply, std::move(line)}; }
inline Action reply_then_close(std::string line) { return {Action::Kind::ReplyThenClose, std::move(line)}; }
inline Action close_after_read() { return {Action::Kind::Close, {}}; }
inline Action reset_after_read() { return {Action::Kind::Reset, {}}; }
// Written only when the next request arrives or the client goes away.
inline Action late(std::string line) { return {Action::Kind::Late, std::move(line)}; }

// The echo answer: the request's method and parameters as the result.
inline std::string echo_line(const std::string& request) {
  const auto parsed = nlohmann::json::parse(request, nullptr, false);
  nlohmann::json reply = {{"ok", true}};
  if (parsed.is_object()) {
    reply["id"] = parsed.value("id", nlohmann::json());
    reply["result"] = {{"method", parsed.value("method", nlohmann::json())},
                       {"params", parsed.value("params", nlohmann::json())}};
  }
  return reply.dump();
}

class StandIn {
 public:
  explicit StandIn(std::vector<Action> script = {}, bool ipv6 = false) : script_(std::move(script)) {
    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length;
    if (ipv6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
      return;
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }

  ~StandIn() {
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // 0 when the listener could not be set up.
  std::uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      {
        std::lock_guard lock(mutex_);
        connection_ = c;
      }
      ++connections_;
      serve(c);
      std::lock_guard lock(mutex_);
      ::close(connection_);
      connection_ = -1;
    }
  }

  static void write_line(int c, const std::string& line) {
    const std::string bytes = line + "\n";
    (void)::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  void serve(int c) {
    std::string buffer;
    std::optional<std::string> held;  // a late answer
    for (;;) {
      const std::size_t nl = buffer.find('\n');
      if (nl == std::string::npos) {
        char chunk[4096];
        const ssize_t got = ::recv(c, chunk, sizeof chunk, 0);
        if (got <= 0) {
          if (held) write_line(c, *held);
          return;
        }
        buffer.append(chunk, std::size_t(got));
        continue;
      }
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (held) write_line(c, *std::exchange(held, std::nullopt));
      Action action;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
        if (next_ < script_.size()) action = script_[next_++];
      }
      switch (action.kind) {
        case Action::Kind::Echo: write_line(c, echo_line(line)); break;
        case Action::Kind::Reply: write_line(c, action.line); break;
        case Action::Kind::ReplyThenClose: write_line(c, action.line); return;
        case Action::Kind::Close: return;
        case Action::Kind::Reset: {
          const linger hard{1, 0};
          ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          return;
        }
        case Action::Kind::Late: held = action.line; break;
      }
    }
  }

  std::vector<Action> script_;
  std::size_t next_ = 0;
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::vector<std::string> requests_;
  mutable std::mutex mutex_;
  std::thread thread_;
};

// A loopback port that is bound but not listening: connecting is refused.
class DeadPort {
 public:
  DeadPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~DeadPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;
  std::uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace dravelin::control_stand_in
