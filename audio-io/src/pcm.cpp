/*
 * Converts between interleaved PCM bytes and planar float channels. Decoding goes from
 * decode_interleaved, which bounds the size, to convert_frames, which picks a loop by sample
 * layout. Encoding goes from either write_dithered overload through write_impl, which fills a
 * scratch buffer chunk by chunk and passes it to write_whole. One DitherState per channel carries
 * the noise from chunk to chunk and call to call, so a stream has to keep the same states
 * throughout.
 */
#include "audio_io/pcm.hpp"
#include "encoding_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace dravelin::audio_io::pcm {

namespace {

constexpr std::string_view kZeroFrame = "zero-sized sample frame";
constexpr std::string_view kCountOverflow = "sample count overflows";
// Filled in through fmt::runtime, so the placeholders are not checked at compile time: the sample
// count has to come first, then the limit.
constexpr std::string_view kDecodeLimitText = "{} samples exceeds the {}-sample decode limit";
constexpr std::string_view kNoChannels = "buffer has no channels";
constexpr std::string_view kTooManyChannels = "too many channels";
constexpr std::string_view kZeroRate = "sample rate is 0";
constexpr std::string_view kShortWrite = "failed to write whole buffer";

// The fast paths load little-endian samples with memcpy.
constexpr bool kLittleHost = std::endian::native == std::endian::little;

// NaN and both infinities become silence; finite values beyond -1 to 1 pass unchanged.
inline float finite_or_zero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

inline std::uint32_t load_u32_le(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Generic integer sample: assemble, invert the top bit for unsigned storage,
// left-justify into 32 bits and scale by 2^-31.
inline float int_sample(const std::uint8_t* p, unsigned n, bool big_endian, bool is_unsigned) noexcept {
  std::uint32_t u = 0;
  if (big_endian) {
    for (unsigned i = 0; i < n; ++i) u = (u << 8) | p[i];
  } else {
    for (unsigned i = n; i-- > 0;) u = (u << 8) | p[i];
  }
  // For n = 2 the mask is 0x8000, so the unsigned midpoint 0x8000 becomes 0 and 0x0000 becomes the
  // most negative value.
  if (is_unsigned) u ^= std::uint32_t{0x80} << (8 * (n - 1));
  // The shift puts the sample's sign bit at bit 31, so no separate sign extension is needed:
  // 16-bit 0xC000 becomes 0xC0000000, which scales to -0.5. n has to be 1 to 4, since shifting by
  // 32 is undefined.
  const auto v = static_cast<std::int32_t>(u << (32 - 8 * n));
  return static_cast<float>(v) * 0x1p-31f;
}

inline float float_sample(const std::uint8_t* p, unsigned n, bool big_endian) noexcept {
  std::uint8_t b[8];
  if (n != 4 && n != 8) return 0.0f;
  if (big_endian) {
    for (unsigned i = 0; i < n; ++i) b[i] = p[n - 1 - i];
  } else {
    std::memcpy(b, p, n);
  }
  if (n == 4) {
    float f;
    std::memcpy(&f, b, 4);
    return finite_or_zero(f);
  }
  double d;
  std::memcpy(&d, b, 8);
  // The check follows the narrowing, so a finite double too large for a float, which IEEE
  // conversion turns into infinity, ends as 0 too.
  return finite_or_zero(static_cast<float>(d));
}

// 2^(bits - 1) for a state's width kept within 2 to 32.
inline std::int64_t scale_of(const DitherState& s) noexcept {
  // 16 bits give 32768; 32 bits give 2^31, which no longer fits a signed 32-bit integer.
  return std::int64_t{1} << (std::clamp<std::uint32_t>(s.bits, 2, 32) - 1);
}

// The conversion of `quantize` with the scale computed once per run.
// Rounding half away from zero is done exactly through the integer part:
// |v| stays below 2^32, so the truncation and the fraction are exact.
inline std::int32_t quantize_inline(DitherState& s, float sample, std::int64_t scale) noexcept {
  // NaN has to go before the clamp: its comparisons are all false, so it would pass through to the
  // integer cast below, where it is undefined.
  const float x = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
  double v = double(x) * double(scale);
  if (s.dither) {
    // Two draws are subtracted so that an offset common to both cancels. Padding samples come
    // through here as well, so they advance the state and receive noise like real ones.
    const double u1 = s.next();
    const double u2 = s.next();
    v += u1 - u2;
  }
  auto t = static_cast<std::int64_t>(v);
  const double frac = v - double(t);
  // The cast cut toward zero: 2.5 leaves t = 2 and frac = 0.5, giving 3, while -2.5 gives -3.
  t += std::int64_t{frac >= 0.5} - std::int64_t{frac <= -0.5};  // branch-free: fractions are noise
  // At 16 bits +1.0 scales to 32768, one above the largest code, and is held at 32767; -1.0
  // reaches -32768 exactly. Noise can overshoot at both ends.
  return static_cast<std::int32_t>(std::clamp(t, -scale, scale - 1));
}

// Stores the low n bytes of v and drops the rest: 24-bit -2, held as 0xFFFFFFFE, becomes FE FF FF
// in little-endian order.
inline void store(std::uint8_t* p, std::uint32_t v, unsigned n, bool big_endian) noexcept {
  if (big_endian) {
    for (unsigned i = 0; i < n; ++i) p[i] = std::uint8_t(v >> (8 * (n - 1 - i)));
  } else {
    for (unsigned i = 0; i < n; ++i) p[i] = std::uint8_t(v >> (8 * i));
  }
}

// Works in chunks of at most kChunkFrames frames, so scratch stays bounded however long the input
// is. The number of states, not of input channels, sets the width of an output frame: a missing or
// short channel is padded with silence and surplus channels are ignored. On an error, earlier
// chunks may already be in the sink and the states may have advanced.
Result<void> write_impl(OutputSink& sink, std::vector<std::uint8_t>& scratch,
                        std::span<const std::span<const float>> channels, std::uint64_t frames,
                        std::span<DitherState> states, std::uint32_t bits, bool is_float, bool big_endian) {
  const std::size_t nch = states.size();
  if (nch == 0 || frames == 0) return {};
  // 24 bits give 3 bytes; a width below 8 would divide to 0 and is raised to 1. The quantizer
  // takes its range from the state's own bits, so the two widths have to agree.
  const unsigned nbytes = is_float ? 4 : std::clamp<unsigned>(bits / 8, 1, 4);
  const std::size_t frame_bytes = nch * nbytes;
  for (std::uint64_t base = 0; base < frames; base += kChunkFrames) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, frames - base));
    try {
      scratch.clear();
      scratch.resize(n * frame_bytes);
    } catch (const std::bad_alloc&) {
      return std::unexpected(AudioIoError::io(std::make_error_code(std::errc::not_enough_memory)));
    }
    for (std::size_t c = 0; c < nch; ++c) {
      const std::span<const float> in = c < channels.size() ? channels[c] : std::span<const float>{};
      // Samples of this chunk present in the input; the rest is silence.
      const std::size_t avail =
          base < in.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(n, in.size() - base)) : 0;
      // The offset is formed only when samples are present, because base can lie beyond the end of
      // a short channel.
      const float* src = avail ? in.data() + base : nullptr;
      // Each channel starts at its slot in the first frame and steps by whole frames. In 16-bit
      // stereo the second channel fills bytes 2-3, 6-7 and so on.
      std::uint8_t* dst = scratch.data() + c * nbytes;
      DitherState& st = states[c];
      const std::int64_t scale = scale_of(st);
      // Float output is neither dithered nor clamped, so finite peaks beyond full scale survive
      // and the states stay untouched.
      if (is_float) {
        for (std::size_t f = 0; f < n; ++f, dst += frame_bytes) {
          const float v = f < avail ? finite_or_zero(src[f]) : 0.0f;
          store(dst, std::bit_cast<std::uint32_t>(v), 4, big_endian);
        }
      } else if (!big_endian && nbytes == 2) {
        for (std::size_t f = 0; f < n; ++f, dst += frame_bytes) {
          const auto q = static_cast<std::uint32_t>(quantize_inline(st, f < avail ? src[f] : 0.0f, scale));
          dst[0] = std::uint8_t(q);
          dst[1] = std::uint8_t(q >> 8);
        }
      } else {
        for (std::size_t f = 0; f < n; ++f, dst += frame_bytes) {
          const auto q = static_cast<std::uint32_t>(quantize_inline(st, f < avail ? src[f] : 0.0f, scale));
          store(dst, q, nbytes, big_endian);
        }
      }
    }
    if (auto r = write_whole(sink, scratch); !r) return r;
  }
  return {};
}

}  // namespace

// Splits frames into the arrays of out, whose count sets the channels per frame; each array needs
// room for frames values. If data is too short for the full request, nothing is written, not even
// the frames that are there. The specialised integer loops yield the same values as int_sample.
void convert_frames(std::span<const std::uint8_t> data, const PcmLayout& layout, std::span<float* const> out,
                    std::size_t frames) noexcept {
  const std::size_t nb = layout.bytes;
  const std::size_t fs = out.size() * nb;
  // The zero test has to precede the division, and dividing avoids the overflow that fs * frames
  // could cause.
  if (frames == 0 || fs == 0 || data.size() / fs < frames) return;
  const std::uint8_t* p = data.data();
  for (std::size_t c = 0; c < out.size(); ++c) {
    float* dst = out[c];
    const std::uint8_t* src = p + c * nb;
    if (layout.is_float) {
      if (kLittleHost && nb == 4 && !layout.big_endian) {
        for (std::size_t f = 0; f < frames; ++f, src += fs) {
          float v;
          std::memcpy(&v, src, 4);
          dst[f] = finite_or_zero(v);
        }
      } else {
        for (std::size_t f = 0; f < frames; ++f, src += fs) dst[f] = float_sample(src, unsigned(nb), layout.big_endian);
      }
    } else if (nb > 4) {
      // Integers wider than 32 bits are not converted: silence.
      std::fill(dst, dst + frames, 0.0f);
    } else if (kLittleHost && !layout.big_endian && !layout.is_unsigned && nb == 2) {
      // Scaling the bare value by 2^-15 equals scaling the left-justified one by 2^-31: 16384
      // gives 0.5 either way.
      for (std::size_t f = 0; f < frames; ++f, src += fs) {
        std::int16_t v;
        std::memcpy(&v, src, 2);
        dst[f] = static_cast<float>(v) * 0x1p-15f;
      }
    } else if (!layout.big_endian && !layout.is_unsigned && nb == 3) {
      std::size_t f = 0;
      // Four bytes read at once while the fourth is still in the data.
      const std::uint8_t* end = data.data() + data.size();
      // The shift drops the borrowed fourth byte and brings the sign bit to bit 31. A sample that
      // ends exactly at the end of data has only three bytes left and falls to the bytewise loop.
      if (kLittleHost)
        for (; f < frames && end - src >= 4; ++f, src += fs) {
          std::uint32_t u;
          std::memcpy(&u, src, 4);
          dst[f] = static_cast<float>(static_cast<std::int32_t>(u << 8)) * 0x1p-31f;
        }
      for (; f < frames; ++f, src += fs) {
        const std::uint32_t u =
            (std::uint32_t(src[0]) << 8) | (std::uint32_t(src[1]) << 16) | (std::uint32_t(src[2]) << 24);
        dst[f] = static_cast<float>(static_cast<std::int32_t>(u)) * 0x1p-31f;
      }
    } else if (!layout.big_endian && !layout.is_unsigned && nb == 4) {
      for (std::size_t f = 0; f < frames; ++f, src += fs)
        dst[f] = static_cast<float>(static_cast<std::int32_t>(load_u32_le(src))) * 0x1p-31f;
    } else {
      for (std::size_t f = 0; f < frames; ++f, src += fs)
        dst[f] = int_sample(src, unsigned(nb), layout.big_endian, layout.is_unsigned);
    }
  }
}

// Decodes the whole frames in data, up to frame_limit, into one vector per channel. A trailing
// partial frame is dropped: 10 bytes of 16-bit stereo give 2 frames and leave 2 bytes unused. The
// decode limit counts the samples of all channels together and is tested before the sample arrays
// are allocated.
Result<std::vector<std::vector<float>>> decode_interleaved(std::span<const std::uint8_t> data, const PcmLayout& layout,
                                                           std::uint16_t channels, std::uint64_t frame_limit) {
  const std::uint64_t frame_size = std::uint64_t{channels} * layout.bytes;
  if (frame_size == 0) return std::unexpected(AudioIoError::malformed(std::string(kZeroFrame)));
  const std::uint64_t frames = std::min<std::uint64_t>(data.size() / frame_size, frame_limit);
  std::uint64_t samples = 0;
  if (__builtin_mul_overflow(std::uint64_t{channels}, frames, &samples))
    return std::unexpected(AudioIoError::too_large(std::string(kCountOverflow)));
  if (samples > kDecodeLimit)
    return std::unexpected(AudioIoError::too_large(fmt::format(fmt::runtime(kDecodeLimitText), samples, kDecodeLimit)));

  std::vector<std::vector<float>> out(channels);
  const auto nframes = static_cast<std::size_t>(frames);
  // No frame: the data may be an empty span without storage, which no
  // offset may be added to.
  if (nframes == 0) return out;
  std::vector<float*> arrays(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    out[c].resize(nframes);
    arrays[c] = out[c].data();
  }
  convert_frames(data, layout, arrays, nframes);
  return out;
}

Result<void> check_layout(std::size_t channels, std::uint32_t sample_rate) {
  if (channels == 0) return std::unexpected(AudioIoError::encode(std::string(kNoChannels)));
  // 65535 is the largest count accepted, the most an unsigned 16-bit field can hold.
  if (channels >= 65536) return std::unexpected(AudioIoError::encode(std::string(kTooManyChannels)));
  if (sample_rate == 0) return std::unexpected(AudioIoError::encode(std::string(kZeroRate)));
  return {};
}

// The first channel sets the expected length, and the error numbers channels from 1. A buffer
// without channels counts as 0 frames here, whereas check_layout refuses a channel count of 0.
Result<std::uint64_t> common_frames(const AudioBuffer& buffer) {
  if (buffer.channels.empty()) return 0;
  const std::size_t first = buffer.channels.front().size();
  for (std::size_t c = 1; c < buffer.channels.size(); ++c) {
    if (buffer.channels[c].size() != first)
      return std::unexpected(
          AudioIoError::encode(fmt::format(fmt::runtime(kUnequalChannels), c + 1, buffer.channels[c].size(), first)));
  }
  return first;
}

// States are needed even with dither off, since write_impl takes its channel count and quantizer
// width from them.
std::vector<DitherState> dither_states(std::uint32_t bits, bool dither, std::size_t channels) {
  std::vector<DitherState> out;
  out.reserve(channels);
  const std::uint32_t width = std::clamp<std::uint32_t>(bits, 2, 32);
  for (std::size_t i = 0; i < channels; ++i) {
    // The seed depends on the channel index alone, so starting states repeat from run to run,
    // while the odd multiplier spreads different indices to different values.
    std::uint64_t s = (std::uint64_t(i) + 1) * 0xD1B54A32D192ED03ULL ^ 0x9E3779B97F4A7C15ULL;
    if (s == 0) s = 1;
    out.push_back(DitherState{s, width, dither});
  }
  return out;
}

std::int32_t quantize(DitherState& state, float sample) noexcept {
  return quantize_inline(state, sample, scale_of(state));
}

// A sink may accept only part of the span, so the loop goes on with the remainder. An interrupted
// write is retried with the same bytes; a write of 0 bytes becomes an error, as the loop might
// otherwise never end.
Result<void> write_whole(OutputSink& sink, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = sink.write(bytes);
    if (!n) {
      if (n.error() == std::errc::interrupted) continue;
      return std::unexpected(AudioIoError::io(n.error()));
    }
    if (*n == 0) return std::unexpected(AudioIoError::io(std::string(kShortWrite)));
    // The minimum keeps the subspan offset in range even if the sink reports more than it was
    // offered.
    bytes = bytes.subspan(std::min(*n, bytes.size()));
  }
  return {};
}

// Overwrites bytes at the given offset, then returns to the end so that later writes append
// instead of running over the audio. If a step before seek_end fails, the position is not
// restored.
Result<void> rewrite_header(OutputSink& sink, std::uint64_t at, std::span<const std::uint8_t> header) {
  if (auto r = sink.seek(at); !r) return std::unexpected(AudioIoError::io(r.error()));
  if (auto r = write_whole(sink, header); !r) return std::unexpected(r.error());
  if (auto r = sink.seek_end(); !r) return std::unexpected(AudioIoError::io(r.error()));
  if (auto r = sink.flush(); !r) return std::unexpected(AudioIoError::io(r.error()));
  return {};
}

Result<void> write_dithered(OutputSink& sink, std::vector<std::uint8_t>& scratch,
                            std::span<const std::vector<float>> channels, std::uint64_t frames,
                            std::span<DitherState> states, std::uint32_t bits, bool is_float, bool big_endian) {
  // Views of at most as many channels as are written (a handful; no audio copy).
  const std::size_t n = std::min(channels.size(), states.size());
  std::vector<std::span<const float>> views;
  views.reserve(n);
  for (std::size_t c = 0; c < n; ++c) views.emplace_back(channels[c]);
  return write_impl(sink, scratch, views, frames, states, bits, is_float, big_endian);
}

Result<void> write_dithered(OutputSink& sink, std::vector<std::uint8_t>& scratch,
                            std::span<const std::span<const float>> channels, std::uint64_t frames,
                            std::span<DitherState> states, std::uint32_t bits, bool is_float, bool big_endian) {
  return write_impl(sink, scratch, channels, frames, states, bits, is_float, big_endian);
}

}  // namespace dravelin::audio_io::pcm
