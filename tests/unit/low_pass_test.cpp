#include "dsp/low_pass.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "dsp/q30.h"

namespace quorvel {
namespace {

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

TEST(LowPassTest, ExactDesignReproducesBuiltInBitPatterns) {
  const LowPassDesign d = DesignLowPassExact(6000, 44100, 0.7071);
  EXPECT_EQ(Bits(d.b0), 0x3FBCAFA01DBA9008u);
  EXPECT_EQ(Bits(d.b1), 0x3FCCAFA01DBA9008u);
  EXPECT_EQ(Bits(d.b2), 0x3FBCAFA01DBA9008u);
  EXPECT_EQ(Bits(d.a1), 0xBFEB643E1BB94B8Fu);
  EXPECT_EQ(Bits(d.a2), 0x3FD3781C552D272Au);
}

TEST(LowPassTest, BuiltInSetInQ30) {
  const BiquadCoefficients q = ToQ30(kBuiltInLowPass);
  EXPECT_EQ(q.b0, 120317959);
  EXPECT_EQ(q.b1, 240635918);
  EXPECT_EQ(q.b2, 120317959);
  EXPECT_EQ(q.a1, -919108663);
  EXPECT_EQ(q.a2, 326638677);
  // Unity gain at DC: the Q30 numerator sum falls 2 units short.
  const int64_t numerator = int64_t{q.b0} + q.b1 + q.b2;
  const int64_t denominator = (int64_t{1} << 30) + q.a1 + q.a2;
  EXPECT_EQ(denominator - numerator, 2);
}

TEST(LowPassTest, SharedResidualMovesAnOutputByAtMostFiveUnits) {
  // Every step's output is the exact recursion plus an error in (-1, 1): the
  // residual it takes in minus the one it leaves. Two runs on equal inputs
  // (another call, or another channel) differ by the feedback's response to
  // the difference of their errors, each below 2 in size: at most twice the
  // sum of |h| of 1 / (1 + a1 z^-1 + a2 z^-2), in whole units.
  const BiquadCoefficients q = ToQ30(kBuiltInLowPass);
  const double a1 = q.a1 / 1073741824.0, a2 = q.a2 / 1073741824.0;
  double h1 = 0, h2 = 0, sum = 0;
  for (int n = 0; n < 1000; ++n) {
    const double h = (n == 0 ? 1.0 : 0.0) - a1 * h1 - a2 * h2;
    sum += std::abs(h);
    h2 = h1;
    h1 = h;
  }
  EXPECT_LT(2 * sum, 6.0);
  EXPECT_GT(2 * sum, 5.0);
}

TEST(LowPassTest, FloatInterfaceWidensQAndMovesLowBits) {
  BiquadCoefficients q{};
  LowPassDesign d{};
  DesignLowPass(q, d, 6000.0f, 44100, 0.7071f);
  const LowPassDesign widened = DesignLowPassExact(6000.0, 44100.0, double{0.7071f});
  EXPECT_EQ(Bits(d.b0), Bits(widened.b0));
  EXPECT_EQ(Bits(d.a2), Bits(widened.a2));
  EXPECT_NE(Bits(d.b0), Bits(kBuiltInLowPass.b0));
  EXPECT_EQ(d.b2, d.b0);
  EXPECT_EQ(q.b0, DoubleToQ30(d.b0));
}

TEST(LowPassTest, LowCutoffSaturatesA1) {
  BiquadCoefficients q{};
  LowPassDesign d{};
  DesignLowPass(q, d, 4000.0f, 44100, 0.7071f);
  EXPECT_LT(d.a1, -1.0);
  EXPECT_EQ(q.a1, -1073741824);
}

}  // namespace
}  // namespace quorvel
