/*
 * Renders a session offline into an audio file: the main mix, one bus, or one file for each
 * audible track. `bounce::prepare` turns command parameters into the arguments of `open_output`,
 * which opens a part file beside the target and returns a `BounceJob`. The job is driven either by
 * repeated `advance` calls or by `run`, whose writing pass measures and writes on a second thread.
 * A normalised job renders twice, first to find the peak and then to write with the gain.
 * `finish_bounce` puts the part file in the target's place only after everything before it has
 * succeeded.
 */
#include "io/bounce.hpp"
#include "io/audio_cache.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/arith.hpp"
#include "common/log.hpp"
#include "common/progress.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "file_access/file_access.hpp"
#include "io/files.hpp"
#include "io/names.hpp"
#include "mix/pan.hpp"
#include "model/session.hpp"

namespace dravelin::io {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kBounceCommand = "file.bounce_mix";
constexpr std::string_view kStemsCommand = "file.bounce_stems";
constexpr std::string_view kPathRequired = "`path` required";
constexpr std::string_view kCannotWrite = "cannot write `{}` files (supported: {})";
constexpr std::string_view kUnknownFold = "unknown fold_down `{}` (use \"stereo\")";
constexpr std::string_view kUnknownBus = "unknown bus `{}`";
constexpr std::string_view kTooLong = "bounces are limited to 4 hours";
constexpr std::string_view kEmptyRange = "the range is empty: `end` must lie after `start`";
// The insert texts take the slot number, the track and the plugin; the instrument texts take only
// the track and the plugin. They are formatted at run time, so the compiler does not catch a
// placeholder too many: fmt throws when the warning is made.
constexpr std::string_view kInsertDisabled =
    "insert {} on `{}` ({}) put out invalid audio and was bypassed for the rest of the render";
constexpr std::string_view kInstrumentDisabled =
    "the instrument on `{}` ({}) put out invalid audio and was silenced for the rest of the render";
constexpr std::string_view kInsertMissing = "insert {} on `{}` ({}) is not installed: the render left it out";
constexpr std::string_view kInstrumentMissing =
    "the instrument on `{}` ({}) is not installed: the render left it out, and the track plays nothing";
constexpr std::string_view kNotAnInstrumentLeftOut =
    "the instrument on `{}` ({}) is not an instrument: the render left it out, and the track plays nothing";
constexpr std::string_view kBounceLogTarget = "dravelin_engine::io";
constexpr std::string_view kFailed = "{}: {}";
constexpr std::string_view kReadBySession = "{}: the session reads this file; write the output to another file";
constexpr std::string_view kPartExtension = ".part";
// Four hours in seconds; at 48000 Hz that is 691,200,000 frames.
constexpr double kMaxSeconds = 14400.0;

// A range that is empty means the whole session: 0 to its end, at least 1.
model::Range whole_when_empty(const model::Session& session, model::Range range) {
  if (range.end > range.start) return range;
  // At least one frame, so that a session with nothing in it still gives a range that is not
  // empty.
  return {0, std::max<std::int64_t>(session.end(), 1)};
}

// The extension of the path's last component, lower-cased; "wav" without one.
std::string extension_of(const fs::path& path) {
  const fs::path name = path.filename();
  const std::string text = name.native();
  if (text.empty() || text == "." || text == "..") return "wav";
  const auto dot = text.rfind('.');
  // "Mix.FLAC" gives "flac", while "Mix" and ".flac" give "wav": a dot in front starts a name, not
  // an extension.
  if (dot == std::string::npos || dot == 0) return "wav";
  const std::string ext = text.substr(dot + 1);
  if (utf8_error(ext)) return "wav";
  return ascii_lowercase(ext);
}

std::expected<void, CommandError> check_length(const model::Session& session, std::string_view command,
                                               std::int64_t start, std::int64_t end) {
  const std::int64_t length = sat_sub(end, start);
  const double limit = double(session.sample_rate) * kMaxSeconds;
  // A limit this large does not fit a signed 64-bit integer, and no length could exceed it, so the
  // conversion below is skipped.
  if (limit >= 0x1p63) return {};
  if (length > round_i64(limit)) return std::unexpected(CommandError::bad_params_str(command, kTooLong));
  return {};
}

// Levels as reported: NaN -144, an infinity stays infinite (shown as such,
// never as a huge number), else dB held at -144 and above.
float level_db(float linear) {
  if (std::isnan(linear)) return -144.0f;
  if (std::isinf(linear)) return std::numeric_limits<float>::infinity();
  // Silence comes out of log10 as minus infinity and is lifted to -144; 0.5 gives about -6.02.
  return std::max(20.0f * std::log10(std::fabs(linear)), -144.0f);
}

// The largest finite magnitude of a block, as the peak takes it.
float block_peak(const std::vector<std::vector<float>>& block) noexcept {
  float peak = 0.0f;
  for (const auto& ch : block)
    for (const float x : ch)
      if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
  return peak;
}

// The speaker layout of the written file and what is folded.
struct Layout {
  std::size_t channels = 2;
  model::ChannelFormat format = model::ChannelFormat::Stereo;
  // Set only when the render must be folded to stereo, and then holds the format folded from;
  // `fold_down_channels` takes its absence as leave the channels alone.
  std::optional<model::ChannelFormat> fold_source;
};

Layout layout_of(const model::Session& session, std::optional<std::uint64_t> bus, bool fold_down) {
  Layout out;
  out.channels = mix::output_channels(session, bus);
  model::ChannelFormat format = model::ChannelFormat::Stereo;
  if (bus) {
    for (const auto& b : session.busses)
      if (b.id == *bus) format = b.format;
  } else {
    // A main mix of one or two channels keeps the stereo format and has nothing to fold.
    if (out.channels <= 2) return out;
    if (!session.outputs.empty()) {
      const model::ChannelFormat f = session.outputs.front().format;
      if (f.kind == model::ChannelFormat::Kind::Ambisonics) {
        // Ambisonics of order n has (n + 1) squared channels: order 3 gives 16 and is taken, order
        // 4 gives 25 and leaves the format at stereo. Capping the order first keeps the sum and
        // the square from wrapping to a small number that would pass.
        const std::uint32_t n = std::min<std::uint32_t>(f.order, 7) + 1;
        if (n * n <= 16) format = f;
      } else if (f.kind != model::ChannelFormat::Kind::Mono) {
        format = f;
      }
    }
  }
  // A 5.1 bus, for example, is written as 2 channels with 5.1 as the fold source. The channel
  // count changes here, so the writer and the meter are both set up for the folded audio.
  if (fold_down && out.channels >= 3) {
    out.fold_source = format;
    out.channels = 2;
    out.format = model::ChannelFormat::Stereo;
  } else {
    out.format = format;
  }
  return out;
}

// Whether two stat results are one file (by device and inode, so that a
// link or another spelling of a path is the same file).
bool one_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses an output onto a file the session reads: its document, the audio
// of a source or a movie. Replacing one would leave the session playing the
// output in its place.
std::expected<void, CommandError> refuse_session_input(const engine::Engine& engine, const fs::path& target) {
  struct stat out {};
  // A target that cannot be found is no file the session could be reading. `stat` follows links,
  // so a link that leads to a source is refused like the source itself.
  if (::stat(target.c_str(), &out) != 0) return {};
  const model::Session& session = engine.session();
  const fs::path folder = session.session_folder ? session.session_folder->path : fs::path();
  auto reads = [&](std::string_view stored) {
    // Stored paths that are not absolute are taken from the session's folder, or from the working
    // directory when the session has none.
    const fs::path in_path = stored.starts_with('/') ? fs::path(std::string(stored)) : folder / std::string(stored);
    struct stat in {};
    return ::stat(in_path.c_str(), &in) == 0 && one_file(in, out);
  };
  // Once one match is found, the `||` spares the remaining files their `stat`.
  bool read = engine.path && reads(*engine.path);
  for (const model::Source& source : session.sources) read = read || reads(source.path);
  for (const model::VideoSource& video : session.videos) read = read || reads(video.path);
  if (!read) return {};
  return std::unexpected(CommandError::failed(fmt::format(fmt::runtime(kReadBySession), path_text(target))));
}

}  // namespace

// ---- Warnings -----------------------------------------------------------------

std::vector<std::string> disabled_slot_warnings(const model::Session& session,
                                                std::span<const mix::DisabledSlot> slots) {
  std::vector<std::string> out;
  for (const mix::DisabledSlot& d : slots) {
    const model::Track* track = session.track_by_id(d.track);
    if (track == nullptr) continue;
    const model::Insert* insert = nullptr;
    // The instrument has a slot value of its own; other values index the track's inserts and are
    // checked against the list, because the session may hold fewer inserts or an empty slot there.
    // When no plugin is found the text shows "?".
    if (d.slot == mix::kInstrumentSlot) {
      if (track->instrument) insert = &*track->instrument;
    } else if (d.slot >= 0 && std::size_t(d.slot) < track->mixer.inserts.size() &&
               track->mixer.inserts[std::size_t(d.slot)]) {
      insert = &*track->mixer.inserts[std::size_t(d.slot)];
    }
    const std::string_view plugin = insert ? std::string_view(insert->plugin) : std::string_view("?");
    const bool instrument = d.slot == mix::kInstrumentSlot;
    std::string_view form = instrument ? kInstrumentDisabled : kInsertDisabled;
    if (d.why == mix::DisabledSlot::Why::Missing) form = instrument ? kInstrumentMissing : kInsertMissing;
    if (d.why == mix::DisabledSlot::Why::NotAnInstrument) form = kNotAnInstrumentLeftOut;
    std::string text = instrument ? fmt::format(fmt::runtime(form), track->name, plugin)
                                  : fmt::format(fmt::runtime(form), d.slot, track->name, plugin);
    log::log(log::Level::Warn, kBounceLogTarget, "{}", text);
    out.push_back(std::move(text));
  }
  return out;
}

// ---- Parameters ---------------------------------------------------------------

std::expected<bool, CommandError> bounce::fold_down_param(std::string_view command, const json& params) {
  const auto text = engine::params::string(params, "fold_down");
  if (!text) return false;
  const std::string_view t = trim_ascii(*text);
  // "stereo" matches in any case and with blanks around it. An absent, empty or "none" value folds
  // nothing, and other text is refused, so that a typing error does not quietly write all the
  // channels.
  if (iequals_ascii(t, "stereo")) return true;
  if (text->empty() || *text == "none") return false;
  return std::unexpected(CommandError::bad_params(command, fmt::format(fmt::runtime(kUnknownFold), t)));
}

audio_io::BitDepth bounce::bit_depth_param(const json& params) {
  const json* value = engine::params::member(params, "bit_depth");
  if (!value) return audio_io::BitDepth::Int24;
  // Working on the JSON text lets the number 16 and the string "16" give the same answer once the
  // quotes are stripped. Whatever is not listed below, such as 20 or 16.0, falls back to 24 bits.
  const std::string text = value->dump();
  std::string_view t = text;
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t == "16") return audio_io::BitDepth::Int16;
  if (t == "32" || t == "32f") return audio_io::BitDepth::Float32;
  return audio_io::BitDepth::Int24;
}

std::expected<model::Range, CommandError> bounce::range_param(const engine::Engine& engine, std::string_view command,
                                                              const json& params) {
  // Each result has two layers: the outer one fails when the value is given but cannot be read,
  // the inner one is empty when the parameter is absent.
  auto start = engine::params::position(engine, command, params, "start");
  if (!start) return std::unexpected(std::move(start.error()));
  auto end = engine::params::position(engine, command, params, "end");
  if (!end) return std::unexpected(std::move(end.error()));
  auto length = engine::params::position(engine, command, params, "length");
  if (!length) return std::unexpected(std::move(length.error()));
  if (!*start && !*end && !*length) return whole_when_empty(engine.session(), engine.session().edit.selection);
  // Given, even in part: a missing start is the session start, a missing end
  // the session end, and the range must run forwards (never put in order,
  // which would bounce something else than what was asked).
  const std::int64_t s = start->value_or(0);
  std::int64_t e = std::max<std::int64_t>(engine.session().end(), 1);
  // `end` wins when both are given. Otherwise `length` counts from the start: start 1000 and
  // length 500 give 1000 to 1500. The addition saturates, so a huge length cannot wrap to an end
  // before the start.
  if (*end) {
    e = **end;
  } else if (*length) {
    e = sat_add(s, **length);
  }
  // This also catches a start alone that lies at or past the session's end.
  if (e <= s) return std::unexpected(CommandError::bad_params_str(command, kEmptyRange));
  return model::Range{s, e};
}

std::expected<audio_io::FileFormat, CommandError> bounce::format_param(std::string_view command,
                                                                       std::string_view text) {
  const auto format = audio_io::encode_format_for(text);
  if (!format)
    return std::unexpected(
        CommandError::bad_params(command, fmt::format(fmt::runtime(kCannotWrite), text, audio_io::ENCODE_EXTENSIONS)));
  return *format;
}

std::expected<BounceJob, CommandError> bounce::prepare(engine::Engine& engine, const json& params) {
  const auto path = engine::params::string(params, "path");
  if (!path) return std::unexpected(CommandError::bad_params_str(kBounceCommand, kPathRequired));
  auto range = range_param(engine, kBounceCommand, params);
  if (!range) return std::unexpected(std::move(range.error()));
  const model::Range r = *range;

  // An explicit format wins over the extension, and the path is left as given: "flac" with
  // "mix.wav" writes FLAC data into "mix.wav".
  const std::string format_text = [&] {
    if (auto f = engine::params::string(params, "format")) return std::string(*f);
    return extension_of(fs::path(std::string(*path)));
  }();
  const auto format = format_param(kBounceCommand, format_text);
  if (!format) return std::unexpected(std::move(format.error()));

  audio_io::EncodeOptions options;
  options.format = *format;
  options.bit_depth = bit_depth_param(params);
  {
    const json* d = engine::params::member(params, "dither");
    // Only a JSON `false` turns dither off; an absent value, 0 or the string "false" leaves it on.
    options.dither = !(d && d->is_boolean() && !d->get<bool>());
  }
  const bool normalize = engine::params::bool_or(params, "normalize", false);
  auto fold = fold_down_param(kBounceCommand, params);
  if (!fold) return std::unexpected(std::move(fold.error()));

  std::optional<std::uint64_t> bus;
  if (auto s = engine::params::string(params, "source")) {
    const std::string_view name = trim_ascii(*s);
    // "main" in any case, like an empty or absent source, means the main mix, so a bus of that
    // name cannot be chosen here.
    if (!name.empty() && !iequals_ascii(name, "main")) {
      const model::Bus* b = engine.session().bus_by_name(name);
      if (!b)
        return std::unexpected(CommandError::bad_params(kBounceCommand, fmt::format(fmt::runtime(kUnknownBus), name)));
      bus = b->id;
    }
  }
  // `open_output` does not make this check itself, so whoever calls it has to make it first, as
  // `stems` also does.
  if (auto free = refuse_session_input(engine, fs::path(std::string(*path))); !free)
    return std::unexpected(std::move(free.error()));
  return open_output(engine.session_ptr(), fs::path(std::string(*path)), r.start, r.end, options, bus, normalize,
                     *fold);
}

std::expected<BounceJob, CommandError> bounce::open_output(std::shared_ptr<const model::Session> session,
                                                           const fs::path& path, std::int64_t start, std::int64_t end,
                                                           const audio_io::EncodeOptions& options,
                                                           std::optional<std::uint64_t> bus, bool normalize,
                                                           bool fold_down) {
  // The length and both paths are checked before anything is created, so a refusal up to that
  // point leaves nothing on the disk.
  if (auto ok = check_length(*session, kBounceCommand, start, end); !ok) return std::unexpected(std::move(ok.error()));
  const Layout layout = layout_of(*session, bus, fold_down);

  const fs::path name = path.filename();
  // "mix.wav" gets the part name "mix.wav.part". A path that ends in a slash has no last
  // component, and "bounce" stands in for it.
  const std::string part_name = (name.empty() || name == "." || name == "..") ? std::string("bounce") : path_text(name);
  const fs::path part_path = path.parent_path() / (part_name + std::string(kPartExtension));
  auto gated = file_access::check_write(path);
  if (!gated) return std::unexpected(CommandError::io(std::move(gated.error())));
  if (auto gated_part = file_access::check_write(part_path); !gated_part)
    return std::unexpected(CommandError::io(std::move(gated_part.error())));

  const std::string target = path_text(path);
  auto fail = [&](std::string_view text) {
    return std::unexpected(CommandError::io(fmt::format(fmt::runtime(kFailed), target, text)));
  };
  // The part file carries a random ending: it is always created new, so a
  // file or link planted under its name is never opened or followed. It is
  // removed with the sink unless the finished bounce moves it onto the target.
  auto sink = audio_io::OutputSink::create_file(*gated, part_name + std::string(kPartExtension));
  if (!sink) return fail(sink.error().message());
  const std::uint32_t mask = layout.format.speakers();
  // A mask of zero means the format names no speaker positions, and the writer is then given none
  // instead of an empty mask.
  auto writer = audio_io::bounce::open_writer(std::move(*sink), options, layout.channels, session->sample_rate,
                                              mask != 0 ? std::optional<std::uint32_t>(mask) : std::nullopt);
  if (!writer) return fail(writer.error().message);
  // Asked for the whole length before the first block is rendered, so that a bounce refused here
  // has cost no rendering time.
  if (auto room = writer->ensure_room(std::uint64_t(std::max<std::int64_t>(sat_sub(end, start), 0))); !room)
    return fail(room.error().message);

  BounceJob job;
  job.session_ = std::move(session);
  job.bus_ = bus;
  job.path_ = *gated;
  job.writer_.emplace(std::move(*writer));
  job.start_ = start;
  job.end_ = end;
  job.channels_ = layout.channels;
  job.fold_source_ = layout.fold_source;
  job.normalize_ = normalize;
  job.analysing_ = normalize;
  // Built from the session, bus and range stored above, so it has to come after them.
  job.render_ = job.new_render();
  // Counts the channels after the fold, because the meter is fed what goes into the file, not what
  // the render puts out.
  job.meter_ = std::make_unique<dsp::LoudnessMeter>(layout.channels, float(job.session_->sample_rate), layout.format);
  return job;
}

std::expected<BounceStats, CommandError> bounce::run(BounceJob job) {
  // The analysis pass of a normalised bounce block by block, then the
  // writing pass with the writer on its own thread.
  // A normalised bounce renders twice: its progress counts both passes.
  const std::uint64_t passes = job.analysing_ ? 2 : 1;
  // `advance` clears `analysing_` when the first pass has no blocks left, which ends this loop
  // with the gain set and a fresh render ready. A job that does not normalise skips it.
  while (job.analysing_) {
    auto step = job.advance();
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step) return **step;
    progress::report(job.frames_done_, passes * job.length(), job.session_->sample_rate);
  }
  return job.write_to_end();
}

// ---- The job ------------------------------------------------------------------------

BounceJob::BounceJob(BounceJob&&) noexcept = default;
BounceJob& BounceJob::operator=(BounceJob&&) noexcept = default;
BounceJob::~BounceJob() = default;

std::uint64_t BounceJob::length() const noexcept {
  // A range that runs backwards has length 0 rather than a huge unsigned number.
  return std::uint64_t(std::max<std::int64_t>(sat_sub(end_, start_), 0));
}

std::unique_ptr<mix::OfflineRender> BounceJob::new_render() const {
  return std::make_unique<mix::OfflineRender>(*session_,
                                              bus_ ? mix::OfflineRender::Kind::Bus : mix::OfflineRender::Kind::Main,
                                              bus_.value_or(0), start_, end_, bounce::kBlockFrames);
}

CommandError BounceJob::failure(std::string_view text) const {
  return CommandError::io(fmt::format(fmt::runtime(kFailed), path_text(path_), text));
}

std::expected<std::optional<BounceStats>, CommandError> BounceJob::advance() {
  // One call handles at most one block. An empty result means call again, stats mean the file is
  // in place, and an error ends the job: the writer is gone by then, so later calls stop here.
  if (!writer_ || !render_) return std::unexpected(failure("the bounce has ended"));
  auto block = render_->next(*session_);
  if (!block) {
    if (analysing_) {
      // A peak of 0.5 gives a gain of twice kNormalizeTarget. At or below kSilencePeak the gain
      // stays 1, which avoids dividing by zero and blowing near silence up to full level.
      gain_ = peak_ > bounce::kSilencePeak ? bounce::kNormalizeTarget / peak_ : 1.0f;
      // Starts again from zero so that the reported peak is that of the written audio, with the
      // gain in it.
      peak_ = 0.0f;
      frames_done_ = 0;
      analysing_ = false;
      // The first render has run to its end and gives no more blocks; the second starts over at
      // the same range.
      render_ = new_render();
      return std::optional<BounceStats>{};
    }
    auto stats = finish_bounce(*this);
    if (!stats) return std::unexpected(std::move(stats.error()));
    return std::optional<BounceStats>(*stats);
  }
  const std::size_t f = block->frames;
  fold_down_channels(out_, block->channels, block->channel_count, f, fold_source_, gain_);
  frames_done_ += f;
  // Taken after the fold, since adding channels together can raise the peak above that of each one
  // alone.
  peak_ = std::max(peak_, block_peak(out_));
  // The analysis blocks are neither metered nor written; metering them would count the audio
  // twice, once at the wrong level.
  if (analysing_) return std::optional<BounceStats>{};
  meter_->push(std::span<const std::vector<float>>(out_), f);
  if (auto w = writer_->write_frames(out_, f); !w) {
    writer_.reset();  // removes the part file
    return std::unexpected(failure(w.error().message));
  }
  return std::optional<BounceStats>{};
}

namespace {

// The blocks of the writing pass on their way from the render to the
// thread that measures and writes them: a ring of a few blocks, so that the
// render waits only while the ring is full and the writer only while it is
// empty. Each block is measured and written in render order, as `advance`
// does it, so the file and the measurements are the same.
class WriterRing {
 public:
  static constexpr std::size_t kBlocks = 8;
  using Block = std::vector<std::vector<float>>;

  // A free block to fill, or none once the writer has failed.
  Block* free_block() {
    std::unique_lock lock(mutex_);
    // `produced_ - consumed_` is the number of blocks waiting, from 0 to kBlocks. With 10 produced
    // and 2 consumed the ring is full; once block 2 is consumed, block 10 can take its slot, 10 %
    // 8 = 2. A writer error also wakes this wait, or the render would stand at a full ring for
    // good.
    changed_.wait(lock, [&] { return error_ || produced_ - consumed_ < kBlocks; });
    if (error_) return nullptr;
    // The slot is filled without the lock: the writer does not touch it until `filled` raises
    // `produced_`. This holds for one rendering thread and one writing thread only.
    return &ring_[produced_ % kBlocks].channels;
  }
  // The block `free_block` gave, filled with `frames` frames.
  void filled(std::size_t frames) {
    {
      std::lock_guard lock(mutex_);
      ring_[produced_ % kBlocks].frames = frames;
      ++produced_;
    }
    changed_.notify_all();
  }
  // No more blocks follow.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // The writer's side: `consume(block, frames)` for each block in order
  // until the ring is closed and empty or `consume` gives an error.
  template <class Consume>
  void drain(Consume&& consume) {
    while (true) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        // Closing does not drop blocks: the wait also ends when the ring is closed, but the loop
        // goes on until the two counts are equal.
        changed_.wait(lock, [&] { return closed_ || produced_ > consumed_; });
        if (produced_ == consumed_) return;
        index = consumed_ % kBlocks;
      }
      std::optional<std::string> failed;
      // The lock is not held while writing, so the render can fill other slots meanwhile. An
      // exception is turned into an error text, because one that left the thread's function would
      // end the process.
      try {
        failed = consume(ring_[index].channels, ring_[index].frames);
      } catch (const std::exception& e) {
        failed = e.what();
      }
      {
        // The slot is given back only now, after its block has been used. On an error `consumed_`
        // stays as it was, and the error alone releases the render.
        std::lock_guard lock(mutex_);
        if (failed)
          error_ = std::move(failed);
        else
          ++consumed_;
      }
      changed_.notify_all();
      if (error_) return;
    }
  }

  // The writer's error, once it has stopped.
  const std::optional<std::string>& error() const noexcept { return error_; }

 private:
  struct Slot {
    // The vectors stay in their slot from block to block, so their memory is reused instead of
    // allocated for each block.
    Block channels;
    std::size_t frames = 0;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Slot, kBlocks> ring_;
  // Running counts that are never reduced; a block's slot is its count modulo kBlocks.
  std::size_t produced_ = 0;
  std::size_t consumed_ = 0;
  bool closed_ = false;
  // Set by the writing thread alone. `error()` reads it without the lock, so it may be called only
  // after that thread has been joined.
  std::optional<std::string> error_;
};

}  // namespace

std::expected<BounceStats, CommandError> BounceJob::write_to_end() {
  if (!writer_ || !render_) return std::unexpected(failure("the bounce has ended"));
  WriterRing ring;
  // The writing thread keeps its own peak, added to `peak_` after the join. Until then the writer
  // and the meter belong to that thread, while this one uses the render and `frames_done_`.
  float peak = 0.0f;
  audio_io::BounceWriter& writer = *writer_;
  dsp::LoudnessMeter& meter = *meter_;
  // The same three steps in the same order as in `advance`; a change to one has to be made in the
  // other, or the two ways would give different files or levels.
  const auto consume = [&](const WriterRing::Block& block, std::size_t frames) -> std::optional<std::string> {
    peak = std::max(peak, block_peak(block));
    meter.push(std::span<const std::vector<float>>(block), frames);
    if (auto w = writer.write_frames(block, frames); !w) return w.error().message;
    return std::nullopt;
  };
  std::thread thread;
  try {
    thread = std::thread([&] {
      ::pthread_setname_np(::pthread_self(), "bounce writer");
      ring.drain(consume);
    });
  } catch (const std::system_error&) {
    // No thread to be had: every block is measured and written here.
    while (true) {
      // The thread is started before the first block is rendered, so nothing has been lost and
      // `advance` can do the whole pass from its beginning.
      auto step = advance();
      if (!step) return std::unexpected(std::move(step.error()));
      if (*step) return **step;
    }
  }
  while (auto block = render_->next(*session_)) {
    WriterRing::Block* out = ring.free_block();
    // No block means that the writer has failed; its error is picked up after the join.
    if (!out) break;
    // Copies the samples into the ring's own block, so the writer does not depend on the render's
    // buffers while the next block is made.
    fold_down_channels(*out, block->channels, block->channel_count, block->frames, fold_source_, gain_);
    frames_done_ += block->frames;
    ring.filled(block->frames);
    // When normalising, the finished analysis pass counts as the first half: for 48000 frames,
    // 24000 written are reported as 72000 of 96000.
    progress::report(frames_done_ + (normalize_ ? length() : 0), normalize_ ? 2 * length() : length(),
                     session_->sample_rate);
  }
  // Has to come before the join: without it the writer would wait for another block and the join
  // would never return.
  ring.close();
  thread.join();
  if (ring.error()) {
    writer_.reset();  // removes the part file
    return std::unexpected(failure(*ring.error()));
  }
  peak_ = std::max(peak_, peak);
  return finish_bounce(*this);
}

std::expected<BounceStats, CommandError> finish_bounce(BounceJob& job) {
  // Moved out of the job, so that every failed return below drops the writer or the sink, and the
  // part file with it, and a later `advance` finds the job ended.
  audio_io::BounceWriter writer = std::move(*job.writer_);
  job.writer_.reset();
  auto sink = std::move(writer).finish();
  if (!sink) return std::unexpected(job.failure(sink.error().message));
  // Audio mapped from the cache that read as zeros where its entry failed
  // is no mix: the file is not written.
  for (const model::Source& source : job.session_->sources)
    if (auto it = job.session_->source_audio.find(source.id);
        it != job.session_->source_audio.end() && it->second && audio_read_failed(*it->second))
      return std::unexpected(job.failure(fmt::format(fmt::runtime(kAudioReadFailed), source.name)));
  // Asked while the sink is still open; after `finish` the position is the size of the complete
  // file.
  auto size = sink->position();
  if (!size) return std::unexpected(job.failure(size.error().message()));
  if (auto c = sink->commit(); !c) return std::unexpected(job.failure(c.error().message()));
  BounceStats stats;
  // The render holds the record of the slots it left out, so it is read before the render is
  // freed.
  if (job.render_) stats.disabled = job.render_->disabled_slots(*job.session_);
  job.render_.reset();
  stats.bytes = *size;
  stats.peak_db = level_db(job.peak_);
  stats.true_peak_db = level_db(job.meter_->true_peak());
  stats.lufs = job.meter_->integrated();
  return stats;
}

void fold_down_channels(std::vector<std::vector<float>>& out, std::span<const std::vector<float>> block,
                        std::size_t count, std::size_t frames, const std::optional<model::ChannelFormat>& fold_source,
                        float gain) {
  count = std::min(count, block.size());
  // Owns the folded samples that `source` points to, so it has to live until the copy below is
  // done.
  mix::Channels folded;
  std::span<const std::vector<float>> source = block.first(count);
  if (fold_source && count >= 3) {
    folded = mix::fold_to_stereo(source, *fold_source);
    source = folded;
  }
  // `out` is reused from block to block; resizing to the same size keeps its memory.
  out.resize(source.size());
  for (std::size_t c = 0; c < source.size(); ++c) {
    // A channel shorter than the block gives only the samples it has, never a read past its end.
    const std::size_t n = std::min(frames, source[c].size());
    out[c].resize(n);
    for (std::size_t i = 0; i < n; ++i) out[c][i] = source[c][i] * gain;
  }
}

// ---- Stems ---------------------------------------------------------------------------

std::vector<bounce::StemTrack> bounce::stem_tracks(const model::Session& session) {
  std::vector<StemTrack> out;
  for (const auto& t : session.tracks) {
    const model::Track& track = *t;
    const bool kind = track.kind == model::TrackKind::Audio || track.kind == model::TrackKind::Midi ||
                      track.kind == model::TrackKind::Instrument;
    // Muted and inactive tracks get no stem. The solo flags are not looked at, since `stems` sets
    // them itself for each file.
    if (kind && !track.inactive && !track.mixer.mute) out.push_back({track.id, track.name});
  }
  return out;
}

std::vector<std::string> bounce::stem_file_names(std::string_view session_name, std::span<const StemTrack> tracks,
                                                 std::string_view extension) {
  const std::string prefix = sanitize_file_name(session_name);
  std::vector<std::string> names;
  std::vector<std::string> taken;
  for (const auto& t : tracks) {
    const std::string base = sanitize_file_name(t.name);
    std::string name;
    // Two tracks "Gtr" in the session "Song" give "Song - Gtr.wav" and "Song - Gtr 2.wav". A third
    // one called "Gtr 2" finds that name taken and becomes "Song - Gtr 2 2.wav".
    for (std::uint64_t n = 1;; ++n) {
      name = n == 1 ? fmt::format("{} - {}.{}", prefix, base, extension)
                    : fmt::format("{} - {} {}.{}", prefix, base, n, extension);
      if (std::find(taken.begin(), taken.end(), name) == taken.end()) break;
    }
    taken.push_back(name);
    // One name for each track, in the same order; `stems` relies on this when it pairs them by
    // index.
    names.push_back(std::move(name));
  }
  return names;
}

std::expected<std::vector<std::string>, CommandError> bounce::stems(engine::Engine& engine, const fs::path& dir,
                                                                    std::int64_t start, std::int64_t end,
                                                                    const audio_io::EncodeOptions& options,
                                                                    bool fold_down,
                                                                    std::vector<mix::DisabledSlot>* disabled) {
  // Checked before the folder is made, so a range that is too long leaves no empty folder behind.
  if (auto ok = check_length(engine.session(), kStemsCommand, start, end); !ok)
    return std::unexpected(std::move(ok.error()));
  if (auto made = create_output_dir(dir); !made) return std::unexpected(std::move(made.error()));
  const std::string_view extension = options.format == audio_io::FileFormat::Flac   ? "flac"
                                     : options.format == audio_io::FileFormat::Aiff ? "aif"
                                                                                    : "wav";
  const std::vector<StemTrack> tracks = stem_tracks(engine.session());
  const std::vector<std::string> names = stem_file_names(engine.session().name, tracks, extension);
  // No stem is written when one of them would replace a file the session reads.
  for (const std::string& name : names)
    if (auto free = refuse_session_input(engine, dir / name); !free) return std::unexpected(std::move(free.error()));
  std::vector<std::string> written;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // Each stem is a bounce of the main mix from a copy of the session in which exactly one track
    // is soloed. The user's session and its own solo flags stay as they are.
    auto copy = std::make_shared<model::Session>(engine.session());
    for (auto& t : copy->tracks) {
      const bool solo = t->id == tracks[i].id;
      if (t->mixer.solo != solo) t.mut().mixer.solo = solo;
    }
    const fs::path path = dir / names[i];
    // Stems are not normalised: a gain of its own for each file would lose the levels the tracks
    // have against each other.
    auto job = open_output(std::move(copy), path, start, end, options, std::nullopt, false, fold_down);
    if (!job) return std::unexpected(std::move(job.error()));
    auto r = run(std::move(*job));
    // The first failure ends the run. Stems finished before it stay in the folder, though their
    // names are not returned.
    if (!r) return std::unexpected(std::move(r.error()));
    // The same slot can turn up in the render of several stems and is passed on once.
    if (disabled)
      for (const mix::DisabledSlot& d : r->disabled)
        if (std::ranges::find(*disabled, d) == disabled->end()) disabled->push_back(d);
    written.push_back(path_text(path));
  }
  return written;
}

}  // namespace dravelin::io
