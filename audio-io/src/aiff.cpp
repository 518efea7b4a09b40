/*
 * Converts between AIFF or AIFF-C bytes in memory and the library's own description of audio.
 * Reading walks the chunk list, collects the format and the range of the sample data, and judges
 * them only after the walk, so the two chunks may come in either order; samples are located, not
 * decoded. Writing builds a header whose length depends on the bit depth alone, which lets the
 * encoder lay down a header for 0 frames, append the samples and then overwrite it with the final
 * one. Chunk sizes on both sides leave out the 8 header bytes and the pad byte after an odd body.
 */
#include "audio_io/aiff.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <string>

#include "audio_io/pcm.hpp"
#include "audio_io/sink.hpp"
#include "byte_io.hpp"
#include "common/arith.hpp"

namespace dravelin::audio_io::aiff {

namespace {

using bytes::Bytes;

constexpr std::string_view kNotAiff = "not an AIFF/AIFF-C file";
constexpr std::string_view kCommShort = "COMM chunk too short";
constexpr std::string_view kInvalidRate = "invalid sample rate";
constexpr std::string_view kNoComm = "AIFF has no COMM chunk";
constexpr std::string_view kBadChannels = "AIFF declares zero or negative channels";
// Texts holding {} are formatted through fmt::runtime, so a placeholder that does not fit its
// argument shows up only when the error is raised, not at compile time.
constexpr std::string_view kRateRange = "AIFF sample rate {} out of range";
constexpr std::string_view kBadSampleSize = "AIFF sample size {}";
constexpr std::string_view kTooManyChannels = "too many channels for AIFF";
constexpr std::string_view kTooManyFrames = "too many frames for AIFF";
constexpr std::string_view kDataTooBig = "AIFF data exceeds 4 GiB";
constexpr std::string_view kFileTooBig = "AIFF file exceeds 4 GiB";
constexpr std::string_view kCannotAllocate = "cannot allocate {} bytes for AIFF output";

constexpr std::uint32_t kFverTimestamp = 0xA2805140;
constexpr std::string_view kFloatName = "32-bit float";

// A decimal number in its shortest form, without exponent.
std::string decimal_text(double v) {
  // fmt switches to an exponent for very large and very small values. Text without the letter e,
  // inf included, is returned as it stands.
  std::string s = fmt::format("{}", v);
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  const int exp = std::stoi(s.substr(e + 1));
  std::string mant = s.substr(0, e);
  const bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits = mant;
  auto int_len = static_cast<long>(mant.size());
  if (const auto dot = mant.find('.'); dot != std::string::npos) {
    digits = mant.substr(0, dot) + mant.substr(dot + 1);
    int_len = static_cast<long>(dot);
  }
  // Place of the decimal point, counted from the start of the digits. For 1.5e-07 the digits are
  // 15 and point is 1 - 7 = -6, giving 0.00000015; for 1.5e+20 point is 21, so nineteen zeros
  // follow the 15.
  const long point = int_len + exp;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<long>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return neg ? "-" + out : out;
}

// The size passed in is that of the body alone, without these 8 bytes or a pad byte.
void put_chunk_header(std::vector<std::uint8_t>& out, std::string_view id, std::uint32_t size) {
  bytes::put_id(out, id);
  bytes::put_be(out, size, 4);
}

}  // namespace

// The length test comes first so that both identifiers lie inside the bytes. The form size between
// them is not looked at, so a wrong one does not turn a file away.
bool is_aiff(std::span<const std::uint8_t> b) noexcept {
  return b.size() >= 12 && bytes::id_is(b, 0, "FORM") && (bytes::id_is(b, 8, "AIFF") || bytes::id_is(b, 8, "AIFC"));
}

std::array<std::uint8_t, 10> rate_to_extended(std::uint32_t rate) noexcept {
  std::array<std::uint8_t, 10> out{};
  // Zero has no leading one bit to normalise, and a shift by 64 would be undefined, so it is
  // stored as ten zero bytes.
  if (rate == 0) return out;
  const int z = std::countl_zero(rate);
  // The exponent bias 16383 plus the position of the top bit, 31 - z. For 44100 z is 16, so the
  // exponent is 16398 (0x400E) and the mantissa is 0xAC44 moved to the top of the 64 bits; this
  // format stores the leading one explicitly.
  const std::uint32_t exponent = 16414u - static_cast<std::uint32_t>(z);
  const std::uint64_t mantissa = std::uint64_t{rate} << (z + 32);
  out[0] = std::uint8_t(exponent >> 8);
  out[1] = std::uint8_t(exponent);
  for (int i = 0; i < 8; ++i) out[2 + i] = std::uint8_t(mantissa >> (56 - 8 * i));
  return out;
}

double extended_to_double(std::span<const std::uint8_t, 10> b) noexcept {
  const bool negative = (b[0] & 0x80) != 0;
  const int exponent = ((b[0] & 0x7F) << 8) | b[1];
  std::uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | b[2 + i];
  // This exponent marks infinities and NaNs alike; both come back as NaN.
  if (exponent == 0x7FFF) return std::nan("");
  if (mantissa == 0) return 0.0;
  // The mantissa is taken as a 64-bit integer, so 63 is subtracted along with the bias 16383. For
  // 44100 the scale is 16398 - 16446 = -48, which undoes the shift made in rate_to_extended. Huge
  // exponents give infinity, which the range check in read refuses.
  const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
  return negative ? -v : v;
}

Result<ReadOutcome> read(std::span<const std::uint8_t> b) {
  if (!is_aiff(b)) return std::unexpected(AudioIoError::malformed(std::string(kNotAiff)));
  const bool aifc = bytes::id_is(b, 8, "AIFC");
  const std::uint64_t len = b.size();

  struct Comm {
    std::int16_t channels = 0;
    std::uint32_t frames = 0;
    std::int16_t sample_size = 0;
    double rate = 0.0;
    std::string compression = "NONE";
  };
  std::optional<Comm> comm;
  bool have_ssnd = false;
  // Without an SSND chunk the data stays an empty range at the end of the file, and the result is
  // a header with 0 frames rather than an error.
  std::uint64_t data_offset = len;
  std::uint64_t data_len = 0;

  std::uint64_t p = 12;
  for (std::uint32_t count = 0; count < kMaxChunks; ++count) {
    // The pad byte of a last odd chunk may be absent, leaving p one past the end; testing p > len
    // first keeps len - p from wrapping around.
    if (p > len || len - p < 8) break;
    const std::uint64_t remaining = len - (p + 8);
    const std::uint32_t size = bytes::be32(b, p + 4);
    // A chunk that claims more than the file holds is cut to what is there, so body never reaches
    // past the input.
    const std::uint64_t body_len = std::min<std::uint64_t>(size, remaining);
    const Bytes body = b.subspan(static_cast<std::size_t>(p + 8), static_cast<std::size_t>(body_len));
    if (bytes::id_is(b, p, "COMM")) {
      if (body.size() < 18) return std::unexpected(AudioIoError::malformed(std::string(kCommShort)));
      Comm c;
      c.channels = static_cast<std::int16_t>(bytes::be16(body, 0));
      c.frames = bytes::be32(body, 2);
      c.sample_size = static_cast<std::int16_t>(bytes::be16(body, 6));
      const std::span<const std::uint8_t, 10> rate_bytes(body.data() + 8, 10);
      if ((((rate_bytes[0] & 0x7F) << 8) | rate_bytes[1]) == 0x7FFF)
        return std::unexpected(AudioIoError::malformed(std::string(kInvalidRate)));
      c.rate = extended_to_double(rate_bytes);
      if (aifc) {
        if (body.size() < 22) return std::unexpected(AudioIoError::malformed(std::string(kCommShort)));
        c.compression.assign(reinterpret_cast<const char*>(body.data() + 18), 4);
      }
      // A later COMM chunk replaces an earlier one, whereas for SSND the first one counts.
      comm = std::move(c);
    } else if (bytes::id_is(b, p, "SSND") && !have_ssnd) {
      have_ssnd = true;
      // The body opens with an offset and a block size of 4 bytes each, and the samples start
      // offset bytes after those. A body of 108 bytes with offset 4 therefore holds 96 bytes of
      // samples; an offset beyond the body leaves 0.
      const std::uint64_t offset = body.size() >= 4 ? bytes::be32(body, 0) : 0;
      data_offset = std::min(sat_add_u64(p + 16, offset), len);
      data_len = body_len >= 8 + offset ? body_len - 8 - offset : 0;
    }
    // A cut chunk reaches the end of the file, so nothing can follow it.
    if (size > remaining) break;
    std::uint64_t next = 0;
    // Bodies start on even offsets: a size of 5 advances by 6 after the header.
    if (__builtin_add_overflow(p + 8, std::uint64_t{size} + (size & 1), &next)) break;
    p = next;
  }

  if (!comm) return std::unexpected(AudioIoError::malformed(std::string(kNoComm)));
  // The count is read as signed 16-bit, so 0x8000 and above arrive here as negative. Past this
  // check frame_size below cannot be 0.
  if (comm->channels <= 0) return std::unexpected(AudioIoError::malformed(std::string(kBadChannels)));
  if (std::isnan(comm->rate) || comm->rate < 1.0 || comm->rate > 10000000.0)
    return std::unexpected(AudioIoError::malformed(fmt::format(fmt::runtime(kRateRange), decimal_text(comm->rate))));
  // The range check above keeps the rounded rate between 1 and 10000000, so the conversion fits
  // and is never 0.
  const auto rate = static_cast<std::uint32_t>(round_half_away(comm->rate));

  PcmLayout layout;
  SampleFormat sf = SampleFormat::Int16;
  const std::string& ct = comm->compression;
  if (ct == "NONE" || ct == "twos" || ct == "sowt") {
    const int size = comm->sample_size;
    if (size < 1 || size > 32)
      return std::unexpected(AudioIoError::unsupported(fmt::format(fmt::runtime(kBadSampleSize), size)));
    // Odd widths take up whole bytes: 12-bit samples are read as 2 bytes and 20-bit samples as 3.
    layout.bytes = static_cast<std::uint16_t>((size + 7) / 8);
    sf = size <= 8    ? SampleFormat::Int8
         : size <= 16 ? SampleFormat::Int16
         : size <= 24 ? SampleFormat::Int24
                      : SampleFormat::Int32;
    // Plain AIFF keeps the default NONE and so is big-endian; sowt is the byte-swapped coding.
    layout.big_endian = ct != "sowt";
  } else if (ct == "fl32" || ct == "FL32") {
    layout = {.is_float = true, .big_endian = true, .is_unsigned = false, .bytes = 4};
    sf = SampleFormat::Float32;
  } else if (ct == "fl64" || ct == "FL64") {
    layout = {.is_float = true, .big_endian = true, .is_unsigned = false, .bytes = 8};
    sf = SampleFormat::Float64;
  } else {
    // Any other coding is a refusal, not an error, so the decoder component can take over.
    return ReadOutcome{Declined{}};
  }

  const std::uint64_t frame_size = std::uint64_t(comm->channels) * layout.bytes;
  PcmHeader h;
  h.info.format = FileFormat::Aiff;
  h.info.sample_format = sf;
  h.info.sample_rate = rate;
  h.info.channels = static_cast<std::uint16_t>(comm->channels);
  // The smaller of the declared count and the whole frames present. With 16-bit stereo, 1002 bytes
  // of data hold 250 frames, and the last 2 bytes are not counted.
  h.info.frames = std::min<std::uint64_t>(comm->frames, data_len / frame_size);
  h.layout = layout;
  h.data_offset = data_offset;
  h.data_len = data_len;
  return ReadOutcome{h};
}

Result<std::vector<std::uint8_t>> write_header(std::uint64_t channels, std::uint32_t sample_rate, BitDepth depth,
                                               std::uint64_t frames) {
  // The channel field is a signed 16-bit number, so 32767 is the most it can carry.
  if (channels >= 32768) return std::unexpected(AudioIoError::encode(std::string(kTooManyChannels)));
  if (frames >= (std::uint64_t{1} << 32)) return std::unexpected(AudioIoError::too_large(std::string(kTooManyFrames)));
  const std::uint16_t bits = bit_depth_bits(depth);
  const bool is_float = bit_depth_is_float(depth);
  const std::uint64_t data_len = frames * channels * (bits / 8u);  // < 2^32 * 2^15 * 4
  // Keeps data_len at or below 4294967287, so that data_len + 8, the SSND size, still fits in 32
  // bits.
  if (data_len / 8 >= 0x1FFFFFFF) return std::unexpected(AudioIoError::too_large(std::string(kDataTooBig)));

  std::vector<std::uint8_t> out;
  // Length of the float form: 12 for the form, 12 for FVER, 44 for COMM and 16 for the start of
  // SSND. The integer form takes 54.
  out.reserve(84);
  bytes::put_id(out, "FORM");
  bytes::put_be(out, 0, 4);  // form size, filled in below
  bytes::put_id(out, is_float ? "AIFC" : "AIFF");
  if (is_float) {
    put_chunk_header(out, "FVER", 4);
    bytes::put_be(out, kFverTimestamp, 4);
  }
  put_chunk_header(out, "COMM", is_float ? 36 : 18);
  bytes::put_be(out, channels, 2);
  bytes::put_be(out, frames, 4);
  bytes::put_be(out, bits, 2);
  const auto ext = rate_to_extended(sample_rate);
  out.insert(out.end(), ext.begin(), ext.end());
  if (is_float) {
    bytes::put_id(out, "fl32");
    out.push_back(static_cast<std::uint8_t>(kFloatName.size()));
    bytes::put_id(out, kFloatName.substr(0, 4));
    out.insert(out.end(), kFloatName.begin() + 4, kFloatName.end());
    out.push_back(0);  // pad of the counted text (1 + 12 bytes)
  }
  put_chunk_header(out, "SSND", static_cast<std::uint32_t>(data_len + 8));
  bytes::put_be(out, 0, 4);
  bytes::put_be(out, 0, 4);

  // Unlike the SSND size, the form size counts the pad byte. One mono 24-bit frame gives an SSND
  // size of 11 and a form size of 46 + 3 + 1 = 50.
  const std::uint64_t form_size = out.size() - 8 + data_len + (data_len & 1);
  if (form_size >= (std::uint64_t{1} << 32)) return std::unexpected(AudioIoError::too_large(std::string(kFileTooBig)));
  for (int i = 0; i < 4; ++i) out[4 + i] = std::uint8_t(form_size >> (24 - 8 * i));
  return out;
}

Result<std::vector<std::uint8_t>> encode(const AudioBuffer& buffer, BitDepth depth, bool dither) {
  if (auto r = pcm::check_layout(buffer.num_channels(), buffer.sample_rate); !r) return std::unexpected(r.error());
  auto frames = pcm::common_frames(buffer);
  if (!frames) return std::unexpected(frames.error());
  const std::size_t channels = buffer.num_channels();
  // Built before any memory is reserved, so that audio too large for the container is refused
  // first.
  auto header = write_header(channels, buffer.sample_rate, depth, *frames);
  if (!header) return std::unexpected(header.error());
  const std::uint16_t bits = bit_depth_bits(depth);
  const bool is_float = bit_depth_is_float(depth);
  const std::uint64_t data_len = *frames * channels * (bits / 8u);  // bounded by write_header

  // The extra byte leaves room for the pad.
  const std::uint64_t reserve = sat_add_u64(sat_add_u64(header->size(), data_len), 1);
  OutputSink sink = OutputSink::memory();
  if (!sink.reserve(reserve))
    return std::unexpected(AudioIoError::too_large(fmt::format(fmt::runtime(kCannotAllocate), reserve)));
  auto provisional = write_header(channels, buffer.sample_rate, depth, 0);
  if (!provisional) return std::unexpected(provisional.error());
  if (auto r = pcm::write_whole(sink, *provisional); !r) return std::unexpected(r.error());
  auto states = pcm::dither_states(bits, dither, channels);
  std::vector<std::uint8_t> scratch;
  if (auto r = pcm::write_dithered(sink, scratch, std::span<const std::vector<float>>(buffer.channels), *frames, states,
                                   bits, is_float, true);
      !r)
    return std::unexpected(r.error());
  // Only 24-bit audio with an odd channel count and an odd frame count gets here; the final header
  // already counts this byte.
  if (data_len % 2 == 1) {
    static constexpr std::uint8_t kPad[1] = {0};
    if (auto r = pcm::write_whole(sink, kPad); !r) return std::unexpected(r.error());
  }
  if (auto r = sink.seek(0); !r) return std::unexpected(AudioIoError::io(r.error()));
  // Covers the provisional header exactly, since both have the same length, and leaves the samples
  // after it untouched.
  if (auto r = pcm::write_whole(sink, *header); !r) return std::unexpected(r.error());
  return sink.take_bytes();
}

}  // namespace dravelin::audio_io::aiff
