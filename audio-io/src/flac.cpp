#include "audio_io/flac.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace dravelin::audio_io::flac {

namespace {

// ---------------------------------------------------------------------------
// CRCs

constexpr std::array<std::uint8_t, 256> make_crc8_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int b = 0; b < 8; ++b) c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
    t[i] = static_cast<std::uint8_t>(c);
  }
  return t;
}

// Slicing-by-8 tables: row 0 is the ordinary byte table; row j advances a
// byte through j further zero bytes.
constexpr std::array<std::array<std::uint16_t, 256>, 8> make_crc16_tables() {
  std::array<std::array<std::uint16_t, 256>, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i << 8;
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
    t[0][i] = static_cast<std::uint16_t>(c);
  }
  for (unsigned j = 1; j < 8; ++j) {
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned prev = t[j - 1][i];
      t[j][i] = static_cast<std::uint16_t>(((prev << 8) & 0xFFFF) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

constexpr auto kCrc8 = make_crc8_table();
constexpr auto kCrc16 = make_crc16_tables();

// ---------------------------------------------------------------------------
// Frame header codes

// Sample rate code and the extra header field it needs (0, 8 or 16 bits).
struct RateCode {
  unsigned code;
  unsigned extra_bits;
  std::uint32_t extra;
};

RateCode rate_code(std::uint32_t rate) {
  for (unsigned code = 1; code < kRateOfCode.size(); ++code)
    if (kRateOfCode[code] == rate) return {code, 0, 0};
  if (rate < 256000 && rate % 1000 == 0) return {12, 8, rate / 1000};
  if (rate < 65536) return {13, 16, rate};
  if (rate < 655360 && rate % 10 == 0) return {14, 16, rate / 10};
  return {0, 0, 0};
}

// Code 7 (32 bits) is younger than many readers: such samples take their
// size from STREAMINFO (code 0).
unsigned sample_size_code(std::uint32_t bits) {
  for (unsigned code = 1; code < 7; ++code)
    if (kBitsOfCode[code] == bits) return code;
  return 0;
}

// A sample value in `bits` bits, two's complement (bits 1 to 64).
void write_sample(BitWriter& w, std::int64_t v, std::uint32_t bits) {
  if (bits > 32) {
    w.write(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32), bits - 32);
    w.write(static_cast<std::uint32_t>(v), 32);
  } else {
    w.write_signed(v, bits);
  }
}

// ---------------------------------------------------------------------------
// Vector helpers

// The hot loops work on 32-byte vectors (GCC vector extensions: one AVX2
// register, or two SSE2 registers on the baseline target). Where the CPU has
// AVX2, the functions marked DRAVELIN_FLAC_CLONES run in an AVX2 build of
// their own, chosen once at load time. Every helper that takes or returns a
// vector is always inlined: called out of line from an AVX2 clone, it would
// expect its vectors where the baseline calling convention puts them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define DRAVELIN_FLAC_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DRAVELIN_FLAC_CLONES
#endif
// GCC notes that 32-byte vector arguments change the calling convention with
// AVX; no such function is ever called out of line.
#pragma GCC diagnostic ignored "-Wpsabi"

using u32x8 = std::uint32_t __attribute__((vector_size(32)));
using i32x8 = std::int32_t __attribute__((vector_size(32)));
using u64x4 = std::uint64_t __attribute__((vector_size(32)));
using i64x4 = std::int64_t __attribute__((vector_size(32)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));

template <class V, class T>
[[gnu::always_inline]] inline V load_vec(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T, class V>
[[gnu::always_inline]] inline void store_vec(T* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline std::uint32_t lanes_sum(const u32x8& v) {
  std::uint32_t s = 0;
  for (int j = 0; j < 8; ++j) s += v[j];
  return s;
}
[[gnu::always_inline]] inline std::uint32_t lanes_or(const u32x8& v) {
  std::uint32_t s = 0;
  for (int j = 0; j < 8; ++j) s |= v[j];
  return s;
}

// ---------------------------------------------------------------------------
// Subframe costing

constexpr unsigned kMaxPartitionOrder = 6;
constexpr unsigned kMaxPartitions = 1u << kMaxPartitionOrder;
constexpr unsigned kMaxParam = 30;  // min(e, 29) + 1

// The cheapest partitioned Rice coding of one order's mapped residuals.
struct RiceChoice {
  std::uint64_t bits = 0;  // partition order cost: parameters, residuals, method and order fields
  unsigned order = 0;      // partition order
  bool escape5 = false;    // some parameter exceeds 14: 5-bit parameters
  std::array<std::uint8_t, kMaxPartitions> params{};
};

// Sums of u >> m over one partition for the consecutive parameters lo to
// lo + K - 1, in one pass, into out[0], out[stride], ... The caller has
// checked that 32-bit sums cannot overflow: count * (bound >> lo) < 2^32,
// where bound is at least every u.
template <unsigned K>
[[gnu::always_inline]] inline void shifted_sums32(const std::uint32_t* u, std::size_t count, unsigned lo,
                                                  std::uint64_t* out, std::size_t stride) {
  u32x8 acc[K] = {};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const u32x8 v = load_vec<u32x8>(u + i) >> lo;
    for (unsigned j = 0; j < K; ++j) acc[j] += v >> j;
  }
  std::uint32_t tail[K] = {};
  for (; i < count; ++i) {
    const std::uint32_t v = u[i] >> lo;
    for (unsigned j = 0; j < K; ++j) tail[j] += v >> j;
  }
  for (unsigned j = 0; j < K; ++j) out[j * stride] = lanes_sum(acc[j]) + tail[j];
}

std::uint64_t shifted_sum64(const std::uint32_t* u, std::size_t count, unsigned m) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < count; ++i) s += u[i] >> m;
  return s;
}

bool fits32(std::size_t count, std::uint32_t bound) {
  return static_cast<unsigned __int128>(count) * bound < (static_cast<unsigned __int128>(1) << 32);
}

// Sums of u >> m for m = lo, lo + 1, ... hi into out[m * stride].
[[gnu::always_inline]] inline void shifted_sums(const std::uint32_t* u, std::size_t count, std::uint32_t bound,
                                                unsigned lo, unsigned hi, std::uint64_t* out, std::size_t stride) {
  unsigned m = lo;
  while (m <= hi) {
    if (!fits32(count, bound >> m)) {
      out[m * stride] = shifted_sum64(u, count, m);
      ++m;
      continue;
    }
    std::uint64_t* at = out + m * stride;
    const unsigned k = std::min(hi - m + 1, 8u);
    switch (k) {
      case 1: shifted_sums32<1>(u, count, m, at, stride); break;
      case 2: shifted_sums32<2>(u, count, m, at, stride); break;
      case 3: shifted_sums32<3>(u, count, m, at, stride); break;
      case 4: shifted_sums32<4>(u, count, m, at, stride); break;
      case 5: shifted_sums32<5>(u, count, m, at, stride); break;
      case 6: shifted_sums32<6>(u, count, m, at, stride); break;
      case 7: shifted_sums32<7>(u, count, m, at, stride); break;
      default: shifted_sums32<8>(u, count, m, at, stride); break;
    }
    m += k;
  }
}

// floor(log2(floor(s / c))), 0 when s < c; without a division: it is the
// largest e with c * 2^e <= s, which is g or g - 1 for g the difference of
// their bit widths.
unsigned rice_estimate(std::uint64_t s, std::uint64_t c) {
  if (s < c) return 0;
  const auto g = static_cast<unsigned>(std::bit_width(s) - std::bit_width(c));
  return (c << g) <= s ? g : g - 1;
}

// Costs every allowed partition order for the mapped residuals u[k..n) of a
// FIXED predictor of order k and returns the cheapest. `bound` is at least
// every u (an OR of them all).
//
// The sums that the costing needs are additive over partitions, so they are
// taken once over the finest partitions and added up for the coarser ones:
// first the plain sums (which give every partition's estimate and so the
// parameters it tries), then the shifted sums for just those parameters.
DRAVELIN_FLAC_CLONES RiceChoice choose_rice(const std::uint32_t* u, std::size_t n, unsigned k, std::uint32_t bound) {
  unsigned top = 0;
  while (top < kMaxPartitionOrder && n % (std::size_t{2} << top) == 0 && (n >> (top + 1)) > k) ++top;
  const unsigned fine = 1u << top;
  const std::size_t size = n >> top;

  // sums[m][j]: the sum of u >> m over fine partition j, for the m it tries.
  std::array<std::array<std::uint64_t, kMaxPartitions>, kMaxParam + 1> sums;
  std::array<std::uint32_t, kMaxPartitions> fine_count{};
  std::array<std::uint32_t, kMaxPartitions> fine_mask{};  // parameters some level tries
  for (unsigned j = 0; j < fine; ++j) {
    const std::size_t begin = j == 0 ? k : j * size;
    const std::size_t count = (j + 1) * size - begin;
    fine_count[j] = static_cast<std::uint32_t>(count);
    shifted_sums(u + begin, count, bound, 0, 0, &sums[0][j], kMaxPartitions);
  }

  // Per level and partition: its residual count and the parameters tried.
  struct Part {
    std::uint64_t count;
    unsigned lo, hi;
  };
  std::array<std::array<Part, kMaxPartitions>, kMaxPartitionOrder + 1> parts;
  for (unsigned p = 0; p <= top; ++p) {
    const unsigned span = fine >> p;
    for (unsigned q = 0; q < (1u << p); ++q) {
      std::uint64_t s = 0, c = 0;
      for (unsigned j = q * span; j < (q + 1) * span; ++j) {
        s += sums[0][j];
        c += fine_count[j];
      }
      const unsigned e = rice_estimate(s, c);
      const unsigned lo = e == 0 ? 0u : e - 1;
      const unsigned hi = std::min(e, 29u) + 1;
      parts[p][q] = {c, lo, hi};
      const std::uint32_t mask = ((std::uint32_t{2} << hi) - 1) & ~((std::uint32_t{1} << lo) - 1);
      for (unsigned j = q * span; j < (q + 1) * span; ++j) fine_mask[j] |= mask;
    }
  }

  for (unsigned j = 0; j < fine; ++j) {
    const std::uint32_t mask = fine_mask[j] & ~1u;  // the plain sum is there already
    if (mask == 0) continue;
    const std::size_t begin = j == 0 ? k : j * size;
    const auto lo = static_cast<unsigned>(std::countr_zero(mask));
    const auto hi = static_cast<unsigned>(31 - std::countl_zero(mask));
    shifted_sums(u + begin, fine_count[j], bound, lo, hi, &sums[0][j], kMaxPartitions);
  }

  RiceChoice best;
  best.bits = std::numeric_limits<std::uint64_t>::max();
  RiceChoice cur;
  for (unsigned p = 0; p <= top; ++p) {
    const unsigned span = fine >> p;
    const unsigned count = 1u << p;
    std::uint64_t total = 0;
    bool escape5 = false;
    for (unsigned q = 0; q < count; ++q) {
      const Part& part = parts[p][q];
      std::uint64_t best_cost = std::numeric_limits<std::uint64_t>::max();
      unsigned best_m = part.lo;
      for (unsigned m = part.lo; m <= part.hi; ++m) {
        std::uint64_t t = 0;
        for (unsigned j = q * span; j < (q + 1) * span; ++j) t += sums[m][j];
        const std::uint64_t cost = (m + 1) * part.count + t;
        if (cost < best_cost) {
          best_cost = cost;
          best_m = m;
        }
      }
      cur.params[q] = static_cast<std::uint8_t>(best_m);
      escape5 = escape5 || best_m > 14;
      total += best_cost;
    }
    total += std::uint64_t{count} * (escape5 ? 5 : 4) + 6;
    if (total < best.bits) {
      cur.bits = total;
      cur.order = p;
      cur.escape5 = escape5;
      best = cur;
    }
  }
  return best;
}

// Maps residuals to the unsigned Rice alphabet: 2r for r >= 0, -2r - 1 below.
[[gnu::always_inline]] inline std::uint32_t zigzag(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
[[gnu::always_inline]] inline u32x8 zigzag(const i32x8& v) {
  return (reinterpret_cast<u32x8>(v) << 1) ^ reinterpret_cast<u32x8>(v >> 31);
}

// Maps r[from..n) into u; returns the OR of the mapped values, a bound on each.
DRAVELIN_FLAC_CLONES std::uint32_t map_residuals(const std::int32_t* r, std::uint32_t* u, std::size_t from,
                                                 std::size_t n) {
  u32x8 bound8 = {};
  std::size_t i = from;
  for (; i + 8 <= n; i += 8) {
    const u32x8 m = zigzag(load_vec<i32x8>(r + i));
    store_vec(u + i, m);
    bound8 |= m;
  }
  std::uint32_t bound = lanes_or(bound8);
  for (; i < n; ++i) bound |= u[i] = zigzag(r[i]);
  return bound;
}

// The next order's residuals (differences of the previous order's from
// `from` on), mapped into u; returns the OR of the mapped values.
DRAVELIN_FLAC_CLONES std::uint32_t difference_and_map(const std::int32_t* prev, std::int32_t* res, std::uint32_t* u,
                                                      std::size_t from, std::size_t n) {
  u32x8 bound8 = {};
  std::size_t i = from;
  for (; i + 8 <= n; i += 8) {
    const i32x8 v = load_vec<i32x8>(prev + i) - load_vec<i32x8>(prev + i - 1);
    store_vec(res + i, v);
    const u32x8 m = zigzag(v);
    store_vec(u + i, m);
    bound8 |= m;
  }
  std::uint32_t bound = lanes_or(bound8);
  for (; i < n; ++i) {
    res[i] = prev[i] - prev[i - 1];
    bound |= u[i] = zigzag(res[i]);
  }
  return bound;
}

// Residuals of order k straight from the samples, for samples too large for
// the 32-bit difference path. False when one leaves the signed 32-bit range.
bool wide_residuals(std::span<const std::int64_t> x, unsigned k, std::int32_t* r) {
  static constexpr std::int64_t kCoef[5][5] = {
      {1, 0, 0, 0, 0}, {1, -1, 0, 0, 0}, {1, -2, 1, 0, 0}, {1, -3, 3, -1, 0}, {1, -4, 6, -4, 1}};
  for (std::size_t i = k; i < x.size(); ++i) {
    __int128 v = 0;
    for (unsigned t = 0; t <= k; ++t) v += static_cast<__int128>(kCoef[k][t]) * x[i - t];
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
    r[i] = static_cast<std::int32_t>(v);
  }
  return true;
}

// Samples within -2^26 .. 2^26 - 1 keep every difference up to order 4
// within +-2^30, so the residuals can be taken in 32-bit lanes.
constexpr std::uint64_t kNarrowOffset = std::uint64_t{1} << 26;

struct BlockScan {
  bool constant;  // no samples, or all equal
  bool narrow;    // all within the 32-bit difference range; `out` holds them
};

// One pass over the block: whether all samples are equal, whether all are
// narrow, and (for narrow blocks) the samples as 32-bit values.
DRAVELIN_FLAC_CLONES BlockScan scan_block(const std::int64_t* x, std::size_t n, std::int32_t* out) {
  if (n == 0) return {true, true};
  const auto first = static_cast<std::uint64_t>(x[0]);
  u64x4 differ = {}, range = {};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const auto v = load_vec<u64x4>(x + i);
    differ |= v ^ first;
    range |= v + kNarrowOffset;
    store_vec(out + i, __builtin_convertvector(reinterpret_cast<i64x4>(v), i32x4));
  }
  std::uint64_t d = differ[0] | differ[1] | differ[2] | differ[3];
  std::uint64_t r = range[0] | range[1] | range[2] | range[3];
  for (; i < n; ++i) {
    const auto v = static_cast<std::uint64_t>(x[i]);
    d |= v ^ first;
    r |= v + kNarrowOffset;
    out[i] = static_cast<std::int32_t>(x[i]);
  }
  return {d == 0, r < 2 * kNarrowOffset};
}

}  // namespace

// ---------------------------------------------------------------------------
// CRCs

std::uint8_t crc8(std::span<const std::uint8_t> bytes, std::uint8_t crc) noexcept {
  for (const std::uint8_t b : bytes) crc = kCrc8[crc ^ b];
  return crc;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) noexcept {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  unsigned c = crc;
  while (n >= 8) {
    c = kCrc16[7][(c >> 8) ^ p[0]] ^ kCrc16[6][(c & 0xFF) ^ p[1]] ^ kCrc16[5][p[2]] ^ kCrc16[4][p[3]] ^
        kCrc16[3][p[4]] ^ kCrc16[2][p[5]] ^ kCrc16[1][p[6]] ^ kCrc16[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = ((c << 8) & 0xFFFF) ^ kCrc16[0][(c >> 8) ^ *p++];
  return static_cast<std::uint16_t>(c);
}

// ---------------------------------------------------------------------------
// Bit writer

void BitWriter::grow(std::size_t extra) {
  const std::size_t want = std::max(len_ + extra, buf_.size() * 2);
  buf_.resize(std::max<std::size_t>(want, 64));
}

void BitWriter::reserve(std::size_t bytes) {
  if (bytes > buf_.size()) buf_.resize(bytes);
}

void BitWriter::flush_bytes() {
  while (pending_ >= 8) {
    if (buf_.size() == len_) grow(1);
    pending_ -= 8;
    buf_[len_++] = static_cast<std::uint8_t>(acc_ >> pending_);
  }
}

void BitWriter::write_rice_run(const std::uint32_t* u, std::size_t count, unsigned m) {
  // The state lives in locals: stores through the byte pointer could alias
  // the members and would force them back to memory on every value.
  std::uint64_t acc = acc_;
  unsigned pending = pending_;
  std::size_t len = len_;
  std::uint8_t* out = buf_.data();
  std::size_t cap = buf_.size();
  const std::uint32_t low_mask = (std::uint32_t{1} << m) - 1;
  const std::uint32_t stop = std::uint32_t{1} << m;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t q = u[i] >> m;
    const std::uint32_t tail = stop | (u[i] & low_mask);
    if (q >= 32 - m) {
      acc_ = acc, pending_ = pending, len_ = len;
      write_zeros(q);
      write(tail, m + 1);
      acc = acc_, pending = pending_, len = len_, out = buf_.data(), cap = buf_.size();
      continue;
    }
    const unsigned n = q + 1 + m;
    acc = (acc << n) | tail;
    pending += n;
    if (pending >= 32) {
      if (cap - len < 4) {
        len_ = len;
        grow(4);
        out = buf_.data(), cap = buf_.size();
      }
      pending -= 32;
      const auto word = static_cast<std::uint32_t>(acc >> pending);
      out[len] = static_cast<std::uint8_t>(word >> 24);
      out[len + 1] = static_cast<std::uint8_t>(word >> 16);
      out[len + 2] = static_cast<std::uint8_t>(word >> 8);
      out[len + 3] = static_cast<std::uint8_t>(word);
      len += 4;
    }
  }
  acc_ = acc, pending_ = pending, len_ = len;
}

void BitWriter::write_zeros(std::uint64_t n) {
  while (n >= 32) {
    write(0, 32);
    n -= 32;
  }
  write(0, static_cast<unsigned>(n));
}

// ---------------------------------------------------------------------------
// Stream pieces

Result<std::uint32_t> check_format(std::size_t channels, std::uint32_t sample_rate, BitDepth depth) {
  if (auto r = pcm::check_layout(channels, sample_rate); !r) return std::unexpected(r.error());
  if (channels > kMaxChannels)
    return std::unexpected(
        AudioIoError::unsupported(fmt::format("FLAC supports at most 8 channels, got {}", channels)));
  if (sample_rate > kMaxSampleRate)
    return std::unexpected(
        AudioIoError::unsupported(fmt::format("FLAC sample rate {} exceeds 655350 Hz", sample_rate)));
  switch (depth) {
    case BitDepth::Int16: return 16u;
    case BitDepth::Int24: return 24u;
    case BitDepth::Float32: break;
  }
  return std::unexpected(AudioIoError::unsupported("FLAC cannot store 32-bit float samples"));
}

std::array<std::uint8_t, kStreamInfoSize> streaminfo(std::uint32_t channels, std::uint32_t sample_rate,
                                                     std::uint32_t bits, std::uint64_t total_frames) {
  std::array<std::uint8_t, kStreamInfoSize> out{};
  out[0] = 0x80;  // last metadata block, type 0
  out[3] = 34;    // body length
  out[4] = kBlockSize >> 8;
  out[6] = kBlockSize >> 8;
  // Bytes 8 to 13: smallest and largest frame size, left unknown.
  const std::uint64_t packed = (std::uint64_t{sample_rate & 0xFFFFF} << 44) |
                               (std::uint64_t{(channels - 1) & 0x7} << 41) | (std::uint64_t{(bits - 1) & 0x1F} << 36) |
                               (total_frames & (kMaxTotalFrames - 1));
  for (int i = 0; i < 8; ++i) out[14 + i] = static_cast<std::uint8_t>(packed >> (56 - 8 * i));
  // Bytes 22 to 37: MD5 signature, not computed.
  return out;
}

void write_utf8(BitWriter& w, std::uint64_t v) {
  if (v < 0x80) {
    w.write(static_cast<std::uint32_t>(v), 8);
    return;
  }
  unsigned bytes;
  if (v < 0x800)
    bytes = 2;
  else if (v < 0x10000)
    bytes = 3;
  else if (v < 0x200000)
    bytes = 4;
  else if (v < 0x4000000)
    bytes = 5;
  else if (v < 0x80000000)
    bytes = 6;
  else
    bytes = 7;
  const unsigned low_bits = 6 * (bytes - 1);
  // First byte: `bytes` one bits, a zero bit (none for 7 bytes), then the bits above the low ones.
  const std::uint32_t lead = (0xFF00u >> bytes) & 0xFF;
  w.write(lead | static_cast<std::uint32_t>(v >> low_bits), 8);
  for (unsigned i = bytes - 1; i-- > 0;) w.write(0x80 | static_cast<std::uint32_t>((v >> (6 * i)) & 0x3F), 8);
}

void encode_subframe(BitWriter& w, std::span<const std::int64_t> x, std::uint32_t bits) {
  SubframeScratch scratch;
  encode_subframe(w, x, bits, scratch);
}

void encode_subframe(BitWriter& w, std::span<const std::int64_t> x, std::uint32_t bits, SubframeScratch& s) {
  const std::size_t n = x.size();
  if (s.res.size() < 2 * n) s.res.resize(2 * n);
  if (s.u.size() < n) s.u.resize(n);
  if (s.best.size() < n) s.best.resize(n);
  std::int32_t* res = s.res.data();  // residuals of the current order
  std::int32_t* prev = res + n;      // residuals of the order before
  const BlockScan scan = scan_block(x.data(), n, res);
  if (scan.constant) {
    w.write(0x00, 8);  // CONSTANT
    write_sample(w, n == 0 ? 0 : x[0], bits);
    return;
  }
  const bool narrow = scan.narrow;

  const std::uint64_t verbatim = std::uint64_t{n} * bits;
  const unsigned max_order = static_cast<unsigned>(std::min<std::size_t>(n - 1, 4));
  std::uint64_t best_bits = verbatim;
  int best_order = -1;
  RiceChoice best_rice;
  for (unsigned k = 0; k <= max_order; ++k) {
    std::uint32_t bound;
    if (narrow) {
      if (k == 0) {
        bound = map_residuals(res, s.u.data(), 0, n);  // res holds the samples already
      } else {
        std::swap(res, prev);
        bound = difference_and_map(prev, res, s.u.data(), k, n);
      }
    } else if (wide_residuals(x, k, res)) {
      bound = map_residuals(res, s.u.data(), k, n);
    } else {
      continue;
    }
    const RiceChoice rice = choose_rice(s.u.data(), n, k, bound);
    const std::uint64_t cost = std::uint64_t{k} * bits + rice.bits;
    if (cost < best_bits) {
      best_bits = cost;
      best_order = static_cast<int>(k);
      best_rice = rice;
      std::swap(s.u, s.best);
    }
  }

  if (best_order < 0) {
    w.write(0x02, 8);  // VERBATIM
    for (std::size_t i = 0; i < n; ++i) write_sample(w, x[i], bits);
    return;
  }

  const auto k = static_cast<unsigned>(best_order);
  w.write((8 + k) << 1, 8);  // FIXED of order k
  for (unsigned i = 0; i < k; ++i) write_sample(w, x[i], bits);
  w.write(best_rice.escape5 ? 1 : 0, 2);
  w.write(best_rice.order, 4);
  const unsigned param_bits = best_rice.escape5 ? 5 : 4;
  const std::size_t size = n >> best_rice.order;
  const std::uint32_t* u = s.best.data();
  for (unsigned q = 0; q < (1u << best_rice.order); ++q) {
    const unsigned m = best_rice.params[q];
    w.write(m, param_bits);
    const std::size_t end = (q + 1) * size;
    const std::size_t begin = q == 0 ? k : q * size;
    w.write_rice_run(u + begin, end - begin, m);
  }
}

// ---------------------------------------------------------------------------
// Encoder

Result<FlacEncoder> start(OutputSink sink, std::size_t channels, std::uint32_t sample_rate, BitDepth depth,
                          bool dither) {
  auto bits = check_format(channels, sample_rate, depth);
  if (!bits) return std::unexpected(bits.error());
  FlacEncoder enc;
  enc.sink = std::move(sink);
  auto pos = enc.sink.position();
  if (!pos) return std::unexpected(AudioIoError::io(pos.error()));
  enc.stream_start = *pos;
  enc.channels = static_cast<std::uint32_t>(channels);
  enc.sample_rate = sample_rate;
  enc.bits = *bits;

  static constexpr std::uint8_t kMagic[4] = {'f', 'L', 'a', 'C'};
  if (auto r = pcm::write_whole(enc.sink, kMagic); !r) return std::unexpected(r.error());
  if (auto r = pcm::write_whole(enc.sink, streaminfo(enc.channels, sample_rate, enc.bits, 0)); !r)
    return std::unexpected(r.error());

  enc.dither = pcm::dither_states(enc.bits, dither, channels);
  enc.samples.resize(channels);
  for (auto& list : enc.samples) list.reserve(kBlockSize);
  // A frame holds at most a VERBATIM body per channel plus headers.
  enc.frame.reserve(channels * (kBlockSize * enc.bits / 8 + 16) + 32);
  return enc;
}

Result<void> push(FlacEncoder& enc, std::span<const std::span<const float>> input, std::size_t frames) {
  if (enc.channels == 0 || frames == 0) return {};
  if (frames >= kMaxTotalFrames - enc.total_frames)
    return std::unexpected(AudioIoError::too_large("too many frames for FLAC"));
  std::size_t pos = 0;
  while (pos < frames) {
    const std::size_t have = enc.samples[0].size();
    const std::size_t take = std::min(kBlockSize - have, frames - pos);
    for (std::size_t c = 0; c < enc.channels; ++c) {
      const std::span<const float> in = c < input.size() ? input[c] : std::span<const float>{};
      auto& list = enc.samples[c];
      pcm::DitherState& st = enc.dither[c];
      const std::size_t avail = in.size() > pos ? std::min(in.size() - pos, take) : 0;
      for (std::size_t i = 0; i < avail; ++i) list.push_back(pcm::quantize(st, in[pos + i]));
      for (std::size_t i = avail; i < take; ++i) list.push_back(pcm::quantize(st, 0.0f));
    }
    pos += take;
    enc.total_frames += take;
    if (enc.samples[0].size() == kBlockSize) {
      if (auto r = write_frame(enc); !r) return r;
    }
  }
  return {};
}

Result<void> write_frame(FlacEncoder& enc) {
  if (enc.channels == 0 || enc.samples.empty() || enc.samples[0].empty()) return {};
  const std::size_t n = enc.samples[0].size();
  if (n > kBlockSize || enc.samples.size() != enc.channels ||
      std::any_of(enc.samples.begin(), enc.samples.end(), [n](const auto& l) { return l.size() != n; }))
    return std::unexpected(AudioIoError::encode("FLAC frame buffers differ in length"));

  BitWriter& w = enc.frame;
  w.clear();
  const RateCode rate = rate_code(enc.sample_rate);
  w.write(0x3FFE, 14);
  w.write(0, 1);  // reserved
  w.write(0, 1);  // fixed block size
  w.write(7, 4);  // block size - 1 follows in 16 bits
  w.write(rate.code, 4);
  w.write(enc.channels - 1, 4);
  w.write(sample_size_code(enc.bits), 3);
  w.write(0, 1);  // reserved
  write_utf8(w, enc.frame_number);
  w.write(static_cast<std::uint32_t>(n - 1), 16);
  if (rate.extra_bits > 0) w.write(rate.extra, rate.extra_bits);
  w.align();
  w.write(crc8(w.bytes()), 8);
  for (auto& list : enc.samples) {
    encode_subframe(w, list, enc.bits, enc.scratch);
    list.clear();
  }
  w.align();
  w.write(crc16(w.bytes()), 16);
  w.align();
  if (auto r = pcm::write_whole(enc.sink, w.bytes()); !r) return r;
  ++enc.frame_number;
  return {};
}

Result<std::vector<std::uint8_t>> finish(FlacEncoder& enc) {
  if (auto r = write_frame(enc); !r) return std::unexpected(r.error());
  const auto info = streaminfo(enc.channels, enc.sample_rate, enc.bits, enc.total_frames);
  if (auto r = enc.sink.seek(enc.stream_start + 4); !r) return std::unexpected(AudioIoError::io(r.error()));
  if (auto r = pcm::write_whole(enc.sink, info); !r) return std::unexpected(r.error());
  if (auto r = enc.sink.seek_end(); !r) return std::unexpected(AudioIoError::io(r.error()));
  if (!enc.sink.is_memory()) {
    if (auto r = enc.sink.flush(); !r) return std::unexpected(AudioIoError::io(r.error()));
    return std::vector<std::uint8_t>{};
  }
  return enc.sink.take_bytes();
}

Result<std::vector<std::uint8_t>> encode(const AudioBuffer& buffer, BitDepth depth, bool dither) {
  const std::size_t channels = buffer.num_channels();
  // The layout check comes first inside check_format.
  auto bits = check_format(channels, buffer.sample_rate, depth);
  if (!bits) return std::unexpected(bits.error());

  // Channels of unequal length are refused: cutting every channel to the
  // shortest would silently drop the others' tails.
  auto common = pcm::common_frames(buffer);
  if (!common) return std::unexpected(common.error());
  const std::uint64_t frames = *common;

  // Reserve an estimate of half the PCM size once.
  const unsigned __int128 pcm_bytes = static_cast<unsigned __int128>(frames) * channels * (*bits / 8);
  const unsigned __int128 half = pcm_bytes / 2;
  const auto estimate = half > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())
                            ? std::uint64_t{std::numeric_limits<std::int64_t>::max()}
                            : static_cast<std::uint64_t>(half);
  OutputSink sink = OutputSink::memory();
  if (estimate > 0) {
    if (auto r = sink.reserve(std::max<std::uint64_t>(estimate, 8)); !r)
      return std::unexpected(AudioIoError::too_large("cannot allocate FLAC output"));
  }

  auto enc = start(std::move(sink), channels, buffer.sample_rate, depth, dither);
  if (!enc) return std::unexpected(enc.error());
  if (frames >= kMaxTotalFrames) return std::unexpected(AudioIoError::too_large("too many frames for FLAC"));

  std::vector<std::span<const float>> input(buffer.channels.begin(), buffer.channels.end());
  if (auto r = push(*enc, input, static_cast<std::size_t>(frames)); !r) return std::unexpected(r.error());
  return finish(*enc);
}

}  // namespace dravelin::audio_io::flac
