/*
 * Carries requests from a shared queue to the code that answers them. Each request lives in a
 * shared exchange whose state goes from Queued to Taken and then to Answered or Dropped. The
 * receiver pops exchanges under the queue's lock and wraps each one it manages to take in a
 * move-only request. Answering stores the result and wakes the waiter, while destroying an
 * unanswered request marks it Dropped.
 */
#include "ui/control/request.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "ui/control/channel.hpp"

namespace dravelin::ui::control {

using detail::Exchange;
using State = Exchange::State;

ControlRequest::ControlRequest(std::shared_ptr<detail::Exchange> exchange) noexcept : exchange_(std::move(exchange)) {}
ControlRequest::ControlRequest(ControlRequest&&) noexcept = default;
// Assigning over a request drops the old one first; without the self check it would drop itself.
ControlRequest& ControlRequest::operator=(ControlRequest&& other) noexcept {
  if (this != &other) {
    drop();
    exchange_ = std::move(other.exchange_);
  }
  return *this;
}
ControlRequest::~ControlRequest() { drop(); }

// Only a Taken exchange becomes Dropped, so an answer already given stays in place.
void ControlRequest::drop() noexcept {
  if (exchange_) exchange_->move(State::Taken, State::Dropped);
  exchange_.reset();
}

// "command" wins over "id" whenever it is present: a "command" that is not a string gives an empty
// id, even beside a valid "id".
std::string requested_command(std::string_view method, const nlohmann::json& params) {
  if ((method != "engine.execute" && method != "command") || !params.is_object()) return {};
  auto it = params.find("command");
  if (it == params.end()) it = params.find("id");
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Needs a request that still holds its exchange, so not one that was moved from.
const std::string& ControlRequest::method() const { return exchange_->method; }
const nlohmann::json& ControlRequest::params() const { return exchange_->params; }

// Only the first answer counts; a second one, or one on a moved-from request, returns false.
bool ControlRequest::reply(nlohmann::json answer) {
  if (!exchange_) return false;
  {
    std::lock_guard lock(exchange_->mutex);
    if (exchange_->state != State::Taken) return false;
    exchange_->answer = std::move(answer);
    exchange_->state = State::Answered;
  }
  // The waiter holds the exchange too, so it outlives this notice.
  exchange_->changed.notify_all();
  return true;
}

RequestReceiver::RequestReceiver() = default;
RequestReceiver::RequestReceiver(std::shared_ptr<detail::Queue> queue, std::uint16_t port) noexcept
    : queue_(std::move(queue)), port_(port) {}
RequestReceiver::RequestReceiver(RequestReceiver&&) noexcept = default;
RequestReceiver& RequestReceiver::operator=(RequestReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}
RequestReceiver::~RequestReceiver() { close(); }

// The queue is marked closed and emptied under one lock, so no request can slip in between; the
// requests are then dropped outside it.
void RequestReceiver::close() noexcept {
  if (!queue_) return;
  std::deque<std::shared_ptr<Exchange>> left;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_open = false;
    left.swap(queue_->requests);
  }
  for (auto& ex : left) ex->move(State::Queued, State::Dropped);
  queue_.reset();
}

// Empty when the receiver is closed as well as when nothing is queued; it never blocks waiting for
// a request.
std::optional<ControlRequest> RequestReceiver::try_receive() {
  if (!queue_) return std::nullopt;
  while (true) {
    std::shared_ptr<Exchange> ex;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->requests.empty()) return std::nullopt;
      ex = std::move(queue_->requests.front());
      queue_->requests.pop_front();
    }
    // A request whose client gave up waiting is skipped, never run.
    if (ex->move(State::Queued, State::Taken)) return ControlRequest(std::move(ex));
  }
}

}  // namespace dravelin::ui::control
