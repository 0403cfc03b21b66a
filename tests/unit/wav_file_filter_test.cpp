#include "wav/wav_file_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dsp/biquad_block.h"
#include "dsp/low_pass.h"
#include "reference_filter.h"
#include "wav/byte_order.h"
#include "wav_fixture.h"

namespace quorvel {
namespace {

using testing::Bytes;

// What the filter must make of source: the whole frames of
// [samples_begin, samples_end) through one BiquadStep per sample from the
// given residual, clamped on store; every other byte as it was.
Bytes Reference(Bytes bytes, std::size_t samples_begin, std::size_t samples_end, unsigned channels,
                FilterResidual& residual) {
  std::array<BiquadState, kMaxChannels> states{};
  const std::size_t frames = (samples_end - samples_begin) / (2 * channels);
  testing::ReferenceFilterPcm16(bytes.data() + samples_begin, frames, channels, states.data(),
                                ToQ30(kBuiltInLowPass), residual);
  return bytes;
}

Bytes Noise(std::size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

struct TransferCase {
  const char* name;
  unsigned channels;
  std::size_t list_bytes;    // a LIST chunk before the data, 0 for none
  std::size_t sample_bytes;  // the data chunk's payload
  bool data_size_zero;       // the samples then run to the end of the file
  std::size_t trailing_bytes;
};

void PrintTo(const TransferCase& k, std::ostream* os) { *os << k.name; }

class TransferTest : public ::testing::TestWithParam<TransferCase> {
 protected:
  testing::TempDir dir_;
};

// Files far longer than one transfer, whose frames do not divide a transfer
// and whose samples start anywhere, so frames are cut by transfer
// boundaries: every byte must still be what the per-sample reference gives.
TEST_P(TransferTest, EveryFrameMatchesTheReferenceAcrossTransfers) {
  const TransferCase& k = GetParam();
  std::vector<Bytes> chunks = {testing::Chunk("fmt ", testing::FormatPayload(k.channels, 16))};
  if (k.list_bytes > 0) chunks.push_back(testing::Chunk("LIST", Noise(k.list_bytes, 1)));
  chunks.push_back(testing::Chunk("data", Noise(k.sample_bytes, 2)));
  Bytes source = testing::Concat({testing::RiffWave(chunks), Noise(k.trailing_bytes, 3)});
  const std::size_t samples_begin =
      source.size() - k.trailing_bytes - k.sample_bytes - (k.sample_bytes & 1u);
  if (k.data_size_zero) source = testing::WithLe32At(source, samples_begin - 4, 0);
  const std::size_t samples_end = k.data_size_zero ? source.size() : samples_begin + k.sample_bytes;

  const std::string in = dir_.Path("in.wav"), out = dir_.Path("out.wav");
  testing::WriteFile(in, source);
  FilterResidual residual{123456789};
  FilterResidual expected_residual = residual;
  const Bytes expected =
      Reference(source, samples_begin, samples_end, k.channels, expected_residual);
  ASSERT_EQ(FilterWavFile(std::filesystem::path(in).c_str(), std::filesystem::path(out).c_str(),
                          residual, [](uint32_t) {}),
            FilterStatus::kOk);
  const Bytes got = testing::ReadFile(out);
  ASSERT_EQ(got.size(), expected.size());
  const auto first_difference = std::mismatch(got.begin(), got.end(), expected.begin());
  EXPECT_TRUE(first_difference.first == got.end())
      << "first difference at byte " << (first_difference.first - got.begin());
  EXPECT_EQ(residual.bits, expected_residual.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TransferTest,
    ::testing::Values(
        TransferCase{"ThreeChannelsCanonicalPlace", 3, 0, 1'200'000, false, 0},
        TransferCase{"SevenChannelsBehindAPrefixLongerThanATransfer", 7, 300'001, 350'000, false,
                     0},
        TransferCase{"FiveChannelsPartialFrameThenTrailingBytes", 5, 11, 700'001, false, 77},
        TransferCase{"SixChannelsToTheEndOfTheFile", 6, 0, 600'000, true, 5},
        TransferCase{"EightChannelsStartingTwoBytesBeforeAPage", 8, 4094 - 52, 530'000, false, 0},
        TransferCase{"MonoEndingOnATransferBoundary", 1, 0, 2 * 262'144 - 44, false, 0},
        // The last frame of the samples cut by the first transfer boundary
        // (262 144) and ending where the samples do, before trailing bytes
        // or at the end of the file.
        TransferCase{"ThreeChannelsLastFrameCutThenTrailingBytes", 3, 0, 262'104, false, 10},
        TransferCase{"FiveChannelsLastFrameCutAtTheEndOfTheFile", 5, 4, 262'090, false, 0},
        TransferCase{"SixChannelsLastFrameCutThenTrailingBytes", 6, 0, 262'104, false, 3},
        TransferCase{"SevenChannelsLastFrameCutAtTheEndOfTheFile", 7, 0, 262'108, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
