/*
 * Checks the constant H.264 tables mostly through properties they must have, such as complete
 * prefix-free codes, permutations, symmetry and steady growth, with single known values to pin
 * them down. The helpers at the top build the expected side: one proves a code set complete, one
 * drops the empty slots of a row, one generates a zig-zag scan. The tests read only constant data
 * and share no state, so they can run in any order. Where a property has an exception, the loop
 * skips that entry or the expectation spells it out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "video/h264/tables.hpp"

namespace dravelin::video::h264 {
namespace h264_tables_test {

// Codes plus the strings expected to stay unused must together form a
// complete prefix-free code: no string is a prefix of another and the Kraft
// sum (in units of 2^-20) is exactly 1.
void expect_complete(std::vector<std::string> codes, const std::vector<std::string>& unused, const std::string& name) {
  // The parameter is taken by value, so the unused strings join a local copy. A failing ASSERT
  // below leaves only this function, and the calling test goes on with its next table.
  codes.insert(codes.end(), unused.begin(), unused.end());
  std::uint64_t kraft = 0;
  for (const auto& c : codes) {
    ASSERT_FALSE(c.empty()) << name;
    // The limit of 20 also keeps the shift below from wrapping, since the size is unsigned.
    ASSERT_LE(c.size(), 20u) << name;
    ASSERT_EQ(c.find_first_not_of("01"), std::string::npos) << name << ": " << c;
    // A code of n bits takes 2^(20 - n) units: "1" alone takes 524288, half of the whole.
    kraft += std::uint64_t(1) << (20 - c.size());
  }
  EXPECT_EQ(kraft, std::uint64_t(1) << 20) << name;
  // Elements are told apart by address, not by value, so a code listed twice counts as a prefix of
  // its twin and fails. rfind with position 0 can match only at the start, so a result of 0 means
  // that b begins with a.
  for (const auto& a : codes)
    for (const auto& b : codes)
      if (&a != &b) {
        EXPECT_NE(b.rfind(a, 0), 0u) << name << ": " << a << " is a prefix of " << b;
      }
}

// An empty string marks a slot without a code. Each entry is dereferenced, so a row must hold no
// null pointers.
template <std::size_t N>
std::vector<std::string> present(const std::array<const char*, N>& row) {
  std::vector<std::string> out;
  for (const char* c : row)
    if (*c) out.emplace_back(c);
  return out;
}

// Yields (row, column) pairs in scan order for an n by n block, computed without the tables under
// test.
std::vector<std::pair<int, int>> zigzag(int n) {
  // Anti-diagonal s: upwards (row falling) for even s, downwards for odd s.
  std::vector<std::pair<int, int>> out;
  for (int s = 0; s < 2 * n - 1; ++s) {
    // The rows that diagonal s crosses inside the block. For n = 4 and s = 4 they are 1 to 3, and
    // the even s gives (3,1), (2,2), (1,3).
    const int lo = std::max(0, s - n + 1), hi = std::min(s, n - 1);
    for (int k = 0; k <= hi - lo; ++k) {
      const int row = s % 2 == 0 ? hi - k : lo + k;
      out.emplace_back(row, s - row);
    }
  }
  return out;
}

}  // namespace h264_tables_test

TEST(H264Tables, CabacInitialisationValues) {
  // Each context row stores its four (m, n) pairs side by side, so pair col sits at 2 * col and 2
  // * col + 1. The casts to int let the pairs compare with the plain literals.
  const auto mn = [](int ctx, int col) {
    return std::pair(int(kCabacInitMn[ctx][2 * col]), int(kCabacInitMn[ctx][2 * col + 1]));
  };
  for (int col = 0; col < 4; ++col) {
    EXPECT_EQ(mn(0, col), std::pair(20, -15));
    EXPECT_EQ(mn(276, col), std::pair(0, 0));
  }
  EXPECT_EQ(mn(11, 1), std::pair(23, 33));
  EXPECT_EQ(mn(11, 2), std::pair(22, 25));
  EXPECT_EQ(mn(11, 3), std::pair(29, 16));
  EXPECT_EQ(mn(402, 0), std::pair(-17, 120));
  EXPECT_EQ(mn(399, 0), std::pair(31, 21));
  EXPECT_EQ(mn(400, 0), std::pair(31, 31));
  EXPECT_EQ(mn(401, 0), std::pair(25, 50));
  for (int ctx = 11; ctx < 60; ++ctx) EXPECT_EQ(mn(ctx, 0), std::pair(0, 0)) << ctx;
  for (int ctx : {0, 5, 10, 60, 65, 69})
    for (int col = 1; col < 4; ++col) EXPECT_EQ(mn(ctx, col), mn(ctx, 0)) << ctx;
  // These zeros are real values, not gaps: the next loop shows the other columns of 179 and 193
  // filled. The other four are their Cb and Cr copies, for example 585 = 572 + (179 - 166).
  for (int ctx : {179, 193, 585, 599, 629, 643}) EXPECT_EQ(mn(ctx, 2), std::pair(0, 0)) << ctx;
  for (int ctx : {179, 193})
    for (int col : {0, 1, 3}) EXPECT_NE(mn(ctx, col), std::pair(0, 0)) << ctx;
  // The Cb and Cr residual contexts (460..1023) repeat the luma ones: base
  // ctxIdx per ctxBlockCat 0..13 and per syntax element, with the context
  // counts of the luma categories 0, 1, 2, 3, 4, 5.
  const int base[6][14] = {{85, 89, 93, 97, 101, 1012, 460, 464, 468, 1016, 472, 476, 480, 1020},
                           {105, 120, 134, 149, 152, 402, 484, 499, 513, 660, 528, 543, 557, 718},
                           {277, 292, 306, 321, 324, 436, 776, 791, 805, 675, 820, 835, 849, 733},
                           {166, 181, 195, 210, 213, 417, 572, 587, 601, 690, 616, 631, 645, 748},
                           {338, 353, 367, 382, 385, 451, 864, 879, 893, 699, 908, 923, 937, 757},
                           {227, 237, 247, 257, 266, 426, 952, 962, 972, 708, 982, 992, 1002, 766}};
  // Rows are syntax elements as in base, columns are the luma categories that luma_of returns. For
  // e = 1 and cat = 9, luma_of gives 5, so the 15 contexts from 660 must equal those from 402.
  const int count[6][6] = {{4, 4, 4, 4, 4, 4},     {15, 14, 15, 3, 14, 15}, {15, 14, 15, 3, 14, 15},
                           {15, 14, 15, 3, 14, 9}, {15, 14, 15, 3, 14, 9},  {10, 10, 10, 9, 10, 10}};
  const int luma_of[14] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 5, 0, 1, 2, 5};
  // These four lie inside 460..1023 but are luma contexts, a source of copies and not a target, so
  // they are entered by hand.
  std::set<int> covered = {1012, 1013, 1014, 1015};
  for (int e = 0; e < 6; ++e)
    for (int cat = 6; cat < 14; ++cat)
      for (int i = 0; i < count[e][luma_of[cat]]; ++i) {
        const int dst = base[e][cat] + i, src = base[e][luma_of[cat]] + i;
        covered.insert(dst);
        for (int col = 0; col < 4; ++col) EXPECT_EQ(mn(dst, col), mn(src, col)) << dst << " from " << src;
      }
  // The size can reach 564 only if no two target ranges overlap. With 460 as the smallest and 1020
  // + 3 as the largest index, the range then has no gap.
  EXPECT_EQ(covered.size(), 1024u - 460u);
  EXPECT_EQ(*covered.begin(), 460);
}

TEST(H264Tables, ArithmeticEngineTables) {
  EXPECT_EQ(kRangeTabLps[0], (std::array<std::uint8_t, 4>{128, 176, 208, 240}));
  EXPECT_EQ(kRangeTabLps[63], (std::array<std::uint8_t, 4>{2, 2, 2, 2}));
  for (int p = 0; p < 64; ++p)
    for (int q = 0; q < 4; ++q) {
      // Row 63 is 2 in all four columns, so the strict rise is asked only of the rows before it.
      if (q < 3 && p < 63) {
        EXPECT_LT(kRangeTabLps[p][q], kRangeTabLps[p][q + 1]) << p;
      }
      if (p < 63) {
        EXPECT_LE(kRangeTabLps[p + 1][q], kRangeTabLps[p][q]) << p;
      }
    }
  // A most probable symbol moves the state up by one until it sticks at 62; state 63 is outside
  // that chain and maps to itself.
  for (int p = 0; p < 64; ++p) EXPECT_EQ(kStateTransition[p][1], p == 63 ? 63 : std::min(p + 1, 62)) << p;
  EXPECT_EQ(kStateTransition[0][0], 0);
  EXPECT_EQ(kStateTransition[63][0], 63);
  // The folded table (state * 2 + valMPS): begins 2, 1, 3, 0 and ends 126, 126, 127, 127.
  std::vector<int> folded;
  for (int s = 0; s < 128; ++s) {
    // The low bit of s is valMPS. A least probable symbol flips it only at state 0, so s = 0
    // yields 2 and 1, and s = 1 yields 3 and 0.
    const int p = s / 2, mps = s % 2;
    folded.push_back(kStateTransition[p][1] * 2 + mps);
    folded.push_back(kStateTransition[p][0] * 2 + (p == 0 ? 1 - mps : mps));
  }
  EXPECT_EQ(std::vector<int>(folded.begin(), folded.begin() + 4), (std::vector<int>{2, 1, 3, 0}));
  EXPECT_EQ(std::vector<int>(folded.end() - 4, folded.end()), (std::vector<int>{126, 126, 127, 127}));
}

TEST(H264Tables, CavlcCodesArePrefixFreeAndCompleteWhereExpected) {
  using h264_tables_test::expect_complete;
  using h264_tables_test::present;
  EXPECT_STREQ(kCoeffTokenCodes[0].codes[3], "000011");
  const auto row13 = std::find_if(kCoeffTokenCodes.begin(), kCoeffTokenCodes.end(),
                                  [](const CoeffTokenRow& r) { return r.trailing_ones == 1 && r.total_coeff == 13; });
  ASSERT_NE(row13, kCoeffTokenCodes.end());
  EXPECT_EQ(std::string(row13->codes[0]), std::string(14, '0') + "1");
  for (const auto& r : kCoeffTokenCodes) {
    // Zero coefficients would make the formula below negative; the code for that case is the
    // "000011" checked above.
    if (r.total_coeff == 0) continue;
    std::string fixed;
    // Column 3 is a fixed six-bit code, written highest bit first: 2 coefficients with 1 trailing
    // one give 4 + 1 = 5, "000101". The value 3 would mean one coefficient with three trailing
    // ones, which cannot occur, so it is free for the empty block.
    for (int b = 5; b >= 0; --b) fixed += (((r.total_coeff - 1) * 4 + r.trailing_ones) >> b & 1) ? '1' : '0';
    EXPECT_EQ(r.codes[3], fixed);
    // Columns 4 and 5 serve chroma DC blocks of 4 and 8 coefficients, so larger totals have empty
    // strings there.
    EXPECT_EQ(*r.codes[4] != 0, r.total_coeff <= 4);
    EXPECT_EQ(*r.codes[5] != 0, r.total_coeff <= 8);
  }
  // One list per column, in column order. The two in column 3 are the impossible pairs of 1
  // coefficient with 2 trailing ones and 2 with 3.
  const std::vector<std::vector<std::string>> unused = {{std::string(15, '0')},
                                                        {std::string(13, '0')},
                                                        {std::string(10, '0')},
                                                        {"000010", "000111"},
                                                        {},
                                                        {"00000000000", "000000000010", "0000000000110"}};
  for (int col = 0; col < 6; ++col) {
    std::vector<std::string> codes;
    for (const auto& r : kCoeffTokenCodes)
      if (*r.codes[col]) codes.emplace_back(r.codes[col]);
    expect_complete(codes, unused[col], "coeff_token column " + std::to_string(col));
  }
  for (int t = 0; t < 15; ++t) {
    // Row t is for t + 1 coefficients, which leave 0 to 15 - t zeros and so 16 - t codes: 16 in
    // the first row, 2 in the last.
    EXPECT_EQ(present(kTotalZeros4x4Codes[t]).size(), std::size_t(16 - t));
    expect_complete(present(kTotalZeros4x4Codes[t]),
                    t == 0 ? std::vector<std::string>{std::string(9, '0')} : std::vector<std::string>{},
                    "total_zeros " + std::to_string(t + 1));
  }
  for (const auto& row : kTotalZerosChromaDc420Codes) expect_complete(present(row), {}, "total_zeros 4:2:0");
  for (const auto& row : kTotalZerosChromaDc422Codes) expect_complete(present(row), {}, "total_zeros 4:2:2");
  for (int z = 0; z < 7; ++z)
    expect_complete(present(kRunBeforeCodes[z]),
                    z == 6 ? std::vector<std::string>{std::string(11, '0')} : std::vector<std::string>{},
                    "run_before " + std::to_string(z + 1));
}

TEST(H264Tables, CodedBlockPatternAndSignificanceIncrements) {
  std::set<int> a_intra, a_inter, b_intra, b_inter;
  // Column 0 is the intra mapping and column 1 the inter one. 48 different non-negative values
  // whose largest is 47 can only be 0 to 47, each once.
  for (const auto& r : kCodedBlockPatternChroma12) a_intra.insert(r[0]), a_inter.insert(r[1]);
  for (const auto& r : kCodedBlockPatternChroma03) b_intra.insert(r[0]), b_inter.insert(r[1]);
  EXPECT_EQ(a_intra.size(), 48u);
  EXPECT_EQ(a_inter.size(), 48u);
  EXPECT_EQ(*a_intra.rbegin(), 47);
  EXPECT_EQ(b_intra.size(), 16u);
  EXPECT_EQ(*b_inter.rbegin(), 15);
  EXPECT_EQ(kCodedBlockPatternChroma12[0][0], 47);
  EXPECT_EQ(kCodedBlockPatternChroma12[0][1], 0);

  std::set<int> frame, field, last;
  // The 15 and 9 distinct increments expected below agree with the context counts of category 5 in
  // the CABAC test.
  for (const auto& r : kCtxIdxInc8x8) frame.insert(r[0]), field.insert(r[1]), last.insert(r[2]);
  EXPECT_EQ(frame.size(), 15u);
  EXPECT_EQ(*frame.rbegin(), 14);
  EXPECT_EQ(field.size(), 15u);
  EXPECT_EQ(last.size(), 9u);
  for (int i = 0; i < 62; ++i) EXPECT_LE(kCtxIdxInc8x8[i][2], kCtxIdxInc8x8[i + 1][2]);
  const int first[] = {0, 1, 2, 3, 4, 5, 5, 4, 4, 3};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(kCtxIdxInc8x8[i][0], first[i]);
}

TEST(H264Tables, ScansAndDefaultScalingLists) {
  const auto check_scan = [](auto& zz, auto& field, int n) {
    const auto expected = h264_tables_test::zigzag(n);
    ASSERT_EQ(expected.size(), std::size_t(n * n));
    std::set<int> seen;
    for (int i = 0; i < n * n; ++i) {
      // Scan entries are raster indices, row * n + column: position 2 of the 4x4 scan is (1, 0),
      // hence 4.
      EXPECT_EQ(zz[i], expected[i].first * n + expected[i].second) << n << " at " << i;
      seen.insert(field[i]);
    }
    // n * n distinct values mean that the field scan visits no position twice.
    EXPECT_EQ(seen.size(), std::size_t(n * n));
    EXPECT_EQ(field[1], n);  // steps down first
  };
  check_scan(kZigzag4x4, kFieldScan4x4, 4);
  check_scan(kZigzag8x8, kFieldScan8x8, 8);

  EXPECT_EQ(kDefault4x4Intra[0], 6);
  EXPECT_EQ(kDefault4x4Intra[15], 42);
  EXPECT_EQ(kDefault4x4Inter[0], 10);
  EXPECT_EQ(kDefault4x4Inter[15], 34);
  EXPECT_EQ(kDefault8x8Intra[63], 42);
  EXPECT_EQ(kDefault8x8Inter[0], 9);
  EXPECT_EQ(kDefault8x8Inter[63], 35);
  EXPECT_TRUE(std::is_sorted(kDefault4x4Intra.begin(), kDefault4x4Intra.end()));
  // The lists are stored in zig-zag order, so they are first spread to raster order; this relies
  // on the scan being a permutation. Rows are tested for never falling, and the symmetry carries
  // that over to the columns.
  const auto symmetric = [](auto& list, auto& scan, int n) {
    std::vector<int> m(std::size_t(n * n));
    for (int i = 0; i < n * n; ++i) m[scan[i]] = list[i];
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        EXPECT_EQ(m[y * n + x], m[x * n + y]);
        if (x + 1 < n) {
          EXPECT_LE(m[y * n + x], m[y * n + x + 1]);
        }
      }
  };
  symmetric(kDefault4x4Intra, kZigzag4x4, 4);
  symmetric(kDefault4x4Inter, kZigzag4x4, 4);
  symmetric(kDefault8x8Intra, kZigzag8x8, 8);
  symmetric(kDefault8x8Inter, kZigzag8x8, 8);
}

TEST(H264Tables, QuantiserAndDeblockingTables) {
  for (int i = 0; i < 30; ++i) EXPECT_EQ(kChromaQp[i], i);
  // Chroma QP may stall as luma QP rises, but it never gains more than one per step.
  for (int i = 0; i < 51; ++i) EXPECT_LE(kChromaQp[i + 1] - kChromaQp[i], 1);
  EXPECT_EQ(kChromaQp[30], 29);
  EXPECT_EQ(kChromaQp[51], 39);
  for (int i = 0; i < 52; ++i) {
    // The deblocking filter needs sample differences below alpha and beta, so a zero threshold
    // turns it off for indices under 16.
    EXPECT_EQ(kAlpha[i] == 0, i < 16) << i;
    EXPECT_EQ(kBeta[i] == 0, i < 16) << i;
    if (i < 51) {
      EXPECT_LE(kAlpha[i], kAlpha[i + 1]);
      EXPECT_LE(kBeta[i], kBeta[i + 1]);
      for (int b = 0; b < 3; ++b) EXPECT_LE(kTc0[i][b], kTc0[i + 1][b]);
    }
    EXPECT_LE(kTc0[i][0], kTc0[i][1]);
    EXPECT_LE(kTc0[i][1], kTc0[i][2]);
    // The clipping values stay zero one index longer than alpha and beta, through 16.
    if (i <= 16) {
      EXPECT_EQ(kTc0[i], (std::array<std::uint8_t, 3>{0, 0, 0}));
    }
  }
  EXPECT_EQ(kAlpha[51], 255);
  EXPECT_EQ(kBeta[51], 18);
  EXPECT_EQ(kTc0[51], (std::array<std::uint8_t, 3>{13, 17, 25}));
}

TEST(H264Tables, NormAdjustFollowsTheQuantiserStep) {
  const double qstep[6] = {0.625, 0.6875, 0.8125, 0.875, 1, 1.125};
  const auto follows_qstep = [&](auto& v, std::size_t columns) {
    for (std::size_t c = 0; c < columns; ++c) {
      double base = 0;
      // The mean of value / step over the six rows estimates the column's common factor; 10 /
      // 0.625 gives 16, for instance. Entries are rounded integers, so each may differ from factor
      // * step by up to 1.
      for (int m = 0; m < 6; ++m) base += v[m][c] / qstep[m] / 6;
      for (int m = 0; m < 6; ++m) EXPECT_NEAR(v[m][c], base * qstep[m], 1.0) << m << "," << c;
    }
  };
  follows_qstep(kNormAdjust4x4, 3);
  follows_qstep(kNormAdjust8x8, 6);
  for (int m = 0; m < 6; ++m) EXPECT_EQ(kNormAdjust8x8[m][0], 2 * kNormAdjust4x4[m][0]);
  // The position rules: 4x4 (0,0), (1,1), (0,1); 8x8 at one cell of each class.
  EXPECT_EQ(norm_adjust_4x4(0, 2, 0), 10);
  // The class depends on the parity of both coordinates: 3 and 1 are both odd like (1, 1), while 1
  // and 2 are mixed like (0, 1).
  EXPECT_EQ(norm_adjust_4x4(0, 3, 1), 16);
  EXPECT_EQ(norm_adjust_4x4(0, 1, 2), 13);
  // Cell k must select column k. The cells avoid the simplest member of a class where they can, so
  // (4, 0) tests that multiples of 4 count like 0.
  const int cells[6][2] = {{4, 0}, {3, 5}, {6, 2}, {0, 3}, {2, 0}, {1, 2}};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(norm_adjust_8x8(0, cells[k][0], cells[k][1]), kNormAdjust8x8[0][k]) << k;
}

TEST(H264Tables, LevelLimits) {
  for (std::size_t i = 0; i < kLevelLimits.size(); ++i) {
    const auto& l = kLevelLimits[i];
    // stod would read "1b" as 1 and give 10, the value of level 1, so it is handled apart. Adding
    // 0.5 rounds the product, so that "5.1" gives 51 even if it lands just under.
    const int idc = std::strcmp(l.level, "1b") == 0 ? 9 : int(std::stod(l.level) * 10 + 0.5);
    EXPECT_EQ(l.level_idc, idc) << l.level;
    EXPECT_GE(l.max_dpb_mbs, l.max_fs) << l.level;
    // The vertical range is that of a signed number: a low end of -512 goes with a high end of
    // 511.
    EXPECT_EQ(l.max_vmv_high_q, -l.max_vmv_low_q - 1) << l.level;
    // The expected value depends on the row index, so inserting a level before index 8 means
    // changing this line too. -1 marks levels without such a limit.
    EXPECT_EQ(l.max_mvs_per_2mb, i < 8 ? -1 : i == 8 ? 32 : 16) << l.level;
    if (i > 0) {
      const auto& p = kLevelLimits[i - 1];
      EXPECT_LE(p.max_mbps, l.max_mbps);
      EXPECT_LE(p.max_fs, l.max_fs);
      EXPECT_LE(p.max_dpb_mbs, l.max_dpb_mbs);
      EXPECT_LE(p.max_br, l.max_br);
      EXPECT_LE(p.max_cpb, l.max_cpb);
    }
  }
  // An unknown name returns 0, which fails the expectations below instead of passing unnoticed.
  const auto dpb = [](const char* name) {
    for (const auto& l : kLevelLimits)
      if (std::strcmp(l.level, name) == 0) return l.max_dpb_mbs;
    return 0u;
  };
  EXPECT_EQ(dpb("4"), 32768u);
  EXPECT_EQ(dpb("5"), 110400u);
  EXPECT_EQ(dpb("5.1"), 184320u);
}

}  // namespace dravelin::video::h264
