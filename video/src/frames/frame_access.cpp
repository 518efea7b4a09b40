// Pictures of an opened movie: the frame at a time, exact frames through a
// 12-picture cache, and thumbnails through a 256-picture cache, each also
// bounded by bytes. ProRes and Motion JPEG samples are decoded one at a
// time; H.264 frames come from one decoder running forward from a start
// from which the frame comes out as it does when the movie is played: a sync
// sample; the one before for the leading pictures of an open group; in an
// intra refresh (any sync sample that is no intra picture), the latest
// refresh that has gone round by the frame (by its recovery point, else by
// the next sync sample), one found cut short by a decoder going through it
// leaving that to the refresh after it; or the first sample. It holds the
// pictures decoded ahead of the one asked for and keeps those it passed,
// both bounded by bytes, for steps back. Thumbnails show the picture of
// their group's sync sample, decoded alone when it stands alone. A frame the
// decoder cannot produce costs at most one group of pictures and the reorder
// depth, once; a run of samples that gives no picture is remembered whole.

#include "video/convert/color.hpp"
#include "video/frames/h264_frames.hpp"
#include "video/frames/mjpeg.hpp"
#include "video/h264/access_point.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/dpb.hpp"
#include "video/h264/picture.hpp"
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
// Pictures decoded ahead of the frame asked for, at most; their bytes are
// bounded too (`HeldPictureBytes`).
constexpr std::size_t kMaxPending = 32;
// Samples fed past the next sync sample, or past the first picture later
// than the one asked for, before a frame is given up: the most pictures a
// decoded picture buffer holds back.
constexpr std::uint64_t kReorderDepth = 16;
// Frames known not to come out, answered without decoding.
constexpr std::size_t kRememberedFailures = 1024;
// Runs of samples known to give no picture, answered the same way.
constexpr std::size_t kRememberedDeadRuns = 64;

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

// Decoded pictures kept by frame index, the highest or the lowest let go
// first beyond a count and a byte bound; the last one always stays.
class HeldPictures {
 public:
  bool empty() const noexcept { return pictures_.empty(); }
  bool contains(std::uint64_t frame) const noexcept { return pictures_.contains(frame); }
  std::uint64_t lowest() const noexcept { return pictures_.begin()->first; }
  std::size_t bytes() const noexcept { return bytes_; }
  const DecodedFrame* find(std::uint64_t frame) const noexcept {
    const auto it = pictures_.find(frame);
    return it == pictures_.end() ? nullptr : &it->second;
  }

  void put(std::uint64_t frame, DecodedFrame picture) {
    take(frame);
    bytes_ += plane_bytes(picture);
    pictures_.insert_or_assign(frame, std::move(picture));
  }
  std::optional<DecodedFrame> take(std::uint64_t frame) {
    const auto it = pictures_.find(frame);
    if (it == pictures_.end()) return std::nullopt;
    bytes_ -= plane_bytes(it->second);
    DecodedFrame picture = std::move(it->second);
    pictures_.erase(it);
    return picture;
  }
  // Lets go of the frames below `frame`.
  void let_go_below(std::uint64_t frame) {
    while (!pictures_.empty() && pictures_.begin()->first < frame) take(pictures_.begin()->first);
  }
  // Lets go of the highest frames (or the lowest) beyond the bounds.
  void bound(std::size_t count, std::size_t bytes, bool highest_first) {
    while (pictures_.size() > count || (pictures_.size() > 1 && bytes_ > bytes))
      take(highest_first ? std::prev(pictures_.end())->first : pictures_.begin()->first);
  }
  // Whether one more picture of the size of those held would go past the
  // bounds.
  bool full(std::size_t count, std::size_t bytes) const noexcept {
    return !pictures_.empty() && (pictures_.size() >= count || bytes_ + bytes_ / pictures_.size() > bytes);
  }

 private:
  std::map<std::uint64_t, DecodedFrame> pictures_;
  std::size_t bytes_ = 0;
};

// Samples (decode order) whose pictures have come out, as runs.
class SampleRuns {
 public:
  void add(std::uint64_t s) {
    auto next = runs_.upper_bound(s);
    if (next != runs_.begin()) {
      const auto before = std::prev(next);
      if (s < before->second) return;
      if (s == before->second) {
        before->second = s + 1;
        if (next != runs_.end() && next->first == s + 1) {
          before->second = next->second;
          runs_.erase(next);
        }
        return;
      }
    }
    if (next != runs_.end() && next->first == s + 1) {
      const std::uint64_t end = next->second;
      runs_.erase(next);
      runs_.emplace(s, end);
      return;
    }
    runs_.emplace(s, s + 1);
  }
  // The samples around s, s not among them, between the run below it (or
  // `from`) and the run above it (or `to`).
  std::pair<std::uint64_t, std::uint64_t> gap_around(std::uint64_t s, std::uint64_t from, std::uint64_t to) const {
    const auto next = runs_.upper_bound(s);
    std::uint64_t lo = from, hi = to;
    if (next != runs_.end()) hi = std::min(hi, next->first);
    if (next != runs_.begin()) lo = std::max(lo, std::prev(next)->second);
    return {lo, hi};
  }

 private:
  // First sample to one past the last.
  std::map<std::uint64_t, std::uint64_t> runs_;
};

// The H.264 decoder kept between frame requests.
struct SequentialDecoder {
  H264Decoder decoder;
  std::optional<std::uint64_t> last_released;
  // The sample decoding began at, and the next to feed.
  std::uint64_t start_sample = 0;
  std::uint64_t next_sample = 0;
  // The samples whose pictures have come out since it began.
  SampleRuns released;
  // The first frame whose picture comes out as it does when the movie is
  // played from its start: decoding began at a sample from which the
  // pictures before it (the leading pictures of an open group, those before
  // an intra refresh completes) miss what they refer to, and are not kept.
  std::uint64_t entry = 0;
  bool ended = false;
  // Pictures decoded ahead, by frame index.
  HeldPictures pending;
  // Pictures it has gone past since it started, the lowest let go first.
  HeldPictures passed;
  // The refresh it is going through: its sync sample, the next sync sample,
  // and the macroblocks its reference pictures have had intra so far.
  struct RefreshWatch {
    std::uint64_t sync = 0, next = 0;
    std::vector<std::uint8_t> intra;
  };
  std::optional<RefreshWatch> watch;
  // The refresh it began at was found cut short, and the frame asked for
  // lies before the first frame that comes out right from there.
  bool start_too_late = false;
};

// Where decoding starts for a frame: a sample (decode order), and the first
// frame that comes out right from there.
struct StartPoint {
  std::uint64_t sample = 0;
  std::uint64_t entry = 0;
};

// What a sync sample is as a start: whether its picture stands alone (and
// then comes out right from its own frame on, `entry`), or starts a refresh,
// a picture that is no intra picture (as in intra refresh), with the count
// of frames of its recovery point when it carries one. Whether a refresh
// went round before the next sync sample (every macroblock intra in one of
// its reference pictures) is known once a decoder has gone through it: an
// encoder may begin the next refresh before the last one reached every
// part of the picture, and then the parts it left come right only with the
// refresh after it.
struct SyncPoint {
  std::optional<std::uint64_t> entry;
  bool refresh = false;
  std::optional<std::uint32_t> recovery_frames;
  std::optional<bool> went_round;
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
  // Runs of H.264 samples [first, end) that gave no picture from the start
  // of their group (a damaged or missing part of the file), with the
  // decoder's error when it gave one, oldest first.
  struct DeadRun {
    std::uint64_t first = 0, end = 0;
    std::optional<VideoError> error;
  };
  std::deque<DeadRun> dead_runs;
  h264_frames::HeldPictureBytes held_bytes;
  // The H.264 sync samples looked at as starts.
  std::map<std::uint64_t, SyncPoint> sync_points;
  // The parameter sets of the H.264 configuration record, for reading
  // frame_num; absent until a sync sample is looked at.
  std::optional<std::pair<h264::SpsTable, h264::PpsTable>> parameter_sets;
  // A sample read to look at it, kept for the decoder that reads it next.
  std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> read_ahead;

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

  // The bytes of H.264 sample s, taken from the sample read ahead when it is
  // that one.
  std::expected<std::vector<std::uint8_t>, VideoError> h264_sample(const Movie& movie, std::uint64_t s) {
    if (read_ahead && read_ahead->first == s) {
      std::vector<std::uint8_t> bytes = std::move(read_ahead->second);
      read_ahead.reset();
      return bytes;
    }
    return movie.read_sample(s);
  }

  h264::AccessPoint access_point(const Movie& movie, std::span<const std::uint8_t> sample) {
    const auto& avcc = movie.codec_state().avcc;
    if (!parameter_sets) {
      parameter_sets.emplace();
      if (auto decoder = H264Decoder::from_avcc(avcc))
        parameter_sets.emplace(decoder->sps_table(), decoder->pps_table());
    }
    const std::uint32_t length_size = avcc.size() > 4 ? (avcc[4] & 3u) + 1 : 4;
    return h264::inspect_access_point(sample, length_size, parameter_sets->first, parameter_sets->second);
  }

  // Sync sample k, looked at once: an intra picture is right from its own
  // frame on (the leading pictures of an open group, shown before it, are
  // not); any other picture the file marks as a sync sample starts a
  // refresh (as in intra refresh, with or without a recovery point).
  SyncPoint& sync_point(const Movie& movie, std::uint64_t k) {
    if (const auto it = sync_points.find(k); it != sync_points.end()) return it->second;
    SyncPoint point;
    const auto& frame_of_sample = movie.frame_of_sample();
    if (auto bytes = movie.read_sample(k); bytes && k < frame_of_sample.size()) {
      const h264::AccessPoint access = access_point(movie, *bytes);
      if (access.intra) {
        point.entry = frame_of_sample[k];
      } else {
        point.refresh = true;
        point.recovery_frames = access.recovery_frames;
      }
      read_ahead.emplace(k, std::move(*bytes));
    }
    return sync_points.emplace(k, point).first->second;
  }

  static std::optional<std::uint64_t> next_sync_sample(const Movie& movie, std::uint64_t k) {
    const auto& syncs = movie.video_track().sync_samples;
    const auto next =
        std::upper_bound(syncs.begin(), syncs.end(), k, [](std::uint64_t v, std::uint32_t e) { return v < e; });
    if (next == syncs.end() || *next >= movie.frame_of_sample().size()) return std::nullopt;
    return *next;
  }

  // The first frame that comes out right when decoding starts at sync
  // sample k. From the start of a refresh: the frame its recovery point's
  // count of frames names (counted in frames shown, as encoders write it),
  // or without one the next sync sample's frame, the refresh having gone
  // round by the next one; so a jump costs the group before the frame's
  // and its own. A refresh found cut short leaves it to the refresh after
  // it. No sample ahead is read to find a recovery point.
  std::optional<std::uint64_t> start_entry(const Movie& movie, std::uint64_t k) {
    const SyncPoint point = sync_point(movie, k);
    if (!point.refresh) return point.entry;
    const auto next = next_sync_sample(movie, k);
    if (point.went_round == false) {
      if (!next) return std::nullopt;
      // The sample read ahead stays k's, where decoding would start.
      auto kept = std::exchange(read_ahead, std::nullopt);
      const auto entry = start_entry(movie, *next);
      if (kept) read_ahead = std::move(kept);
      return entry;
    }
    if (point.recovery_frames) {
      const std::uint64_t frame = movie.frame_of_sample()[k] + *point.recovery_frames;
      if (frame < movie.frame_count) return frame;
      return std::nullopt;
    }
    if (!next) return std::nullopt;
    return movie.frame_of_sample()[*next];
  }

  // Before sample s is fed to the decoder: the sync sample of a refresh
  // looked at as a start begins the watch of its reference pictures, unless
  // it is known already whether it went round; at the next sync sample the
  // watch ends, and a refresh that did not go round is marked so. When the decoder began at that refresh, its first
  // right frame moves on to that of the next refresh, and the pictures before it are let go.
  void watch_refresh(const Movie& movie, SequentialDecoder& seq, std::uint64_t s) {
    if (seq.watch && s == seq.watch->next) {
      const SequentialDecoder::RefreshWatch watch = std::move(*seq.watch);
      seq.watch.reset();
      const bool went_round =
          !watch.intra.empty() && std::ranges::all_of(watch.intra, [](std::uint8_t v) { return v != 0; });
      sync_points[watch.sync].went_round = went_round;
      if (!went_round && seq.start_sample == watch.sync) {
        const auto entry = start_entry(movie, watch.sync);
        seq.entry = entry ? *entry : std::numeric_limits<std::uint64_t>::max();
        seq.pending.let_go_below(seq.entry);
        seq.passed.let_go_below(seq.entry);
      }
    }
    if (seq.watch) return;
    const auto known = sync_points.find(s);
    if (known == sync_points.end() || !known->second.refresh || known->second.went_round) return;
    if (const auto next = next_sync_sample(movie, s)) seq.watch = SequentialDecoder::RefreshWatch{s, *next, {}};
  }

  // After the picture of frame `tag` was decoded in a refresh watched: the
  // macroblocks it had intra, when it is a reference picture.
  static void note_intra(SequentialDecoder& seq, std::uint64_t tag) {
    for (const h264::DpbEntry& e : seq.decoder.dpb().entries) {
      if (e.gap || !e.info || e.info->tag != tag || e.marking == h264::Marking::Unused || !e.picture) continue;
      const h264::DecodedPicture& picture = *e.picture;
      const std::size_t width = picture.width_in_mbs;
      auto& intra = seq.watch->intra;
      if (intra.size() != picture.rows.size() * width) intra.assign(picture.rows.size() * width, 0);
      for (std::size_t r = 0; r < picture.rows.size(); ++r) {
        const auto& row = picture.rows[r];
        if (!row || row->intra.size() < width) continue;
        for (std::size_t m = 0; m < width; ++m) intra[r * width + m] |= row->intra[m];
      }
      return;
    }
  }

  // The start for frame n: the nearest sync sample at or before its sample
  // from which frame n comes out right, or the movie's first sample, from
  // which every frame comes out as played.
  StartPoint start_point(const Movie& movie, std::uint64_t n) {
    const std::uint64_t s = movie.sample_of_frame()[n];
    const auto& syncs = movie.video_track().sync_samples;
    auto it = std::upper_bound(syncs.begin(), syncs.end(), s, [](std::uint64_t v, std::uint32_t e) { return v < e; });
    while (it != syncs.begin()) {
      const std::uint64_t k = *--it;
      if (k == 0) break;
      const auto entry = start_entry(movie, k);
      if (entry && *entry <= n) return {k, *entry};
    }
    return {0, 0};
  }

  // Frame n through the sequential decoder: continued when n lies ahead of
  // it in the same run, else restarted at the start for n. The decoder goes
  // no further than the reorder depth past the next sync sample after n's
  // sample, nor past the reorder depth once later pictures than n have come
  // out; a frame not out by then is given up, and remembered as such.
  std::expected<SharedPicture, VideoError> decode_h264_frame(const Movie& movie, std::uint64_t n) {
    if (const auto known = std::ranges::find(failures, n, [](const auto& f) { return f.first; });
        known != failures.end())
      return std::unexpected(known->second);
    const std::uint64_t s = movie.sample_of_frame()[n];
    if (const auto dead = std::ranges::find_if(dead_runs, [&](const DeadRun& r) { return r.first <= s && s < r.end; });
        dead != dead_runs.end())
      return std::unexpected(dead->error ? *dead->error : not_produced(n));
    if (sequential) {
      if (const DecodedFrame* passed = sequential->passed.find(n)) return h264_shared(movie, *passed, n);
    }
    auto picture = sequential_h264_frame(movie, n);
    if (!picture) {
      failures.emplace_back(n, picture.error());
      if (failures.size() > kRememberedFailures) failures.pop_front();
      if (sequential) remember_dead_run(movie, *sequential, n, picture.error());
    }
    return picture;
  }

  static VideoError not_produced(std::uint64_t n) {
    return VideoError::decode(fmt::format("frame {} was not produced", n));
  }

  // After frame n did not come out: the samples around its own from which
  // no picture came, from the last one that gave a picture to the next, are
  // remembered as a run that gives none, as far as the decoder went past
  // them (to the end of the movie, or the reorder depth short of where it
  // stopped) and within the group it began in (a start in a later group
  // may do better).
  void remember_dead_run(const Movie& movie, const SequentialDecoder& seq, std::uint64_t n, const VideoError& error) {
    const std::uint64_t s = movie.sample_of_frame()[n];
    if (s < seq.start_sample) return;
    std::uint64_t reach = seq.ended ? std::uint64_t(movie.frame_of_sample().size())
                                    : (seq.next_sample > kReorderDepth ? seq.next_sample - kReorderDepth : 0);
    const auto& syncs = movie.video_track().sync_samples;
    const auto next_sync = std::upper_bound(syncs.begin(), syncs.end(), seq.start_sample,
                                            [](std::uint64_t v, std::uint32_t e) { return v < e; });
    if (next_sync != syncs.end()) reach = std::min<std::uint64_t>(reach, *next_sync);
    if (s >= reach) return;
    const auto [first, end] = seq.released.gap_around(s, seq.start_sample, reach);
    if (!(first <= s && s < end)) return;
    DeadRun run{first, end, std::nullopt};
    if (error != not_produced(n)) run.error = error;
    dead_runs.push_back(std::move(run));
    if (dead_runs.size() > kRememberedDeadRuns) dead_runs.pop_front();
  }

  std::uint64_t feed_limit(const Movie& movie, std::uint64_t s) const {
    const auto& syncs = movie.video_track().sync_samples;
    const auto next_sync =
        std::upper_bound(syncs.begin(), syncs.end(), s, [](std::uint64_t v, std::uint32_t e) { return v < e; });
    return next_sync == syncs.end() ? std::numeric_limits<std::uint64_t>::max() : *next_sync + kReorderDepth;
  }

  std::expected<std::unique_ptr<SequentialDecoder>, VideoError> new_sequence(const Movie& movie, StartPoint start) {
    auto decoder = H264Decoder::from_avcc(movie.codec_state().avcc);
    if (!decoder) return std::unexpected(VideoError::decode(decoder.error().display()));
    auto sequence = std::make_unique<SequentialDecoder>(std::move(*decoder));
    sequence->start_sample = start.sample;
    sequence->next_sample = start.sample;
    sequence->entry = start.entry;
    return sequence;
  }

  std::expected<SharedPicture, VideoError> sequential_h264_frame(const Movie& movie, std::uint64_t n) {
    const std::uint64_t s = movie.sample_of_frame()[n];
    const std::uint64_t sync = isobmff::sync_sample_before(movie.video_track(), s);
    // Standing at or past the sync sample already is as good as a restart,
    // and keeps the pictures a non-IDR sync sample may refer to.
    std::optional<StartPoint> start;
    bool restart = !sequential;
    if (!restart && !sequential->pending.contains(n)) {
      const SequentialDecoder& seq = *sequential;
      restart = seq.ended || n < seq.entry || (seq.last_released && n <= *seq.last_released);
      if (!restart && seq.next_sample < sync) {
        start = start_point(movie, n);
        restart = seq.next_sample < start->sample;
      }
    }
    if (restart) {
      auto sequence = new_sequence(movie, start ? *start : start_point(movie, n));
      if (!sequence) return std::unexpected(sequence.error());
      sequential = std::move(*sequence);
    }
    return run_from_start(movie, sequential, n, feed_limit(movie, s));
  }

  // Frame n through `seq`, begun again at an earlier start each time the
  // refresh it began at turns out cut short before frame n.
  std::expected<SharedPicture, VideoError> run_from_start(const Movie& movie, std::unique_ptr<SequentialDecoder>& seq,
                                                          std::uint64_t n, std::uint64_t limit) {
    auto picture = run_to_frame(movie, *seq, n, limit);
    while (!picture && seq->start_too_late) {
      auto sequence = new_sequence(movie, start_point(movie, n));
      if (!sequence) return std::unexpected(sequence.error());
      seq = std::move(*sequence);
      picture = run_to_frame(movie, *seq, n, limit);
    }
    return picture;
  }

  std::expected<SharedPicture, VideoError> run_to_frame(const Movie& movie, SequentialDecoder& seq, std::uint64_t n,
                                                        std::uint64_t limit) {
    const std::uint64_t count = movie.frame_count;
    const auto& frame_of_sample = movie.frame_of_sample();
    std::optional<std::string> failure;
    // Pictures leave the decoder in frame order: once one later than n is
    // out, n still comes only from a stream reordering beyond its own
    // bound, so the decoder goes on for the reorder depth at most, and no
    // further once the pictures held ahead fill their bounds (going on would
    // let go of the pictures it decodes, to be decoded again).
    std::optional<std::uint64_t> give_up_at;
    seq.start_too_late = false;
    for (;;) {
      while (!seq.pending.empty() && seq.pending.lowest() < n) {
        const std::uint64_t frame = seq.pending.lowest();
        seq.passed.put(frame, *seq.pending.take(frame));
      }
      if (auto picture = seq.pending.take(n)) {
        auto shared = h264_shared(movie, *picture, n);
        seq.passed.put(n, std::move(*picture));
        seq.passed.bound(std::numeric_limits<std::size_t>::max(), held_bytes.passed, false);
        return shared;
      }
      seq.passed.bound(std::numeric_limits<std::size_t>::max(), held_bytes.passed, false);
      if (seq.ended) break;
      if (!give_up_at && !seq.pending.empty()) give_up_at = seq.next_sample + kReorderDepth;
      std::vector<DecodedFrame> released;
      if (seq.next_sample < count && seq.next_sample < frame_of_sample.size()) {
        if (seq.next_sample >= limit || (give_up_at && seq.next_sample >= *give_up_at) ||
            seq.pending.full(kMaxPending, held_bytes.ahead))
          break;
        const std::uint64_t sample = seq.next_sample;
        watch_refresh(movie, seq, sample);
        if (n < seq.entry) {
          seq.start_too_late = true;
          break;
        }
        ++seq.next_sample;
        auto bytes = h264_sample(movie, sample);
        if (!bytes) {
          failure = bytes.error().text;
          continue;
        }
        auto decoded = seq.decoder.decode(*bytes, frame_of_sample[sample]);
        if (seq.watch) note_intra(seq, frame_of_sample[sample]);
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
        if (frame.tag < movie.sample_of_frame().size()) seq.released.add(movie.sample_of_frame()[frame.tag]);
        if (frame.tag < seq.entry) continue;
        const std::uint64_t tag = frame.tag;
        if (tag >= n)
          seq.pending.put(tag, std::move(frame));
        else
          seq.passed.put(tag, std::move(frame));
      }
      seq.pending.bound(kMaxPending, held_bytes.ahead, true);
    }
    if (failure) return std::unexpected(VideoError::decode(*failure));
    return std::unexpected(not_produced(n));
  }

  // The picture of sync sample s (frame n) from a decoder of its own.
  std::expected<SharedPicture, VideoError> decode_h264_keyframe(const Movie& movie, std::uint64_t s, std::uint64_t n) {
    H264Decoder decoder;
    if (auto r = decoder.load_avcc(movie.codec_state().avcc); !r)
      return std::unexpected(VideoError::decode(r.error().display()));
    auto bytes = h264_sample(movie, s);
    if (!bytes) return std::unexpected(bytes.error());
    // A picture with a broken slice still comes out, as it does for
    // `frame`; the error counts only when there is no picture.
    auto decoded = decoder.decode(*bytes, n);
    std::vector<DecodedFrame> frames = decoded ? std::move(*decoded) : decoder.take_output();
    for (DecodedFrame& f : decoder.flush()) frames.push_back(std::move(f));
    if (frames.empty())
      return std::unexpected(
          VideoError::decode(decoded ? std::string("no picture decoded") : decoded.error().display()));
    const auto it = std::ranges::find_if(frames, [&](const DecodedFrame& f) { return f.tag == n; });
    return h264_shared(movie, it != frames.end() ? *it : frames.front(), n);
  }

  // The picture of a thumbnail: sync sample s (frame n) alone when its
  // picture stands alone, else frame n as played (an intra refresh
  // completes only over the frames before): taken from the frames' decoder
  // when it holds it, or from a decoder kept for thumbnails, which goes on
  // forward when it stands between the start for n and n (thumbnails are
  // asked for along the time line) and starts there again otherwise. The
  // frames' decoder is not moved.
  std::expected<SharedPicture, VideoError> decode_h264_thumbnail(const Movie& movie, std::uint64_t s, std::uint64_t n) {
    if (s == 0 || sync_point(movie, s).entry) return decode_h264_keyframe(movie, s, n);
    if (sequential) {
      if (const DecodedFrame* held = sequential->passed.find(n)) return h264_shared(movie, *held, n);
      if (const DecodedFrame* held = sequential->pending.find(n)) return h264_shared(movie, *held, n);
    }
    const StartPoint start = start_point(movie, n);
    const SequentialDecoder* kept = thumbnail_sequence.get();
    const bool go_on =
        kept && (kept->pending.contains(n) || (!kept->ended && start.sample <= kept->next_sample && kept->entry <= n &&
                                               (!kept->last_released || n > *kept->last_released)));
    if (!go_on) {
      auto sequence = new_sequence(movie, start);
      if (!sequence) return std::unexpected(sequence.error());
      thumbnail_sequence = std::move(*sequence);
    }
    auto picture = run_from_start(movie, thumbnail_sequence, n, feed_limit(movie, s));
    // Thumbnails go forward: the pictures passed are not kept.
    thumbnail_sequence->passed.bound(0, 0, false);
    return picture;
  }

  // The full picture of frame n by the codec state; the frame cache is not
  // filled.
  std::expected<SharedPicture, VideoError> decode_frame(const Movie& movie, std::uint64_t n, bool keyframe) {
    const CodecState& state = movie.codec_state();
    switch (state.kind) {
      case CodecState::Kind::Unsupported: return std::unexpected(VideoError::unsupported(state.reason));
      case CodecState::Kind::H264:
        return keyframe ? decode_h264_thumbnail(movie, movie.sample_of_frame()[n], n) : decode_h264_frame(movie, n);
      case CodecState::Kind::ProRes:
      case CodecState::Kind::MotionJpeg: break;
    }
    return decode_intra_sample(movie, movie.sample_of_frame()[n], n);
  }

  std::unique_ptr<SequentialDecoder> sequential;
  // The decoder of thumbnails that need the frames before their picture.
  std::unique_ptr<SequentialDecoder> thumbnail_sequence;
};

void h264_frames::set_held_picture_bytes(Movie& movie, HeldPictureBytes bytes) {
  FrameAccess::of(movie).held_bytes = bytes;
}

std::size_t h264_frames::bytes_held_ahead(const Movie& movie) {
  const FrameAccess* access = movie.frame_access();
  return access && access->sequential ? access->sequential->pending.bytes() : 0;
}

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
