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

#include "audio_io/audio_io.hpp"
#include "automation/session_runs.hpp"
#include "automation/subcommands.hpp"
#include "common/atomic_file.hpp"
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
  const int shift = audio_io::bit_depth_bits(depth) - 1;
  for (const std::vector<float>& channel : buffer.channels) {
    for (const float s : channel) {
      if (!(s >= -1.0f && s < 1.0f)) return false;
      const double scaled = std::ldexp(double(s), shift);
      if (scaled != std::floor(scaled)) return false;
    }
  }
  return true;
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
  auto refuse = [&] {
    return std::unexpected(fmt::format("--rate: expected a sample rate in Hz, got `{}`", *value));
  };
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

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(errno_text(EISDIR));
  }
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(std::size_t(st.st_size));
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

int info(Args args, const Console& console) {
  if (args.empty()) return console.fail("info FILE");
  const std::string& path = args.front();
  if (path.ends_with(kSessionExtension)) {
    auto eng = open_session_file(path, console);
    if (!eng) return console.fail(eng.error());
    console.outln(inspect::session_text(*eng));
    return kSuccess;
  }
  auto bytes = read_whole_file(path);
  if (!bytes) return console.fail(fmt::format("{}: {}", path, bytes.error()));
  const std::optional<std::string> ext = file_extension(path);
  auto probed = audio_io::probe(bytes_of(*bytes), ext.value_or(std::string()));
  if (!probed) return console.fail(fmt::format("{}: {}", path, probed.error().to_string()));
  console.outln(model::json::write(audio_info_json(*probed), model::json::Style::Pretty));
  return kSuccess;
}

int convert(Args args, const Console& console) {
  if (args.size() < 2) return console.fail("convert IN OUT");
  const std::string& input = args[0];
  const std::string& output = args[1];
  auto rate = parse_rate(arg_value(args, "--rate"));
  if (!rate) return console.fail(rate.error());
  auto depth = parse_bit_depth(arg_value(args, "--bit-depth"));
  if (!depth) return console.fail(depth.error());

  auto bytes = read_whole_file(input);
  if (!bytes) return console.fail(fmt::format("{}: {}", input, bytes.error()));
  auto decoded = audio_io::decode(bytes_of(*bytes), file_extension(input).value_or(std::string()));
  if (!decoded) return console.fail(fmt::format("{}: {}", input, decoded.error().to_string()));
  bytes->clear();
  bytes->shrink_to_fit();
  audio_io::AudioBuffer& buffer = decoded->buffer;

  if (*rate) {
    auto resampled = dsp::offline::resample(buffer.channels, buffer.sample_rate, **rate);
    if (!resampled) return console.fail(resampled.error());
    buffer.channels = std::move(*resampled);
    buffer.sample_rate = **rate;
  }
  if (has_arg(args, "--normalize")) dsp::offline::normalize(buffer.channels, kNormalizePeakDb, false);

  const std::string ext = ascii_lowercase(file_extension(output).value_or("wav"));
  const std::optional<audio_io::FileFormat> format = audio_io::encode_format_for(ext);
  if (!format)
    return console.fail(fmt::format("{}: cannot write `.{}` files (supported: {})", output, ext,
                                    audio_io::ENCODE_EXTENSIONS));
  audio_io::EncodeOptions options;
  options.format = *format;
  options.bit_depth = *depth;
  options.dither = !on_output_grid(buffer, *depth);
  auto encoded = audio_io::encode(buffer, options);
  if (!encoded) return console.fail(encoded.error().to_string());
  const std::string_view file(reinterpret_cast<const char*>(encoded->data()), encoded->size());
  if (auto written = write_file_atomic(output, file); !written)
    return console.fail(audio_io::AudioIoError::io(written.error()).to_string());
  console.outln(fmt::format("wrote {} ({} ch, {} Hz, {:.2f} s)", output, buffer.num_channels(), buffer.sample_rate,
                            buffer.duration_secs()));
  return kSuccess;
}

}  // namespace dravelin::automation
