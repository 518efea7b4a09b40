#pragma once
// The back end of a running desktop program: one JSON request line over
// its control channel, one JSON reply line back. Addresses are numeric only
// (an IPv4 address with port, or an IPv6 address in brackets with port);
// no host name is ever looked up.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "automation/backend.hpp"

namespace dravelin::automation {

class Remote {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{800};
  static constexpr std::chrono::milliseconds kReadTimeout{120'000};
  static constexpr std::size_t kReadBuffer = 8192;

  // A text with a colon is the address; any other text is a port on
  // 127.0.0.1. Nothing is checked or connected here.
  explicit Remote(std::string_view port_or_address, std::chrono::milliseconds connect_timeout = kConnectTimeout,
                  std::chrono::milliseconds read_timeout = kReadTimeout);
  ~Remote();
  Remote(Remote&& other) noexcept;
  Remote& operator=(Remote&& other) noexcept;
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  // One request; when the connection turned out to be gone (closed, broken
  // or reset), once more on a fresh connection.
  [[nodiscard]] CallResult call(std::string_view method, nlohmann::json params);
  // One request on the open connection, connecting first when there is none.
  [[nodiscard]] CallResult call_once(std::string_view method, const nlohmann::json& params);

  const std::string& addr() const noexcept { return addr_; }
  // The back end as the MCP server's `initialize` names it.
  std::string backend_line() const { return "Dravelin app at " + addr_; }
  bool connected() const noexcept { return fd_ >= 0; }
  // The texts of the last reply's `warnings` (a command's unknown parameter
  // keys and what the program logged while it ran).
  const std::vector<std::string>& warnings() const noexcept { return warnings_; }

 private:
  struct Failure {
    std::string text;
    bool connection_lost = false;  // the peer closed or reset the connection
  };
  [[nodiscard]] std::expected<nlohmann::json, Failure> attempt(std::string_view method, const nlohmann::json& params);
  [[nodiscard]] std::expected<void, std::string> connect();
  [[nodiscard]] std::expected<std::string, Failure> read_line();
  void disconnect() noexcept;

  std::string addr_;
  std::chrono::milliseconds connect_timeout_;
  std::chrono::milliseconds read_timeout_;
  int fd_ = -1;
  std::string buffer_;  // bytes read past the last line
  std::uint64_t next_id_ = 1;
  std::vector<std::string> warnings_;
};

}  // namespace dravelin::automation
