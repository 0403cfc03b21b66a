#include "dsp/low_pass.h"

#include <gtest/gtest.h>

#include <bit>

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
