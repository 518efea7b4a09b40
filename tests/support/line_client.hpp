#pragma once
// A loopback client of a line protocol (the control channel): connects to
// 127.0.0.1, sends bytes, reads reply lines. Reads block, bounded by a
// generous safety time-out so that a broken server fails a test instead of
// hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

class LineClient {
 public:
  explicit LineClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    timeval safety{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &safety, sizeof safety);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~LineClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connected() const { return connected_; }
  // Ends the sending side: the server sees the end of the stream.
  void finish() { ::shutdown(fd_, SHUT_WR); }
  // Writes all of `bytes`; false when the connection is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(std::size_t(n));
    }
    return true;
  }
  // The next line without its newline into `out`; false at the end of the
  // stream or when the connection was reset.
  bool read_line(std::string& out) {
    while (true) {
      if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        out.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, std::size_t(n));
    }
  }
  std::optional<std::string> line() {
    std::string l;
    if (!read_line(l)) return std::nullopt;
    return l;
  }
  // True when the server closed the connection with nothing more to read.
  bool closed() { return !line() && buffer_.empty(); }
  // Sends `request` as one line and reads one reply line into `reply`.
  bool round_trip(std::string_view request, std::string& reply) {
    out_.assign(request);
    out_ += '\n';
    return send(out_) && read_line(reply);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
  std::string out_;
};

}  // namespace test_support
