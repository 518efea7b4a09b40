/*
 * Decodes movies on a worker thread and passes the answers back to the UI. A request goes into the
 * DecodeQueue; decode_worker takes it out, opens or looks up its movie, sends the answers over the
 * message channel and then asks for a repaint so that they get collected. Queue, channel and waker
 * have a mutex apiece, and the code here holds one of the three at a time. The table of open
 * movies is local to the worker and needs no lock. Shutdown closes the queue and disarms the waker
 * before joining the thread.
 */
#include "ui/video_track/decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_access/file_access.hpp"

namespace dravelin::ui::video_track {

namespace {

inline constexpr std::string_view kVideoMovieOffline = "movie offline";

// Disarms the wakers of a context when the context goes.
class VideoWakerPlugin final : public uitk::Plugin {
 public:
  // A worker may outlive the context, so its waker must lose the pointer here; wakers already gone
  // are skipped.
  ~VideoWakerPlugin() override {
    for (const std::weak_ptr<RepaintWaker>& w : wakers)
      if (std::shared_ptr<RepaintWaker> waker = w.lock()) waker->disarm();
  }
  const char* debug_name() const override { return "video wakers"; }
  std::vector<std::weak_ptr<RepaintWaker>> wakers;
};

}  // namespace

void DecodeQueue::store(DecodeRequest request) {
  {
    std::lock_guard lock(mutex);
    if (auto* f = std::get_if<decode_request::Frame>(&request)) {
      // One slot, newest wins: requests for 1.0 s, 1.5 s and 2.0 s stored while the worker is busy
      // leave just 2.0 s to decode.
      frame = std::move(*f);
    } else {
      // Over the limit the oldest requests fall out without an answer; the worker serves the back
      // first, so those would have been last anyway.
      thumbnails.push_back(std::move(std::get<decode_request::Thumbnail>(request)));
      while (thumbnails.size() > kMaxThumbnailRequests) thumbnails.pop_front();
    }
  }
  wake.notify_one();
}

void DecodeQueue::close() {
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  wake.notify_all();
}

bool MessageSender::send(DecodeMessage message) const {
  std::lock_guard lock(channel_->mutex);
  if (channel_->receiver_gone) return false;
  channel_->messages.push_back(std::move(message));
  return true;
}

MessageReceiver::~MessageReceiver() {
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_gone = true;
  channel_->messages.clear();
}

// Keeps the sending order, so a movie's Status arrives before the picture whose request opened it.
std::vector<DecodeMessage> MessageReceiver::take_all() const {
  std::lock_guard lock(channel_->mutex);
  std::vector<DecodeMessage> out(std::make_move_iterator(channel_->messages.begin()),
                                 std::make_move_iterator(channel_->messages.end()));
  channel_->messages.clear();
  return out;
}

// The mutex stays held during the call so that disarm() cannot return while the context is in use.
void RepaintWaker::wake() {
  std::lock_guard lock(mutex_);
  if (ctx_) ctx_->request_repaint_from_other_thread();
}

void RepaintWaker::disarm() {
  std::lock_guard lock(mutex_);
  ctx_ = nullptr;
}

std::shared_ptr<RepaintWaker> make_repaint_waker(uitk::Context& ctx) {
  auto waker = std::make_shared<RepaintWaker>(&ctx);
  VideoWakerPlugin* plugin = ctx.plugin<VideoWakerPlugin>();
  if (!plugin) {
    ctx.add_plugin(std::make_unique<VideoWakerPlugin>());
    plugin = ctx.plugin<VideoWakerPlugin>();
  }
  std::erase_if(plugin->wakers, [](const std::weak_ptr<RepaintWaker>& w) { return w.expired(); });
  plugin->wakers.push_back(waker);
  return waker;
}

std::expected<std::shared_ptr<video::FileSource>, std::string> open_movie_file(std::string_view path) {
  // The path reaches open() as a C string, which would end at the NUL and name a different file.
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("{}: file name contained an unexpected NUL byte", path));
  const std::filesystem::path given{std::string(path)};
  std::expected<std::filesystem::path, std::string> checked = file_access::check_read(given);
  if (!checked) return std::unexpected(fmt::format("{}: {}", path, checked.error()));
  // Without O_NONBLOCK, opening a FIFO waits for a writer and would hang the
  // worker (and the program's exit, which waits for the worker).
  const int fd = ::open(checked->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close() may change errno, so it is saved first.
    const int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("{}: {}", path, std::strerror(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("{}: not a regular file", path));
  }
  if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  try {
    return std::make_shared<video::FileSource>(fd);
  } catch (...) {
    ::close(fd);
    return std::unexpected(fmt::format("{}: out of memory", path));
  }
}

// Failures are kept in the table as null, so an unreadable file is tried, and its Status sent,
// once until the table is cleared. The returned pointer belongs to the table and holds until a
// later call clears it.
DecodableMovie* open_movie(MovieTable& table, const MovieOpener& opener, MovieKey key, std::string_view path,
                           std::vector<DecodeMessage>& out) {
  if (auto it = table.find(key); it != table.end()) return it->second.get();
  std::unique_ptr<DecodableMovie> movie;
  MovieStatus status;
  std::expected<std::shared_ptr<video::FileSource>, std::string> file = open_movie_file(path);
  if (!file) {
    status = MovieStatus::failed(std::move(file.error()));
  } else {
    std::expected<std::unique_ptr<DecodableMovie>, video::VideoError> opened = opener(std::move(*file));
    if (!opened) {
      status = MovieStatus::failed(opened.error().display());
    } else if (!*opened) {
      status = MovieStatus::failed(video::VideoError::not_readable("no movie").display());
    } else {
      movie = std::move(*opened);
      status = MovieStatus::opened(movie->info());
    }
  }
  out.push_back(decode_message::Status{key, std::move(status)});
  // Clearing comes before the insert so that the new movie survives; the others are reopened, with
  // a new Status, when next requested.
  if (table.size() >= kMaxOpenMovies) table.clear();
  DecodableMovie* raw = movie.get();
  table.insert_or_assign(key, std::move(movie));
  return raw;
}

PictureResult decode_frame(DecodableMovie* movie, double seconds) {
  if (!movie) return std::unexpected(std::string(kVideoMovieOffline));
  if (!(std::isfinite(seconds) && seconds >= 0.0 && seconds < movie->duration()))
    return std::unexpected(video::VideoError::no_picture_at_time().display());
  const std::vector<double>& times = movie->frame_times();
  // Picks the last frame starting at or before the time. With frames at 0, 0.04 and 0.08, the time
  // 0.05 finds 0.08 as the first later one and gives index 1. The small addition lets 0.07999999,
  // just short of 0.08 through rounding, give index 2; a time before the first frame gives 0.
  const auto after = std::upper_bound(times.begin(), times.end(), seconds + 1e-7);
  const std::uint64_t index = after == times.begin() ? 0 : std::uint64_t(after - times.begin() - 1);
  std::expected<video::SharedPicture, video::VideoError> picture = movie->frame(index);
  if (!picture) return std::unexpected(picture.error().display());
  return std::move(*picture);
}

PictureResult decode_thumbnail(DecodableMovie* movie, double seconds, std::uint32_t height) {
  if (!movie) return std::unexpected(std::string(kVideoMovieOffline));
  std::expected<video::SharedPicture, video::VideoError> picture = movie->thumbnail_at(height, seconds);
  if (!picture) return std::unexpected(picture.error().display());
  return std::move(*picture);
}

void decode_worker(std::shared_ptr<DecodeQueue> queue, MessageSender sender, std::shared_ptr<RepaintWaker> waker,
                   MovieOpener opener) {
  MovieTable table;
  for (;;) {
    DecodeRequest request;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->closed || queue->frame || !queue->thumbnails.empty(); });
      // Tested before the requests, so closing abandons whatever is still queued.
      if (queue->closed) break;
      // The frame goes ahead of thumbnails, and among those the latest asked for goes first.
      if (queue->frame) {
        request = std::move(*queue->frame);
        // Moving out of an optional leaves it engaged; without the reset the next wait would pass
        // at once with the same frame.
        queue->frame.reset();
      } else {
        request = std::move(queue->thumbnails.back());
        queue->thumbnails.pop_back();
      }
    }
    std::vector<DecodeMessage> out;
    try {
      if (auto* f = std::get_if<decode_request::Frame>(&request)) {
        DecodableMovie* movie = open_movie(table, opener, f->movie, f->path, out);
        out.push_back(decode_message::Frame{f->movie, f->seconds, decode_frame(movie, f->seconds)});
      } else {
        auto& t = std::get<decode_request::Thumbnail>(request);
        DecodableMovie* movie = open_movie(table, opener, t.movie, t.path, out);
        out.push_back(decode_message::Thumbnail{t.key, decode_thumbnail(movie, t.seconds, t.height)});
      }
    } catch (const std::exception& e) {
      // A decoder that runs out of memory answers this request with the
      // reason instead of ending the worker.
      const std::string text = video::VideoError::decode(e.what()).display();
      // The request is still whole because the code above copies from it; a Status already in out
      // is sent ahead of this answer.
      if (auto* f = std::get_if<decode_request::Frame>(&request))
        out.push_back(decode_message::Frame{f->movie, f->seconds, std::unexpected(text)});
      else
        out.push_back(
            decode_message::Thumbnail{std::get<decode_request::Thumbnail>(request).key, std::unexpected(text)});
    }
    bool gone = false;
    for (DecodeMessage& m : out) {
      if (!sender.send(std::move(m))) {
        gone = true;
        break;
      }
    }
    if (gone) break;
    // Comes after the sends so that the repaint it causes finds the messages in the channel.
    waker->wake();
  }
}

DecoderHandle::DecoderHandle(std::shared_ptr<DecodeQueue> queue, std::unique_ptr<MessageReceiver> receiver,
                             std::shared_ptr<RepaintWaker> waker, std::thread thread)
    : queue_(std::move(queue)), receiver_(std::move(receiver)), waker_(std::move(waker)), thread_(std::move(thread)) {}

// Closing first is what lets an idle worker leave its wait; without it the join would hang. A
// decode already running is finished before the join returns.
DecoderHandle::~DecoderHandle() {
  queue_->close();
  waker_->disarm();
  if (thread_.joinable()) thread_.join();
}

}  // namespace dravelin::ui::video_track
