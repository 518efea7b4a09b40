#pragma once
// The video frame service: the user-interface side of the "video-decode"
// worker. The Video window, the Video Universe window and the video lane ask
// it for pictures and thumbnails; the worker decodes them; `poll` turns what
// arrived into textures, statuses and the last error, which the views read
// directly from the fields below.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ui/video_track/movie_key.hpp"
#include "uitk/context.hpp"
#include "video/movie.hpp"

namespace dravelin::ui::video_track {

// The description of an opened movie.
using VideoInfo = video::VideoInfo;

// The description of a movie the movie library opened.
VideoInfo video_info_of(const video::Movie& movie);

// What the worker learned when it opened a movie: its description, or the
// text of why it could not be opened.
struct MovieStatus {
  std::variant<VideoInfo, std::string> value;
  bool operator==(const MovieStatus&) const = default;

  static MovieStatus opened(VideoInfo info) { return {std::move(info)}; }
  static MovieStatus failed(std::string text) { return {std::move(text)}; }
  // The description, or null for a failure.
  const VideoInfo* info() const noexcept { return std::get_if<VideoInfo>(&value); }
  // The failure text, or null for an opened movie.
  const std::string* failure() const noexcept { return std::get_if<std::string>(&value); }
};

// One entry of the thumbnail cache.
namespace thumb_state {
struct Ready {
  uitk::TextureHandle texture;
};
struct Pending {
  double requested_at = 0;  // seconds of the user-interface clock
};
struct Failed {};
}  // namespace thumb_state
using ThumbState = std::variant<thumb_state::Ready, thumb_state::Pending, thumb_state::Failed>;

class DecoderHandle;

// What the worker reads of an opened movie: the movie library's `Movie`, or a
// stand-in in tests.
class DecodableMovie {
 public:
  virtual ~DecodableMovie() = default;
  virtual VideoInfo info() const = 0;
  // Seconds.
  virtual double duration() const = 0;
  // The presentation time of each frame in seconds, ascending.
  virtual const std::vector<double>& frame_times() const = 0;
  [[nodiscard]] virtual std::expected<video::SharedPicture, video::VideoError> frame(std::uint64_t index) = 0;
  [[nodiscard]] virtual std::expected<video::SharedPicture, video::VideoError> thumbnail_at(std::uint32_t height,
                                                                                            double seconds) = 0;
};

// Opens a movie from the bytes of its file (on the worker thread).
using MovieOpener = std::function<std::expected<std::unique_ptr<DecodableMovie>, video::VideoError>(
    std::shared_ptr<const video::ByteSource> source)>;
// The opener of the movie library (`Movie::open`).
MovieOpener library_opener();

// Limits of the service.
inline constexpr std::size_t kMaxThumbnailRequests = 96;
inline constexpr std::size_t kThumbnailCacheLimit = 600;
inline constexpr double kPendingTimeout = 2.0;
inline constexpr std::size_t kMaxOpenMovies = 8;
// The name of the texture that holds the delivered picture.
inline constexpr std::string_view kFrameTextureName = "video-frame";
inline constexpr std::string_view kThumbTexturePrefix = "video-thumb-";

class VideoFrames {
 public:
  // A service whose worker opens movies with the movie library.
  VideoFrames();
  // A service whose worker opens movies with `opener` (tests).
  explicit VideoFrames(MovieOpener opener);
  // Closes the queue, wakes the worker and waits for it to end.
  ~VideoFrames();
  VideoFrames(VideoFrames&&) noexcept;
  VideoFrames& operator=(VideoFrames&&) noexcept;

  // Asks for the picture shown at `seconds` of the movie; the picture arrives
  // later through `poll`. Repeats within one quarter of a movie frame of the
  // last request are not sent.
  void request_frame(uitk::Context& ctx, MovieKey movie, std::string_view path, double seconds, double frame_rate);
  // The cached thumbnail, or none (filing a request when none was filed yet).
  std::optional<uitk::TextureHandle> thumbnail(uitk::Context& ctx, MovieKey movie, std::string_view path,
                                               double seconds, std::uint32_t height);
  // Takes every delivered message into the textures, the statuses and the
  // last error; never waits.
  void poll(uitk::Context& ctx);

  // ---- read by the views
  // The Frame request sent last (movie, quarter-frame number).
  std::optional<std::pair<MovieKey, std::int64_t>> last_frame_request;
  // The movie whose picture the frame texture holds.
  MovieKey shown_movie;
  // "video-frame": made by the first delivered picture, replaced in place after.
  std::optional<uitk::TextureHandle> frame_texture;
  // The worker's end, once it runs.
  std::unique_ptr<DecoderHandle> handle;
  // The error of the last Frame result; cleared by the next good picture.
  std::optional<std::pair<MovieKey, std::string>> last_error;
  // The latest status per movie.
  std::map<MovieKey, MovieStatus> statuses;
  // The thumbnail cache.
  std::map<ThumbKey, ThumbState> thumbnails;
  // The worker could not be started; never retried.
  bool spawn_failed = false;

  // ---- internals shared with the worker's start
  MovieOpener opener;
  // Textures dropped from the cache, with the frame in which they were
  // dropped: freed in a later frame, once no draw list still refers to them.
  std::vector<std::pair<uitk::TextureId, std::uint64_t>> retired_textures;
};

// Starts the worker on the first call; the handle, or null when the thread
// could not be started.
DecoderHandle* spawn_decoder(VideoFrames& frames, uitk::Context& ctx);

}  // namespace dravelin::ui::video_track
