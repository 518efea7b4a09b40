#include "import_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "audio_io/audio_io.hpp"
#include "dsp/offline/resample.hpp"
#include "flac_pieces.hpp"
#include "posix_file.hpp"

namespace dravelin::io::detail {

namespace {

// Interleaved frames moved through the scratch file at a time.
constexpr std::size_t kScratchFrames = std::size_t(1) << 18;
// Input frames converted to the entry's rate at a time: long enough that
// the worker threads share each run well, a few MiB of samples.
constexpr std::size_t kConvertRun = std::size_t(1) << 19;

// The estimate the whole-file import refuses by: frames x channels x target
// / source rate (a rate of 0 counting as 1) past the limit.
bool past_limit(std::uint64_t frames, std::size_t channels, std::uint32_t from, std::uint32_t to, std::uint64_t limit) {
  const double source = from == 0 ? 1.0 : double(from);
  return double(frames) * double(channels) * double(to) / source > double(limit);
}

// Frames at the file's rate on their way into an entry: gathered into runs
// that a second thread converts to the entry's rate and writes (with their
// pyramids built by the writer) while the decoder goes on with the next.
class EntryFeed {
 public:
  // Nothing when the conversion is refused (`refused` set) or the entry
  // cannot be begun.
  static std::unique_ptr<EntryFeed> open(const AudioCache& disk, const AudioCacheKey& key, std::size_t channels,
                                         std::uint64_t frames, std::uint32_t from, bool& refused) {
    std::optional<dsp::offline::StreamResampler> resampler;
    std::uint64_t out_frames = frames;
    if (from != key.rate && from != 0) {
      auto made = dsp::offline::StreamResampler::make(channels, frames, from, key.rate);
      if (!made) {
        refused = true;
        return nullptr;
      }
      out_frames = made->output_frames();
      resampler.emplace(std::move(*made));
    }
    const std::vector<std::uint64_t> lengths(channels, out_frames);
    auto writer = disk.begin(key, lengths);
    if (!writer) return nullptr;
    return std::unique_ptr<EntryFeed>(new EntryFeed(std::move(*writer), std::move(resampler), channels, frames));
  }

  EntryFeed(const EntryFeed&) = delete;
  EntryFeed& operator=(const EntryFeed&) = delete;
  ~EntryFeed() { stop(); }

  // The next input frames; false once anything failed or they run past the
  // announced length.
  bool push(std::span<const std::vector<float>> block, std::size_t frames) {
    if (failed_ || failed_in_worker() || block.size() != channels_ || frames > in_frames_ - taken_) return fail();
    taken_ += frames;
    if (filling_.empty()) begin_run();
    for (std::size_t c = 0; c < channels_; ++c)
      filling_[c].insert(filling_[c].end(), block[c].begin(), block[c].begin() + std::ptrdiff_t(frames));
    if (filling_[0].size() >= kConvertRun || taken_ == in_frames_) hand_over();
    return true;
  }

  // `push` of a run of `frames` frames (each channel exactly that long)
  // that the feed takes over as it is where nothing is gathered before it.
  bool push_run(dsp::offline::Channels&& run, std::size_t frames) {
    if (!filling_.empty() || run.size() != channels_) return push(run, frames);
    for (const auto& c : run)
      if (c.size() != frames) return push(run, frames);
    if (failed_ || failed_in_worker() || frames > in_frames_ - taken_) return fail();
    taken_ += frames;
    filling_ = std::move(run);
    hand_over();
    return true;
  }

  // A run the worker is done with, for the caller to fill (its memory kept),
  // or an empty one.
  dsp::offline::Channels spare_run() {
    std::lock_guard lock(m_);
    if (spare_.empty()) return {};
    dsp::offline::Channels run = std::move(spare_.back());
    spare_.pop_back();
    return run;
  }

  std::uint64_t taken() const noexcept { return taken_; }
  bool failed() const noexcept { return failed_; }
  model::SharedAudio finish() {
    stop();
    return failed_ || taken_ != in_frames_ ? nullptr : writer_.finish();
  }

 private:
  EntryFeed(AudioCache::Writer writer, std::optional<dsp::offline::StreamResampler> resampler, std::size_t channels,
            std::uint64_t frames)
      : writer_(std::move(writer)), resampler_(std::move(resampler)), channels_(channels), in_frames_(frames) {}
  bool fail() {
    failed_ = true;
    return false;
  }
  bool failed_in_worker() {
    std::lock_guard lock(m_);
    return worker_failed_;
  }

  // A run to fill: one the worker is done with, its memory kept.
  void begin_run() {
    {
      std::lock_guard lock(m_);
      if (!spare_.empty()) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    filling_.resize(channels_);
    for (auto& c : filling_) {
      c.clear();
      c.reserve(kConvertRun + kConvertRun / 4);
    }
  }

  // The run gathered so far goes to the worker (started with the first),
  // which holds at most two runs waiting.
  void hand_over() {
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    std::unique_lock lock(m_);
    room_.wait(lock, [&] { return waiting_.size() < 2 || worker_failed_; });
    waiting_.push_back(std::move(filling_));
    filling_.clear();
    ready_.notify_one();
  }

  // Converts each run and writes it; the write of a run (its pages and
  // pyramids) goes on on a thread of its own while the next run is
  // converted, one write at a time and in order.
  void work() {
    struct Written {
      dsp::offline::Channels run;  // the input, kept while it is what is written
      dsp::offline::Channels out;  // the converted frames
    };
    Written slots[2];
    std::thread writing;
    bool write_ok = true;
    auto finish_write = [&] {
      if (writing.joinable()) writing.join();
      return write_ok;
    };
    auto give_back = [&](dsp::offline::Channels run) {
      std::lock_guard lock(m_);
      if (spare_.size() < kSpareRuns) spare_.push_back(std::move(run));
    };
    auto fail_worker = [&] {
      std::lock_guard lock(m_);
      worker_failed_ = true;
      waiting_.clear();
      room_.notify_all();
    };
    for (std::size_t next = 0;; next ^= 1) {
      Written& slot = slots[next];
      {
        std::unique_lock lock(m_);
        ready_.wait(lock, [&] { return !waiting_.empty() || ending_; });
        if (waiting_.empty()) break;
        slot.run = std::move(waiting_.front());
        waiting_.pop_front();
        room_.notify_one();
      }
      if (resampler_) resampler_->push(slot.run, slot.run[0].size(), slot.out);
      if (!finish_write()) {
        fail_worker();
        return;
      }
      // The run written before this one is done with.
      if (Written& before = slots[next ^ 1]; !before.run.empty()) give_back(std::move(before.run));
      slots[next ^ 1].run.clear();
      if (resampler_) {
        give_back(std::move(slot.run));
        slot.run.clear();
      }
      auto write = [this, &slot, &write_ok] {
        const dsp::offline::Channels& written = resampler_ ? slot.out : slot.run;
        std::vector<std::span<const float>> runs;
        for (std::size_t c = 0; c < channels_; ++c) runs.emplace_back(written[c]);
        write_ok = writer_.append_all(runs);
      };
      // Without a thread to spare, the run is written here.
      try {
        writing = std::thread(write);
      } catch (const std::system_error&) {
        write();
      }
    }
    if (!finish_write()) fail_worker();
  }

  // Lets the worker write what it was handed, and waits for it.
  void stop() {
    if (worker_.joinable()) {
      {
        std::lock_guard lock(m_);
        ending_ = true;
      }
      ready_.notify_one();
      worker_.join();
    }
    if (worker_failed_) failed_ = true;
  }

  // Runs kept for reuse: as many as the pieces of a FLAC file in flight.
  static constexpr std::size_t kSpareRuns = 8;

  AudioCache::Writer writer_;
  std::optional<dsp::offline::StreamResampler> resampler_;
  dsp::offline::Channels filling_;
  std::size_t channels_;
  std::uint64_t in_frames_;
  std::uint64_t taken_ = 0;
  bool failed_ = false;

  std::thread worker_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<dsp::offline::Channels> waiting_;
  std::vector<dsp::offline::Channels> spare_;
  bool ending_ = false;
  bool worker_failed_ = false;
};

// Decoded frames of a file whose length is known only at its end, kept
// interleaved in the cache's scratch file.
class Scratch {
 public:
  Scratch(const AudioCache& disk, int fd) : disk_(disk), fd_(fd) {}

  bool append(std::span<const std::vector<float>> block, std::size_t frames) {
    if (channels_ == 0) channels_ = block.size();
    if (block.size() != channels_ || channels_ == 0) return false;
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t c = 0; c < channels_; ++c) pending_.push_back(block[c][f]);
    frames_ += frames;
    return pending_.size() < kScratchFrames * channels_ || flush();
  }

  // False as well when the samples would cut into the file system's
  // reserve: the caller then decodes in memory.
  bool flush() {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending_.data());
    const std::size_t size = pending_.size() * sizeof(float);
    const bool ok =
        disk_.keeps_reserve(fd_.get(), size) && posix::write_all(fd_.get(), std::span(bytes, size)).has_value();
    pending_.clear();
    return ok;
  }

  std::uint64_t frames() const noexcept { return frames_; }
  std::size_t channels() const noexcept { return channels_; }

  // Hands the frames back a block at a time, one vector per channel.
  bool replay(EntryFeed& feed) {
    std::vector<float> raw;
    std::vector<std::vector<float>> block(channels_);
    for (std::uint64_t at = 0; at < frames_; at += kScratchFrames) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(kScratchFrames, frames_ - at));
      raw.resize(n * channels_);
      auto* out = reinterpret_cast<std::uint8_t*>(raw.data());
      std::size_t want = raw.size() * sizeof(float);
      std::uint64_t offset = at * channels_ * sizeof(float);
      while (want > 0) {
        const ssize_t got = ::pread(fd_.get(), out, want, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        want -= std::size_t(got);
        offset += std::uint64_t(got);
      }
      for (std::size_t c = 0; c < channels_; ++c) {
        block[c].resize(n);
        for (std::size_t f = 0; f < n; ++f) block[c][f] = raw[f * channels_ + c];
      }
      if (!feed.push(block, n)) return false;
    }
    return true;
  }

 private:
  const AudioCache& disk_;
  posix::Fd fd_;
  std::vector<float> pending_;
  std::size_t channels_ = 0;
  std::uint64_t frames_ = 0;
};

using Outcome = std::optional<std::variant<StreamedAudio, StreamRefusal>>;

// One decode straight into an entry, for a file that declares its length.
// `retry` is set when the file gave another length than it declared.
Outcome decode_direct(const AudioCache& disk, const AudioCacheKey& key, int fd, std::string_view extension,
                      std::uint64_t limit, bool& retry) {
  std::unique_ptr<EntryFeed> feed;
  bool declared = false;
  bool too_large = false;
  bool unusable = false;
  auto starting = [&](const audio_io::AudioInfo& info) {
    if (info.frames == 0 || info.channels == 0) return;
    declared = true;
    if (past_limit(info.frames, info.channels, info.sample_rate, key.rate, limit)) {
      too_large = true;
      return;
    }
    feed = EntryFeed::open(disk, key, info.channels, info.frames, info.sample_rate, too_large);
    if (!feed && !too_large) unusable = true;
  };
  auto use = [&](std::span<const std::vector<float>> channels, std::size_t frames, std::uint64_t) {
    if (!declared) return false;  // left to the scratch file
    if (!feed) return false;
    if (!feed->push(channels, frames)) {
      // More frames than declared: decoded again through the scratch file.
      retry = true;
      return false;
    }
    return true;
  };
  auto info = audio_io::decode_file_blocks(fd, extension, use, starting);
  if (!info) return StreamRefusal{info.error()};
  if (too_large) return StreamRefusal{};
  if (!declared) {
    retry = true;
    return std::nullopt;
  }
  if (unusable || !feed) return std::nullopt;
  if (retry || feed->taken() != info->frames || feed->failed()) {
    retry = retry || feed->taken() != info->frames;
    return std::nullopt;
  }
  model::SharedAudio audio = feed->finish();
  if (!audio) {
    retry = !feed->failed();  // a failed write is no reason to decode again
    return std::nullopt;
  }
  return StreamedAudio{std::move(audio), *info, std::size_t(info->channels)};
}

// Decodes into the scratch file, then converts from it into an entry.
Outcome decode_through_scratch(const AudioCache& disk, const AudioCacheKey& key, int fd, std::string_view extension,
                               std::uint64_t limit) {
  const int scratch_fd = disk.scratch_file();
  if (scratch_fd < 0) return std::nullopt;
  Scratch scratch(disk, scratch_fd);
  std::uint32_t rate = 0;
  bool too_large = false;
  bool failed = false;
  auto starting = [&](const audio_io::AudioInfo& info) { rate = info.sample_rate; };
  auto use = [&](std::span<const std::vector<float>> channels, std::size_t frames, std::uint64_t) {
    if (!scratch.append(channels, frames)) {
      failed = true;
      return false;
    }
    if (past_limit(scratch.frames(), scratch.channels(), rate, key.rate, limit)) {
      too_large = true;
      return false;
    }
    return true;
  };
  auto info = audio_io::decode_file_blocks(fd, extension, use, starting);
  if (!info) return StreamRefusal{info.error()};
  if (too_large) return StreamRefusal{};
  if (failed || !scratch.flush()) return std::nullopt;
  if (scratch.frames() == 0) return StreamedAudio{nullptr, *info, std::size_t(info->channels)};
  auto feed = EntryFeed::open(disk, key, scratch.channels(), scratch.frames(), info->sample_rate, too_large);
  if (too_large) return StreamRefusal{};
  if (!feed || !scratch.replay(*feed)) return std::nullopt;
  model::SharedAudio audio = feed->finish();
  if (!audio) return std::nullopt;
  return StreamedAudio{std::move(audio), *info, scratch.channels()};
}

// A FLAC file decoded a piece at a time on the pool's threads (see
// flac_pieces.hpp), the pieces joined in order into the entry. Nothing when
// the file is no such stream, or when a piece does not give exactly the
// samples its frames stand for (a damaged file, or a frame header that was
// none): the caller then decodes the file as a whole, as it would without
// pieces.
std::optional<Outcome> decode_in_pieces(const AudioCache& disk, const AudioCacheKey& key, int fd, std::uint64_t limit) {
  namespace fp = flac_pieces;
  const int threads = tbb::this_task_arena::max_concurrency();
  struct stat st {};
  if (threads < 2 || ::fstat(fd, &st) != 0 || st.st_size < off_t(4 * fp::kPieceBytes)) return std::nullopt;
  const auto size = std::uint64_t(st.st_size);
  const std::optional<fp::Stream> stream = fp::read_stream(fd, size);
  if (!stream || past_limit(stream->frames, stream->channels, stream->rate, key.rate, limit)) return std::nullopt;
  // The first frame is frame 0.
  {
    std::array<std::uint8_t, 16> first{};
    const std::size_t n = std::size_t(std::min<std::uint64_t>(first.size(), size - stream->audio_at));
    const auto found = posix::read_exactly_at(fd, std::span(first).first(n), stream->audio_at)
                           ? fp::frame_at(std::span(first).first(n), *stream)
                           : std::nullopt;
    if (found != std::uint64_t{0}) return std::nullopt;
  }
  bool refused = false;
  auto feed = EntryFeed::open(disk, key, stream->channels, stream->frames, stream->rate, refused);
  if (!feed) return refused ? std::nullopt : std::optional<Outcome>(Outcome{});

  struct Piece {
    std::vector<std::uint8_t> bytes;  // the head, then whole frames
    std::uint64_t first = 0;          // the samples those frames stand for
    std::uint64_t frames = 0;
    dsp::offline::Channels decoded;
    std::optional<audio_io::AudioInfo> info;
    bool last = false;  // runs to the end of the file
    bool ok = false;
  };
  using PiecePtr = std::shared_ptr<Piece>;
  constexpr std::size_t head = fp::kHeadBytes;
  // Past a piece's least size, the bytes searched at a time for the frame
  // that begins the next piece.
  const std::size_t look = std::max<std::size_t>(std::size_t(64) << 10, 2 * std::size_t(stream->max_frame_bytes));
  std::atomic<bool> failed = false;
  std::uint64_t at = stream->audio_at;  // where the next piece's first frame begins
  std::uint64_t at_first = 0;           // and its first sample
  std::uint64_t joined = 0;
  std::optional<audio_io::AudioInfo> info;

  // The pieces stop, and the file is decoded as a whole.
  auto give_up = [&](tbb::flow_control& fc) -> PiecePtr {
    failed = true;
    fc.stop();
    return nullptr;
  };
  auto cut = [&](tbb::flow_control& fc) -> PiecePtr {
    if (failed || at >= size) {
      fc.stop();
      return nullptr;
    }
    auto piece = std::make_shared<Piece>();
    piece->first = at_first;
    std::vector<std::uint8_t>& b = piece->bytes;
    b.resize(head);
    std::uint64_t end = std::min(size, at + fp::kPieceBytes + look);
    std::size_t from = fp::kPieceBytes;
    std::optional<fp::Found> next;
    for (;;) {
      const std::size_t had = b.size();
      b.resize(head + std::size_t(end - at));
      if (!posix::read_exactly_at(fd, std::span(b).subspan(had), at + (had - head))) {
        return give_up(fc);
      }
      const std::span<const std::uint8_t> frames = std::span(b).subspan(head);
      if (frames.size() > from) next = fp::find_frame(frames, from, *stream);
      if (next || end == size) break;
      // No frame begins where one should: decoded as a whole instead.
      if (frames.size() > fp::kPieceBytes + 16 * look) {
        return give_up(fc);
      }
      from = frames.size() - 15;  // a header cut by the end is looked at again
      end = std::min(size, end + look);
    }
    if (next) {
      if (next->first_sample <= piece->first) {
        return give_up(fc);
      }
      b.resize(head + next->at);
      piece->frames = next->first_sample - piece->first;
      at += next->at;
      at_first = next->first_sample;
    } else {
      // The last piece runs to the end of the file, whatever the header
      // says: its head declares no length, so that frames past the
      // declared end are decoded too, and tell.
      piece->frames = stream->frames - piece->first;
      piece->last = true;
      at = size;
    }
    const std::vector<std::uint8_t> own_head = fp::piece_head(*stream, piece->last ? 0 : piece->frames);
    std::copy(own_head.begin(), own_head.end(), b.begin());
    return piece;
  };

  auto decode = [&](PiecePtr piece) -> PiecePtr {
    if (!piece || failed) return piece;
    // Into the memory of a run the feed is done with, where there is one.
    piece->decoded = feed->spare_run();
    piece->decoded.resize(stream->channels);
    // As much as the frames stand for, within reason: a damaged number
    // can promise more than the piece holds.
    for (auto& c : piece->decoded) {
      c.clear();
      c.reserve(std::size_t(std::min<std::uint64_t>(piece->frames, 1 << 22)));
    }
    std::uint64_t got = 0;
    // A piece that gives more than its frames stand for (a frame repeated,
    // a stream longer than its header says) is no piece: its decode stops
    // there, and the file is decoded as a whole.
    bool more = false;
    auto use = [&](std::span<const std::vector<float>> block, std::size_t frames, std::uint64_t) {
      if (block.size() != stream->channels) return false;
      if (frames > piece->frames - got) {
        more = true;
        return false;
      }
      for (std::size_t c = 0; c < block.size(); ++c)
        piece->decoded[c].insert(piece->decoded[c].end(), block[c].begin(), block[c].begin() + std::ptrdiff_t(frames));
      got += frames;
      return true;
    };
    auto r = audio_io::decode_blocks(piece->bytes, "flac", use);
    // Accepted only when it gave exactly what it was to give.
    piece->ok = r && !more && got == piece->frames && r->channels == stream->channels;
    if (r) piece->info = *r;
    piece->bytes = {};
    return piece;
  };

  auto join = [&](PiecePtr piece) {
    if (!piece || failed) return;
    if (!piece->ok || !feed->push_run(std::move(piece->decoded), std::size_t(piece->frames))) {
      failed = true;
      return;
    }
    joined += piece->frames;
    if (!info) info = piece->info;
  };

  // Pieces in flight: enough to keep the writer busy, few enough that
  // what they hold stays small beside the hour they stand for.
  const std::size_t tokens = std::size_t(std::min(8, 2 * threads));
  tbb::parallel_pipeline(tokens, tbb::make_filter<void, PiecePtr>(tbb::filter_mode::serial_in_order, cut) &
                                     tbb::make_filter<PiecePtr, PiecePtr>(tbb::filter_mode::parallel, decode) &
                                     tbb::make_filter<PiecePtr, void>(tbb::filter_mode::serial_in_order, join));
  // A write that failed is no reason to decode again: the caller decodes
  // in memory.
  if (feed->failed()) return Outcome{};
  if (failed || joined != stream->frames || !info) return std::nullopt;
  model::SharedAudio audio = feed->finish();
  if (!audio) return Outcome{};
  info->frames = stream->frames;
  return Outcome{StreamedAudio{std::move(audio), *info, std::size_t(stream->channels)}};
}

}  // namespace

std::optional<std::variant<StreamedAudio, StreamRefusal>> stream_into_cache(const AudioCache& disk,
                                                                            const AudioCacheKey& key, int fd,
                                                                            std::string_view extension,
                                                                            std::uint64_t limit) {
  if (auto pieces = decode_in_pieces(disk, key, fd, limit)) return std::move(*pieces);
  bool retry = false;
  Outcome direct = decode_direct(disk, key, fd, extension, limit, retry);
  if (direct || !retry) return direct;
  return decode_through_scratch(disk, key, fd, extension, limit);
}

}  // namespace dravelin::io::detail
