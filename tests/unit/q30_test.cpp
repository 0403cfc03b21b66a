#include "dsp/q30.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace {

struct Q30Case {
  double x;
  int32_t q30;
};

void PrintTo(const Q30Case& k, std::ostream* os) { *os << k.x << " to " << k.q30; }

class DoubleToQ30Test : public ::testing::TestWithParam<Q30Case> {};

TEST_P(DoubleToQ30Test, ConvertsWithSaturationAndTruncation) {
  EXPECT_EQ(DoubleToQ30(GetParam().x), GetParam().q30) << GetParam().x;
}

INSTANTIATE_TEST_SUITE_P(
    Values, DoubleToQ30Test,
    ::testing::Values(
        Q30Case{1.0, 1073741823}, Q30Case{1.5, 1073741823},
        Q30Case{std::numeric_limits<double>::infinity(), 1073741823}, Q30Case{-1.0, -1073741824},
        Q30Case{-2.0, -1073741824}, Q30Case{0.5, 536870912}, Q30Case{0.0, 0},
        // Truncation toward zero, not toward minus infinity.
        Q30Case{-0.8559866467934273, -919108663}, Q30Case{0.11205483175086794, 120317959},
        // Just below 1.0 and just above -1.0 stay inside the range.
        Q30Case{0.99999999999999989, 1073741823}, Q30Case{-0.99999999999999989, -1073741823}));

TEST(Q30ToFloatTest, ScalesBySingleBinaryPower) {
  EXPECT_EQ(Q30ToFloat(536870912), 0.5f);
  EXPECT_EQ(Q30ToFloat(-1073741824), -1.0f);
  // 2^30 - 1 rounds to 2^30 in single precision before the scaling.
  EXPECT_EQ(Q30ToFloat(1073741823), 1.0f);
  EXPECT_EQ(Q30ToFloat(1), 1.0f / 1073741824.0f);
}

}  // namespace
}  // namespace quorvel
