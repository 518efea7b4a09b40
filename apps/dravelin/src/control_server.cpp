/*
 * Runs a line-based JSON service on the loopback address. The accepting thread gives each admitted
 * connection a detached thread, which loops over read, parse, queue, wait and reply, so one
 * connection has at most one request in progress. Requests reach the main thread as exchanges in a
 * shared queue, and the exchange's mutex and state decide who may still act on it. Lines live in
 * the reader's mapped memory, so whatever outlasts the parse must be moved or copied out before
 * that memory is released.
 */
#include "dravelin_desktop/control_server.hpp"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/result_stream.hpp"
#include "common/text.hpp"
#include "dravelin_desktop/control_line.hpp"
#include "engine/registry.hpp"
#include "model/json.hpp"
#include "ui/control/channel.hpp"

namespace dravelin::desktop::control_server {

namespace detail = ui::control::detail;

namespace {

using detail::Exchange;
using State = Exchange::State;

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A compact reply line with its newline; the objects `orders` names keep
// their record's key order (those of the command the request ran).
std::string reply_line(const nlohmann::json& reply, model::json::KeyOrders orders = {}) {
  std::string line = model::json::write(reply, model::json::Style::Compact, orders);
  line += '\n';
  return line;
}

// Has no "id" member: it serves failures met before a request's id is known, and the refusal of a
// connection.
nlohmann::json error_reply(std::string message) {
  return nlohmann::json::object({{"error", std::move(message)}, {"ok", false}});
}

// `send` may take only part of the text, so the rest is sent in further rounds. False means the
// client can no longer be written to, and callers then end the connection.
bool write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(std::size_t(n));
  }
  return true;
}

// Waits for the answer to a queued request. A request still queued when
// the wait ends is given up, so it is never handed out later; one the main
// thread has taken is waited for until it is answered or dropped.
std::optional<nlohmann::json> await_answer(Exchange& ex, std::chrono::milliseconds wait) {
  std::unique_lock lock(ex.mutex);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The steady clock keeps a change of the system time from stretching or cutting the wait; the
  // predicate absorbs spurious wake-ups.
  ex.changed.wait_until(lock, deadline, [&] { return ex.state != State::Queued; });
  if (ex.state == State::Queued) {
    // Set under the same lock as the check, so the state cannot change between finding it queued
    // and giving it up.
    ex.state = State::GaveUp;
    return std::nullopt;
  }
  // There is no deadline here: once the request is taken, the total wait may exceed `wait`.
  ex.changed.wait(lock, [&] { return ex.state == State::Answered || ex.state == State::Dropped; });
  if (ex.state == State::Dropped) return std::nullopt;
  return std::move(ex.answer);
}

// Held jointly by the accepting thread and the connection threads, which are detached and so have
// no common owner to outlive them. `live` counts the connections admitted.
struct Shared {
  std::shared_ptr<detail::Queue> queue;
  std::function<void()> request_repaint;
  std::chrono::milliseconds wait;
  std::atomic<std::size_t> live{0};
};

// Returning ends the connection. Bad JSON gets an error reply and the loop goes on; a line that is
// not UTF-8 closes the connection without a reply.
void serve(int fd, Shared& shared) {
  LineReader reader(fd, kMaxLine);
  while (true) {
    int error = 0;
    const LineReader::Outcome outcome = reader.next(error);
    // A view into the reader's memory, as is `text` below: neither may be read after `release`.
    const std::string_view line = reader.line();
    if (outcome == LineReader::Outcome::End) return;
    if (outcome == LineReader::Outcome::Failed) {
      (void)write_all(fd, reply_line(error_reply(error_text(error))));
      return;
    }
    if (outcome == LineReader::Outcome::TooLong) {
      (void)write_all(
          fd,
          reply_line(error_reply(fmt::format("request line longer than {} bytes; closing the connection", kMaxLine))));
      return;
    }
    if (!is_valid_utf8(line)) return;
    const std::string_view text = trim(line);
    if (text.empty()) continue;

    // The line's memory goes back as the parse is done with it, so a long
    // line and its parsed request are never held whole together; what is
    // left of it goes once the parse ends, before the request is queued.
    nlohmann::json request;
    // The parser counts from the start of `text`, the reader from the start of the line. With 2
    // blanks trimmed in front, 8192 parsed bytes mean 8194 bytes of the line are done with.
    struct Release {
      LineReader& reader;
      std::size_t skipped;
    } release{reader, std::size_t(text.data() - line.data())};
    const model::json::ReadProgress progress{[](void* context, std::size_t bytes) {
                                               auto& r = *static_cast<Release*>(context);
                                               r.reader.release_before(r.skipped + bytes);
                                             },
                                             &release};
    const auto parsed = model::json::parse_into(text, request, kMaxDepth, progress);
    // An HTTP request line fails at its first word, long before any of it
    // is given back.
    const bool http = !parsed && http_request_line(text);
    reader.release();
    if (!parsed) {
      if (http) {
        log::log(log::Level::Warn, kLogTarget, "closed a control connection that sent an HTTP request");
        return;
      }
      if (!write_all(fd, reply_line(error_reply("bad JSON: " + parsed.error().text())))) return;
      continue;
    }

    auto ex = std::make_shared<Exchange>();
    // Stays null when the request has no id, and the reply then carries "id": null.
    nlohmann::json id;
    ex->params = nlohmann::json::object();
    if (request.is_object()) {
      if (auto it = request.find("id"); it != request.end()) id = std::move(*it);
      if (auto it = request.find("method"); it != request.end() && it->is_string())
        ex->method = it->get_ref<const std::string&>();
      if (auto it = request.find("params"); it != request.end()) ex->params = std::move(*it);
    }
    // Frees the parsed tree before the wait, which may be long; the id, method and parameters have
    // been taken out already.
    request = nullptr;
    // Worked out before the exchange is queued, while this thread alone can touch its method and
    // parameters.
    const model::json::KeyOrders orders =
        engine::result_key_orders(ui::control::requested_command(ex->method, ex->params));

    if (!shared.queue->send(ex)) return;
    // Asked for after queueing, so that the frame it brings finds the request in the queue.
    if (shared.request_repaint) shared.request_repaint();

    nlohmann::json reply;
    if (std::optional<nlohmann::json> answer = await_answer(*ex, shared.wait)) {
      reply = std::move(*answer);
      // Replaces any id in the answer with the client's own. An answer that is not an object goes
      // out unchanged, without an id.
      if (reply.is_object()) reply["id"] = id;
    } else {
      reply = nlohmann::json::object({{"error", "timeout"}, {"id", id}, {"ok", false}});
    }
    ex.reset();
    if (!write_all(fd, reply_line(reply, orders))) return;
  }
}

// Owns `fd` and one place in `live`, and gives both back on a normal end and after a caught
// exception alike. An exception leaving the thread would end the program.
void connection_thread(int fd, std::shared_ptr<Shared> shared) {
  log::set_thread_name(kConnectionThread);
  try {
    serve(fd, *shared);
  } catch (const std::exception& e) {
    log::log(log::Level::Error, kLogTarget, "control connection failed: {}", e.what());
  }
  // Released before the socket closes: a client that sees the close may
  // connect again at once.
  shared->live.fetch_sub(1);
  ::close(fd);
}

void accept_loop(int listener, std::shared_ptr<Shared> shared) {
  log::set_thread_name(kAcceptThread);
  static const std::string kRefusal = reply_line(error_reply("too many control connections"));
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Takes the place first and tests the earlier count: with 15 live the connection becomes the
    // 16th, with 16 live it is refused and the count put back.
    if (shared->live.fetch_add(1) >= kMaxConnections) {
      shared->live.fetch_sub(1);
      (void)write_all(fd, kRefusal);
      ::close(fd);
      continue;
    }
    try {
      // If the thread cannot start, the handler below returns the place and closes the socket, and
      // accepting goes on.
      std::thread(connection_thread, fd, shared).detach();
    } catch (...) {
      shared->live.fetch_sub(1);
      ::close(fd);
    }
  }
}

}  // namespace

RequestReceiver start(std::uint16_t port, ServerOptions options) {
  auto queue = std::make_shared<detail::Queue>();
  // A client that goes away must not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  const auto bind_failed = [&](int error) {
    log::log(log::Level::Error, kLogTarget, "control server failed to bind 127.0.0.1:{}: {}", port, error_text(error));
    queue->close_sending();  // nothing will ever send
    return RequestReceiver(queue);
  };
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return bind_failed(errno);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    // Kept before `close`, which may overwrite `errno`.
    const int error = errno;
    ::close(listener);
    return bind_failed(error);
  }
  std::uint16_t bound = port;
  socklen_t length = sizeof address;
  // For port 0 this is where the port chosen by the system becomes known.
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) bound = ntohs(address.sin_port);
  RequestReceiver receiver(queue, bound);
  log::log(log::Level::Info, kLogTarget, "control server listening on 127.0.0.1:{}", bound);
  // The socket is already listening, so a client that connects on reading this line waits in the
  // backlog until the accepting thread runs.
  const std::string port_line = fmt::format("DRAVELIN_CONTROL_PORT={}", bound);
  if (options.port_line) {
    options.port_line(port_line);
  } else {
    std::FILE* results = result_stream::results();
    std::fputs((port_line + "\n").c_str(), results);
    std::fflush(results);
  }

  auto shared = std::make_shared<Shared>();
  shared->queue = queue;
  shared->request_repaint = std::move(options.request_repaint);
  shared->wait = options.wait;
  try {
    // From here the accepting thread owns the listener; the handler closes it only when that
    // thread did not start.
    std::thread(accept_loop, listener, std::move(shared)).detach();
  } catch (const std::system_error& e) {
    log::log(log::Level::Error, kLogTarget, "control thread failed: {}", e.what());
    ::close(listener);
    queue->close_sending();
  }
  return receiver;
}

LineReader::LineReader(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

LineReader::~LineReader() {
  if (base_) ::munmap(base_, reserved_);
}

// Rounds up to whole pages: with 4096-byte pages, 4097 bytes touched count as 8192.
std::size_t LineReader::held() const noexcept {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  return (touched_ + page - 1) / page * page;
}

void LineReader::release() noexcept {
  // The pages go back to the system; the reservation stays for the next line.
  if (base_ && touched_ > 0) ::madvise(base_, held(), MADV_DONTNEED);
  touched_ = 0;
  size_ = 0;
}

// Rounds down, so the page holding the first unparsed byte stays: with 4096-byte pages, 10000
// bytes give back 8192. `size_` and `touched_` stay as they are, and a later `release` covers the
// whole range.
void LineReader::release_before(std::size_t bytes) noexcept {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const std::size_t whole = std::min(bytes, size_) / page * page;
  if (base_ && whole > 0) ::madvise(base_, whole, MADV_DONTNEED);
}

// Overwrites the previous line, so views from `line()` end here. Bytes received beyond a newline
// stay in `buffer_` for the next call, which lets a client send several requests at once.
LineReader::Outcome LineReader::next(int& error) {
  // A long line skipped without a parse (blank, not UTF-8) goes back too.
  if (touched_ > kReadBuffer * 8) release();
  size_ = 0;
  if (!base_) {
    // Address space for the longest line plus one byte; memory is taken up
    // only where bytes are written.
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages the limit of 90527064 reserves 22102 pages,
    // 90529792 bytes.
    const std::size_t want = (limit_ + 1 + page - 1) / page * page;
    void* p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      error = errno;
      return Outcome::Failed;
    }
    base_ = static_cast<char*>(p);
    reserved_ = want;
  }
  const auto append = [&](const char* from, std::size_t n) {
    std::memcpy(base_ + size_, from, n);
    size_ += n;
    touched_ = std::max(touched_, size_);
  };
  while (true) {
    if (pos_ == len_) {
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return Outcome::Failed;
      }
      // After a last line without a newline, the next call receives 0 bytes again and returns
      // `End`.
      if (n == 0) return size_ == 0 ? Outcome::End : Outcome::Line;
      pos_ = 0;
      len_ = std::size_t(n);
    }
    // The line holds at most the limit plus one byte.
    const std::size_t room = limit_ + 1 - size_;
    const std::size_t take = std::min(len_ - pos_, room);
    const char* start = buffer_ + pos_;
    if (const void* nl = std::memchr(start, '\n', take)) {
      const std::size_t n = std::size_t(static_cast<const char*>(nl) - start);
      append(start, n);
      pos_ += n + 1;
      if (size_ > 0 && base_[size_ - 1] == '\r') --size_;
      return Outcome::Line;
    }
    append(start, take);
    pos_ += take;
    if (size_ > limit_) return Outcome::TooLong;
  }
}

// "GET /x HTTP/1.1" splits into "GET", "/x" and the remaining 8 characters, and passes. A doubled
// space leaves the target empty and fails, as does anything after the version, so the caller
// passes the line trimmed.
bool http_request_line(std::string_view line) noexcept {
  const auto word = [&](std::string_view& rest) {
    const std::size_t end = rest.find(' ');
    const std::string_view w = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return w;
  };
  std::string_view rest = line;
  const std::string_view method = word(rest);
  const std::string_view target = word(rest);
  const std::string_view version = rest;
  if (method.empty() || target.empty()) return false;
  for (const char c : method)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  return version.size() == 8 && version.starts_with("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
}

}  // namespace dravelin::desktop::control_server
