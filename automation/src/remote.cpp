/*
 * Sends commands to a server as single lines of JSON over a TCP socket and turns each reply line
 * into a JSON result or an error text. A call goes through attempt, which opens the socket when
 * there is none, writes the request and hands over to read_line for the answer. The descriptor and
 * the receive buffer belong together: bytes read past one line wait in the buffer for the next
 * read, and disconnect drops both. Requests run strictly one after another, so a failed send or
 * read closes the connection rather than leave a late answer for the next request.
 */
#include "automation/remote.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "model/json.hpp"

namespace dravelin::automation {

// Checked here, where the JSON type is complete.
static_assert(WarningBackend<Remote>);

namespace {

using nlohmann::json;

std::string system_text(int error) { return std::strerror(error); }

// A socket address written with numbers only.
std::optional<sockaddr_storage> numeric_address(std::string_view text, socklen_t& length) {
  // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:7000"
  // splits into "[::1]" and "7000".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The number must use up the whole text and fit 16 bits, so "80x", "-1" and "65536" are refused.
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535)
    return std::nullopt;
  sockaddr_storage storage{};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET6, inner.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in6);
    return storage;
  }
  // An IPv6 host without brackets ends up here too and is refused, since inet_pton takes only
  // dotted IPv4 for AF_INET. Host names fail the same way; nothing is looked up.
  const std::string v4_text(host);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (inet_pton(AF_INET, v4_text.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<std::uint16_t>(port));
  length = sizeof(sockaddr_in);
  return storage;
}

// Errors that mean the other side is gone, so that a fresh connection may
// succeed where this one failed.
bool connection_lost(int error) noexcept {
  // A timeout is not in this set, so call does not repeat a request that the server may still be
  // working on.
  return error == EPIPE || error == ECONNRESET || error == ECONNABORTED || error == ENOTCONN;
}

}  // namespace

Remote::Remote(std::string_view port_or_address, std::chrono::milliseconds connect_timeout,
               std::chrono::milliseconds read_timeout)
    : addr_(port_or_address.find(':') == std::string_view::npos ? fmt::format("127.0.0.1:{}", port_or_address)
                                                                : std::string(port_or_address)),
      connect_timeout_(connect_timeout),
      read_timeout_(read_timeout) {}

Remote::~Remote() { disconnect(); }

Remote::Remote(Remote&& other) noexcept
    : addr_(std::move(other.addr_)),
      connect_timeout_(other.connect_timeout_),
      read_timeout_(other.read_timeout_),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      next_id_(other.next_id_) {}

Remote& Remote::operator=(Remote&& other) noexcept {
  if (this != &other) {
    disconnect();
    addr_ = std::move(other.addr_);
    connect_timeout_ = other.connect_timeout_;
    read_timeout_ = other.read_timeout_;
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    next_id_ = other.next_id_;
  }
  return *this;
}

// May be called repeatedly. The buffer goes with the socket, because leftover bytes would
// otherwise be read as the first reply of the next connection.
void Remote::disconnect() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  buffer_.shrink_to_fit();
}

// Expects that no socket is open, since fd_ is overwritten at the end. Until then the descriptor
// is local, and each failure after its creation closes it and leaves fd_ as it was.
std::expected<void, std::string> Remote::connect() {
  socklen_t length = 0;
  const auto address = numeric_address(addr_, length);
  if (!address) return std::unexpected(fmt::format("{}: invalid socket address syntax", addr_));
  // Non-blocking for now, so that poll can limit how long the connection takes.
  const int fd = ::socket(address->ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(fmt::format("cannot reach Dravelin at {}: {}", addr_, system_text(errno)));
  auto fail = [&](std::string text) {
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  auto unreachable = [&](int error) {
    return fail(fmt::format("cannot reach Dravelin at {}: {}", addr_, system_text(error)));
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), length) != 0) {
    if (errno != EINPROGRESS) return unreachable(errno);
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do ready = ::poll(&p, 1, static_cast<int>(connect_timeout_.count()));
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return unreachable(errno);
    if (ready == 0) return unreachable(ETIMEDOUT);
    int error = 0;
    socklen_t size = sizeof error;
    // The socket also becomes writable when connecting has failed; only SO_ERROR tells the two
    // apart.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return unreachable(errno);
    if (error != 0) return unreachable(error);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Back to blocking mode: the send and receive loops wait inside the system call, and the receive
  // timeout has no effect on a non-blocking socket.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(system_text(errno));
  timeval timeout{};
  // Whole seconds and the rest in microseconds: 2500 ms gives 2 and 500000. The limit holds for
  // each recv, not for a whole reply.
  timeout.tv_sec = static_cast<time_t>(read_timeout_.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((read_timeout_.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return fail(system_text(errno));
  fd_ = fd;
  buffer_.clear();
  return {};
}

std::expected<std::string, Remote::Failure> Remote::read_line() {
  std::size_t scanned = 0;
  for (;;) {
    if (const std::size_t nl = buffer_.find('\n', scanned); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl + 1);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // The next search starts at the new bytes: after 10 bytes without a newline it resumes at
    // index 10.
    scanned = buffer_.size();
    char chunk[kReadBuffer];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // An expired receive timeout arrives as EAGAIN, whose text would mislead, so it is reported
      // as a timeout.
      const int error = (errno == EAGAIN || errno == EWOULDBLOCK) ? ETIMEDOUT : errno;
      return std::unexpected(Failure{system_text(error), connection_lost(error)});
    }
    if (got == 0) {
      // The last line of the stream may lack its newline.
      if (buffer_.empty()) return std::unexpected(Failure{"connection closed", true});
      return std::exchange(buffer_, {});
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::expected<json, Remote::Failure> Remote::attempt(std::string_view method, const json& params) {
  warnings_.clear();
  if (fd_ < 0) {
    if (auto opened = connect(); !opened) return std::unexpected(Failure{std::move(opened.error())});
  }
  json request = json::object();
  request["id"] = next_id_++;
  request["method"] = method;
  request["params"] = params;
  // The dump escapes newlines inside strings, so the one added here is the only one and ends the
  // request. Invalid UTF-8 is replaced, where the default handler would throw.
  const std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal that would end the process.
    // A send may take only part of the line, hence the loop.
    const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as closing the socket may change errno.
      const int error = errno;
      // Part of a request may be on its way: the stream is no longer usable.
      disconnect();
      return std::unexpected(Failure{system_text(error), connection_lost(error)});
    }
    sent += static_cast<std::size_t>(n);
  }
  auto reply_line = read_line();
  if (!reply_line) {
    // Whatever the server sends later answers this request, not the next
    // one: the connection goes with the failed read.
    disconnect();
    return std::unexpected(std::move(reply_line.error()));
  }
  std::string_view text = *reply_line;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (!is_valid_utf8(text)) return std::unexpected(Failure{"stream did not contain valid UTF-8"});
  auto reply = model::json::parse(text);
  if (!reply) return std::unexpected(Failure{reply.error().text()});
  if (reply->is_object()) {
    // Gathered before the outcome is looked at, so a failed command keeps its warnings as well.
    if (const auto list = reply->find("warnings"); list != reply->end() && list->is_array()) {
      for (const json& w : *list)
        if (w.is_string()) warnings_.push_back(w.get<std::string>());
    }
    if (const auto ok = reply->find("ok"); ok != reply->end() && ok->is_boolean() && ok->get<bool>()) {
      const auto result = reply->find("result");
      return result == reply->end() ? json(nullptr) : std::move(*result);
    }
    if (const auto error = reply->find("error"); error != reply->end() && error->is_string())
      return std::unexpected(Failure{error->get<std::string>()});
  }
  // Reached when the reply is no object, or has neither a true "ok" nor an error string.
  return std::unexpected(Failure{"error"});
}

CallResult Remote::call_once(std::string_view method, const json& params) {
  auto result = attempt(method, params);
  if (!result) return std::unexpected(std::move(result.error().text));
  return std::move(*result);
}

// Tries at most twice, and the second time only after a lost connection, as when the server
// restarted between two calls. The retry carries a new id, and its warnings replace those of the
// first try.
CallResult Remote::call(std::string_view method, json params) {
  auto first = attempt(method, params);
  if (first) return std::move(*first);
  if (!first.error().connection_lost) return std::unexpected(std::move(first.error().text));
  disconnect();
  return call_once(method, params);
}

}  // namespace dravelin::automation
