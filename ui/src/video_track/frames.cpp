/*
 * Keeps the UI's side of video decoding: the shown frame's texture, a cache of thumbnails and the
 * status of the movies. request_frame and thumbnail start the worker on first use and queue work
 * for it; poll collects the answers, loads the pictures as textures and updates the cache, so
 * nothing new appears until it is called. Thumbnail textures that are replaced or evicted are
 * first retired and then freed in a later frame, which these three methods see to before anything
 * else.
 */
#include "ui/video_track/frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include "common/arith.hpp"
#include "common/log.hpp"
#include "ui/video_track/decode.hpp"

namespace dravelin::ui::video_track {

namespace {

// The movie library's movie behind the worker's interface.
class LibraryVideoMovie final : public DecodableMovie {
 public:
  explicit LibraryVideoMovie(video::Movie movie) : movie_(std::move(movie)) {}
  VideoInfo info() const override { return video_info_of(movie_); }
  double duration() const override { return movie_.duration; }
  const std::vector<double>& frame_times() const override { return movie_.frame_times(); }
  std::expected<video::SharedPicture, video::VideoError> frame(std::uint64_t index) override {
    return movie_.frame(index);
  }
  std::expected<video::SharedPicture, video::VideoError> thumbnail_at(std::uint32_t height, double seconds) override {
    return movie_.thumbnail_at(height, seconds);
  }

 private:
  video::Movie movie_;
};

// The texture image of a picture: its pixels when the byte count matches the
// size, else one opaque black pixel.
std::shared_ptr<const uitk::ColorImage> video_picture_image(const video::SharedPicture& shared) {
  // A missing picture counts as 0 by 0. The sizes are widened to 64 bits so that 65536 x 65536 x 4
  // does not wrap to 0 and match an empty buffer.
  const std::uint64_t w = shared ? shared->width : 0, h = shared ? shared->height : 0;
  if (w == 0 || h == 0 || shared->rgba.size() != w * h * 4) {
    return std::make_shared<const uitk::ColorImage>(1, 1, uitk::Color32::from_rgb(0, 0, 0));
  }
  auto image = std::make_shared<uitk::ColorImage>();
  image->width = int(w);
  image->height = int(h);
  image->pixels.resize(std::size_t(w * h));
  const std::uint8_t* p = shared->rgba.data();
  for (uitk::Color32& px : image->pixels) {
    // At alpha 255 premultiplied and plain colours are equal, so opaque pixels skip the
    // conversion.
    px = p[3] == 255 ? uitk::Color32::from_rgba_premultiplied(p[0], p[1], p[2], 255)
                     : uitk::Color32::from_rgba_unmultiplied(p[0], p[1], p[2], p[3]);
    p += 4;
  }
  return image;
}

// Frees the textures retired in an earlier frame: by now no draw list that
// was built with them is still to be painted.
void free_retired_video_textures(VideoFrames& f, uitk::Context& ctx) {
  if (f.retired_textures.empty()) return;
  const std::uint64_t now = ctx.cumulative_frame_nr();
  std::erase_if(f.retired_textures, [&](const std::pair<uitk::TextureId, std::uint64_t>& t) {
    // A texture retired in frame 10 stays through frame 10 and goes on the first call in a later
    // frame.
    if (t.second >= now) return false;
    ctx.free_texture(t.first);
    return true;
  });
}

void retire_video_thumb(VideoFrames& f, uitk::Context& ctx, const ThumbState& state) {
  if (const auto* ready = std::get_if<thumb_state::Ready>(&state))
    f.retired_textures.emplace_back(ready->texture.id, ctx.cumulative_frame_nr());
}

}  // namespace

VideoInfo video_info_of(const video::Movie& m) { return static_cast<const VideoInfo&>(m); }

MovieOpener library_opener() {
  return [](std::shared_ptr<const video::ByteSource> source)
             -> std::expected<std::unique_ptr<DecodableMovie>, video::VideoError> {
    std::expected<video::Movie, video::VideoError> movie = video::Movie::open(std::move(source));
    if (!movie) return std::unexpected(std::move(movie.error()));
    return std::make_unique<LibraryVideoMovie>(std::move(*movie));
  };
}

VideoFrames::VideoFrames() : opener(library_opener()) {}
VideoFrames::VideoFrames(MovieOpener o) : opener(std::move(o)) {}
// Destroying the handle, also by move assignment, stops and joins the worker, so both can block
// until a running decode ends.
VideoFrames::~VideoFrames() = default;
VideoFrames::VideoFrames(VideoFrames&&) noexcept = default;
VideoFrames& VideoFrames::operator=(VideoFrames&&) noexcept = default;

// Starts the worker once; a failed start is remembered, so later calls return null at once instead
// of trying again.
DecoderHandle* spawn_decoder(VideoFrames& f, uitk::Context& ctx) {
  if (f.handle) return f.handle.get();
  if (f.spawn_failed) return nullptr;
  auto queue = std::make_shared<DecodeQueue>();
  auto channel = std::make_shared<MessageChannel>();
  auto receiver = std::make_unique<MessageReceiver>(channel);
  std::shared_ptr<RepaintWaker> waker = make_repaint_waker(ctx);
  std::thread thread;
  try {
    thread = std::thread([queue, sender = MessageSender(channel), waker, opener = f.opener]() mutable {
      log::set_thread_name("video-decode");
      decode_worker(std::move(queue), std::move(sender), std::move(waker), std::move(opener));
    });
  } catch (const std::system_error&) {
    f.spawn_failed = true;
    waker->disarm();
    return nullptr;
  }
  try {
    // If the allocation throws, thread has not been moved from yet and is still joinable;
    // destroying it in that state would end the program.
    f.handle = std::make_unique<DecoderHandle>(queue, std::move(receiver), waker, std::move(thread));
  } catch (...) {
    // Never leave a running worker without its handle.
    queue->close();
    waker->disarm();
    if (thread.joinable()) thread.join();
    throw;
  }
  return f.handle.get();
}

void VideoFrames::request_frame(uitk::Context& ctx, MovieKey movie, std::string_view path, double seconds,
                                double frame_rate) {
  free_retired_video_textures(*this, ctx);
  const double rate = frame_rate > 1.0 ? frame_rate : 1.0;
  // Counts quarter frames: at 25 frames per second, 2.000 s and 2.005 s both give 200 and are
  // asked for once, while 2.012 s gives 201. The request still carries the exact time.
  const std::int64_t q = floor_i64(rate * seconds * 4.0);
  if (last_frame_request && *last_frame_request == std::pair{movie, q}) return;
  last_frame_request = std::pair{movie, q};
  if (DecoderHandle* h = spawn_decoder(*this, ctx))
    h->queue()->store(decode_request::Frame{std::string(path), movie, seconds});
}

// Gives a texture once the answer has arrived. A failed thumbnail stays in the cache, so it is not
// asked for again until it is evicted.
std::optional<uitk::TextureHandle> VideoFrames::thumbnail(uitk::Context& ctx, MovieKey movie, std::string_view path,
                                                          double seconds, std::uint32_t height) {
  free_retired_video_textures(*this, ctx);
  const ThumbKey key = ThumbKey::make(movie, seconds, height);
  if (auto it = thumbnails.find(key); it != thumbnails.end()) {
    if (const auto* ready = std::get_if<thumb_state::Ready>(&it->second)) return ready->texture;
    return std::nullopt;
  }
  if (thumbnails.size() >= kThumbnailCacheLimit) {
    std::erase_if(thumbnails, [&](const auto& entry) {
      // Pending entries stay because their answers may still come, so the cache can exceed the
      // limit. The rest are retired, not freed, as this frame may already have drawn with them.
      if (std::holds_alternative<thumb_state::Pending>(entry.second)) return false;
      retire_video_thumb(*this, ctx, entry.second);
      return true;
    });
  }
  // Entered before the request is queued, so the next call finds it and does not ask again.
  thumbnails.emplace(key, thumb_state::Pending{ctx.time()});
  if (DecoderHandle* h = spawn_decoder(*this, ctx))
    h->queue()->store(decode_request::Thumbnail{std::string(path), movie, seconds, key, height});
  return std::nullopt;
}

void VideoFrames::poll(uitk::Context& ctx) {
  free_retired_video_textures(*this, ctx);
  if (!handle) return;
  std::vector<DecodeMessage> messages = handle->receiver().take_all();
  // Keys still in the queue, which are exempt from the timeout below however long they wait.
  std::set<ThumbKey> waiting;
  {
    DecodeQueue& q = *handle->queue();
    std::lock_guard lock(q.mutex);
    for (const decode_request::Thumbnail& t : q.thumbnails) waiting.insert(t.key);
  }
  for (DecodeMessage& m : messages) {
    if (auto* s = std::get_if<decode_message::Status>(&m)) {
      statuses.insert_or_assign(s->movie, std::move(s->status));
    } else if (auto* fr = std::get_if<decode_message::Frame>(&m)) {
      if (fr->result) {
        std::shared_ptr<const uitk::ColorImage> image = video_picture_image(*fr->result);
        const uitk::Vec2 size{float(image->width), float(image->height)};
        if (!frame_texture) {
          frame_texture = ctx.load_texture(std::string(kFrameTextureName), std::move(image));
        } else {
          // Reuses the id, so one texture serves successive frames; the size held in the handle is
          // updated separately.
          ctx.set_texture(frame_texture->id, std::move(image));
          frame_texture->size = size;
        }
        shown_movie = fr->movie;
        last_error.reset();
      } else {
        // The last good picture stays in frame_texture; the next success, of whichever movie,
        // clears the error.
        last_error = std::pair{fr->movie, std::move(fr->result.error())};
      }
    } else if (auto* th = std::get_if<decode_message::Thumbnail>(&m)) {
      ThumbState next = thumb_state::Failed{};
      if (th->result) {
        next = thumb_state::Ready{
            ctx.load_texture(std::string(kThumbTexturePrefix) + th->key.text(), video_picture_image(*th->result))};
      }
      // A request can time out, be repeated and then be answered twice; the second answer retires
      // the first one's texture. A late answer with no entry left is still kept.
      if (auto it = thumbnails.find(th->key); it != thumbnails.end()) {
        retire_video_thumb(*this, ctx, it->second);
        it->second = std::move(next);
      } else {
        thumbnails.emplace(th->key, std::move(next));
      }
    }
  }
  const double now = ctx.time();
  // Requests pushed out of a full queue get no answer, so their entries expire here and
  // thumbnail() can ask again. One that is being decoded has left the queue and can expire too.
  std::erase_if(thumbnails, [&](const auto& entry) {
    const auto* pending = std::get_if<thumb_state::Pending>(&entry.second);
    return pending && now - pending->requested_at > kPendingTimeout && !waiting.contains(entry.first);
  });
}

}  // namespace dravelin::ui::video_track
