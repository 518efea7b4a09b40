// The decoder component, built on FFmpeg's container readers and decoders,
// which are loaded at the first decode (ffmpeg_api.hpp) and called through
// the loaded table. The file is read from memory through a custom I/O
// context. ID3v2 tags ahead
// of the audio are skipped here, the container pre-checks run before FFmpeg
// reads the container, only the containers and codecs this library supports
// are used, and FFmpeg's errors are mapped onto the component's error kinds
// for the packet loop in component_core.cpp.

#include "audio_io/component.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "audio_io/precheck.hpp"
#include "common/arith.hpp"
#include "component_core.hpp"
#include "ffmpeg_api.hpp"

namespace dravelin::audio_io::component {
namespace {

using detail::ComponentError;
using detail::ErrorKind;

constexpr std::string_view kGuardFailure = "decoder failed on malformed input";
constexpr std::string_view kUnexpectedEof = "unexpected end of file";
constexpr std::string_view kUnknownContainer = "unrecognised container format";
constexpr std::string_view kNoTrack = "no decodable audio track";
constexpr std::string_view kUnknownRate = "unknown sample rate";
constexpr std::string_view kTrackVanished = "track vanished";
constexpr std::string_view kLongPackets = "the file declares packets far longer than any codec uses";

// The loaded libraries. Only called once `load_component` has succeeded:
// every path into this file opens its input through `open_file`, which loads
// them before anything else calls into them.
const ffmpeg::Api& ff() { return *ffmpeg::api(); }

constexpr std::size_t kReadAhead = 64 * 1024;

// The containers read through FFmpeg, by its demuxer names.
constexpr std::array<std::string_view, 9> kContainers = {
    "wav", "aiff", "caf", "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "ogg", "mp3", "aac", "flac"};

// How a codec is described: the format it stands for when the container
// gives no hint, and its sample format.
enum class SampleClass : std::uint8_t { ByBits, Float32, Float64, Compressed };

struct CodecRow {
  AVCodecID id;
  FileFormat format;
  SampleClass sample;
  bool pads_last_frame;  // encoder padding that the container's length cuts off
};

constexpr CodecRow kCodecs[] = {
    {AV_CODEC_ID_AAC, FileFormat::Aac, SampleClass::Compressed, true},
    {AV_CODEC_ID_FLAC, FileFormat::Flac, SampleClass::ByBits, false},
    {AV_CODEC_ID_ALAC, FileFormat::Alac, SampleClass::ByBits, false},
    {AV_CODEC_ID_MP1, FileFormat::Mp3, SampleClass::Compressed, false},
    {AV_CODEC_ID_MP2, FileFormat::Mp3, SampleClass::Compressed, false},
    {AV_CODEC_ID_MP3, FileFormat::Mp3, SampleClass::Compressed, false},
    {AV_CODEC_ID_VORBIS, FileFormat::Ogg, SampleClass::Compressed, true},
    {AV_CODEC_ID_OPUS, FileFormat::Other, SampleClass::Compressed, true},
    {AV_CODEC_ID_PCM_F32LE, FileFormat::Other, SampleClass::Float32, false},
    {AV_CODEC_ID_PCM_F32BE, FileFormat::Other, SampleClass::Float32, false},
    {AV_CODEC_ID_PCM_F64LE, FileFormat::Other, SampleClass::Float64, false},
    {AV_CODEC_ID_PCM_F64BE, FileFormat::Other, SampleClass::Float64, false},
    {AV_CODEC_ID_PCM_ALAW, FileFormat::Other, SampleClass::Compressed, false},
    {AV_CODEC_ID_PCM_MULAW, FileFormat::Other, SampleClass::Compressed, false},
    {AV_CODEC_ID_ADPCM_G722, FileFormat::Other, SampleClass::Compressed, false},
    {AV_CODEC_ID_ADPCM_G726, FileFormat::Other, SampleClass::Compressed, false},
    {AV_CODEC_ID_ADPCM_G726LE, FileFormat::Other, SampleClass::Compressed, false},
    {AV_CODEC_ID_ADPCM_MS, FileFormat::Other, SampleClass::Compressed, false},
    {AV_CODEC_ID_ADPCM_IMA_WAV, FileFormat::Other, SampleClass::Compressed, false},
    {AV_CODEC_ID_ADPCM_IMA_QT, FileFormat::Other, SampleClass::Compressed, false},
    {AV_CODEC_ID_PCM_U8, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S8, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S8_PLANAR, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S16LE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S16BE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S16LE_PLANAR, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S16BE_PLANAR, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_U16LE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_U16BE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S24LE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S24BE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S24LE_PLANAR, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_U24LE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_U24BE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S32LE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S32BE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S32LE_PLANAR, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_U32LE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_U32BE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S64LE, FileFormat::Other, SampleClass::ByBits, false},
    {AV_CODEC_ID_PCM_S64BE, FileFormat::Other, SampleClass::ByBits, false},
};

const CodecRow* codec_row(AVCodecID id) {
  for (const auto& row : kCodecs)
    if (row.id == id) return &row;
  return nullptr;
}

bool is_mpeg_audio(AVCodecID id) { return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3; }

// The names of every FFmpeg decoder of a supported codec, comma-separated:
// the stream analysis may open no other decoder.
const std::string& decoder_whitelist() {
  static const std::string names = [] {
    std::string s;
    void* it = nullptr;
    while (const AVCodec* c = ff().av_codec_iterate(&it)) {
      if (!ff().av_codec_is_decoder(c) || !codec_row(c->id)) continue;
      if (!s.empty()) s += ',';
      s += c->name;
    }
    return s;
  }();
  return names;
}

// Loads the libraries at the first call and sets them up once; the load's
// failure, at this and every later call.
Result<void> load_component() {
  const auto& api = ffmpeg::api();
  if (!api) return std::unexpected(api.error());
  static std::once_flag once;
  std::call_once(once, [] {
    ff().av_log_set_level(AV_LOG_QUIET);
    (void)decoder_whitelist();
  });
  return {};
}

std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (ff().av_strerror(err, buf, sizeof buf) < 0) return fmt::format("error {}", err);
  return buf;
}

// FFmpeg's error codes as the component's error kinds.
ComponentError classify(int err) {
  ErrorKind kind = ErrorKind::Decode;
  switch (err) {
    case AVERROR_EOF: kind = ErrorKind::EndOfFile; break;
    case AVERROR(EIO): kind = ErrorKind::Io; break;
    case AVERROR(ENOMEM): kind = ErrorKind::Limit; break;
    case AVERROR_PATCHWELCOME:
    case AVERROR(ENOSYS):
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_OPTION_NOT_FOUND: kind = ErrorKind::Unsupported; break;
    default: break;
  }
  return {kind, av_text(err)};
}

// --------------------------------------------------------- memory I/O ----

// The file as FFmpeg reads it: bytes in memory, or a file read with plain
// reads (`fd` at least 0), `base` bytes in, `bytes.size()` long.
struct MemoryInput {
  std::span<const std::uint8_t> bytes;
  std::uint64_t pos = 0;
  int fd = -1;
  std::uint64_t base = 0;
};

int read_input(void* opaque, std::uint8_t* buf, int size) {
  auto* in = static_cast<MemoryInput*>(opaque);
  if (size <= 0) return 0;
  if (in->pos >= in->bytes.size()) return AVERROR_EOF;
  const std::size_t n = std::min<std::uint64_t>(std::uint64_t(size), in->bytes.size() - in->pos);
  if (in->fd >= 0) {
    // A file cut short meanwhile ends here, as a file that ends.
    for (;;) {
      const ssize_t got = ::pread(in->fd, buf, n, off_t(in->base + in->pos));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return AVERROR(EIO);
      if (got == 0) return AVERROR_EOF;
      in->pos += std::uint64_t(got);
      return int(got);
    }
  }
  std::memcpy(buf, in->bytes.data() + in->pos, n);
  in->pos += n;
  return int(n);
}

std::int64_t seek_input(void* opaque, std::int64_t offset, int whence) {
  auto* in = static_cast<MemoryInput*>(opaque);
  const auto size = static_cast<std::int64_t>(in->bytes.size());
  if (whence & AVSEEK_SIZE) return size;
  std::int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<std::int64_t>(in->pos); break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  const std::int64_t target = sat_add(base, offset);
  if (target < 0) return AVERROR(EINVAL);
  in->pos = static_cast<std::uint64_t>(target);
  return target;
}

// One opened file: the in-memory source, FFmpeg's I/O and format contexts.
class Opened {
 public:
  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    if (fc_) ff().avformat_close_input(&fc_);
    if (io_) {
      ff().av_freep(&io_->buffer);
      ff().avio_context_free(&io_);
    }
  }

  Result<void> open(std::span<const std::uint8_t> bytes, int fd, std::uint64_t base) {
    input_.bytes = bytes;
    input_.fd = fd;
    input_.base = base;
    auto* buffer = static_cast<std::uint8_t*>(ff().av_malloc(kReadAhead));
    if (!buffer) return std::unexpected(AudioIoError::too_large(av_text(AVERROR(ENOMEM))));
    io_ = ff().avio_alloc_context(buffer, int(kReadAhead), 0, &input_, read_input, nullptr, seek_input);
    if (!io_) {
      ff().av_free(buffer);
      return std::unexpected(AudioIoError::too_large(av_text(AVERROR(ENOMEM))));
    }
    const AVInputFormat* format = nullptr;
    if (ff().av_probe_input_buffer2(io_, &format, "", nullptr, 0, 0) < 0 || !format ||
        std::find(kContainers.begin(), kContainers.end(), std::string_view(format->name)) == kContainers.end())
      return std::unexpected(AudioIoError::unsupported(std::string(kUnknownContainer)));

    fc_ = ff().avformat_alloc_context();
    if (!fc_) return std::unexpected(AudioIoError::too_large(av_text(AVERROR(ENOMEM))));
    fc_->pb = io_;
    fc_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    ff().av_dict_set(&options, "codec_whitelist", decoder_whitelist().c_str(), 0);
    const int r = ff().avformat_open_input(&fc_, "", format, &options);
    ff().av_dict_free(&options);
    if (r < 0) return std::unexpected(detail::convert(classify(r)));  // fc_ is freed and null
    // Fills in what the container header leaves open (the rate of a raw
    // AAC stream, for one). Its own failure is not fatal: the track checks
    // below judge what it found.
    (void)ff().avformat_find_stream_info(fc_, nullptr);
    return {};
  }

  AVFormatContext* fc() const { return fc_; }
  std::uint64_t bytes_read() const { return input_.pos; }

  // Frames per packet that the container declares where FFmpeg does not
  // pass it on (the description chunk of CAF), or 0.
  std::uint64_t declared_packet_frames = 0;

 private:
  MemoryInput input_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fc_ = nullptr;
};

// ------------------------------------------------------ A. opening ----

std::uint64_t syncsafe28(std::span<const std::uint8_t> b) {
  return (std::uint64_t(b[0] & 0x7F) << 21) | (std::uint64_t(b[1] & 0x7F) << 14) | (std::uint64_t(b[2] & 0x7F) << 7) |
         std::uint64_t(b[3] & 0x7F);
}

bool starts_with(std::span<const std::uint8_t> b, std::string_view tag, std::size_t at = 0) {
  if (b.size() < at + tag.size()) return false;
  return std::equal(tag.begin(), tag.end(), b.begin() + std::ptrdiff_t(at),
                    [](char c, std::uint8_t x) { return std::uint8_t(c) == x; });
}

// The frames per packet of a CAF description chunk standing first, or 0.
std::uint64_t caf_frames_per_packet(std::span<const std::uint8_t> caf) {
  // "caff", version, flags; then "desc", a 64-bit size of 32 and the
  // description, whose frames per packet is at offset 20.
  if (caf.size() < 8 + 12 + 24 || !starts_with(caf, "desc", 8)) return 0;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | caf[8 + 12 + 20 + i];
  return v;
}

// Skips ID3v2 tags, runs the container's pre-check, loads the libraries and
// opens the container. With `fd` at least 0, `bytes` is the file's view
// (file_view.hpp) and the decoder reads the file itself.
Result<std::unique_ptr<Opened>> open_file(std::span<const std::uint8_t> bytes, int fd = -1) {
  std::uint64_t p = 0;
  for (;;) {
    const auto rest = bytes.subspan(p);
    if (!starts_with(rest, "ID3")) break;
    // The tag is skipped unread: 10 header bytes, the syncsafe size and,
    // when the flags announce one, a 10-byte footer. A tag too short for its
    // own header cannot be read either.
    if (rest.size() <= 9) return std::unexpected(AudioIoError::malformed(std::string(kUnexpectedEof)));
    const std::uint64_t footer = (rest[5] & 0x10) != 0 ? 10 : 0;
    const std::uint64_t skip = 10 + syncsafe28(rest.subspan(6, 4)) + footer;
    if (skip > rest.size()) return std::unexpected(AudioIoError::malformed(std::string(kUnexpectedEof)));
    p += skip;
  }

  const auto rest = bytes.subspan(p);
  Result<void> checked;
  if (starts_with(rest, "RIFF") || starts_with(rest, "RF64") || starts_with(rest, "BW64")) {
    checked = precheck::wav_info(bytes, p);
  } else if (starts_with(rest, "fLaC")) {
    checked = precheck::flac_metadata(bytes, p);
  } else if (starts_with(rest, "ftyp", 4)) {
    if (auto r = precheck::mp4_boxes(bytes, p, bytes.size(), precheck::Mp4Context::TopLevel); !r)
      checked = std::unexpected(r.error());
  } else if (starts_with(rest, "caff")) {
    checked = precheck::caf_chunks(bytes, p);
  }
  if (!checked) return std::unexpected(checked.error());
  if (rest.empty()) return std::unexpected(AudioIoError::malformed(std::string(kUnexpectedEof)));

  if (auto r = load_component(); !r) return std::unexpected(r.error());
  auto opened = std::make_unique<Opened>();
  if (auto r = opened->open(rest, fd, p); !r) return std::unexpected(r.error());
  if (starts_with(rest, "caff")) opened->declared_packet_frames = caf_frames_per_packet(rest);
  return opened;
}

// ----------------------------------------- B. choosing the track ----

SampleFormat sample_format_of(const CodecRow& row, const AVCodecParameters& cp) {
  switch (row.sample) {
    case SampleClass::Float32: return SampleFormat::Float32;
    case SampleClass::Float64: return SampleFormat::Float64;
    case SampleClass::Compressed: return SampleFormat::Compressed;
    case SampleClass::ByBits: break;
  }
  int bits = cp.bits_per_raw_sample > 0 ? cp.bits_per_raw_sample : cp.bits_per_coded_sample;
  if (bits <= 0) bits = ff().av_get_bits_per_sample(cp.codec_id);
  if (bits >= 1 && bits <= 8) return SampleFormat::Int8;
  if (bits >= 9 && bits <= 16) return SampleFormat::Int16;
  if (bits >= 17 && bits <= 24) return SampleFormat::Int24;
  if (bits >= 25 && bits <= 32) return SampleFormat::Int32;
  return SampleFormat::Compressed;
}

bool is_adpcm(AVCodecID id) {
  return id == AV_CODEC_ID_ADPCM_G722 || id == AV_CODEC_ID_ADPCM_G726 || id == AV_CODEC_ID_ADPCM_G726LE ||
         id == AV_CODEC_ID_ADPCM_MS || id == AV_CODEC_ID_ADPCM_IMA_WAV || id == AV_CODEC_ID_ADPCM_IMA_QT;
}

// The length the container declares, in frames at the track's rate, or 0.
// Only lengths that FFmpeg reports exactly count as declared: not one it
// estimated from the bit rate; not MPEG audio, whose length it reports
// before the encoder delay and padding are removed; not ADPCM, whose length
// it derives from the data size; and not CAF, where it sums whole packets
// and ignores the packet table's count of valid frames. An Ogg Opus length
// includes the pre-skip that the decoder drops.
std::uint64_t declared_frames(const AVFormatContext& fc, const AVStream& st, std::uint32_t rate) {
  const AVCodecID id = st.codecpar->codec_id;
  const std::string_view container = fc.iformat ? fc.iformat->name : "";
  if (st.duration == AV_NOPTS_VALUE || st.duration <= 0) return 0;
  if (fc.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return 0;
  if (is_mpeg_audio(id) || is_adpcm(id) || container == "caf") return 0;
  if (st.time_base.num <= 0 || st.time_base.den <= 0) return 0;
  const u128 v = u128(std::uint64_t(st.duration)) * u128(std::uint32_t(st.time_base.num)) * rate /
                 u128(std::uint32_t(st.time_base.den));
  std::uint64_t frames = v > u128(kU64Max) ? kU64Max : std::uint64_t(v);
  if (container == "ogg" && id == AV_CODEC_ID_OPUS && st.codecpar->initial_padding > 0)
    frames -= std::min<std::uint64_t>(frames, std::uint64_t(st.codecpar->initial_padding));
  return frames;
}

// The frames an MPEG audio layer III file decodes to, as its encoder's
// gapless header (a Xing or Info frame with a LAME tag, written by LAME and
// by FFmpeg's encoder) gives them: the frame count times the frame length,
// less the encoder's delay and padding, which the container reader drops.
// 0 without such a header in the first frame after the ID3 tags. A header
// may lie: the caller still checks the count against what it decodes.
std::uint64_t mpeg_gapless_frames(std::span<const std::uint8_t> bytes) {
  std::size_t p = 0;
  for (int i = 0; i < 64 && p + 10 <= bytes.size() && std::memcmp(bytes.data() + p, "ID3", 3) == 0; ++i) {
    const std::uint8_t* b = bytes.data() + p;
    if (((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0) return 0;
    const std::size_t size = (std::size_t(b[6]) << 21) | (std::size_t(b[7]) << 14) | (std::size_t(b[8]) << 7) | b[9];
    p += 10 + size + ((b[5] & 0x10) != 0 ? 10 : 0);
  }
  if (p + 4 > bytes.size()) return 0;
  const std::uint8_t* h = bytes.data() + p;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const unsigned version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const unsigned layer = (h[1] >> 1) & 3;    // 1: layer III
  if (version == 1 || layer != 1 || (h[2] >> 4) == 0xF || ((h[2] >> 2) & 3) == 3) return 0;
  const bool mpeg1 = version == 3;
  const bool mono = (h[3] >> 6) == 3;
  // The side information the tag follows: by version and channel mode.
  const std::size_t tag = p + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  const std::uint64_t frame_length = mpeg1 ? 1152 : 576;
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
           (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
  };
  if (tag + 8 > bytes.size()) return 0;
  if (std::memcmp(bytes.data() + tag, "Xing", 4) != 0 && std::memcmp(bytes.data() + tag, "Info", 4) != 0) return 0;
  const std::uint32_t flags = be32(tag + 4);
  if ((flags & 1) == 0) return 0;  // no frame count
  std::size_t at = tag + 8;
  if (at + 4 > bytes.size()) return 0;
  const std::uint64_t frames = be32(at);
  at += 4;
  if ((flags & 2) != 0) at += 4;    // byte count
  if ((flags & 4) != 0) at += 100;  // seek table
  if ((flags & 8) != 0) at += 4;    // quality
  // The LAME tag: an encoder name of 9 bytes, then 12 bytes of settings,
  // then the delay and the padding in 12 bits each.
  if (at + 24 > bytes.size()) return 0;
  const std::string_view encoder(reinterpret_cast<const char*>(bytes.data() + at), 4);
  if (encoder != "LAME" && encoder != "Lavf" && encoder != "Lavc") return 0;
  const std::uint32_t pads =
      (std::uint32_t(bytes[at + 21]) << 16) | (std::uint32_t(bytes[at + 22]) << 8) | bytes[at + 23];
  const std::uint64_t trimmed = std::uint64_t(pads >> 12) + std::uint64_t(pads & 0xFFF);
  const std::uint64_t whole = frames * frame_length;
  return whole > trimmed ? whole - trimmed : 0;
}

struct Chosen {
  detail::Track track;
  const CodecRow* row = nullptr;
  AVStream* stream = nullptr;
};

Result<Chosen> choose_track(const Opened& opened, FileFormat hint, std::size_t file_size) {
  AVFormatContext* fc = opened.fc();
  Chosen c;
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    AVStream* st = fc->streams[i];
    const AVCodecParameters* cp = st->codecpar;
    if (cp->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const CodecRow* row = codec_row(cp->codec_id);
    if (!row || !ff().avcodec_find_decoder(cp->codec_id)) continue;
    c.row = row;
    c.stream = st;
    break;
  }
  if (!c.stream) return std::unexpected(AudioIoError::unsupported(std::string(kNoTrack)));
  const AVCodecParameters& cp = *c.stream->codecpar;
  if (cp.sample_rate <= 0) return std::unexpected(AudioIoError::malformed(std::string(kUnknownRate)));

  AudioInfo& info = c.track.info;
  info.sample_rate = std::uint32_t(cp.sample_rate);
  info.channels = std::uint16_t(std::clamp(cp.ch_layout.nb_channels, 0, 65535));
  info.format = hint == FileFormat::Other ? c.row->format : hint;
  info.sample_format = sample_format_of(*c.row, cp);
  info.frames = declared_frames(*fc, *c.stream, info.sample_rate);
  c.track.id = c.stream->index;
  if (c.row->pads_last_frame && info.frames > 0) c.track.trim_to = info.frames;
  // Reserve for the declared length, but never far beyond what a file of
  // this size could hold.
  c.track.reserve_frames = std::min<std::uint64_t>(info.frames, sat_add_u64(std::uint64_t(file_size) * 16, 1 << 16));
  return c;
}

// -------------------------------------------- D. the packet source ----

struct PacketDeleter {
  void operator()(AVPacket* p) const { ff().av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { ff().av_frame_free(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { ff().avcodec_free_context(&c); }
};

std::optional<detail::SampleKind> sample_kind(int format, bool& planar) {
  using K = detail::SampleKind;
  planar = ff().av_sample_fmt_is_planar(AVSampleFormat(format)) != 0;
  switch (ff().av_get_packed_sample_fmt(AVSampleFormat(format))) {
    case AV_SAMPLE_FMT_U8: return K::U8;
    case AV_SAMPLE_FMT_S16: return K::S16;
    case AV_SAMPLE_FMT_S32: return K::S32;
    case AV_SAMPLE_FMT_S64: return K::S64;
    case AV_SAMPLE_FMT_FLT: return K::F32;
    case AV_SAMPLE_FMT_DBL: return K::F64;
    default: return std::nullopt;
  }
}

// Converts the stretches of a stream whose rate or channel count differs
// from the track's (MP3 files of two rates, or a mono stretch in a stereo
// stream, joined end to end) to the track's rate and channel layout, each
// from its own, so that the whole file plays at its speed and every channel
// carries what the stretch holds.
class StretchConverter {
 public:
  StretchConverter(int target_rate, const AVChannelLayout& target_layout) : target_rate_(target_rate) {
    if (target_layout.nb_channels > 0) (void)usable_layout(target_layout, target_layout_);
  }
  ~StretchConverter() {
    reset();
    if (target_layout_.nb_channels != 0) ff().av_channel_layout_uninit(&target_layout_);
  }
  StretchConverter(const StretchConverter&) = delete;
  StretchConverter& operator=(const StretchConverter&) = delete;

  bool needed(const AVFrame& f) const {
    if (f.ch_layout.nb_channels <= 0 || f.nb_samples <= 0) return false;
    const bool other_rate = target_rate_ > 0 && f.sample_rate > 0 && f.sample_rate != target_rate_;
    const bool other_layout = target_layout_.nb_channels > 0 && f.ch_layout.nb_channels != target_layout_.nb_channels;
    return other_rate || other_layout;
  }

  // Converts a frame; false when the sink stopped.
  std::expected<bool, ComponentError> convert(const AVFrame& f, const detail::BlockSink& sink) {
    const int in_rate = f.sample_rate > 0 ? f.sample_rate : target_rate_;
    if (swr_ == nullptr || in_rate != in_rate_ || f.format != in_format_ ||
        f.ch_layout.nb_channels != in_layout_.nb_channels) {
      if (!flush(sink)) return false;
      reset();
      AVChannelLayout& out_layout = target_layout_.nb_channels > 0 ? target_layout_ : in_layout_;
      const int out_rate = target_rate_ > 0 ? target_rate_ : in_rate;
      if (!usable_layout(f.ch_layout, in_layout_) ||
          ff().swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_FLTP, out_rate, &in_layout_,
                                   static_cast<AVSampleFormat>(f.format), in_rate, 0, nullptr) < 0 ||
          ff().swr_init(swr_) < 0) {
        reset();
        return std::unexpected(ComponentError{ErrorKind::Decode, "cannot convert the sample rate or channel layout"});
      }
      in_rate_ = in_rate;
      in_format_ = f.format;
    }
    return emit(const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples, sink);
  }

  // Hands over what the resampler still holds; false when the sink stopped.
  bool flush(const detail::BlockSink& sink) {
    if (swr_ == nullptr) return true;
    const bool go = emit(nullptr, 0, sink);
    reset();
    return go;
  }

 private:
  // A copy of `layout` the resampler can remix: a layout that only counts
  // its channels takes the usual speaker order of that count.
  static bool usable_layout(const AVChannelLayout& layout, AVChannelLayout& out) {
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      ff().av_channel_layout_default(&out, layout.nb_channels);
      return true;
    }
    return ff().av_channel_layout_copy(&out, &layout) >= 0;
  }

  int out_channels() const {
    return target_layout_.nb_channels > 0 ? target_layout_.nb_channels : in_layout_.nb_channels;
  }

  bool emit(const std::uint8_t** in, int in_frames, const detail::BlockSink& sink) {
    const int channels = out_channels();
    for (;;) {
      const int room = std::max(ff().swr_get_out_samples(swr_, in_frames), 0) + 16;
      planes_.resize(std::size_t(channels));
      pointers_.resize(std::size_t(channels));
      for (int c = 0; c < channels; ++c) {
        planes_[std::size_t(c)].resize(std::size_t(room));
        pointers_[std::size_t(c)] = reinterpret_cast<std::uint8_t*>(planes_[std::size_t(c)].data());
      }
      const int n = ff().swr_convert(swr_, pointers_.data(), room, in, in_frames);
      if (n <= 0) return true;
      detail::BlockView view;
      view.channels = channels;
      view.frames = std::size_t(n);
      view.kind = detail::SampleKind::F32;
      view.planar = true;
      view.planes = pointers_.data();
      if (!sink(view)) return false;
      // A frame is taken whole; only a flush asks again for what is left.
      if (in != nullptr) return true;
    }
  }

  void reset() {
    if (swr_ != nullptr) ff().swr_free(&swr_);
    if (in_layout_.nb_channels != 0) ff().av_channel_layout_uninit(&in_layout_);
    in_layout_ = AVChannelLayout{};
    in_rate_ = 0;
    in_format_ = -1;
  }

  int target_rate_;
  AVChannelLayout target_layout_{};
  SwrContext* swr_ = nullptr;
  AVChannelLayout in_layout_{};
  int in_rate_ = 0;
  int in_format_ = -1;
  std::vector<std::vector<float>> planes_;
  std::vector<std::uint8_t*> pointers_;
};

class FfmpegSource final : public detail::PacketSource {
 public:
  FfmpegSource(AVFormatContext* fc, AVCodecContext* cc, int target_rate, const AVChannelLayout& target_layout)
      : fc_(fc), cc_(cc), converter_(target_rate, target_layout) {}

  Result<void> init() {
    packet_.reset(ff().av_packet_alloc());
    frame_.reset(ff().av_frame_alloc());
    if (!packet_ || !frame_) return std::unexpected(AudioIoError::too_large(av_text(AVERROR(ENOMEM))));
    return {};
  }

  std::expected<int, ComponentError> next_packet() override {
    ff().av_packet_unref(packet_.get());
    const int r = ff().av_read_frame(fc_, packet_.get());
    if (r < 0) return std::unexpected(classify(r));
    return packet_->stream_index;
  }

  std::expected<void, ComponentError> decode_packet(const detail::BlockSink& sink) override {
    int r = ff().avcodec_send_packet(cc_, packet_.get());
    if (r == AVERROR(EAGAIN)) {  // frames still pending: take them, then send again
      if (auto got = receive(sink); !got) return got;
      if (stopped_) return {};
      r = ff().avcodec_send_packet(cc_, packet_.get());
    }
    if (r < 0) return std::unexpected(classify(r));
    return receive(sink);
  }

  void drain(const detail::BlockSink& sink) override {
    if (stopped_) return;
    if (ff().avcodec_send_packet(cc_, nullptr) >= 0) (void)receive(sink);
    if (!stopped_) (void)converter_.flush(sink);
  }

 private:
  std::expected<void, ComponentError> receive(const detail::BlockSink& sink) {
    for (;;) {
      const int r = ff().avcodec_receive_frame(cc_, frame_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return std::unexpected(classify(r));
      detail::BlockView view;
      bool planar = false;
      const auto kind = sample_kind(frame_->format, planar);
      if (!kind) {
        ff().av_frame_unref(frame_.get());
        return std::unexpected(ComponentError{ErrorKind::Unsupported, "unsupported sample format"});
      }
      bool go = true;
      if (frame_->extended_data == nullptr) {
        go = false;
      } else if (converter_.needed(*frame_)) {
        const auto converted = converter_.convert(*frame_, sink);
        if (!converted) {
          ff().av_frame_unref(frame_.get());
          return std::unexpected(converted.error());
        }
        go = *converted;
      } else {
        // Back at the track's rate and layout: what the resampler holds comes first.
        go = converter_.flush(sink);
        view.channels = frame_->ch_layout.nb_channels;
        view.frames = frame_->nb_samples > 0 ? std::size_t(frame_->nb_samples) : 0;
        view.kind = *kind;
        view.planar = planar;
        view.planes = frame_->extended_data;
        go = go && sink(view);
      }
      ff().av_frame_unref(frame_.get());
      if (!go) {
        stopped_ = true;
        return {};
      }
    }
  }

  AVFormatContext* fc_;
  AVCodecContext* cc_;
  StretchConverter converter_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  bool stopped_ = false;
};

// The ALAC configuration's frame length. FFmpeg keeps the configuration
// behind a 12-byte atom header ("alac" and a version); a bare
// configuration starts with it.
std::optional<std::uint64_t> alac_frame_length(const AVCodecParameters& cp) {
  const std::span<const std::uint8_t> extra(cp.extradata,
                                            cp.extradata ? std::size_t(std::max(cp.extradata_size, 0)) : 0);
  std::size_t at = 0;
  if (extra.size() >= 16 && starts_with(extra, "alac", 4)) at = 12;
  if (extra.size() < at + 4) return std::nullopt;
  return (std::uint64_t(extra[at]) << 24) | (std::uint64_t(extra[at + 1]) << 16) | (std::uint64_t(extra[at + 2]) << 8) |
         std::uint64_t(extra[at + 3]);
}

// Steps C to E: the checks before decoding, then the packet loop.
Result<Decoded> decode_track(Opened& opened, const Chosen& chosen, bool count_only,
                             const detail::ChannelSink* stream = nullptr) {
  const AudioInfo& info = chosen.track.info;
  if (info.frames != 0 && !count_only) {
    const u128 samples = u128(info.frames) * std::max<std::uint64_t>(info.channels, 1);
    const std::uint64_t count = samples > u128(kU64Max) ? kU64Max : std::uint64_t(samples);
    if (count > kDecodeLimit)
      return std::unexpected(AudioIoError::too_large(fmt::format("{} samples exceeds the decode limit", count)));
  }
  AVFormatContext* fc = opened.fc();
  const int id = chosen.track.id;
  if (id < 0 || unsigned(id) >= fc->nb_streams || fc->streams[id] != chosen.stream)
    return std::unexpected(AudioIoError::malformed(std::string(kTrackVanished)));
  const AVCodecParameters& cp = *chosen.stream->codecpar;
  const auto long_packets = [] { return std::unexpected(AudioIoError::malformed(std::string(kLongPackets))); };
  const std::uint64_t packet_frames =
      std::max<std::uint64_t>(cp.frame_size > 0 ? std::uint64_t(cp.frame_size) : 0, opened.declared_packet_frames);
  if (packet_frames > detail::kMaxFramesPerPacket) return long_packets();
  if (cp.codec_id == AV_CODEC_ID_ALAC)
    if (const auto n = alac_frame_length(cp); n && *n > detail::kMaxFramesPerPacket) return long_packets();

  for (unsigned i = 0; i < fc->nb_streams; ++i)
    if (int(i) != id) fc->streams[i]->discard = AVDISCARD_ALL;

  const AVCodec* codec = ff().avcodec_find_decoder(cp.codec_id);
  if (!codec) return std::unexpected(AudioIoError::unsupported(std::string(kNoTrack)));
  std::unique_ptr<AVCodecContext, CodecDeleter> cc(ff().avcodec_alloc_context3(codec));
  if (!cc) return std::unexpected(AudioIoError::too_large(av_text(AVERROR(ENOMEM))));
  if (const int r = ff().avcodec_parameters_to_context(cc.get(), &cp); r < 0)
    return std::unexpected(detail::convert(classify(r)));
  cc->pkt_timebase = chosen.stream->time_base;
  cc->thread_count = 1;  // this library starts no thread
  if (const int r = ff().avcodec_open2(cc.get(), codec, nullptr); r < 0)
    return std::unexpected(detail::convert(classify(r)));

  FfmpegSource source(fc, cc.get(), int(chosen.track.info.sample_rate), cp.ch_layout);
  if (auto r = source.init(); !r) return std::unexpected(r.error());
  return detail::run_packet_loop(source, chosen.track, count_only, stream);
}

}  // namespace

Result<Decoded> decode(std::span<const std::uint8_t> bytes, FileFormat hint, bool count_only) {
  auto opened = open_file(bytes);
  if (!opened) return std::unexpected(opened.error());
  const auto chosen = choose_track(**opened, hint, bytes.size());
  if (!chosen) return std::unexpected(chosen.error());
  return decode_track(**opened, *chosen, count_only);
}

Result<Decoded> decode_guarded(std::span<const std::uint8_t> bytes, FileFormat hint) {
  try {
    return decode(bytes, hint, false);
  } catch (...) {
    return std::unexpected(AudioIoError::malformed(std::string(kGuardFailure)));
  }
}

Result<AudioInfo> decode_blocks_guarded(std::span<const std::uint8_t> bytes, FileFormat hint,
                                        const BlockConsumer& use) {
  return decode_file_blocks_guarded(bytes, -1, hint, use, {});
}

Result<AudioInfo> decode_file_blocks_guarded(std::span<const std::uint8_t> view, int fd, FileFormat hint,
                                             const BlockConsumer& use,
                                             const std::function<void(const AudioInfo&)>& starting) {
  try {
    auto opened = open_file(view, fd);
    if (!opened) return std::unexpected(opened.error());
    const auto chosen = choose_track(**opened, hint, view.size());
    if (!chosen) return std::unexpected(chosen.error());
    const Opened& file = **opened;
    const detail::ChannelSink stream = [&](std::span<const std::vector<float>> channels, std::size_t frames) {
      return use(channels, frames, file.bytes_read());
    };
    if (starting) {
      AudioInfo declared = chosen->track.info;
      if (declared.frames == 0 && chosen->stream->codecpar->codec_id == AV_CODEC_ID_MP3)
        declared.frames = mpeg_gapless_frames(view);
      starting(declared);
    }
    auto decoded = decode_track(**opened, *chosen, false, &stream);
    if (!decoded) return std::unexpected(decoded.error());
    return decoded->info;
  } catch (...) {
    return std::unexpected(AudioIoError::malformed(std::string(kGuardFailure)));
  }
}

Result<AudioInfo> probe_guarded(std::span<const std::uint8_t> bytes, FileFormat hint) {
  return probe_file_guarded(bytes, -1, hint);
}

Result<AudioInfo> probe_file_guarded(std::span<const std::uint8_t> view, int fd, FileFormat hint) {
  const std::span<const std::uint8_t> bytes = view;
  try {
    auto opened = open_file(bytes, fd);
    if (!opened) return std::unexpected(opened.error());
    const auto chosen = choose_track(**opened, hint, bytes.size());
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->track.info.frames != 0 && chosen->track.info.channels != 0) return chosen->track.info;
    auto counted = decode_track(**opened, *chosen, true);
    if (!counted) return std::unexpected(counted.error());
    return counted->info;
  } catch (...) {
    return std::unexpected(AudioIoError::malformed(std::string(kGuardFailure)));
  }
}

}  // namespace dravelin::audio_io::component
