// Pictures of an opened movie: the frame at a time, exact frames through a
// 12-picture cache, and thumbnails through a 256-picture cache, each also
// bounded by bytes. ProRes and Motion JPEG samples are decoded one at a
// time; H.264 frames come from one decoder running forward from a sync
// sample, which holds the pictures decoded ahead of the one asked for and
// keeps those it passed (bounded by bytes) for steps back, and key-frame
// thumbnails from a throw-away decoder each. A frame the decoder cannot
// produce costs at most one group of pictures and the reorder depth, once.

#include "video/convert/color.hpp"
#include "video/frames/h264_frames.hpp"
#include "video/frames/mjpeg.hpp"
#include "video/h264/decoder.hpp"
#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"
#include "video/prores/decode.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <tuple>

namespace dravelin::video {

namespace {

constexpr std::size_t kFrameCacheSize = 12;
constexpr std::size_t kThumbnailCacheSize = 256;
// Twelve 8K pictures would hold 2 GB; the newest picture always stays.
constexpr std::size_t kPictureCacheBytes = std::size_t(256) << 20;
constexpr std::uint64_t kMaxPixels = 67'108'864;
constexpr std::size_t kMaxPending = 32;
// The pictures the sequential decoder has passed, kept for steps back.
constexpr std::size_t kPassedPictureBytes = std::size_t(128) << 20;
// Samples fed past the next sync sample before a frame is given up: the
// most pictures a decoded picture buffer holds back.
constexpr std::uint64_t kReorderDepth = 16;
// Frames known not to come out, answered without decoding.
constexpr std::size_t kRememberedFailures = 1024;

// Least recently used at the front.
template <class Key>
class PictureCache {
 public:
  PictureCache(std::size_t limit, std::size_t byte_limit) : limit_(limit), byte_limit_(byte_limit) {}

  std::optional<SharedPicture> get(const Key& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != key) continue;
      auto entry = std::move(*it);
      entries_.erase(it);
      entries_.push_back(std::move(entry));
      return entries_.back().second;
    }
    return std::nullopt;
  }

  void insert(const Key& key, SharedPicture picture) {
    std::erase_if(entries_, [&](const auto& e) {
      if (e.first != key) return false;
      bytes_ -= e.second->rgba.size();
      return true;
    });
    bytes_ += picture->rgba.size();
    entries_.emplace_back(key, std::move(picture));
    while (entries_.size() > limit_ || (entries_.size() > 1 && bytes_ > byte_limit_)) {
      bytes_ -= entries_.front().second->rgba.size();
      entries_.pop_front();
    }
  }

 private:
  std::size_t limit_;
  std::size_t byte_limit_;
  std::size_t bytes_ = 0;
  std::deque<std::pair<Key, SharedPicture>> entries_;
};

// Buffers reused from one ProRes frame to the next.
struct ProResScratch {
  prores::ProResFrame frame;
  std::vector<std::uint8_t> y, cb, cr;
};

std::expected<Picture, VideoError> prores_picture(std::span<const std::uint8_t> bytes, ProResScratch& scratch) {
  // The header's size is checked before the decoder sizes any plane.
  if (auto header = prores::FrameHeader::parse(bytes);
      header && std::uint64_t(header->width) * header->height > kMaxPixels)
    return std::unexpected(VideoError::decode("picture too large"));
  prores::ProResFrame* frame = &scratch.frame;
  if (auto r = prores::decode_frame_into(bytes, prores::DecodeOptions{8}, *frame); !r)
    return std::unexpected(VideoError::decode(r.error().message()));
  const std::uint32_t width = frame->width, height = frame->height;
  if (std::uint64_t(width) * height > kMaxPixels) return std::unexpected(VideoError::decode("picture too large"));
  auto narrow = [](const std::vector<std::uint16_t>& plane, std::vector<std::uint8_t>& out) {
    out.resize(plane.size());
    std::transform(plane.begin(), plane.end(), out.begin(),
                   [](std::uint16_t v) { return std::uint8_t(std::min<std::uint16_t>(v, 255)); });
    return std::span<const std::uint8_t>(out);
  };
  const auto y = narrow(frame->y, scratch.y), cb = narrow(frame->cb, scratch.cb), cr = narrow(frame->cr, scratch.cr);
  const std::uint32_t chroma_width = frame->chroma_444 ? width : width - width / 2;
  const std::uint32_t h_sub = chroma_width < width ? 2 : 1;
  const auto matrix = convert::ColorMatrix::choose(frame->matrix_coefficients, height, false);
  Picture p;
  p.rgba = convert::ycbcr_to_rgba(width, height, y, width, cb, cr, chroma_width, h_sub, 1, matrix);
  p.width = width;
  p.height = height;
  return p;
}

std::expected<Picture, VideoError> jpeg_picture(std::span<const std::uint8_t> bytes) {
  auto image = mjpeg::decode(bytes);
  if (!image) return std::unexpected(VideoError::decode(image.error().message));
  if (std::uint64_t(image->width) * image->height > kMaxPixels)
    return std::unexpected(VideoError::decode("picture too large"));
  Picture p;
  p.rgba = std::move(image->rgba);
  p.width = image->width;
  p.height = image->height;
  return p;
}

}  // namespace

std::expected<Picture, VideoError> h264_frames::to_picture(const DecodedFrame& f) {
  if (std::uint64_t(f.width) * f.height > kMaxPixels) return std::unexpected(VideoError::decode("picture too large"));
  const auto matrix = convert::ColorMatrix::choose(f.matrix_coefficients, f.height, f.full_range != 0);
  Picture p;
  p.rgba = convert::ycbcr_to_rgba(f.width, f.height, f.y, f.luma_stride, f.cb, f.cr, f.chroma_stride, 2, 2, matrix);
  p.width = f.width;
  p.height = f.height;
  return p;
}

namespace {

std::size_t plane_bytes(const DecodedFrame& f) { return f.y.size() + f.cb.size() + f.cr.size(); }

// The H.264 decoder kept between frame requests.
struct SequentialDecoder {
  H264Decoder decoder;
  std::optional<std::uint64_t> last_released;
  std::uint64_t next_sample = 0;
  bool ended = false;
  // Pictures decoded ahead, by frame index.
  std::map<std::uint64_t, DecodedFrame> pending;
  // Pictures it has gone past since it started, by frame index, the lowest
  // let go first beyond the byte bound.
  std::map<std::uint64_t, DecodedFrame> passed;
  std::size_t passed_bytes = 0;

  void keep_passed(std::uint64_t frame, DecodedFrame picture) {
    if (auto old = passed.find(frame); old != passed.end()) {
      passed_bytes -= plane_bytes(old->second);
      passed.erase(old);
    }
    passed_bytes += plane_bytes(picture);
    passed.emplace(frame, std::move(picture));
    while (passed.size() > 1 && passed_bytes > kPassedPictureBytes) {
      passed_bytes -= plane_bytes(passed.begin()->second);
      passed.erase(passed.begin());
    }
  }
};

std::uint32_t round_at_least_one(double v) {
  const double r = std::round(v);
  return r < 1.0 ? 1u : std::uint32_t(r);
}

}  // namespace

struct FrameAccess {
  PictureCache<std::uint64_t> frames{kFrameCacheSize, kPictureCacheBytes};
  PictureCache<std::pair<std::uint64_t, std::uint32_t>> thumbnails{kThumbnailCacheSize, kPictureCacheBytes};
  ProResScratch prores;
  // H.264 frames that did not come out, with their error, oldest first.
  std::deque<std::pair<std::uint64_t, VideoError>> failures;

  static FrameAccess& of(Movie& movie) {
    if (!movie.frame_access())
      movie.set_frame_access(FrameAccessPtr(new FrameAccess, [](FrameAccess* state) { delete state; }));
    return *movie.frame_access();
  }

  // Sample s (decode order) of frame n, decoded as a whole.
  std::expected<SharedPicture, VideoError> decode_intra_sample(const Movie& movie, std::uint64_t s, std::uint64_t n) {
    auto bytes = movie.read_sample(s);
    if (!bytes) return std::unexpected(bytes.error());
    auto picture =
        movie.codec_state().kind == CodecState::Kind::ProRes ? prores_picture(*bytes, prores) : jpeg_picture(*bytes);
    if (!picture) return std::unexpected(picture.error());
    picture->frame = n;
    picture->time = movie.frame_times()[n];
    return std::make_shared<const Picture>(std::move(*picture));
  }

  std::expected<SharedPicture, VideoError> h264_shared(const Movie& movie, const DecodedFrame& f, std::uint64_t n) {
    auto picture = h264_frames::to_picture(f);
    if (!picture) return std::unexpected(picture.error());
    picture->frame = n;
    picture->time = movie.frame_times()[n];
    return std::make_shared<const Picture>(std::move(*picture));
  }

  // Frame n through the sequential decoder: continued when n lies ahead of
  // it in the same run, else restarted at the sync sample before n's sample.
  // The decoder goes no further than the reorder depth past the next sync
  // sample after n's sample; a frame not out by then is given up, and
  // remembered as such.
  std::expected<SharedPicture, VideoError> decode_h264_frame(const Movie& movie, std::uint64_t n) {
    if (const auto known = std::ranges::find(failures, n, [](const auto& f) { return f.first; });
        known != failures.end())
      return std::unexpected(known->second);
    if (sequential) {
      if (const auto it = sequential->passed.find(n); it != sequential->passed.end())
        return h264_shared(movie, it->second, n);
    }
    auto picture = sequential_h264_frame(movie, n);
    if (!picture) {
      failures.emplace_back(n, picture.error());
      if (failures.size() > kRememberedFailures) failures.pop_front();
    }
    return picture;
  }

  std::expected<SharedPicture, VideoError> sequential_h264_frame(const Movie& movie, std::uint64_t n) {
    const std::uint64_t s = movie.sample_of_frame()[n];
    const auto& syncs = movie.video_track().sync_samples;
    const std::uint64_t sync = isobmff::sync_sample_before(movie.video_track(), s);
    const auto next_sync = std::upper_bound(syncs.begin(), syncs.end(), s,
                                            [](std::uint64_t v, std::uint32_t e) { return v < e; });
    const std::uint64_t feed_limit =
        next_sync == syncs.end() ? std::numeric_limits<std::uint64_t>::max() : *next_sync + kReorderDepth;
    // Standing at the sync sample already is as good as a restart, and keeps
    // the pictures a non-IDR sync sample may refer to.
    const bool restart = !sequential || (!sequential->pending.contains(n) &&
                                         (sequential->ended || sequential->next_sample < sync ||
                                          (sequential->last_released && n <= *sequential->last_released)));
    if (restart) {
      auto decoder = H264Decoder::from_avcc(movie.codec_state().avcc);
      if (!decoder) return std::unexpected(VideoError::decode(decoder.error().display()));
      sequential = std::make_unique<SequentialDecoder>(std::move(*decoder));
      sequential->next_sample = sync;
    }
    SequentialDecoder& seq = *sequential;
    const std::uint64_t count = movie.frame_count;
    const auto& frame_of_sample = movie.frame_of_sample();
    std::optional<std::string> failure;
    for (;;) {
      while (!seq.pending.empty() && seq.pending.begin()->first < n) {
        auto passed = seq.pending.extract(seq.pending.begin());
        seq.keep_passed(passed.key(), std::move(passed.mapped()));
      }
      if (auto it = seq.pending.find(n); it != seq.pending.end()) {
        auto picture = h264_shared(movie, it->second, n);
        seq.keep_passed(n, std::move(it->second));
        seq.pending.erase(it);
        return picture;
      }
      if (seq.ended) break;
      std::vector<DecodedFrame> released;
      if (seq.next_sample < count && seq.next_sample < frame_of_sample.size()) {
        if (seq.next_sample >= feed_limit) break;
        const std::uint64_t sample = seq.next_sample++;
        auto bytes = movie.read_sample(sample);
        if (!bytes) {
          failure = bytes.error().text;
          continue;
        }
        auto decoded = seq.decoder.decode(*bytes, frame_of_sample[sample]);
        if (decoded) {
          released = std::move(*decoded);
        } else {
          // The pictures released before the failure still leave, or a
          // movie whose every sample fails would hold them all until its end.
          failure = decoded.error().display();
          released = seq.decoder.take_output();
        }
      } else {
        seq.ended = true;
        released = seq.decoder.flush();
      }
      for (DecodedFrame& frame : released) {
        seq.last_released = frame.tag;
        if (frame.tag >= n)
          seq.pending.insert_or_assign(frame.tag, std::move(frame));
        else
          seq.keep_passed(frame.tag, std::move(frame));
      }
      while (seq.pending.size() > kMaxPending) seq.pending.erase(std::prev(seq.pending.end()));
    }
    if (failure) return std::unexpected(VideoError::decode(*failure));
    return std::unexpected(VideoError::decode(fmt::format("frame {} was not produced", n)));
  }

  // The picture of sync sample s (frame n) from a decoder of its own.
  std::expected<SharedPicture, VideoError> decode_h264_keyframe(const Movie& movie, std::uint64_t s, std::uint64_t n) {
    H264Decoder decoder;
    if (auto r = decoder.load_avcc(movie.codec_state().avcc); !r)
      return std::unexpected(VideoError::decode(r.error().display()));
    auto bytes = movie.read_sample(s);
    if (!bytes) return std::unexpected(bytes.error());
    // A picture with a broken slice still comes out, as it does for
    // `frame`; the error counts only when there is no picture.
    auto decoded = decoder.decode(*bytes, n);
    std::vector<DecodedFrame> frames = decoded ? std::move(*decoded) : decoder.take_output();
    for (DecodedFrame& f : decoder.flush()) frames.push_back(std::move(f));
    if (frames.empty())
      return std::unexpected(VideoError::decode(decoded ? std::string("no picture decoded") : decoded.error().display()));
    const auto it = std::ranges::find_if(frames, [&](const DecodedFrame& f) { return f.tag == n; });
    return h264_shared(movie, it != frames.end() ? *it : frames.front(), n);
  }

  // The full picture of frame n by the codec state; the frame cache is not
  // filled.
  std::expected<SharedPicture, VideoError> decode_frame(const Movie& movie, std::uint64_t n, bool keyframe) {
    const CodecState& state = movie.codec_state();
    switch (state.kind) {
      case CodecState::Kind::Unsupported: return std::unexpected(VideoError::unsupported(state.reason));
      case CodecState::Kind::H264:
        return keyframe ? decode_h264_keyframe(movie, movie.sample_of_frame()[n], n) : decode_h264_frame(movie, n);
      case CodecState::Kind::ProRes:
      case CodecState::Kind::MotionJpeg: break;
    }
    return decode_intra_sample(movie, movie.sample_of_frame()[n], n);
  }

  std::unique_ptr<SequentialDecoder> sequential;
};

std::expected<std::uint64_t, VideoError> Movie::frame_index_at(double t) const {
  if (!std::isfinite(t) || t < 0.0 || !(t < duration)) return std::unexpected(VideoError::no_picture_at_time());
  const auto& times = frame_times();
  const double limit = t + 0.0000001;
  const auto count = std::uint64_t(std::count_if(times.begin(), times.end(), [&](double ft) { return ft <= limit; }));
  return count == 0 ? 0 : count - 1;
}

std::expected<SharedPicture, VideoError> Movie::frame(std::uint64_t n) {
  if (n >= frame_count || n >= frame_times().size()) return std::unexpected(VideoError::no_picture_at_time());
  FrameAccess& access = FrameAccess::of(*this);
  if (auto hit = access.frames.get(n)) return *hit;
  auto picture = access.decode_frame(*this, n, false);
  if (!picture) return std::unexpected(picture.error());
  access.frames.insert(n, *picture);
  return *picture;
}

std::expected<SharedPicture, VideoError> Movie::thumbnail_at(std::uint32_t height, double t) {
  auto index = frame_index_at(t);
  if (!index) return std::unexpected(index.error());
  std::uint64_t n = *index;
  const std::uint32_t clamped = std::clamp<std::uint32_t>(height, 4, 1080);
  if (codec_state().kind == CodecState::Kind::H264) {
    // Thumbnails of a group of pictures all show its sync sample.
    const std::uint64_t k = isobmff::sync_sample_before(video_track(), sample_of_frame()[n]);
    n = k < frame_of_sample().size() ? frame_of_sample()[k] : frame_of_sample().front();
  }
  FrameAccess& access = FrameAccess::of(*this);
  const auto key = std::make_pair(n, clamped);
  if (auto hit = access.thumbnails.get(key)) return *hit;

  SharedPicture full;
  if (auto cached = access.frames.get(n)) {
    full = *cached;
  } else {
    auto decoded = access.decode_frame(*this, n, true);
    if (!decoded) return std::unexpected(decoded.error());
    full = *decoded;
  }

  // A box of the display aspect at the asked height, the picture's own
  // proportions, never larger than the picture.
  std::uint32_t tw = 1, th = 1;
  if (full->width != 0 && full->height != 0) {
    const double aspect = this->height == 0 ? 16.0 / 9.0 : double(width) * pixel_aspect / double(this->height);
    const double box_w = std::clamp(std::round(aspect * clamped), 1.0, 4096.0);
    const double s = std::min({box_w / full->width, double(clamped) / full->height, 1.0});
    tw = round_at_least_one(s * full->width);
    th = round_at_least_one(s * full->height);
  }
  auto thumb = std::make_shared<Picture>();
  thumb->frame = full->frame;
  thumb->time = full->time;
  thumb->width = tw;
  thumb->height = th;
  thumb->rgba = tw == full->width && th == full->height
                    ? full->rgba
                    : convert::scale_rgba(full->rgba, full->width, full->height, tw, th);
  SharedPicture shared = std::move(thumb);
  access.thumbnails.insert(key, shared);
  return shared;
}

}  // namespace dravelin::video
