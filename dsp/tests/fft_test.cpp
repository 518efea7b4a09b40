// The forward transform against a direct evaluation of the DFT.

#include "dsp/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace dravelin::dsp {
namespace {

TEST(ForwardFft, MatchesDirectDft) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (std::size_t n : {2u, 64u, 256u, 1024u}) {
    SCOPED_TRACE(n);
    ForwardFft fft(n);
    ASSERT_TRUE(fft.valid());
    ASSERT_EQ(fft.size(), n);
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = {u(rng), u(rng)};
      // The samples were drawn as floats, so converting back from double loses nothing and both
      // transforms see the same input.
      fft.input()[i] = std::complex<float>(x[i]);
    }
    fft.forward();
    // Tracks the largest reference magnitude, so the test cannot pass on a reference that is zero
    // throughout.
    double scale = 0;
    for (std::size_t k = 0; k < n; ++k) {
      std::complex<double> want = 0;
      for (std::size_t i = 0; i < n; ++i)
        want += x[i] * std::polar(1.0, -2 * std::numbers::pi * double(k * i % n) / double(n));
      scale = std::max(scale, std::abs(want));
      // The tolerance grows with the size, as the sums do: 0.1024 for 1024 points.
      EXPECT_NEAR(fft.output()[k].real(), want.real(), 1e-4 * double(n)) << k;
      EXPECT_NEAR(fft.output()[k].imag(), want.imag(), 1e-4 * double(n)) << k;
    }
    EXPECT_GT(scale, 0.0);
  }
}

TEST(ForwardFft, SineLandsInItsBin) {
  ForwardFft fft(8192);
  ASSERT_TRUE(fft.valid());
  for (std::size_t i = 0; i < 8192; ++i)
    fft.input()[i] = float(std::cos(2 * std::numbers::pi * 100.0 * double(i) / 8192.0));
  fft.forward();
  // A real cosine splits evenly between bin 100 and its mirror 8192 - 100 = 8092, each with half
  // the length, 4096.
  EXPECT_NEAR(std::abs(fft.output()[100]), 4096.0f, 0.1f);
  EXPECT_NEAR(std::abs(fft.output()[8092]), 4096.0f, 0.1f);
  EXPECT_LT(std::abs(fft.output()[99]), 0.1f);
}

// Sizes that are not a power of two, and 0 and 1, leave an invalid object with an empty input on
// which forward may still be called.
TEST(ForwardFft, RefusesOtherSizes) {
  for (std::size_t n : {0u, 1u, 3u, 100u, 6000u}) {
    ForwardFft fft(n);
    EXPECT_FALSE(fft.valid()) << n;
    EXPECT_TRUE(fft.input().empty());
    fft.forward();  // harmless
  }
  ForwardFft a(64);
  // A transform must stay usable after being moved to a new owner.
  ForwardFft b = std::move(a);
  EXPECT_TRUE(b.valid());
}

}  // namespace
}  // namespace dravelin::dsp
