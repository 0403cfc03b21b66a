#include "dsp/biquad.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// Each case starts from a zero state with the residual set as given.
struct StepCase {
  const char* name;
  BiquadCoefficients c;
  uint64_t residual_in;
  int32_t sample;
  int32_t y;
  uint64_t residual_out;
};

void PrintTo(const StepCase& k, std::ostream* os) { *os << k.name; }

class BiquadStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(BiquadStepTest, SingleStepFromZeroState) {
  const StepCase& k = GetParam();
  BiquadState s{};
  FilterResidual residual{k.residual_in};
  EXPECT_EQ(BiquadStep(s, k.c, k.sample, residual), k.y);
  EXPECT_EQ(residual.bits, k.residual_out);
  EXPECT_EQ(s.y0, k.y);
  EXPECT_EQ(s.x0, static_cast<int16_t>(k.sample));
}

constexpr BiquadCoefficients kHalf = {536870912, 0, 0, 0, 0};
constexpr BiquadCoefficients kBuiltInB0Only = {120317959, 0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Values, BiquadStepTest,
    ::testing::Values(StepCase{"HalfOfPositive", kHalf, 0, 1000, 500, 0},
                      StepCase{"HalfOfNegative", kHalf, 0, -1000, -500, 0},
                      // 120317959 * 32767 = 3942458562553 = 3671 * 2^30 + 752326649.
                      StepCase{"DropsLowBitsIntoResidual", kBuiltInB0Only, 0, 32767, 3671,
                               752326649},
                      // The residual is added before the shift: 752326649 + 752326649 carries.
                      StepCase{"ResidualCarriesIntoOutput", kBuiltInB0Only, 752326649, 32767, 3672,
                               752326649 * 2 - (1u << 30)},
                      // Floor, not nearest: -0.5 (as Q30) of 1 is -1 with residual 2^29.
                      StepCase{"RoundsTowardMinusInfinity", kHalf, 0, -1, -1, 1u << 29},
                      StepCase{"OnlyLow16BitsOfSampleCount", kHalf, 0, 1000 + 3 * 65536, 500, 0},
                      StepCase{"NegativeHighBitsIgnored", kHalf, 0, -1000 - 65536, -500, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BiquadStepHistoryTest, ShiftsHistoryAndFeedsFullWidthOutputsBack) {
  FilterResidual residual;
  // y[n] = 0.5 x[n] - (-1.0) y[n-1]: an integrator that leaves 16 bits fast.
  const BiquadCoefficients c = {536870912, 0, 0, -1073741824, 0};
  BiquadState s{};
  int32_t y = 0;
  for (int n = 0; n < 4; ++n) y = BiquadStep(s, c, 30000, residual);
  EXPECT_EQ(y, 60000);  // 15000 per step, well past int16
  EXPECT_EQ(s.y1, 45000);
  EXPECT_EQ(s.y2, 30000);
  EXPECT_EQ(s.x1, 30000);
  EXPECT_EQ(s.x2, 30000);

  // The b1, b2 and a2 taps read the right history slots.
  BiquadState t{};
  const BiquadCoefficients taps = {0, 536870912, 268435456, 0, 0};
  EXPECT_EQ(BiquadStep(t, taps, 800, residual), 0);
  EXPECT_EQ(BiquadStep(t, taps, 0, residual), 400);  // 0.5 * x1
  EXPECT_EQ(BiquadStep(t, taps, 0, residual), 200);  // 0.25 * x2
  BiquadState u{};
  const BiquadCoefficients feedback = {536870912, 0, 0, 0, 536870912};
  EXPECT_EQ(BiquadStep(u, feedback, 2000, residual), 1000);
  EXPECT_EQ(BiquadStep(u, feedback, 0, residual), 0);
  EXPECT_EQ(BiquadStep(u, feedback, 0, residual), -500);  // -0.5 * y2
}

}  // namespace
}  // namespace quorvel
