#include "dsp/biquad_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/low_pass.h"
#include "reference_filter.h"
#include "wav/byte_order.h"

namespace quorvel {
namespace {

// The file filter's block length.
constexpr std::size_t kFramesPerBlock = 128;

bool SameState(const BiquadState& a, const BiquadState& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct CoefficientCase {
  const char* name;
  BiquadCoefficients c;
  int amplitude;  // of the uniform input
};

void PrintTo(const CoefficientCase& k, std::ostream* os) { *os << k.name; }

using BlockFilter = void (*)(uint8_t*, std::size_t, unsigned, BiquadState*,
                             const BiquadCoefficients&, FilterResidual&);

// Runs the block filter and one BiquadStep per sample side by side: same
// bytes, same states, same residual, over every channel count and many
// block lengths, carrying states and residual across
// blocks. With wide_states the states start at arbitrary 32-bit values, as
// a caller may hand over; otherwise at zero, as the file filter does.
void ExpectSameAsOneStepPerSample(BlockFilter filter, const CoefficientCase& k, bool wide_states) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> sample(-k.amplitude, k.amplitude - 1);
  std::uniform_int_distribution<std::size_t> length(0, kFramesPerBlock);
  for (unsigned channels = 1; channels <= kMaxChannels; ++channels) {
    std::array<BiquadState, kMaxChannels> fast{}, slow{};
    if (wide_states) {
      for (BiquadState& s : slow) {
        s = {static_cast<int32_t>(random()), static_cast<int32_t>(random()),
             static_cast<int32_t>(random()), static_cast<int32_t>(random()),
             static_cast<int32_t>(random()), static_cast<int32_t>(random())};
      }
      fast = slow;
    }
    FilterResidual fast_residual{12345}, slow_residual{12345};
    // Lengths 0, 1 and 2 exercise the state's oldest taps coming from the
    // previous block; 15, 16 and 17 the kernel's own grouping of frames.
    const std::size_t lengths[] = {0, 1, 2, 3, kFramesPerBlock, 1, 2, 7, 15, 16, 17, 1000};
    constexpr int kFixed = std::size(lengths);
    for (int round = 0; round < 40; ++round) {
      const std::size_t frames = round < kFixed ? lengths[round] : length(random);
      std::vector<uint8_t> bytes(frames * channels * 2);
      for (std::size_t i = 0; i < frames * channels; ++i) {
        StoreLe16(&bytes[2 * i], static_cast<uint16_t>(sample(random)));
      }
      std::vector<uint8_t> expected = bytes;
      testing::ReferenceFilterPcm16(expected.data(), frames, channels, slow.data(), k.c,
                                    slow_residual);
      filter(bytes.data(), frames, channels, fast.data(), k.c, fast_residual);
      ASSERT_EQ(bytes, expected) << channels << " channels, round " << round;
      ASSERT_EQ(fast_residual.bits, slow_residual.bits) << channels << " channels, round " << round;
      for (unsigned ch = 0; ch < channels; ++ch) {
        ASSERT_TRUE(SameState(fast[ch], slow[ch])) << "channel " << ch << ", round " << round;
      }
    }
  }
}

class BiquadBlockTest : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(BiquadBlockTest, MatchesOneStepPerSample) {
  ExpectSameAsOneStepPerSample(FilterPcm16Block, GetParam(), false);
}

TEST_P(BiquadBlockTest, MatchesOneStepPerSampleFromAnyState) {
  ExpectSameAsOneStepPerSample(FilterPcm16Block, GetParam(), true);
}

// The path a build without vector instructions takes.
TEST_P(BiquadBlockTest, PortablePathMatchesOneStepPerSample) {
  ExpectSameAsOneStepPerSample(FilterPcm16BlockPortable, GetParam(), false);
  ExpectSameAsOneStepPerSample(FilterPcm16BlockPortable, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Coefficients, BiquadBlockTest,
    ::testing::Values(
        // The shipped low-pass, whose b1 = 2 b0 and b2 = b0 take the short
        // feed-forward, at full scale so outputs clamp.
        CoefficientCase{"BuiltIn", ToQ30(kBuiltInLowPass), 32768},
        CoefficientCase{"BuiltInQuiet", ToQ30(kBuiltInLowPass), 2000},
        // An asymmetric set takes the general path.
        CoefficientCase{
            "Asymmetric", {300000000, -200000000, 100000000, -500000000, 200000000}, 32768},
        // b1 = 2 b0 alone is not symmetric: b2 differs, so the general path.
        CoefficientCase{
            "DoubleMiddleTapOnly", {100000000, 200000000, 150000000, -500000000, 200000000}, 32768},
        // Unstable feedback: outputs grow past 32 bits and wrap, and the
        // products wrap modulo 2^64.
        CoefficientCase{
            "Unstable", {1073741824, 1073741824, 1073741824, -2147483647, 2147483647}, 32768},
        // The symmetric paths off the low-pass's ground: outputs past 32
        // bits, a negative b0 at the edge of the range (b1 = -2^31), and
        // feedback of exactly -2^31, whose negation has no 32-bit form.
        CoefficientCase{"SymmetricUnstable",
                        {1073741823, 2147483646, 1073741823, -2147483647, 2147483647},
                        32768},
        CoefficientCase{"SymmetricNegative",
                        {-1073741824, -2147483647 - 1, -1073741824, 1500000000, 900000000},
                        32768},
        CoefficientCase{"SymmetricLowestFeedback",
                        {120317959, 240635918, 120317959, -2147483647 - 1, -2147483647 - 1},
                        32768}),
    [](const auto& info) { return std::string(info.param.name); });

// Ten million samples per channel count, in the file filter's blocks, with
// the built-in set: the kernel's order of the sums differs by channel count
// (the residual joins before or after a1 y1), and over this many steps the
// residual and the states pass through far more values than the short rounds
// above reach. The loudness changes from block to block, so some blocks
// clamp and some stay quiet.
class BiquadBlockLongRunTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(BiquadBlockLongRunTest, TenMillionSamplesMatchOneStepPerSample) {
  const unsigned channels = GetParam();
  const BiquadCoefficients c = ToQ30(kBuiltInLowPass);
  constexpr std::size_t kSamples = 10'000'000;
  const std::size_t blocks =
      (kSamples + kFramesPerBlock * channels - 1) / (kFramesPerBlock * channels);
  std::mt19937 random(channels);
  std::uniform_int_distribution<int> loudness(0, 15);
  std::array<BiquadState, kMaxChannels> fast{}, slow{};
  FilterResidual fast_residual{0}, slow_residual{0};
  std::vector<uint8_t> bytes(kFramesPerBlock * channels * 2), expected;
  for (std::size_t block = 0; block < blocks; ++block) {
    const int shift = loudness(random);
    for (std::size_t i = 0; i < kFramesPerBlock * channels; ++i) {
      const auto full_scale = static_cast<int16_t>(random());
      StoreLe16(&bytes[2 * i], static_cast<uint16_t>(full_scale >> shift));
    }
    expected = bytes;
    testing::ReferenceFilterPcm16(expected.data(), kFramesPerBlock, channels, slow.data(), c,
                                  slow_residual);
    FilterPcm16Block(bytes.data(), kFramesPerBlock, channels, fast.data(), c, fast_residual);
    ASSERT_EQ(bytes, expected) << "block " << block;
  }
  EXPECT_EQ(fast_residual.bits, slow_residual.bits);
  for (unsigned ch = 0; ch < channels; ++ch) {
    EXPECT_TRUE(SameState(fast[ch], slow[ch])) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryChannelCount, BiquadBlockLongRunTest,
                         ::testing::Range(1u, kMaxChannels + 1),
                         [](const auto& info) { return std::to_string(info.param) + "Channels"; });

TEST(BiquadBlockBuiltInTest, BuiltInLowPassHasTheSymmetricFeedForward) {
  // The fast feed-forward is chosen from the coefficients; the shipped set
  // must be one it applies to, or the file filter would take the slow path.
  const BiquadCoefficients c = ToQ30(kBuiltInLowPass);
  EXPECT_EQ(c.b1, 2 * c.b0);
  EXPECT_EQ(c.b2, c.b0);
}

}  // namespace
}  // namespace quorvel
