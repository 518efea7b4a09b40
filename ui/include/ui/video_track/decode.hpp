#pragma once
// The "video-decode" worker and what it shares with the user-interface
// thread: the request queue (one mutex, one condition variable), the message
// channel back, and a repaint waker. The worker holds nothing else of the
// user interface.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "ui/video_track/frames.hpp"

namespace dravelin::ui::video_track {

// One job for the worker.
namespace decode_request {
struct Frame {
  std::string path;
  MovieKey movie;
  double seconds = 0;  // time in the movie
};
struct Thumbnail {
  std::string path;
  MovieKey movie;
  double seconds = 0;
  ThumbKey key;
  std::uint32_t height = 0;  // pixels
};
}  // namespace decode_request
using DecodeRequest = std::variant<decode_request::Frame, decode_request::Thumbnail>;

// The requests waiting for the worker.
struct DecodeQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<decode_request::Thumbnail> thumbnails;  // at most 96; the newest at the back
  std::optional<decode_request::Frame> frame;        // only the newest picture request
  bool closed = false;

  // Stores a request: a Frame replaces the pending one; a Thumbnail goes to
  // the back, the oldest falling off the front beyond 96. Wakes one waiter.
  void store(DecodeRequest request);
  // Sets closed and wakes every waiter.
  void close();
};

// A picture, or the text of why there is none.
using PictureResult = std::expected<video::SharedPicture, std::string>;

// What the worker sends back.
namespace decode_message {
struct Status {
  MovieKey movie;
  MovieStatus status;
};
struct Frame {
  MovieKey movie;
  double seconds = 0;  // as requested
  PictureResult result;
};
struct Thumbnail {
  ThumbKey key;
  PictureResult result;
};
}  // namespace decode_message
using DecodeMessage = std::variant<decode_message::Status, decode_message::Frame, decode_message::Thumbnail>;

// The unbounded channel from the worker to the user-interface thread.
struct MessageChannel {
  std::mutex mutex;
  std::deque<DecodeMessage> messages;
  bool receiver_gone = false;
};
// The sending end; sending fails once the receiving end is gone.
class MessageSender {
 public:
  explicit MessageSender(std::shared_ptr<MessageChannel> channel) : channel_(std::move(channel)) {}
  bool send(DecodeMessage message) const;

 private:
  std::shared_ptr<MessageChannel> channel_;
};
// The receiving end; dropping it makes later sends fail.
class MessageReceiver {
 public:
  explicit MessageReceiver(std::shared_ptr<MessageChannel> channel) : channel_(std::move(channel)) {}
  ~MessageReceiver();
  MessageReceiver(const MessageReceiver&) = delete;
  MessageReceiver& operator=(const MessageReceiver&) = delete;
  // Every message already sent, in order, without waiting.
  std::vector<DecodeMessage> take_all() const;

 private:
  std::shared_ptr<MessageChannel> channel_;
};

// Asks the user interface for a new frame from the worker thread, until it is
// disarmed: by the service when it is dropped, or by the toolkit context when
// that goes first.
class RepaintWaker {
 public:
  explicit RepaintWaker(uitk::Context* ctx) : ctx_(ctx) {}
  void wake();
  void disarm();

 private:
  std::mutex mutex_;
  uitk::Context* ctx_;
};
// A waker for the context that goes inert when either the caller drops it or
// the context is destroyed.
std::shared_ptr<RepaintWaker> make_repaint_waker(uitk::Context& ctx);

// The worker's opened movies: a movie, or null for a remembered failure.
using MovieTable = std::map<MovieKey, std::unique_ptr<DecodableMovie>>;

// Opens a file for the worker: read-only and without waiting (a FIFO or a
// device must not hang it), regular files only ("{}: not a regular file").
// The failure text is "{}: {}" with the path and the system's error text.
[[nodiscard]] std::expected<std::shared_ptr<video::FileSource>, std::string> open_movie_file(std::string_view path);

// On the worker: the movie of `key` from the table, opening `path` on first
// use (a Status message then goes to `out`). Null when it cannot be opened;
// the failure is remembered. The 9th distinct movie empties the table.
DecodableMovie* open_movie(MovieTable& table, const MovieOpener& opener, MovieKey key, std::string_view path,
                           std::vector<DecodeMessage>& out);

// The answer to one request for a movie (null: not opened).
[[nodiscard]] PictureResult decode_frame(DecodableMovie* movie, double seconds);
[[nodiscard]] PictureResult decode_thumbnail(DecodableMovie* movie, double seconds, std::uint32_t height);

// The body of the "video-decode" thread: serves the pending picture request
// first, then the newest thumbnail, until the queue is closed or the
// receiving end is gone.
void decode_worker(std::shared_ptr<DecodeQueue> queue, MessageSender sender, std::shared_ptr<RepaintWaker> waker,
                   MovieOpener opener);

// The user interface's end of the worker: the receiver, the shared queue and
// the thread. Dropping it closes the queue, wakes the worker, disarms the
// waker and waits for the thread to end.
class DecoderHandle {
 public:
  DecoderHandle(std::shared_ptr<DecodeQueue> queue, std::unique_ptr<MessageReceiver> receiver,
                std::shared_ptr<RepaintWaker> waker, std::thread thread);
  ~DecoderHandle();
  DecoderHandle(const DecoderHandle&) = delete;
  DecoderHandle& operator=(const DecoderHandle&) = delete;

  const std::shared_ptr<DecodeQueue>& queue() const noexcept { return queue_; }
  const MessageReceiver& receiver() const noexcept { return *receiver_; }

 private:
  std::shared_ptr<DecodeQueue> queue_;
  std::unique_ptr<MessageReceiver> receiver_;
  std::shared_ptr<RepaintWaker> waker_;
  std::thread thread_;
};

}  // namespace dravelin::ui::video_track
