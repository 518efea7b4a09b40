/*
 * Tests the FLAC encoder from single bits up to whole files. An independent coder, made of RefBits
 * and reference_subframe, works out subframes slowly from the rules, and its bits are compared
 * with what flac::encode_subframe puts into a BitWriter. Above that, parse_header takes frame
 * headers apart, and hand-built byte strings fix the stream layout. The streaming tests follow the
 * call order start, push, finish, and for a file sink commit, and check that chunked input gives
 * the bytes of a one-shot encode. The last test decodes with the flac tool and compares integers
 * with the quantiser's own output, and is skipped where the tool is absent.
 */
#include "audio_io/flac.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio_io/pcm.hpp"
#include "audio_io/sink.hpp"

namespace dravelin::audio_io {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Helpers

// An independent, bit-at-a-time writer for the reference coder below.
struct RefBits {
  // One element per bit in stream order, so the size is the exact bit count before any padding.
  std::vector<bool> bits;
  // Appends the low n bits of v, highest first. A negative sample cast to 64 bits thus comes out
  // as n-bit two's complement. Unary runs are written as put(0, q) with q possibly above 64, and
  // the i < 64 test keeps the shift defined and yields zeros there.
  void put(std::uint64_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) bits.push_back(i < 64 && ((v >> i) & 1) != 0);
  }
  // The first bit lands in the top of byte 0 and a last partial byte is filled with zeros: the
  // bits 1, 0, 1 give 0xA0.
  Bytes bytes() const {
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return out;
  }
};

// The subframe rules read literally: every order, every partition order,
// every parameter around the estimate, each costed by counting bits.
RefBits reference_subframe(const std::vector<std::int64_t>& x, unsigned b) {
  // Chooses CONSTANT first, then the cheapest FIXED order, and falls back to VERBATIM. Every
  // comparison is a strict less-than, so a tie keeps the earlier candidate: the smaller parameter,
  // the smaller partition order, the smaller predictor order. The encoder has to break ties the
  // same way for the bytes to match.
  RefBits out;
  const std::size_t n = x.size();
  bool constant = true;
  for (std::size_t i = 1; i < n; ++i) constant = constant && x[i] == x[0];
  // An empty block is coded as a CONSTANT of value 0, which also keeps n - 1 below from wrapping
  // around.
  if (n == 0 || constant) {
    out.put(0, 8);
    out.put(static_cast<std::uint64_t>(n == 0 ? 0 : x[0]), b);
    return out;
  }
  // Row k holds the binomial weights of the k-th difference. For k = 2 the residual is x[i] -
  // 2x[i-1] + x[i-2], which is 0 on a straight line.
  static constexpr int kCoef[5][5] = {
      {1, 0, 0, 0, 0}, {1, -1, 0, 0, 0}, {1, -2, 1, 0, 0}, {1, -3, 3, -1, 0}, {1, -4, 6, -4, 1}};
  // Cost leaves out the 8-bit subframe header, which is the same for FIXED and VERBATIM. u holds
  // the folded residuals, with its first k entries unused because those samples are sent as
  // warm-up.
  struct Choice {
    std::uint64_t cost;
    unsigned k, p;
    std::vector<unsigned> params;
    std::vector<std::uint64_t> u;
  };
  std::optional<Choice> best;
  // Order k needs k warm-up samples and at least one residual, hence the limit of n - 1: two
  // samples allow only orders 0 and 1.
  for (unsigned k = 0; k <= std::min<std::size_t>(n - 1, 4); ++k) {
    std::vector<std::uint64_t> u(n, 0);
    bool ok = true;
    for (std::size_t i = k; i < n; ++i) {
      // 128 bits, so that the weighted sum of wide samples cannot overflow before it is tested
      // against the 32-bit range.
      __int128 r = 0;
      for (unsigned t = 0; t <= k; ++t) r += __int128{kCoef[k][t]} * x[i - t];
      // One residual outside 32 bits rules out the whole order. The loop still runs on, but its u
      // is then dropped unused.
      if (r < INT32_MIN || r > INT32_MAX) ok = false;
      // Folds signed residuals into unsigned ones by size: 0, -1, 1, -2 become 0, 1, 2, 3, so
      // small values of either sign get short codes.
      u[i] = r >= 0 ? static_cast<std::uint64_t>(2 * r) : static_cast<std::uint64_t>(-2 * r - 1);
    }
    if (!ok) continue;
    std::optional<Choice> best_p;
    for (unsigned p = 0; p <= 6; ++p) {
      const std::size_t parts = std::size_t{1} << p;
      // Stopping here is enough, because if n does not divide by this power of two, or a partition
      // is too short, the same holds for every larger one. The second test leaves the first
      // partition at least one residual after its k warm-up samples. At p = 0 neither test can
      // fire, so best_p is set for each order that gets this far.
      if (n % parts != 0 || n / parts <= k) break;
      // 2 bits of coding method and 4 bits of partition order.
      std::uint64_t cost = 6;
      bool five = false;
      std::vector<unsigned> params;
      for (std::size_t j = 0; j < parts; ++j) {
        // Only the first partition is shortened by the warm-up. With n = 8, two partitions and k =
        // 2 the ranges are 2 to 4 and 4 to 8.
        const std::size_t begin = j * n / parts + (j == 0 ? k : 0), end = (j + 1) * n / parts;
        std::uint64_t c = end - begin, s = 0;
        for (std::size_t i = begin; i < end; ++i) s += u[i];
        // e becomes the floor of log2 of the mean folded residual, or 0 when the mean is below 1.
        // A mean of 5 gives e = 2, so parameters 1, 2 and 3 are costed below.
        unsigned e = 0;
        if (s >= c)
          while ((s / c) >> (e + 1)) ++e;
        std::uint64_t pc = UINT64_MAX;
        unsigned pm = 0;
        // The upper bound stops at 30, as a 5-bit parameter of 31 is the format's escape code.
        for (unsigned m = e == 0 ? 0 : e - 1; m <= std::min(e, 29u) + 1; ++m) {
          // Each residual costs its stop bit and m low bits, and the next line adds the unary
          // quotient.
          std::uint64_t bits = (m + 1) * c;
          for (std::size_t i = begin; i < end; ++i) bits += u[i] >> m;
          if (bits < pc) pc = bits, pm = m;
        }
        cost += pc;
        params.push_back(pm);
        // 15 is the escape code among 4-bit parameters, so a single partition needing more than 14
        // moves the whole subframe to 5-bit parameters.
        five = five || pm > 14;
      }
      cost += parts * (five ? 5 : 4);
      if (!best_p || cost < best_p->cost) best_p = Choice{cost, k, p, params, {}};
    }
    const std::uint64_t total = std::uint64_t{k} * b + best_p->cost;
    // Warm-up samples cost b bits each. FIXED must beat the n * b bits of VERBATIM outright.
    if (total < n * b && (!best || total < best->cost)) best = Choice{total, k, best_p->p, best_p->params, u};
  }
  if (!best) {
    // Subframe type 1 sits above the wasted-bits flag, which gives the byte 0x02.
    out.put(1 << 1, 8);
    for (auto v : x) out.put(static_cast<std::uint64_t>(v), b);
    return out;
  }
  // FIXED types start at 8, so order 2 gives (8 + 2) << 1 = 0x14.
  out.put((8 + best->k) << 1, 8);
  for (unsigned i = 0; i < best->k; ++i) out.put(static_cast<std::uint64_t>(x[i]), b);
  bool five = false;
  for (unsigned m : best->params) five = five || m > 14;
  out.put(five ? 1 : 0, 2);
  out.put(best->p, 4);
  const std::size_t parts = std::size_t{1} << best->p;
  for (std::size_t j = 0; j < parts; ++j) {
    const unsigned m = best->params[j];
    out.put(m, five ? 5 : 4);
    for (std::size_t i = j * n / parts + (j == 0 ? best->k : 0); i < (j + 1) * n / parts; ++i) {
      // The quotient as a run of zeros, then the stop bit, then the low m bits. For u = 5 and m =
      // 1 that is 00, 1, 1.
      out.put(0, static_cast<unsigned>(best->u[i] >> m));
      out.put(1, 1);
      out.put(best->u[i], m);
    }
  }
  return out;
}

// The bits field is the length before padding, so a test can tell a costlier choice even when both
// round up to the same number of bytes.
struct Written {
  Bytes bytes;
  std::uint64_t bits;
};

// Runs f on a fresh writer. The bit count has to be read before align, which adds the padding
// bits; the bytes are copied out because the writer dies with this call.
Written written(const std::function<void(flac::BitWriter&)>& f) {
  flac::BitWriter w;
  f(w);
  const std::uint64_t bits = w.bit_count();
  w.align();
  return {Bytes(w.bytes().begin(), w.bytes().end()), bits};
}

Written subframe(const std::vector<std::int64_t>& x, unsigned bits) {
  return written([&](flac::BitWriter& w) { flac::encode_subframe(w, x, bits); });
}

// Polynomial 0x8005, highest bit first, starting from 0. Bits shifted above bit 15 stay in c but
// are neither tested nor moved back down, and the final cast drops them.
std::uint16_t crc16_bitwise(const Bytes& b) {
  unsigned c = 0;
  for (auto byte : b) {
    c ^= unsigned{byte} << 8;
    for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
  }
  return static_cast<std::uint16_t>(c);
}

AudioBuffer make_buffer(std::size_t channels, std::size_t frames, std::uint32_t rate,
                        const std::function<float(std::size_t ch, std::size_t i)>& f) {
  AudioBuffer b;
  b.sample_rate = rate;
  b.channels.assign(channels, std::vector<float>(frames));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i) b.channels[c][i] = f(c, i);
  return b;
}

// On a refusal this records a test failure and returns an empty vector; ASSERT macros cannot be
// used in a function that returns a value.
Bytes encode_ok(const AudioBuffer& b, BitDepth d, bool dither) {
  auto r = flac::encode(b, d, dither);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? *r : Bytes{};
}

// A music-like test signal: a few partials with a slow envelope, a little
// noise and a click now and then; each channel a little different.
float music(std::size_t ch, std::size_t i, std::uint32_t rate) {
  const double t = double(i) / rate;
  const double f0 = 220.0 * (1 + 0.25 * double(ch));
  double v = 0.4 * std::sin(2 * std::numbers::pi * f0 * t) + 0.2 * std::sin(2 * std::numbers::pi * 2.01 * f0 * t) +
             0.1 * std::sin(2 * std::numbers::pi * 3.02 * f0 * t);
  v *= 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * t);
  // The noise is a hash of the sample and channel index instead of a random generator, so any
  // sample can be asked for in any order and gives the same value on each call. h % 2001 spans 0
  // to 2000, which maps to -0.01 to 0.01.
  std::uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull ^ (ch + 1) * 0xD1B54A32D192ED03ull;
  h ^= h >> 29;
  v += 0.01 * (double(h % 2001) / 1000.0 - 1.0);
  // A click four samples long at the start of every 3000.
  if (i % 3000 < 4) v += 0.3;
  return static_cast<float>(v);
}

// ---------------------------------------------------------------------------
// CRCs

TEST(FlacCrc, CheckValuesOfTheStandardString) {
  // These nine digits are the customary check input for CRCs, so the expected values do not depend
  // on the bitwise helper.
  const std::string s = "123456789";
  const Bytes b(s.begin(), s.end());
  EXPECT_EQ(flac::crc8(b), 0xF4);
  EXPECT_EQ(flac::crc16(b), 0xFEE8);
}

TEST(FlacCrc, Crc16AgreesWithBitwiseAtEveryLengthAndAcrossCalls) {
  std::mt19937 rng(7);
  Bytes data(100);
  for (auto& v : data) v = static_cast<std::uint8_t>(rng());
  for (std::size_t len = 0; len <= data.size(); ++len) {
    const Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_EQ(flac::crc16(part), crc16_bitwise(part)) << "length " << len;
    // Splitting at a third and passing the first part's CRC on as the start value has to equal one
    // pass over all bytes. Lengths 0 to 2 make the first part empty.
    const std::size_t half = len / 3;
    const auto first = flac::crc16(std::span(part).first(half));
    EXPECT_EQ(flac::crc16(std::span(part).subspan(half), first), crc16_bitwise(part)) << "length " << len;
  }
}

// ---------------------------------------------------------------------------
// Bit writer

TEST(FlacBitWriter, PacksMostSignificantFirstAndPadsToAByte) {
  // The 133 bits cross several word boundaries and end 5 bits into a byte, so the padding shows
  // too. The last write has a width of 0 and must add nothing, which is why the reference below
  // has no line for it.
  const auto w = written([](flac::BitWriter& bw) {
    bw.write(0b101, 3);
    bw.write(0xFFFFFFFF, 32);
    bw.write_signed(-1, 4);
    bw.write_zeros(70);
    bw.write_rice(5, 1);   // 00 1 1
    bw.write_rice(70, 2);  // 17 zeros, 1, 10
    bw.write(0xABCD, 0);
  });
  RefBits r;
  r.put(0b101, 3);
  r.put(0xFFFFFFFF, 32);
  r.put(0xF, 4);
  r.put(0, 70);
  r.put(0b0011, 4);
  r.put(0, 17);
  r.put(0b110, 3);
  EXPECT_EQ(w.bits, r.bits.size());
  EXPECT_EQ(w.bytes, r.bytes());
}

TEST(FlacBitWriter, RiceRunsMatchSingleCodesAcrossGrowthAndLongQuotients) {
  std::mt19937 rng(5);
  for (unsigned m : {0u, 2u, 9u, 14u, 20u, 30u}) {
    std::vector<std::uint32_t> u(5000);
    for (auto& v : u) {
      // About one value in 97 gets a quotient of 300 or more, far beyond the usual 0 to 7. At m =
      // 30 the shifted value exceeds 32 bits and the cap brings the quotient down to 3.
      const std::uint64_t big = rng() % 97 == 0 ? (std::uint64_t{300} << m) : 0;
      v = static_cast<std::uint32_t>(std::min<std::uint64_t>((rng() % (std::uint64_t{8} << m)) | big, UINT32_MAX));
    }
    // A quotient past one 32-bit word, and the largest value where its quotient stays small.
    u[0] = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{70} << m, UINT32_MAX));
    // At m = 20 the quotient of this value is 4095; at small m it would mean billions of zero
    // bits.
    if (m >= 20) u[1] = UINT32_MAX;
    const auto run = written([&](flac::BitWriter& w) {
      // Three bits first put the run off the byte grid, and the three after it show that the
      // writer's state is right once the run ends.
      w.write(1, 3);
      w.write_rice_run(u.data(), u.size(), m);
      w.write(0x5, 3);
    });
    RefBits r;
    r.put(1, 3);
    for (auto v : u) {
      r.put(0, v >> m);
      r.put(1, 1);
      r.put(v, m);
    }
    r.put(0x5, 3);
    EXPECT_EQ(run.bits, r.bits.size()) << "m " << m;
    EXPECT_EQ(run.bytes, r.bytes()) << "m " << m;
  }
}

// ---------------------------------------------------------------------------
// Stream pieces

TEST(FlacStreamInfo, ExactBytes) {
  struct Case {
    std::uint32_t channels, rate, bits;
    std::uint64_t total;
    // 20 bits of rate, 3 of channels less one, 5 of bits less one, 36 of total. For the first
    // case, 44100 is 0x0AC44, then 001, then 01111, then 4097 as 0x1001, which packs to 0A C4 42
    // F0 00 00 10 01.
    Bytes packed;  // bytes 14 to 21: rate, channels, bits, total
  };
  const Case cases[] = {
      {2, 44100, 16, 4097, {0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x10, 0x01}},
      {1, 8000, 24, 0, {0x01, 0xF4, 0x01, 0x70, 0x00, 0x00, 0x00, 0x00}},
      {8, 655350, 24, (std::uint64_t{1} << 36) - 1, {0x9F, 0xFF, 0x6F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    const auto info = flac::streaminfo(c.channels, c.rate, c.bits, c.total);
    // 0x80 marks the last metadata block, of type 0, and 0x22 is its length of 34. The smallest
    // and largest block size are both 0x1000, and the six zeros are the frame sizes, left as
    // unknown.
    Bytes want = {0x80, 0x00, 0x00, 0x22, 0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0};
    want.insert(want.end(), c.packed.begin(), c.packed.end());
    // The 16 bytes of MD5 stay zero, which means not set. 4 header bytes and 34 of body make 38.
    want.resize(38, 0);
    EXPECT_EQ(Bytes(info.begin(), info.end()), want) << c.channels << " ch " << c.rate << " Hz";
  }
}

TEST(FlacUtf8, CodesAtEveryLengthBoundary) {
  // Pairs lie on both sides of each length change. The scheme runs past ordinary UTF-8: with lead
  // byte FE all 36 bits sit in six continuation bytes, so 0x80000000 starts FE 82, as its bits
  // above bit 29 are 2.
  const std::pair<std::uint64_t, Bytes> cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0xC2, 0x80}},
      {0x7FF, {0xDF, 0xBF}},
      {0x800, {0xE0, 0xA0, 0x80}},
      {0xFFFF, {0xEF, 0xBF, 0xBF}},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}},
      {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
      {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x80000000, {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {(std::uint64_t{1} << 36) - 1, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
  };
  for (const auto& [v, want] : cases)
    EXPECT_EQ(written([&](flac::BitWriter& w) { flac::write_utf8(w, v); }).bytes, want) << v;
}

TEST(FlacCheckFormat, LimitsAndMessagesInOrder) {
  using K = AudioIoError::Kind;
  struct Case {
    std::size_t channels;
    std::uint32_t rate;
    BitDepth depth;
    // Set when the format is accepted; kind and message are then not looked at.
    std::optional<std::uint32_t> bits;
    K kind;
    std::string message;
  };
  // Several rows break two limits at once to fix which is reported: rate 0 comes before nine
  // channels, and a rate too high comes before float samples.
  const Case cases[] = {
      {0, 44100, BitDepth::Int16, {}, K::Encode, "buffer has no channels"},
      {9, 0, BitDepth::Int16, {}, K::Encode, "sample rate is 0"},
      {9, 44100, BitDepth::Int16, {}, K::Unsupported, "FLAC supports at most 8 channels, got 9"},
      {2, 655351, BitDepth::Float32, {}, K::Unsupported, "FLAC sample rate 655351 exceeds 655350 Hz"},
      {2, 44100, BitDepth::Float32, {}, K::Unsupported, "FLAC cannot store 32-bit float samples"},
      {8, 655350, BitDepth::Int16, 16, K::Encode, ""},
      {1, 1, BitDepth::Int24, 24, K::Encode, ""},
  };
  for (const auto& c : cases) {
    const auto r = flac::check_format(c.channels, c.rate, c.depth);
    if (c.bits) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, *c.bits);
    } else {
      ASSERT_FALSE(r.has_value()) << c.message;
      EXPECT_EQ(r.error(), (AudioIoError{c.kind, c.message}));
    }
  }
}

// ---------------------------------------------------------------------------
// Subframes

TEST(FlacSubframe, ChoicesOnFixedBlocks) {
  std::vector<std::int64_t> ramp(4096);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int64_t>(i);
  std::vector<std::int64_t> noise(4096);
  std::mt19937 rng(1);
  // The cast keeps the low 16 bits, so the values cover the full 16-bit range and no predictor can
  // save anything.
  for (auto& v : noise) v = static_cast<std::int16_t>(rng());
  std::vector<std::int64_t> big_ramp = ramp;
  for (auto& v : big_ramp) v += std::int64_t{1} << 30;  // past the 32-bit difference path
  struct Case {
    const char* name;
    std::vector<std::int64_t> x;
    unsigned bits;
    std::uint8_t type_byte;
    std::uint64_t total_bits;
  };
  // Ties worked out: {-1, -1, 0, 0} folds to 1, 1, 0, 0 and costs 10 + 4 + 2 = 16 bits at order 0,
  // equal to 4 samples of 4 bits, so VERBATIM stays. In the last row order 0 costs 10 + 5 + 4 = 19
  // and order 1 costs 4 + 10 + 4 + 1 = 19, so order 0 stays.
  const Case cases[] = {
      {"silence", std::vector<std::int64_t>(4096, 0), 16, 0x00, 24},
      {"constant negative 24-bit", std::vector<std::int64_t>(100, -5), 24, 0x00, 32},
      {"one sample", {1234}, 16, 0x00, 24},
      {"empty", {}, 16, 0x00, 24},
      // 32 warm-up bits, 10 bits of method, order and parameter, one bit per residual.
      {"ramp", ramp, 16, 0x14, 8 + 4136},
      {"two samples", {0, 1}, 16, 0x10, 8 + 14},
      {"white noise", noise, 16, 0x02, 8 + 4096 * 16},
      {"large ramp", big_ramp, 32, 0x14, 8 + 64 + 10 + 4094},
      // Ties: FIXED must cost less than VERBATIM; between orders the lower wins.
      {"FIXED as dear as VERBATIM", {-1, -1, 0, 0}, 4, 0x02, 8 + 16},
      {"orders 0 and 1 cost the same", {0, -1, -1, -1, -1}, 4, 0x10, 8 + 19},
  };
  for (const auto& c : cases) {
    const auto w = subframe(c.x, c.bits);
    ASSERT_FALSE(w.bytes.empty()) << c.name;
    EXPECT_EQ(w.bytes[0], c.type_byte) << c.name;
    EXPECT_EQ(w.bits, c.total_bits) << c.name;
    EXPECT_EQ(w.bytes, reference_subframe(c.x, c.bits).bytes()) << c.name;
  }
  // The samples of a CONSTANT and the body of the two-sample block, bit for bit.
  EXPECT_EQ(subframe({-5, -5}, 24).bytes, (Bytes{0x00, 0xFF, 0xFF, 0xFB}));
  // After the type byte come ten zero bits for method, partition order and parameter, then 1 for
  // the value 0 and 001 for 1, folded to 2. Two padding bits complete 0x24.
  EXPECT_EQ(subframe({0, 1}, 16).bytes, (Bytes{0x10, 0x00, 0x24}));
}

TEST(FlacSubframe, OrdersWithResidualsOutsideThirtyTwoBitsAreSkipped) {
  // Order 0 and order 1 residuals overflow 32 bits; order 2 (all zero after
  // the jump) is cheaper than VERBATIM only because the others are skipped.
  const std::int64_t big = std::int64_t{1} << 40;
  std::vector<std::int64_t> x(64);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = big * static_cast<std::int64_t>(i);
  const auto w = subframe(x, 48);
  EXPECT_EQ(w.bytes[0], 0x14);
  // Type byte, two 48-bit warm-up samples, 10 bits of method, order and parameter, then one bit
  // for each of 62 zero residuals.
  EXPECT_EQ(w.bits, 8 + 2 * 48 + 10 + 62);
  // Every order overflows: VERBATIM.
  std::vector<std::int64_t> y(64);
  // Differencing an alternating sign doubles the size at each order, so higher orders only move
  // further out of range.
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = (i % 2 ? big : -big) + static_cast<std::int64_t>(i * i * i);
  const auto v = subframe(y, 48);
  EXPECT_EQ(v.bytes[0], 0x02);
  EXPECT_EQ(v.bits, 8 + 64 * 48);
}

// The coder against the literal reading of the rules over signals that drive
// each choice: orders, partition orders, 4- and 5-bit parameters, VERBATIM.
TEST(FlacSubframe, MatchesReferenceOnVariedSignals) {
  using Gen = std::function<std::int64_t(std::size_t i, std::size_t n, std::int64_t full, std::mt19937_64 & rng)>;
  // Draws from -a to a inclusive; for a = 0 it returns 0 without drawing from rng.
  auto uni = [](std::mt19937_64& rng, std::int64_t a) {
    return a == 0 ? 0 : static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(2 * a + 1)) - a;
  };
  const std::pair<const char*, Gen> signals[] = {
      {"full-scale noise", [&](auto, auto, auto full, auto& rng) { return uni(rng, full - 1); }},
      {"noise at 1/8 scale", [&](auto, auto, auto full, auto& rng) { return uni(rng, full / 8); }},
      {"quiet noise", [&](auto, auto, auto, auto& rng) { return uni(rng, 3); }},
      {"sine", [](auto i, auto, auto full,
                  auto&) { return std::int64_t(std::lround(0.7 * double(full) * std::sin(double(i) * 0.031))); }},
      {"silence then noise", [&](auto i, auto n, auto full, auto& rng) { return i < n / 2 ? 0 : uni(rng, full / 4); }},
      {"noise then silence", [&](auto i, auto n, auto full,
                                 auto& rng) { return i < n / 4 ? uni(rng, full / 2) : (i < n / 2 ? uni(rng, 1) : 0); }},
      {"steps", [](auto i, auto, auto full, auto&) { return (i / 37) % 2 ? full / 3 : -full / 3; }},
      {"sine with clicks",
       [](auto i, auto, auto full, auto&) {
         return std::int64_t(std::lround(0.3 * double(full) * std::sin(double(i) * 0.002))) +
                (i % 500 == 7 ? full / 2 : 0);
       }},
  };
  // The lengths steer the partition search: 4096 allows all orders up to 6, odd ones allow a
  // single partition, 1000 stops at 8 partitions. With 192 samples, 64 partitions hold 3 each,
  // which is enough for predictor orders up to 2 but not for 3.
  const std::size_t lengths[] = {4096, 4095, 1000, 192, 64, 17, 5, 3, 2};
  std::mt19937_64 rng(42);
  for (unsigned bits : {16u, 24u}) {
    const std::int64_t full = std::int64_t{1} << (bits - 1);
    for (const auto& [name, gen] : signals) {
      for (std::size_t n : lengths) {
        std::vector<std::int64_t> x(n);
        // Keeps each sample in the signed range of the depth, -32768 to 32767 at 16 bits. All
        // cases draw from one generator, so adding or moving a signal or length changes the noise
        // of those after it.
        for (std::size_t i = 0; i < n; ++i) x[i] = std::clamp(gen(i, n, full, rng), -full, full - 1);
        const auto ours = subframe(x, bits);
        const auto ref = reference_subframe(x, bits);
        EXPECT_EQ(ours.bits, ref.bits.size()) << name << ", " << n << " samples, " << bits << " bits";
        EXPECT_EQ(ours.bytes, ref.bytes()) << name << ", " << n << " samples, " << bits << " bits";
      }
    }
  }
}

TEST(FlacSubframe, FiveBitParametersAndFinerPartitionsAreUsed) {
  std::mt19937_64 rng(3);
  // Noise of about 2^20 at 24 bits: FIXED order 0 with parameters above 14.
  std::vector<std::int64_t> loud(4096);
  // Folded, these values average about 2^20, so the best parameter lies near 19 or 20.
  for (auto& v : loud) v = static_cast<std::int64_t>(rng() % (1u << 21)) - (1 << 20);
  const auto a = subframe(loud, 24);
  EXPECT_EQ(a.bytes[0], 0x10);
  // At order 0 there is no warm-up, so the residual header begins right in the second byte: two
  // bits of method, then four of partition order, which the check on the other block reads with >>
  // 2.
  EXPECT_EQ(a.bytes[1] >> 6, 1) << "5-bit parameter method";
  // Half silence, half noise: more than one partition pays off.
  std::vector<std::int64_t> half(4096, 0);
  for (std::size_t i = 2048; i < half.size(); ++i) half[i] = static_cast<std::int64_t>(rng() % 2001) - 1000;
  const auto b = subframe(half, 16);
  EXPECT_EQ(b.bytes[0], 0x10);
  EXPECT_GT((b.bytes[1] >> 2) & 0xF, 0) << "partition order";
}

// ---------------------------------------------------------------------------
// Frames and streams

struct FrameHeader {
  unsigned rate_code, channels_code, size_code;
  std::uint64_t number;
  std::uint32_t block_size;
  // Stays 0 when the rate has a code of its own or is left to STREAMINFO.
  std::uint32_t rate_field;  // the extra sample-rate field, when present
  std::size_t length;        // header bytes with the CRC-8
};

// Reads the frame header at `pos` and checks its sync code and CRC-8.
FrameHeader parse_header(const Bytes& b, std::size_t pos) {
  // Walks the fields in stream order, since the coded number and the rate field vary in length and
  // fix where the later ones begin. A complete header must start at pos, as the bytes are indexed
  // directly.
  FrameHeader h{};
  EXPECT_EQ(b[pos], 0xFF);
  EXPECT_EQ(b[pos + 1], 0xF8);
  // Code 7 says that the block size less one follows as 16 bits after the frame number, for short
  // and full blocks alike.
  EXPECT_EQ(b[pos + 2] >> 4, 7);
  h.rate_code = b[pos + 2] & 0xF;
  h.channels_code = b[pos + 3] >> 4;
  h.size_code = (b[pos + 3] >> 1) & 7;
  std::size_t p = pos + 4;
  const std::uint8_t lead = b[p++];
  unsigned extra = 0;
  if (lead < 0x80)
    h.number = lead;
  else {
    while (lead & (0x40 >> extra)) ++extra;
    h.number = lead & (0x3F >> extra);
    for (unsigned i = 0; i < extra; ++i) h.number = (h.number << 6) | (b[p++] & 0x3F);
  }
  h.block_size = ((b[p] << 8) | b[p + 1]) + 1u;
  p += 2;
  // Code 12 carries one byte in kHz, 13 two bytes in Hz, 14 two bytes in tens of Hz. The field is
  // kept raw, so 384000 Hz reads as 38400.
  if (h.rate_code == 12)
    h.rate_field = b[p++];
  else if (h.rate_code == 13 || h.rate_code == 14)
    h.rate_field = (b[p] << 8) | b[p + 1], p += 2;
  // The CRC-8 covers everything from the sync code up to, but not including, itself.
  EXPECT_EQ(flac::crc8(std::span(b).subspan(pos, p - pos)), b[p]);
  h.length = p + 1 - pos;
  return h;
}

TEST(FlacEncode, SilentMonoBlockExactBytes) {
  const auto out = encode_ok(make_buffer(1, 10, 44100, [](auto, auto) { return 0.0f; }), BitDepth::Int16, false);
  const auto info = flac::streaminfo(1, 44100, 16, 10);
  Bytes want = {'f', 'L', 'a', 'C'};
  want.insert(want.end(), info.begin(), info.end());
  // 79 is the 16-bit block size form and the code for 44100 Hz, 08 is one channel at 16 bits, then
  // frame number 0 and block size 10 less one.
  const Bytes header = {0xFF, 0xF8, 0x79, 0x08, 0x00, 0x00, 0x09};
  want.insert(want.end(), header.begin(), header.end());
  want.push_back(flac::crc8(header));
  want.insert(want.end(), {0x00, 0x00, 0x00});  // CONSTANT 0
  // The CRC-16 starts at the frame's sync code, past 4 bytes of magic and 38 of STREAMINFO, and
  // covers the header's CRC-8 as well. It is stored high byte first.
  const auto crc = flac::crc16(std::span(want).subspan(42));
  want.push_back(static_cast<std::uint8_t>(crc >> 8));
  want.push_back(static_cast<std::uint8_t>(crc));
  EXPECT_EQ(out, want);
}

TEST(FlacEncode, EmptyBufferIsMagicAndStreamInfoOnly) {
  AudioBuffer b;
  b.sample_rate = 48000;
  b.channels.assign(2, {});
  const auto out = encode_ok(b, BitDepth::Int24, true);
  ASSERT_EQ(out.size(), 42u);
  const auto info = flac::streaminfo(2, 48000, 24, 0);
  EXPECT_EQ(Bytes(out.begin() + 4, out.end()), Bytes(info.begin(), info.end()));
}

TEST(FlacEncode, SampleRateCodesAndSizeCodes) {
  struct Case {
    std::uint32_t rate;
    unsigned code;
    std::uint32_t field;
  };
  // Rates without a code try whole kHz up to 255, then Hz up to 65535, then tens of Hz. 256000 is
  // one kHz too many for a byte and goes out as 25600 tens, while 100001 fits none and gets code
  // 0.
  const Case cases[] = {{88200, 1, 0},       {176400, 2, 0},     {192000, 3, 0},     {8000, 4, 0},
                        {16000, 5, 0},       {22050, 6, 0},      {24000, 7, 0},      {32000, 8, 0},
                        {44100, 9, 0},       {48000, 10, 0},     {96000, 11, 0},     {100000, 12, 100},
                        {255000, 12, 255},   {11025, 13, 11025}, {65535, 13, 65535}, {384000, 14, 38400},
                        {655350, 14, 65535}, {100001, 0, 0},     {256000, 14, 25600}};
  for (const auto& c : cases) {
    for (auto [depth, size_code] : {std::pair{BitDepth::Int16, 4u}, std::pair{BitDepth::Int24, 6u}}) {
      const auto out =
          encode_ok(make_buffer(3, 5, c.rate, [](auto, auto i) { return 0.01f * float(i); }), depth, false);
      const auto h = parse_header(out, 42);
      EXPECT_EQ(h.rate_code, c.code) << c.rate;
      EXPECT_EQ(h.rate_field, c.field) << c.rate;
      EXPECT_EQ(h.size_code, size_code);
      EXPECT_EQ(h.channels_code, 2u);
      EXPECT_EQ(h.block_size, 5u);
    }
  }
}

TEST(FlacEncode, FramesOfFullBlocksThenAShortOne) {
  const auto out = encode_ok(make_buffer(1, 4097, 44100, [](auto, auto) { return 0.0f; }), BitDepth::Int16, false);
  const auto info = flac::streaminfo(1, 44100, 16, 4097);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 42), Bytes(info.begin(), info.end()));
  // Each silent frame: header, 3-byte CONSTANT subframe, CRC-16.
  const auto first = parse_header(out, 42);
  EXPECT_EQ(first.number, 0u);
  EXPECT_EQ(first.block_size, 4096u);
  // A subframe of 3 bytes and a CRC-16 of 2 follow the header; the single leftover sample is coded
  // as CONSTANT too, so both frames have the same tail.
  const std::size_t second_at = 42 + first.length + 3 + 2;
  const auto second = parse_header(out, second_at);
  EXPECT_EQ(second.number, 1u);
  EXPECT_EQ(second.block_size, 1u);
  EXPECT_EQ(out.size(), second_at + second.length + 3 + 2);
  for (std::size_t start : {std::size_t{42}, second_at}) {
    const std::size_t end = start == 42 ? second_at : out.size();
    const auto crc = flac::crc16(std::span(out).subspan(start, end - start - 2));
    EXPECT_EQ(out[end - 2], crc >> 8);
    EXPECT_EQ(out[end - 1], crc & 0xFF);
  }
}

TEST(FlacEncode, FrameNumbersPastOneByte) {
  // 130 frames of one sample each: frame 128 is numbered C2 80.
  auto sink = OutputSink::memory();
  auto enc = flac::start(std::move(sink), 1, 8000, BitDepth::Int16, false);
  ASSERT_TRUE(enc.has_value());
  std::vector<std::size_t> starts;
  const float one = 0.5f;
  const std::span<const float> ch(&one, 1);
  for (int i = 0; i < 130; ++i) {
    // The position is taken before the push, so it marks where the frame about to be written
    // starts.
    starts.push_back(*enc->sink.position());
    ASSERT_TRUE(flac::push(*enc, std::span(&ch, 1), 1).has_value());
    // Writing by hand closes the frame after one sample, which reaches frame number 128 without
    // half a million samples.
    ASSERT_TRUE(flac::write_frame(*enc).has_value());
  }
  auto out = flac::finish(*enc);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(parse_header(*out, starts[127]).number, 127u);
  // The number follows four fixed header bytes. 127 is the last one that fits in a single byte.
  EXPECT_EQ((*out)[starts[127] + 4], 0x7F);
  EXPECT_EQ(parse_header(*out, starts[128]).number, 128u);
  EXPECT_EQ((*out)[starts[128] + 4], 0xC2);
  EXPECT_EQ((*out)[starts[128] + 5], 0x80);
}

TEST(FlacEncode, DitheredEncodesRepeatAndDifferFromUndithered) {
  const auto b = make_buffer(2, 9000, 44100, [](auto c, auto i) { return music(c, i, 44100); });
  const auto a1 = encode_ok(b, BitDepth::Int16, true);
  const auto a2 = encode_ok(b, BitDepth::Int16, true);
  // The dither must start from the same seeds on each encode, or identical input would give
  // different files.
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, encode_ok(b, BitDepth::Int16, false));
}

TEST(FlacEncode, RefusesWhatItCannotStore) {
  using K = AudioIoError::Kind;
  struct Case {
    const char* name;
    AudioBuffer buffer;
    BitDepth depth;
    K kind;
    std::string message;
  };
  // Channels are counted from 1 in the messages, and the first one sets the expected length. In
  // the last row the third channel agrees with the first, so the empty second one is named.
  const Case cases[] = {
      {"no channels", AudioBuffer{{}, 44100}, BitDepth::Int16, K::Encode, "buffer has no channels"},
      {"rate 0", make_buffer(1, 4, 0, [](auto, auto) { return 0.f; }), BitDepth::Int16, K::Encode, "sample rate is 0"},
      {"float", make_buffer(2, 4, 44100, [](auto, auto) { return 0.f; }), BitDepth::Float32, K::Unsupported,
       "FLAC cannot store 32-bit float samples"},
      {"nine channels", make_buffer(9, 4, 44100, [](auto, auto) { return 0.f; }), BitDepth::Int24, K::Unsupported,
       "FLAC supports at most 8 channels, got 9"},
      {"unequal lengths", AudioBuffer{{std::vector<float>(100, 0.1f), std::vector<float>(80, 0.1f)}, 44100},
       BitDepth::Int16, K::Encode, "channels differ in length: channel 2 has 80 samples, channel 1 has 100"},
      {"one channel empty", AudioBuffer{{std::vector<float>(5000, 0.1f), {}, std::vector<float>(5000, 0.1f)}, 44100},
       BitDepth::Int24, K::Encode, "channels differ in length: channel 2 has 0 samples, channel 1 has 5000"},
  };
  for (const auto& c : cases) {
    const auto r = flac::encode(c.buffer, c.depth, false);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), (AudioIoError{c.kind, c.message})) << c.name;
  }
}

TEST(FlacEncode, PushRefusesATotalPastThirtySixBits) {
  auto enc = flac::start(OutputSink::memory(), 1, 44100, BitDepth::Int16, false);
  ASSERT_TRUE(enc.has_value());
  // Sets the count directly, since pushing that many frames is out of reach. The total has to stay
  // below the limit: 10 more would land on it and are refused, 9 end one short. That the 9 still
  // pass shows that a refused push does not advance the count.
  enc->total_frames = flac::kMaxTotalFrames - 10;
  const std::vector<float> ch(10, 0.0f);
  const std::span<const float> in(ch);
  const auto r = flac::push(*enc, std::span(&in, 1), 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AudioIoError::too_large("too many frames for FLAC"));
  EXPECT_TRUE(flac::push(*enc, std::span(&in, 1), 9).has_value());
}

// ---------------------------------------------------------------------------
// Streaming pieces

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "flac-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A file that cannot be opened gives an empty vector, which then shows up as a mismatch in the
// comparison.
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(FlacStreaming, ChunkedPushesToAFileMatchTheWholeEncode) {
  const auto b = make_buffer(2, 20000, 48000, [](auto c, auto i) { return music(c, i, 48000); });
  const auto whole = encode_ok(b, BitDepth::Int24, true);

  // Declared before the sink and the encoder, so it is destroyed after them and the directory
  // outlives the open file.
  TempDir dir;
  auto file = OutputSink::create_file(dir.path / "out.flac");
  ASSERT_TRUE(file.has_value());
  auto enc = flac::start(std::move(*file), 2, 48000, BitDepth::Int24, true);
  ASSERT_TRUE(enc.has_value());
  for (std::size_t pos = 0; pos < 20000;) {
    // 1234 does not divide 4096, so pushes straddle block borders, and the last one holds 256
    // frames. Pending samples and dither state must carry over from one push to the next for the
    // bytes to match.
    const std::size_t n = std::min<std::size_t>(1234, 20000 - pos);
    const std::span<const float> chans[2] = {std::span(b.channels[0]).subspan(pos, n),
                                             std::span(b.channels[1]).subspan(pos, n)};
    ASSERT_TRUE(flac::push(*enc, chans, n).has_value());
    pos += n;
  }
  auto done = flac::finish(*enc);
  ASSERT_TRUE(done.has_value());
  // With a file sink, finish hands back no bytes; the stream is read from its path after the
  // commit.
  EXPECT_TRUE(done->empty());
  ASSERT_TRUE(enc->sink.commit());
  EXPECT_EQ(read_file(dir.path / "out.flac"), whole);
}

TEST(FlacStreaming, StreamAfterAPrefixPatchesItsOwnStreamInfo) {
  auto sink = OutputSink::memory();
  const Bytes prefix = {1, 2, 3, 4, 5};
  ASSERT_TRUE(sink.write_all(prefix).has_value());
  auto enc = flac::start(std::move(sink), 1, 44100, BitDepth::Int16, false);
  ASSERT_TRUE(enc.has_value());
  // The encoder has to remember where its stream begins: the frame total is known only at the end,
  // and STREAMINFO is then rewritten relative to this offset. With an offset counted from the
  // sink's start the total would land in the wrong bytes.
  EXPECT_EQ(enc->stream_start, 5u);
  const std::vector<float> ch(5000, 0.25f);
  const std::span<const float> in(ch);
  ASSERT_TRUE(flac::push(*enc, std::span(&in, 1), 5000).has_value());
  auto out = flac::finish(*enc);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(Bytes(out->begin(), out->begin() + 5), prefix);
  EXPECT_EQ(Bytes(out->begin() + 5, out->begin() + 9), (Bytes{'f', 'L', 'a', 'C'}));
  const auto info = flac::streaminfo(1, 44100, 16, 5000);
  EXPECT_EQ(Bytes(out->begin() + 9, out->begin() + 47), Bytes(info.begin(), info.end()));
  // A missing or short input channel is silence.
  auto enc2 = flac::start(OutputSink::memory(), 2, 44100, BitDepth::Int16, false);
  ASSERT_TRUE(flac::push(*enc2, std::span(&in, 1), 10).has_value());
  EXPECT_EQ(enc2->samples[1], std::vector<std::int64_t>(10, 0));
  // Ten samples do not fill a block, so they are still waiting in the encoder and can be looked
  // at. 0.25 * 32768 = 8192.
  EXPECT_EQ(enc2->samples[0], std::vector<std::int64_t>(10, 8192));
}

// ---------------------------------------------------------------------------
// Round trip through the reference command-line tool

std::string read_text(const std::filesystem::path& p) {
  const Bytes b = read_file(p);
  return std::string(b.begin(), b.end());
}

// The shell returns nonzero when the command is not found, so a missing tool reads as false.
bool have_flac_tool() { return std::system("flac --version >/dev/null 2>&1") == 0; }

// The integers the encoder is expected to store: the same quantiser with the
// same per-channel dither seeds.
std::vector<std::int32_t> expected_interleaved(const AudioBuffer& b, unsigned bits, bool dither) {
  // One dither state per channel, advanced in sample order. The loops therefore go through a whole
  // channel at a time, though the output is interleaved: with 2 channels, frame 3 of channel 1
  // lands at index 7.
  auto states = pcm::dither_states(bits, dither, b.num_channels());
  std::vector<std::int32_t> out(b.frames() * b.num_channels());
  for (std::size_t c = 0; c < b.num_channels(); ++c)
    for (std::size_t i = 0; i < b.frames(); ++i)
      out[i * b.num_channels() + c] = pcm::quantize(states[c], b.channels[c][i]);
  return out;
}

std::vector<std::int32_t> read_raw(const std::filesystem::path& p, unsigned bits) {
  const Bytes raw = read_file(p);
  const unsigned bytes = bits / 8;
  std::vector<std::int32_t> out(raw.size() / bytes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t v = 0;
    for (unsigned j = 0; j < bytes; ++j) v |= std::uint32_t{raw[i * bytes + j]} << (8 * j);
    const unsigned shift = 32 - bits;
    // Moving the sample to the top of the word and shifting back as signed extends the sign: the
    // 24-bit FFFFFB becomes FFFFFB00 and then -5.
    out[i] = static_cast<std::int32_t>(v << shift) >> shift;
  }
  return out;
}

TEST(FlacRoundTrip, ReferenceDecoderRestoresEverySample) {
  if (!have_flac_tool()) GTEST_SKIP() << "the flac command-line tool is not installed";
  struct Case {
    const char* name;
    std::size_t channels, frames;
    std::uint32_t rate;
    BitDepth depth;
    bool dither;
    std::function<float(std::size_t, std::size_t)> f;
  };
  std::mt19937 rng(11);
  std::vector<float> noise(30000);
  for (auto& v : noise) v = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
  // The rows cover a short block alone, full blocks with a rest, exactly three full blocks
  // (12288), input beyond full scale, and rates that need an extra field or only STREAMINFO. Some
  // signals hold noise by reference, so it must outlive this array; the largest index used is far
  // below its 30000 samples.
  const Case cases[] = {
      {"mono music 16-bit", 1, 1000, 44100, BitDepth::Int16, false, [](auto c, auto i) { return music(c, i, 44100); }},
      {"stereo music 24-bit dithered", 2, 10000, 48000, BitDepth::Int24, true,
       [](auto c, auto i) { return music(c, i, 48000); }},
      {"stereo music 16-bit dithered", 2, 12288, 44100, BitDepth::Int16, true,
       [](auto c, auto i) { return music(c, i, 44100); }},
      {"8 channels: silence, noise, music, clipping", 8, 5000, 11025, BitDepth::Int16, false,
       [&](auto c, auto i) {
         switch (c % 4) {
           case 0: return 0.0f;
           case 1: return noise[i];
           case 2: return music(c, i, 11025);
           default: return 1.5f * std::sin(float(i) * 0.05f);
         }
       }},
      {"3 channels 384 kHz 24-bit", 3, 9000, 384000, BitDepth::Int24, false,
       [&](auto c, auto i) { return c == 1 ? noise[i] * 0.01f : music(c, i, 384000); }},
      {"rate only in STREAMINFO", 1, 4500, 100001, BitDepth::Int24, true,
       [](auto c, auto i) { return music(c, i, 100001) * 0.001f; }},
      {"loud noise 24-bit", 2, 4096, 96000, BitDepth::Int24, false,
       [&](auto c, auto i) { return noise[i + c] * 0.15f; }},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto b = make_buffer(c.channels, c.frames, c.rate, c.f);
    const unsigned bits = c.depth == BitDepth::Int16 ? 16 : 24;
    const auto bytes = encode_ok(b, c.depth, c.dither);
    const auto in = dir.path / "in.flac";
    const auto raw = dir.path / "out.raw";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The tool warns that no MD5 signature is set; keep its messages for a failure report.
    const auto log = dir.path / "flac.log";
    EXPECT_EQ(std::system(fmt::format("flac -t -s '{}' 2>'{}'", in.string(), log.string()).c_str()), 0)
        << c.name << ": " << read_text(log);
    // Raw output is forced to signed little-endian to suit read_raw. The same output path serves
    // each case, so a failed decode has to stop the test here, or the samples of the case before
    // could be compared.
    ASSERT_EQ(std::system(fmt::format("flac -d -s -f --force-raw-format --endian=little --sign=signed -o '{}' '{}'",
                                      raw.string(), in.string())
                              .c_str()),
              0)
        << c.name;
    EXPECT_EQ(read_raw(raw, bits), expected_interleaved(b, bits, c.dither)) << c.name;
  }
}

}  // namespace
}  // namespace dravelin::audio_io
