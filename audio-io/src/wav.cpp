/*
 * Reads WAV headers and writes WAV files, in the RIFF form and in the 64-bit RF64 form. read walks
 * the chunks and returns where the samples lie and how they are laid out, without converting them.
 * write_header builds everything that precedes the samples; encode uses it to size the result and
 * lets a WavWriter over a memory sink produce the bytes. encode_float_blocks instead passes a
 * 32-bit float file to a callback, header first and then interleaved blocks, so the whole file is
 * never held at once.
 */
#include "audio_io/wav.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio_io/pcm.hpp"
#include "audio_io/wav_writer.hpp"
#include "byte_io.hpp"
#include "encoding_texts.hpp"
#include "common/arith.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace dravelin::audio_io::wav {

namespace {

using bytes::Bytes;

constexpr std::string_view kNotWave = "not a RIFF/RF64 WAVE file";
constexpr std::string_view kFmtShort = "fmt chunk too short";
constexpr std::string_view kExtShort = "WAVE_FORMAT_EXTENSIBLE fmt chunk too short";
constexpr std::string_view kNoFmt = "WAV has no fmt chunk";
constexpr std::string_view kZeroChannels = "WAV declares zero channels";
constexpr std::string_view kZeroRate = "WAV declares a zero sample rate";
constexpr std::string_view kBadWidth = "WAV format {} with {} bits per sample";
constexpr std::string_view kNoData = "WAV has no data chunk";
constexpr std::string_view kBlockAlignLog = "WAV block_align {} disagrees with computed {}; using computed";
constexpr std::string_view kLogTarget = "dravelin_audio_io::wav";
constexpr std::string_view kBlockOverflow = "block size overflow";
constexpr std::string_view kTooManyChannels = "too many channels for WAV";
constexpr std::string_view kDataOverflow = "data size overflow";
constexpr std::string_view kFloatHeaderNeeds = "a WAV needs channels and a sample rate";
constexpr std::string_view kCannotAllocate = "cannot allocate {} bytes for WAV output";

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// Follows a 4-byte format tag in write_header and completes the 16-byte sub-format of an
// extensible fmt chunk.
constexpr std::uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Stands in a 32-bit size field when the real size is in the ds64 chunk.
constexpr std::uint32_t kPlaceholder = 0xFFFFFFFF;

// For an extensible chunk, tag is the one inside the sub-format. valid_bits can be smaller than
// container_bits, as with 24-bit samples stored in 32 bits.
struct FmtInfo {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t container_bits = 0;
  std::uint16_t valid_bits = 0;
};

Result<FmtInfo> read_fmt(Bytes body) {
  // 14 bytes reach through block_align. If the bit width after it is missing it stays 0, which
  // read later refuses for PCM and float.
  if (body.size() < 14) return std::unexpected(AudioIoError::malformed(std::string(kFmtShort)));
  FmtInfo f;
  f.tag = bytes::le16(body, 0);
  f.channels = bytes::le16(body, 2);
  f.sample_rate = bytes::le32(body, 4);
  f.block_align = bytes::le16(body, 12);
  f.container_bits = body.size() >= 16 ? bytes::le16(body, 14) : 0;
  f.valid_bits = f.container_bits;
  if (f.tag == kTagExtensible) {
    // The real format tag is the first two bytes of the sub-format at offset 24, hence at least 26
    // bytes.
    if (body.size() < 26) return std::unexpected(AudioIoError::malformed(std::string(kExtShort)));
    f.tag = bytes::le16(body, 24);
    // Zero valid bits means unspecified, so the container width stands.
    if (const std::uint16_t v = bytes::le16(body, 18); v != 0) f.valid_bits = v;
  }
  return f;
}

std::optional<BwfInfo> read_bext(Bytes body) {
  // The fields read here end at 338 + 8 = 346. A shorter chunk gives no metadata rather than an
  // error.
  if (body.size() < 346) return std::nullopt;
  BwfInfo b;
  b.description = read_fixed_text(body.subspan(0, 256));
  b.originator = read_fixed_text(body.subspan(256, 32));
  b.originator_reference = read_fixed_text(body.subspan(288, 32));
  b.origination_date = read_fixed_text(body.subspan(320, 10));
  b.origination_time = read_fixed_text(body.subspan(330, 8));
  b.time_reference = bytes::le64(body, 338);
  return b;
}

// Appends exactly width bytes, cutting the text or padding it with zeros. Text that fills the
// width has no closing zero, which read_fixed_text accepts.
void put_fixed_text(std::vector<std::uint8_t>& out, std::string_view text, std::size_t width) {
  const std::size_t n = std::min(text.size(), width);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.insert(out.end(), width - n, 0);
}

}  // namespace

bool is_wave(std::span<const std::uint8_t> b) noexcept {
  return b.size() >= 12 && (bytes::id_is(b, 0, "RIFF") || bytes::id_is(b, 0, "RF64") || bytes::id_is(b, 0, "BW64")) &&
         bytes::id_is(b, 8, "WAVE");
}

// Gathers fmt, bext, ds64 and data in one pass, and judges them only after the walk, so fmt may
// also come after the data. A format other than PCM or float is declined, not treated as an error,
// and hands back the bext metadata found.
Result<ReadOutcome> read(std::span<const std::uint8_t> b) {
  if (!is_wave(b)) return std::unexpected(AudioIoError::malformed(std::string(kNotWave)));
  // BW64 is handled like RF64.
  const bool rf64 = !bytes::id_is(b, 0, "RIFF");
  const std::uint64_t len = b.size();

  std::optional<FmtInfo> fmt_chunk;
  std::optional<BwfInfo> bwf;
  std::optional<std::uint64_t> ds64_data;
  std::optional<std::uint64_t> data_offset;
  // data_len counts sample bytes present in the file; declared_len is what the header claims and
  // may be larger for a cut-off file.
  std::uint64_t data_len = 0;
  std::uint64_t declared_len = 0;

  std::uint64_t p = 12;
  for (std::uint32_t count = 0; count < kMaxChunks; ++count) {
    // Tests p > len first, since the subtraction would wrap otherwise.
    if (p > len || len - p < 8) break;
    const std::uint64_t remaining = len - (p + 8);
    const std::uint32_t size = bytes::le32(b, p + 4);
    std::uint64_t advance = 0;  // body length plus pad
    if (bytes::id_is(b, p, "data")) {
      std::uint64_t effective = size;
      std::uint64_t this_len = 0;
      if (rf64 && size == kPlaceholder) {
        // A ds64 length of 0 is what a writer that never finished left: the
        // data then runs to the end of the file, as it does for RIFF size 0.
        effective = (ds64_data && *ds64_data != 0) ? *ds64_data : remaining;
      }
      // In the RIFF form a size of 0 is a take whose writer never finished:
      // the samples run to the end of the file, and nothing after the header
      // is a chunk (sample bytes that happen to spell "fmt " are audio).
      const bool to_end = !rf64 && size == 0;
      this_len = to_end ? remaining : std::min(effective, remaining);
      // The first data chunk wins; later ones are only stepped over.
      if (!data_offset) {
        data_offset = p + 8;
        data_len = this_len;
        declared_len = to_end ? this_len : effective;
      }
      // The samples reach the end of the file, so no chunk can follow.
      if (to_end || effective > remaining) break;
      advance = effective + (effective & 1);
    } else {
      // A chunk cut off by the end of the file ends the walk, and what was found before it is
      // still used.
      if (size > remaining) break;
      const Bytes body = b.subspan(static_cast<std::size_t>(p + 8), size);
      if (bytes::id_is(b, p, "bext")) {
        // The last bext chunk counts, even one too short to read, which clears the earlier
        // metadata.
        bwf = read_bext(body);
      } else if (bytes::id_is(b, p, "ds64")) {
        ds64_data = body.size() >= 16 ? std::optional<std::uint64_t>(bytes::le64(body, 8)) : std::nullopt;
      } else if (bytes::id_is(b, p, "fmt ")) {
        auto f = read_fmt(body);
        if (!f) return std::unexpected(f.error());
        fmt_chunk = *f;
      }
      // An odd body is followed by one pad byte that its size does not count: a size of 5 advances
      // by 6.
      advance = std::uint64_t{size} + (size & 1);
    }
    std::uint64_t next = 0;
    if (__builtin_add_overflow(p + 8, advance, &next)) break;
    p = next;
  }

  if (!fmt_chunk) return std::unexpected(AudioIoError::malformed(std::string(kNoFmt)));
  const FmtInfo& f = *fmt_chunk;
  if (f.channels == 0) return std::unexpected(AudioIoError::malformed(std::string(kZeroChannels)));
  if (f.sample_rate == 0) return std::unexpected(AudioIoError::malformed(std::string(kZeroRate)));

  PcmLayout layout;
  SampleFormat sf = SampleFormat::Int16;
  if (f.tag == kTagPcm) {
    if (f.container_bits < 1 || f.container_bits > 32)
      return std::unexpected(AudioIoError::unsupported(fmt::format(fmt::runtime(kBadWidth), f.tag, f.container_bits)));
    // Rounds up to whole bytes: 20-bit samples take 3.
    layout.bytes = static_cast<std::uint16_t>((f.container_bits + 7) / 8);
    // The valid width picks the reported format while the container sets the byte layout: 24 valid
    // bits in 32 give Int24 with 4 bytes a sample. A valid width above the container's is cut to
    // it.
    const std::uint16_t valid = std::min(f.valid_bits, f.container_bits);
    sf = valid <= 8    ? SampleFormat::Int8
         : valid <= 16 ? SampleFormat::Int16
         : valid <= 24 ? SampleFormat::Int24
                       : SampleFormat::Int32;
    layout.is_float = false;
    layout.big_endian = false;
    // One-byte PCM samples in a WAV are unsigned; wider ones are signed.
    layout.is_unsigned = layout.bytes == 1;
  } else if (f.tag == kTagFloat) {
    if (f.container_bits == 32) {
      layout.bytes = 4;
      sf = SampleFormat::Float32;
    } else if (f.container_bits == 64) {
      layout.bytes = 8;
      sf = SampleFormat::Float64;
    } else {
      return std::unexpected(AudioIoError::unsupported(fmt::format(fmt::runtime(kBadWidth), f.tag, f.container_bits)));
    }
    layout.is_float = true;
  } else {
    return ReadOutcome{Declined{bwf}};
  }

  // Computed from the layout and used in place of the file's block_align, where a mismatch is only
  // logged. Channels and bytes are both at least 1 here, so the divisions below cannot be by zero.
  const std::uint64_t frame_size = std::uint64_t{f.channels} * layout.bytes;
  if (frame_size != f.block_align)
    log::log(log::Level::Debug, kLogTarget, fmt::runtime(kBlockAlignLog), f.block_align, frame_size);
  if (!data_offset) return std::unexpected(AudioIoError::malformed(std::string(kNoData)));

  PcmHeader h;
  h.info.format = FileFormat::Wav;
  h.info.sample_format = sf;
  h.info.sample_rate = f.sample_rate;
  h.info.channels = f.channels;
  // Drops a partial last frame: 1003 bytes of 16-bit stereo give 1003 / 4 = 250 frames. If the
  // header declares 4000 bytes, declared_frames is 1000.
  h.info.frames = data_len / frame_size;
  h.info.bwf = bwf;
  h.layout = layout;
  h.data_offset = *data_offset;
  h.data_len = data_len;
  h.declared_frames = std::max(declared_len / frame_size, h.info.frames);
  return ReadOutcome{h};
}

// One bit per speaker position; the listed masks have as many bits set as there are channels.
std::uint32_t default_channel_mask(std::uint64_t channels) noexcept {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    case 12: return 0x2D63F;
    default: break;
  }
  // Sets the lowest bits, one per channel: 9 channels give 0x1FF. Only 18 positions are defined,
  // so a higher count gets 0, no assignment.
  if (channels >= 9 && channels <= 18) return (std::uint32_t{1} << channels) - 1;
  return 0;
}

// The pad byte after an odd body is written but not counted in the size field.
void append_chunk(std::vector<std::uint8_t>& out, std::string_view id, std::span<const std::uint8_t> body) {
  bytes::put_id(out, id);
  bytes::put_le(out, std::min<std::uint64_t>(body.size(), 0xFFFFFFFFu), 4);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) out.push_back(0);
}

std::string read_fixed_text(std::span<const std::uint8_t> field) {
  const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
  // Without a zero byte the whole field is text.
  const auto n = static_cast<std::size_t>(zero - field.begin());
  const std::string text = to_valid_utf8(std::string_view(reinterpret_cast<const char*>(field.data()), n));
  // `trim` also drops leading white space, which this field keeps.
  const std::string_view t = trim(text);
  if (t.empty()) return {};
  // Measures from the start of text to the end of the trimmed view, so only trailing space is
  // lost: two spaces, `Take 1` and two more give 2 + 6 = 8 characters. This relies on trim
  // returning a view into text.
  return std::string(text.data(), static_cast<std::size_t>(t.data() + t.size() - text.data()));
}

// Writes the fields at the widths and in the order that read_bext expects. The version number 1
// follows the time reference, and the rest up to kBextSize is zero.
std::vector<std::uint8_t> bext_body(const BwfInfo& info) {
  std::vector<std::uint8_t> body;
  body.reserve(kBextSize);
  put_fixed_text(body, info.description, 256);
  put_fixed_text(body, info.originator, 32);
  put_fixed_text(body, info.originator_reference, 32);
  put_fixed_text(body, info.origination_date, 10);
  put_fixed_text(body, info.origination_time, 8);
  bytes::put_le(body, info.time_reference, 8);
  bytes::put_le(body, 1, 2);
  body.resize(kBextSize, 0);
  return body;
}

// Returns all bytes up to and including the data chunk's size field. The caller appends the
// samples, plus a pad byte if their length is odd.
Result<std::vector<std::uint8_t>> write_header(const HeaderParams& p) {
  std::uint64_t block_align = 0;
  if (__builtin_mul_overflow(p.channels, std::uint64_t{p.bits / 8u}, &block_align))
    return std::unexpected(AudioIoError::too_large(std::string(kBlockOverflow)));
  // The block size is a 16-bit field in the fmt chunk.
  if (block_align >= 65536) return std::unexpected(AudioIoError::encode(std::string(kTooManyChannels)));
  std::uint64_t data_len = 0;
  if (__builtin_mul_overflow(block_align, p.frames, &data_len))
    return std::unexpected(AudioIoError::too_large(std::string(kDataOverflow)));

  const std::uint32_t def_mask = default_channel_mask(p.channels);
  // The plain form has no place for a speaker mask, so a mask other than the default needs the
  // extensible form, as do more than 2 channels or 16 bits. 16-bit stereo is plain; 24-bit stereo
  // is not.
  const bool plain = p.channels <= 2 && p.bits <= 16 && (!p.channel_mask || *p.channel_mask == def_mask);
  std::vector<std::uint8_t> fmt_body;
  fmt_body.reserve(40);
  bytes::put_le(fmt_body, plain ? (p.is_float ? kTagFloat : kTagPcm) : kTagExtensible, 2);
  bytes::put_le(fmt_body, p.channels, 2);
  bytes::put_le(fmt_body, p.sample_rate, 4);
  // The byte rate is a 32-bit field, so it is capped rather than wrapped.
  bytes::put_le(fmt_body, std::min<std::uint64_t>(std::uint64_t{p.sample_rate} * block_align, 0xFFFFFFFFu), 4);
  bytes::put_le(fmt_body, block_align, 2);
  bytes::put_le(fmt_body, p.bits, 2);
  if (!plain) {
    // Size of the extension: 2 bytes of valid bits, 4 of mask and 16 of sub-format.
    bytes::put_le(fmt_body, 22, 2);
    bytes::put_le(fmt_body, p.bits, 2);
    bytes::put_le(fmt_body, p.channel_mask.value_or(def_mask), 4);
    bytes::put_le(fmt_body, p.is_float ? kTagFloat : kTagPcm, 4);
    fmt_body.insert(fmt_body.end(), std::begin(kGuidTail), std::end(kGuidTail));
  }

  std::vector<std::uint8_t> chunks;
  if (p.bwf) append_chunk(chunks, "bext", bext_body(*p.bwf));
  append_chunk(chunks, "fmt ", fmt_body);
  if (p.is_float) {
    std::vector<std::uint8_t> fact;
    // Float files also state their frame count in a fact chunk, capped to its 32 bits.
    bytes::put_le(fact, std::min<std::uint64_t>(p.frames, 0xFFFFFFFFu), 4);
    append_chunk(chunks, "fact", fact);
  }

  // Everything after the first 8 bytes: 4 for WAVE, 36 for the JUNK or ds64 chunk and 8 for the
  // data header make 48. With a 24-byte fmt chunk and 4000 data bytes this gives 4072, in a file
  // of 4080.
  const std::uint64_t riff_size = sat_add_u64(sat_add_u64(48 + chunks.size(), data_len), data_len & 1);
  // data_len is smaller than riff_size, so if the latter fits in 32 bits, the data size does too.
  const bool rf64 = p.force_rf64 || riff_size >= (std::uint64_t{1} << 32);

  std::vector<std::uint8_t> out;
  out.reserve(56 + chunks.size());
  if (!rf64) {
    bytes::put_id(out, "RIFF");
    bytes::put_le(out, riff_size, 4);
    bytes::put_id(out, "WAVE");
    // As long as the ds64 body of 8 + 8 + 8 + 4 bytes, so the samples start at the same offset in
    // both forms.
    append_chunk(out, "JUNK", std::vector<std::uint8_t>(28, 0));
  } else {
    bytes::put_id(out, "RF64");
    bytes::put_le(out, kPlaceholder, 4);
    bytes::put_id(out, "WAVE");
    std::vector<std::uint8_t> ds64;
    bytes::put_le(ds64, riff_size, 8);
    bytes::put_le(ds64, data_len, 8);
    bytes::put_le(ds64, p.frames, 8);
    // The table of further 64-bit chunk sizes is empty.
    bytes::put_le(ds64, 0, 4);
    append_chunk(out, "ds64", ds64);
  }
  out.insert(out.end(), chunks.begin(), chunks.end());
  bytes::put_id(out, "data");
  bytes::put_le(out, rf64 ? kPlaceholder : data_len, 4);
  return out;
}

Result<std::vector<std::uint8_t>> float_header(std::uint64_t channels, std::uint32_t sample_rate,
                                               std::uint64_t frames) {
  if (channels == 0 || sample_rate == 0) return std::unexpected(AudioIoError::encode(std::string(kFloatHeaderNeeds)));
  // 32 bits a sample is above the plain limit, so this header is extensible, with the default mask
  // and no bext chunk.
  return write_header(
      {.channels = channels, .sample_rate = sample_rate, .bits = 32, .is_float = true, .frames = frames});
}

Result<std::vector<std::uint8_t>> encode(const AudioBuffer& buffer, BitDepth depth, bool dither,
                                         const std::optional<BwfInfo>& bwf, std::optional<std::uint32_t> channel_mask,
                                         bool force_rf64) {
  if (auto r = pcm::check_layout(buffer.num_channels(), buffer.sample_rate); !r) return std::unexpected(r.error());
  auto frames = pcm::common_frames(buffer);
  if (!frames) return std::unexpected(frames.error());
  const std::uint16_t bits = bit_depth_bits(depth);
  const bool is_float = bit_depth_is_float(depth);
  // Needed for its errors and its length only; the writer below gets the same parameters and
  // produces the result's own header.
  auto header = write_header({.channels = buffer.num_channels(),
                              .sample_rate = buffer.sample_rate,
                              .bits = bits,
                              .is_float = is_float,
                              .bwf = bwf,
                              .channel_mask = channel_mask,
                              .frames = *frames,
                              .force_rf64 = force_rf64});
  if (!header) return std::unexpected(header.error());
  std::uint64_t data_len = 0;
  if (__builtin_mul_overflow(std::uint64_t{bits / 8u} * buffer.num_channels(), *frames, &data_len))
    return std::unexpected(AudioIoError::too_large(std::string(kDataOverflow)));

  OutputSink sink = OutputSink::memory();
  // Reserves header, samples and a possible pad byte at once, so a lack of memory shows up before
  // any sample is converted.
  if (!sink.reserve(sat_add_u64(sat_add_u64(header->size(), data_len), 1)))
    return std::unexpected(AudioIoError::too_large(fmt::format(fmt::runtime(kCannotAllocate), data_len)));
  auto writer = WavWriter::create(std::move(sink), buffer.num_channels(), buffer.sample_rate, depth, dither, bwf,
                                  channel_mask, force_rf64);
  if (!writer) return std::unexpected(writer.error());
  if (auto r = writer->write_frames(std::span<const std::vector<float>>(buffer.channels), *frames); !r)
    return std::unexpected(r.error());
  auto done = std::move(*writer).finish();
  if (!done) return std::unexpected(done.error());
  return done->take_bytes();
}

namespace {

// A float sample's bits as the file has them; not a finite number:
// silence, as the whole-buffer writer has it.
inline std::uint32_t float_sample_bits(float x) noexcept {
  // An exponent of all ones marks infinity or NaN and becomes 0; other values keep their bits, so
  // 1.0 stays 0x3F800000. The swap gives little-endian order on a big-endian machine.
  const auto u = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t v = (u & 0x7F800000u) == 0x7F800000u ? 0u : u;
  return std::endian::native == std::endian::little ? v : __builtin_bswap32(v);
}

// `n` frames of two channels into `out`, left and right in turn.
void interleave_stereo_floats(const float* left, const float* right, std::uint32_t* out, std::size_t n) noexcept {
  std::size_t f = 0;
#if defined(__SSE2__)
  if constexpr (std::endian::native == std::endian::little) {
    // The same test as float_sample_bits on four samples at once: lanes whose exponent is all ones
    // are cleared.
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    auto finite = [&](__m128i v) { return _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent), v); };
    for (; f + 4 <= n; f += 4) {
      const __m128i l = finite(_mm_castps_si128(_mm_loadu_ps(left + f)));
      const __m128i r = finite(_mm_castps_si128(_mm_loadu_ps(right + f)));
      // The low half gives l0 r0 l1 r1 and the high half l2 r2 l3 r3.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f), _mm_unpacklo_epi32(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f + 4), _mm_unpackhi_epi32(l, r));
    }
  }
#endif
  // Takes the last 0 to 3 frames, or all of them where the vector loop is not built.
  for (; f < n; ++f) {
    out[2 * f] = float_sample_bits(left[f]);
    out[2 * f + 1] = float_sample_bits(right[f]);
  }
}

}  // namespace

// False means that the callback asked to stop, which is not an error. A block passed to out stays
// unchanged while the next one is built and is overwritten by the one after that; none outlives
// this call.
Result<bool> encode_float_blocks(std::span<const std::span<const float>> channels, std::uint32_t sample_rate,
                                 const ByteBlocks& out) {
  if (auto r = pcm::check_layout(channels.size(), sample_rate); !r) return std::unexpected(r.error());
  const std::size_t first = channels.front().size();
  for (std::size_t c = 1; c < channels.size(); ++c)
    if (channels[c].size() != first)
      return std::unexpected(
          AudioIoError::encode(fmt::format(fmt::runtime(kUnequalChannels), c + 1, channels[c].size(), first)));
  auto header = float_header(channels.size(), sample_rate, first);
  if (!header) return std::unexpected(header.error());
  if (!out(*header)) return false;
  // About 1 MiB of samples a block, in two halves used in turn.
  const std::size_t nch = channels.size();
  // Counted in frames: 262144 samples of 4 bytes are 1 MiB, so stereo gets 131072 frames a block.
  // The lower limit of 1 keeps the loop moving with very many channels.
  const std::size_t block = std::max<std::size_t>((std::size_t(1) << 18) / nch, 1);
  const std::size_t half = std::size_t(std::min<std::uint64_t>(block, first)) * nch;
  // One half is enough if everything fits in one block. 300000 stereo frames need two halves of
  // 262144 samples and go out as 131072, 131072 and 37856 frames.
  std::vector<std::uint32_t> scratch(first > block ? 2 * half : half);
  for (std::size_t base = 0, turn = 0; base < first; base += block, turn ^= 1) {
    const std::size_t n = std::min(block, first - base);
    std::uint32_t* const run = scratch.data() + (first > block ? turn * half : 0);
    std::size_t c = 0;
    if (nch == 2) {
      interleave_stereo_floats(channels[0].data() + base, channels[1].data() + base, run, n);
      c = nch;
    }
    // Fills one channel at a time, stepping nch places in the output. Stereo has set c to nch and
    // skips this.
    for (; c < nch; ++c) {
      const float* src = channels[c].data() + base;
      std::uint32_t* dst = run + c;
      for (std::size_t f = 0; f < n; ++f, dst += nch) *dst = float_sample_bits(src[f]);
    }
    // Samples of 4 bytes make an even data length, so no pad byte is needed at the end.
    if (!out(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(run), n * nch * 4))) return false;
  }
  return true;
}

}  // namespace dravelin::audio_io::wav
