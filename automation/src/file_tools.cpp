#include "automation/file_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <utility>

#include "audio_io/aiff.hpp"
#include "audio_io/audio_io.hpp"
#include "audio_io/bounce_writer.hpp"
#include "audio_io/pcm.hpp"
#include "audio_io/sink.hpp"
#include "audio_io/wav.hpp"
#include "automation/long_job.hpp"
#include "automation/session_runs.hpp"
#include "automation/subcommands.hpp"
#include "common/arith.hpp"
#include "common/atomic_file.hpp"
#include "common/mapped_file.hpp"
#include "common/progress.hpp"
#include "common/text.hpp"
#include "dsp/offline/resample.hpp"
#include "inspect/text_report.hpp"
#include "model/json.hpp"

namespace dravelin::automation {

namespace {

constexpr std::array<std::string_view, 7> kSampleFormatNames = {"Int8",    "Int16",   "Int24",     "Int32",
                                                                "Float32", "Float64", "Compressed"};

// The peak that --normalize brings the loudest sample to, in dB.
constexpr float kNormalizePeakDb = -0.1f;

// The largest finite magnitude of a block, or `peak` if that is larger.
float block_peak(const std::vector<std::vector<float>>& block, float peak) {
  for (const auto& ch : block)
    for (const float x : ch)
      if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
  return peak;
}

// The gain that brings `peak` to the normalising level; 1 for silence.
float normalize_gain(float peak) {
  const float db = std::clamp(kNormalizePeakDb, -144.0f, 24.0f);
  const float target = db <= -144.0f ? 0.0f : float(std::pow(10.0, double(db) / 20.0));
  return peak > 0.0f ? target / peak : 1.0f;
}

constexpr std::string_view kSessionExtension = ".dravel";

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string errno_text(int err) { return std::strerror(err); }

// Whether every sample already lies on the integer grid of the bit depth, so
// that writing it loses nothing. Dither would only add noise to such audio:
// a 16-bit file converted to 16- or 24-bit FLAC stays bit for bit the same.
bool on_output_grid(const audio_io::AudioBuffer& buffer, audio_io::BitDepth depth) {
  if (audio_io::bit_depth_is_float(depth)) return true;
  // Scaling by a power of two is exact, so a multiplication tells the same
  // as ldexp at a fraction of its cost.
  const double scale = std::ldexp(1.0, audio_io::bit_depth_bits(depth) - 1);
  for (const std::vector<float>& channel : buffer.channels) {
    for (const float s : channel) {
      if (!(s >= -1.0f && s < 1.0f)) return false;
      const double scaled = double(s) * scale;
      if (scaled != std::floor(scaled)) return false;
    }
  }
  return true;
}

// Frames a streamed conversion holds at once.
constexpr std::uint64_t kConvertBlock = 65536;
// A file that ends before the frames its header announced were read.
constexpr std::string_view kCutShortWhileRead = "the file was cut short while it was read";

// The PCM data of a WAV or AIFF file that the readers of this program read
// themselves, decoded block by block instead of at once.
struct PcmStream {
  audio_io::PcmHeader header;
  std::uint64_t data_at = 0;  // where the data chunk begins
  std::uint64_t frames = 0;   // the whole frames of the data chunk, cut at the end of the file
  std::size_t frame_bytes = 0;
};

// Nothing when the file is not such a file (the decoder component reads it).
std::optional<audio_io::Result<PcmStream>> pcm_stream(std::span<const std::uint8_t> bytes, std::string_view extension) {
  const audio_io::FileFormat kind = audio_io::sniff_format(bytes, extension);
  std::optional<audio_io::Result<audio_io::ReadOutcome>> read;
  if (kind == audio_io::FileFormat::Wav && audio_io::wav::is_wave(bytes)) read = audio_io::wav::read(bytes);
  if (kind == audio_io::FileFormat::Aiff && audio_io::aiff::is_aiff(bytes)) read = audio_io::aiff::read(bytes);
  if (!read) return std::nullopt;
  if (!*read) return std::unexpected(read->error());
  const auto* h = std::get_if<audio_io::PcmHeader>(&**read);
  if (h == nullptr || h->info.channels == 0 || h->layout.bytes == 0) return std::nullopt;
  PcmStream s;
  s.header = *h;
  const std::span<const std::uint8_t> data = audio_io::pcm_data(bytes, *h);
  s.data_at = h->data_offset;
  s.frame_bytes = std::size_t(h->layout.bytes) * h->info.channels;
  s.frames = std::min<std::uint64_t>(h->info.frames, data.size() / s.frame_bytes);
  return s;
}

// Decodes `frames` frames from `at` into `channels`: read from the file, or
// taken from the bytes read in.
audio_io::Result<void> decode_block(const PcmStream& s, const InputFile& file, std::uint64_t at, std::uint64_t frames,
                                    std::vector<std::uint8_t>& raw, std::vector<std::vector<float>>& channels) {
  const std::uint64_t from = s.data_at + at * s.frame_bytes;
  const std::size_t size = std::size_t(frames * s.frame_bytes);
  std::span<const std::uint8_t> bytes;
  if (file.fd() >= 0) {
    raw.resize(size);
    const int r = audio_io::read_exactly_at(file.fd(), raw, from);
    if (r < 0) return std::unexpected(audio_io::AudioIoError::malformed(std::string(kCutShortWhileRead)));
    if (r > 0) return std::unexpected(audio_io::AudioIoError::io(std::error_code(r, std::system_category())));
    bytes = raw;
  } else {
    bytes = file.bytes().subspan(std::size_t(from), size);
  }
  auto block = audio_io::pcm::decode_interleaved(bytes, s.header.layout, s.header.info.channels, frames);
  if (!block) return std::unexpected(block.error());
  channels = std::move(*block);
  return {};
}

// Calls `use` on each block of the stream's audio, scaled by `gain` as
// --normalize scales it.
template <class Use>
audio_io::Result<void> each_block(const PcmStream& s, const InputFile& file, float gain, Use&& use) {
  std::vector<std::vector<float>> block;
  std::vector<std::uint8_t> raw;
  for (std::uint64_t at = 0; at < s.frames; at += kConvertBlock) {
    const std::uint64_t n = std::min(kConvertBlock, s.frames - at);
    if (auto r = decode_block(s, file, at, n, raw, block); !r) return r;
    if (gain != 1.0f)
      for (auto& ch : block)
        for (float& x : ch) x *= gain;
    if (auto r = use(block, n); !r) return r;
  }
  return {};
}

}  // namespace

std::optional<std::string> file_extension(std::string_view path) {
  if (!is_valid_utf8(path)) return std::nullopt;
  // The last component: trailing separators and "." components do not count.
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
      if (path.empty()) return std::nullopt;
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::expected<std::optional<std::uint32_t>, std::string> parse_rate(const std::optional<std::string>& value) {
  if (!value) return std::optional<std::uint32_t>();
  auto refuse = [&] { return std::unexpected(fmt::format("--rate: expected a sample rate in Hz, got `{}`", *value)); };
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return refuse();
  std::uint64_t rate = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refuse();
    rate = rate * 10 + std::uint64_t(c - '0');
    if (rate > std::numeric_limits<std::uint32_t>::max()) return refuse();
  }
  if (rate == 0) return refuse();
  return std::optional<std::uint32_t>(std::uint32_t(rate));
}

std::expected<audio_io::BitDepth, std::string> parse_bit_depth(const std::optional<std::string>& value) {
  if (!value || *value == "24") return audio_io::BitDepth::Int24;
  if (*value == "16") return audio_io::BitDepth::Int16;
  if (*value == "32" || *value == "32f") return audio_io::BitDepth::Float32;
  return std::unexpected(fmt::format("--bit-depth: expected 16, 24 or 32f, got `{}`", *value));
}

std::string_view sample_format_name(audio_io::SampleFormat f) noexcept {
  const auto i = std::size_t(f);
  return i < kSampleFormatNames.size() ? kSampleFormatNames[i] : std::string_view("Compressed");
}

nlohmann::json audio_info_json(const audio_io::AudioInfo& info) {
  nlohmann::json out = nlohmann::json::object();
  if (info.bwf) {
    const audio_io::BwfInfo& b = *info.bwf;
    out["bwf"] = {{"description", b.description},
                  {"originator", b.originator},
                  {"originator_reference", b.originator_reference},
                  {"origination_date", b.origination_date},
                  {"origination_time", b.origination_time},
                  {"time_reference", b.time_reference}};
  } else {
    out["bwf"] = nullptr;
  }
  out["channels"] = info.channels;
  out["format"] = std::string(model::name(info.format));
  out["frames"] = info.frames;
  out["sample_format"] = std::string(sample_format_name(info.sample_format));
  out["sample_rate"] = info.sample_rate;
  const double secs = info.duration_secs();
  out["seconds"] = std::isfinite(secs) ? nlohmann::json(secs) : nlohmann::json();
  return out;
}

InputFile::InputFile(InputFile&& other) noexcept
    : view_(std::move(other.view_)), read_(std::move(other.read_)), fd_(std::exchange(other.fd_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    view_.reset();
    if (other.view_) view_.emplace(std::move(*other.view_));
    other.view_.reset();
    read_ = std::move(other.read_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::span<const std::uint8_t> InputFile::bytes() const noexcept { return view_ ? view_->bytes() : bytes_of(read_); }

std::string_view InputFile::text() const noexcept { return read_; }

namespace {

// The file open on `fd` (of the type `st` describes) read to its end, or up
// to the limit and refused beyond.
std::expected<void, std::string> read_to_end(int fd, const struct stat& st, std::uint64_t limit, std::string& out) {
  if (S_ISREG(st.st_mode)) {
    if (std::uint64_t(st.st_size) > limit)
      return std::unexpected(file_too_large_text(std::uint64_t(st.st_size), limit));
    out.reserve(std::size_t(st.st_size));
  }
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (std::uint64_t(out.size()) + std::uint64_t(n) > limit) {
      if (S_ISREG(st.st_mode)) return std::unexpected(file_too_large_text(out.size() + std::uint64_t(n), limit));
      return std::unexpected(fmt::format("stream too large: more than {} bytes", limit));
    }
    out.append(buf, std::size_t(n));
  }
}

// The file at `path` open for reading, with its type; FIFOs and regular
// files only.
std::expected<std::pair<int, struct stat>, std::string> open_input(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  // A FIFO waits for its writer; a regular file is opened so that a FIFO
  // put in its place meanwhile does not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK));
  if (fd < 0) return std::unexpected(errno_text(errno));
  if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? errno_text(EISDIR)
                           : err != 0          ? errno_text(err)
                                               : std::string("not a regular file"));
  }
  return std::pair{fd, st};
}

}  // namespace

std::expected<InputFile, std::string> read_input_file(const std::string& path, std::uint64_t limit) {
  auto opened = open_input(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  InputFile file;
  file.fd_ = opened->first;
  auto read = read_to_end(file.fd_, opened->second, limit, file.read_);
  ::close(std::exchange(file.fd_, -1));
  if (!read) return std::unexpected(std::move(read.error()));
  return file;
}

std::expected<InputFile, std::string> open_audio_input(const std::string& path, std::uint64_t limit) {
  auto opened = open_input(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  InputFile file;
  file.fd_ = opened->first;
  const struct stat& st = opened->second;
  if (!S_ISREG(st.st_mode)) {
    // A pipe: its length is known only at its end.
    auto read = read_to_end(file.fd_, st, limit, file.read_);
    ::close(std::exchange(file.fd_, -1));
    if (!read) return std::unexpected(std::move(read.error()));
    return file;
  }
  if (std::uint64_t(st.st_size) > limit) return std::unexpected(file_too_large_text(std::uint64_t(st.st_size), limit));
  auto view = audio_io::FileView::read(file.fd_);
  if (!view) return std::unexpected(std::move(view.error()));
  file.view_.emplace(std::move(*view));
  return file;
}

std::expected<void, std::string> check_output_file(const std::string& output) {
  struct stat st {};
  if (::stat(output.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
  } else if (errno != ENOENT) {
    return std::unexpected(errno_text(errno));
  }
  const std::filesystem::path parent = std::filesystem::path(output).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_text(ENOTDIR));
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::unexpected(errno_text(errno));
  return {};
}

namespace {

constexpr OptionTable kInfoOptions{{}, {}, 1, false};
constexpr ValueOption kConvertValues[] = {{"--rate", "a sample rate in Hz"}, {"--bit-depth", "16, 24 or 32f"}};
constexpr std::string_view kConvertSwitches[] = {"--normalize", "--quiet"};
constexpr OptionTable kConvertOptions{kConvertValues, kConvertSwitches, 2, false};
// An output named "-" would be a file of that name, not standard output.
constexpr std::string_view kNoStandardOutput =
    "convert does not write to standard output: name the output file (./- for a file named -)";

// A WAV whose data chunk declares more frames than the file holds is read
// for the frames that are there; the user is told on the message stream.
void warn_if_cut_short(std::string_view path, std::span<const std::uint8_t> bytes, const Console& console) {
  if (bytes.size() < 12) return;
  const std::string_view form(reinterpret_cast<const char*>(bytes.data()), 4);
  if (form != "RIFF" && form != "RF64" && form != "BW64") return;
  auto read = audio_io::wav::read(bytes);
  if (!read) return;
  const auto* header = std::get_if<audio_io::PcmHeader>(&*read);
  if (header && header->declared_frames > header->info.frames)
    console.errln(fmt::format("{}: warning: {} is cut short: {} of {} frames", kProgramName, path, header->info.frames,
                              header->declared_frames));
}

}  // namespace

int info(Args args, const Console& console) {
  auto parsed = parse_args(args, kInfoOptions, "info");
  if (!parsed) return console.fail(parsed.error());
  if (parsed->positionals.empty()) return console.fail("info FILE");
  const std::string path(parsed->positionals.front());
  const FileInProgress in_progress(parsed->positionals.front());
  if (path.ends_with(kSessionExtension)) {
    auto eng = open_session_file(path, console);
    if (!eng) return console.fail(eng.error());
    console.outln(inspect::session_text(*eng));
    return kSuccess;
  }
  auto file = open_audio_input(path, kAudioInputLimit);
  if (!file) return console.fail(path, file.error());
  const std::optional<std::string> ext = file_extension(path);
  auto probed = file->fd() >= 0 ? audio_io::probe_file(file->fd(), ext.value_or(std::string()))
                                : audio_io::probe(file->bytes(), ext.value_or(std::string()));
  if (!probed) return console.fail(path, probed.error().to_string());
  warn_if_cut_short(path, file->bytes(), console);
  console.outln(model::json::write(audio_info_json(*probed), model::json::Style::Pretty));
  return kSuccess;
}

namespace {

// The text of a failure to write `output`: an I/O failure names the file
// ("audio write failed: out.wav: Read-only file system").
std::string output_failure(const std::string& output, audio_io::AudioIoError error) {
  if (error.kind == audio_io::AudioIoError::Kind::Io) error.message = fmt::format("{}: {}", output, error.message);
  return error.to_string();
}

// The format `output`'s extension names (WAV without one).
std::expected<audio_io::FileFormat, std::string> output_format(const std::string& output) {
  const std::string ext = ascii_lowercase(file_extension(output).value_or("wav"));
  if (const std::optional<audio_io::FileFormat> format = audio_io::encode_format_for(ext)) return *format;
  return std::unexpected(
      fmt::format("{}: cannot write `.{}` files (supported: {})", output, ext, audio_io::ENCODE_EXTENSIONS));
}

// The progress of a conversion that reads its audio `passes` times.
struct PassProgress {
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  std::uint64_t passes = 1;
  std::uint64_t at = 0;

  void add(std::uint64_t n) {
    at += n;
    progress::report(at, passes * frames, rate);
  }
};

// The streamed form of `convert`: the same checks, texts and bytes as the
// whole-buffer form, with the audio read twice in blocks (once for the
// peak and whether it needs dither, once to write it) and written through
// the streaming writer of the format.
// The encoding of `output` (its format by its extension) at `depth`.
std::expected<audio_io::EncodeOptions, std::string> encode_options(const std::string& output,
                                                                   audio_io::BitDepth depth) {
  const auto format = output_format(output);
  if (!format) return std::unexpected(format.error());
  audio_io::EncodeOptions options;
  options.format = *format;
  options.bit_depth = depth;
  return options;
}

int convert_stream(const PcmStream& s, const InputFile& file, const std::string& output, audio_io::BitDepth depth,
                   bool normalize, std::string_view output_arg, const Console& console) {
  const FileInProgress in_progress(output_arg);
  const std::size_t channels = s.header.info.channels;
  const std::uint32_t sample_rate = s.header.info.sample_rate;
  // Integers of at most 24 bits read back exactly, on the grid of any depth
  // as deep as theirs: only other audio is looked at.
  const audio_io::PcmLayout& layout = s.header.layout;
  const bool known_on_grid =
      !normalize && !layout.is_float && layout.bytes <= 3 &&
      (audio_io::bit_depth_is_float(depth) || layout.bytes * 8u <= audio_io::bit_depth_bits(depth));
  PassProgress progress{s.frames, sample_rate, std::uint64_t(normalize) + std::uint64_t(!known_on_grid) + 1};
  float gain = 1.0f;
  if (normalize) {
    float peak = 0.0f;
    auto scanned = each_block(s, file, 1.0f, [&](const std::vector<std::vector<float>>& block, std::uint64_t n) {
      progress.add(n);
      peak = block_peak(block, peak);
      return audio_io::Result<void>{};
    });
    if (!scanned) return console.fail(scanned.error().to_string());
    gain = normalize_gain(peak);
  }

  const auto encoding = encode_options(output, depth);
  if (!encoding) return console.fail(encoding.error());
  audio_io::EncodeOptions options = *encoding;
  bool on_grid = true;
  if (auto scanned = known_on_grid ? audio_io::Result<void>{}
                                   : each_block(s, file, gain,
                                                [&](std::vector<std::vector<float>>& block, std::uint64_t n) {
                                                  progress.add(n);
                                                  audio_io::AudioBuffer view;
                                                  view.channels = std::move(block);
                                                  on_grid = on_grid && on_output_grid(view, depth);
                                                  block = std::move(view.channels);
                                                  return audio_io::Result<void>{};
                                                });
      !scanned)
    return console.fail(scanned.error().to_string());
  options.dither = !on_grid;

  auto sink = audio_io::OutputSink::create_file(output);
  if (!sink) return console.fail(output_failure(output, audio_io::AudioIoError::io(sink.error().message())));
  auto writer = audio_io::bounce::open_writer(std::move(*sink), options, channels, sample_rate, std::nullopt);
  if (!writer) return console.fail(output_failure(output, writer.error()));
  if (auto room = writer->ensure_room(s.frames); !room) return console.fail(output_failure(output, room.error()));
  if (auto written = each_block(s, file, gain,
                                [&](const std::vector<std::vector<float>>& block, std::uint64_t n) {
                                  progress.add(n);
                                  return writer->write_frames(block, n);
                                });
      !written)
    return console.fail(output_failure(output, written.error()));
  auto done = std::move(*writer).finish();
  if (!done) return console.fail(output_failure(output, done.error()));
  if (auto committed = done->commit(); !committed)
    return console.fail(output_failure(output, audio_io::AudioIoError::io(committed.error().message())));
  const double seconds = sample_rate == 0 ? 0.0 : double(s.frames) / double(sample_rate);
  console.outln(fmt::format("wrote {} ({} ch, {} Hz, {:.2f} s)", output, channels, sample_rate, seconds));
  return kSuccess;
}

// A change of rate of decoded audio: its channels and length, and both rates.
struct RateChange {
  std::size_t channels = 0;
  std::uint64_t frames = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};

// Decodes the input once, calling `use` on each block of its audio,
// converted by `change` and scaled by `gain` as --normalize scales it. The
// result describes the decoded audio, before any change.
template <class Use>
audio_io::Result<audio_io::AudioInfo> each_decoded_block(const InputFile& file, std::string_view extension,
                                                         const std::optional<RateChange>& change, float gain,
                                                         Use&& use) {
  std::optional<dsp::offline::StreamResampler> resampler;
  if (change) {
    auto made = dsp::offline::StreamResampler::make(change->channels, change->frames, change->from, change->to);
    if (!made) return std::unexpected(audio_io::AudioIoError::too_large(made.error()));
    resampler.emplace(std::move(*made));
  }
  std::vector<std::vector<float>> block;
  std::optional<audio_io::AudioIoError> failure;
  const audio_io::BlockConsumer each = [&](std::span<const std::vector<float>> decoded, std::size_t frames,
                                           std::uint64_t) {
    if (resampler) {
      resampler->push(decoded, frames, block);
    } else {
      block.resize(decoded.size());
      for (std::size_t c = 0; c < decoded.size(); ++c)
        block[c].assign(decoded[c].begin(), decoded[c].begin() + std::ptrdiff_t(frames));
    }
    const std::uint64_t n = block.empty() ? 0 : block.front().size();
    if (gain != 1.0f)
      for (auto& ch : block)
        for (float& x : ch) x *= gain;
    if (n > 0)
      if (auto r = use(block, n); !r) {
        failure = r.error();
        return false;
      }
    return true;
  };
  auto info = file.fd() >= 0 ? audio_io::decode_file_blocks(file.fd(), extension, each)
                             : audio_io::decode_blocks(file.bytes(), extension, each);
  if (failure) return std::unexpected(*failure);
  return info;
}

// The form of `convert` for the rest (what the decoder component reads,
// and any input converted to a rate): the same checks, texts and bytes as
// decoding the whole file, converting, normalising and encoding it at once,
// with the audio decoded (and converted) block by block once per pass: to
// count its frames (and at its own rate for its peak, or whether it needs
// dither), for the peak of the converted audio, for whether that needs
// dither, and to write it.
int convert_decoded(const InputFile& file, std::string_view input, std::string_view extension,
                    const std::string& output, std::optional<std::uint32_t> rate, audio_io::BitDepth depth,
                    bool normalize, std::string_view output_arg, const Console& console) {
  const bool at_own_rate = !rate;
  float peak = 0.0f;
  bool on_grid = true;
  auto counted = each_decoded_block(file, extension, std::nullopt, 1.0f,
                                    [&](std::vector<std::vector<float>>& block, std::uint64_t) {
                                      if (at_own_rate && normalize) {
                                        for (const auto& ch : block)
                                          for (const float x : ch)
                                            if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
                                      } else if (at_own_rate && on_grid) {
                                        audio_io::AudioBuffer view;
                                        view.channels = std::move(block);
                                        on_grid = on_output_grid(view, depth);
                                        block = std::move(view.channels);
                                      }
                                      return audio_io::Result<void>{};
                                    });
  if (!counted) return console.fail(input, counted.error().to_string());
  const FileInProgress in_progress(output_arg);
  const std::size_t channels = counted->channels;
  std::optional<RateChange> change;
  std::uint32_t sample_rate = counted->sample_rate;
  std::uint64_t frames = counted->frames;
  if (rate) {
    change = RateChange{channels, frames, sample_rate, *rate};
    auto resampler = dsp::offline::StreamResampler::make(channels, frames, sample_rate, *rate);
    if (!resampler) return console.fail(resampler.error());
    frames = resampler->output_frames();
    sample_rate = *rate;
  }
  // The passes after the count: for the peak and for the grid of converted
  // audio, then the one that writes.
  PassProgress progress{frames, sample_rate,
                        std::uint64_t(change && normalize) + std::uint64_t(change || normalize) + 1};
  const auto pass = [&](float gain, auto&& use) -> audio_io::Result<void> {
    auto done = each_decoded_block(file, extension, change, gain, [&](auto& block, std::uint64_t n) {
      progress.add(n);
      return use(block, n);
    });
    if (!done) return std::unexpected(done.error());
    return {};
  };

  float gain = 1.0f;
  if (normalize) {
    if (change) {
      auto scanned = pass(1.0f, [&](const std::vector<std::vector<float>>& block, std::uint64_t) {
        peak = block_peak(block, peak);
        return audio_io::Result<void>{};
      });
      if (!scanned) return console.fail(input, scanned.error().to_string());
    }
    gain = normalize_gain(peak);
  }

  const auto encoding = encode_options(output, depth);
  if (!encoding) return console.fail(encoding.error());
  audio_io::EncodeOptions options = *encoding;
  if (change || normalize) {
    on_grid = true;
    auto scanned = pass(gain, [&](std::vector<std::vector<float>>& block, std::uint64_t) {
      audio_io::AudioBuffer view;
      view.channels = std::move(block);
      on_grid = on_grid && on_output_grid(view, depth);
      block = std::move(view.channels);
      return audio_io::Result<void>{};
    });
    if (!scanned) return console.fail(input, scanned.error().to_string());
  }
  options.dither = !on_grid;

  auto sink = audio_io::OutputSink::create_file(output);
  if (!sink) return console.fail(output_failure(output, audio_io::AudioIoError::io(sink.error().message())));
  auto writer = audio_io::bounce::open_writer(std::move(*sink), options, channels, sample_rate, std::nullopt);
  if (!writer) return console.fail(output_failure(output, writer.error()));
  if (auto room = writer->ensure_room(frames); !room) return console.fail(output_failure(output, room.error()));
  if (auto written = pass(gain, [&](const std::vector<std::vector<float>>& block,
                                    std::uint64_t n) { return writer->write_frames(block, n); });
      !written)
    return console.fail(output_failure(output, written.error()));
  auto done = std::move(*writer).finish();
  if (!done) return console.fail(output_failure(output, done.error()));
  if (auto committed = done->commit(); !committed)
    return console.fail(output_failure(output, audio_io::AudioIoError::io(committed.error().message())));
  const double seconds = sample_rate == 0 ? 0.0 : double(frames) / double(sample_rate);
  console.outln(fmt::format("wrote {} ({} ch, {} Hz, {:.2f} s)", output, channels, sample_rate, seconds));
  return kSuccess;
}

}  // namespace

int convert(Args args, const Console& console) {
  auto parsed = parse_args(args, kConvertOptions, "convert");
  if (!parsed) return console.fail(parsed.error());
  if (parsed->positionals.size() < 2) return console.fail("convert IN OUT");
  const std::string input(parsed->positionals[0]);
  const std::string output(parsed->positionals[1]);
  if (output == "-") return console.fail(kNoStandardOutput);
  auto rate = parse_rate(arg_value(args, "--rate"));
  if (!rate) return console.fail(rate.error());
  auto depth = parse_bit_depth(arg_value(args, "--bit-depth"));
  if (!depth) return console.fail(depth.error());

  const FileInProgress in_progress(parsed->positionals[0]);
  auto file = open_audio_input(input, kAudioInputLimit);
  if (!file) return console.fail(input, file.error());
  // A convert onto its own input would replace what it reads: the same file
  // by device and inode, whatever links or spellings name it.
  if (struct stat in{}, out{}; ::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 &&
                               in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    return console.fail(fmt::format("{}: this is the input file; write the output to another file", output));
  // Whether the output can be written is known before the long work.
  if (auto writable = check_output_file(output); !writable)
    return console.fail(output_failure(output, audio_io::AudioIoError::io(writable.error())));
  const std::string input_ext = file_extension(input).value_or(std::string());
  warn_if_cut_short(input, file->bytes(), console);
  const bool normalize = has_arg(args, "--normalize");
  const LongJob job(output, shows_progress(args));
  // WAV and AIFF PCM at its own rate is read block by block from the file;
  // the rest is decoded (and converted) in blocks.
  if (!*rate) {
    if (auto stream = pcm_stream(file->bytes(), input_ext)) {
      if (!*stream) return console.fail(input, stream->error().to_string());
      return convert_stream(**stream, *file, output, *depth, normalize, parsed->positionals[1], console);
    }
  }
  return convert_decoded(*file, input, input_ext, output, *rate, *depth, normalize, parsed->positionals[1], console);
}

}  // namespace dravelin::automation
