#include "recorder/recording_format.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "wav_fixture.h"

namespace quorvel {
namespace {

class RecordingHeaderTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RecordingHeaderTest, FixedFormatAndSizesFromBlockCount) {
  const uint32_t blocks = GetParam();
  const uint32_t data_size = blocks * kRecordingBlockBytes;
  const WavHeaderBytes bytes = SerializeWavHeader(RecordingHeader(blocks));
  const testing::Bytes expected =
      testing::MakeCanonicalWav({.channels = kRecordingFormat.channels,
                                 .sample_rate = kRecordingFormat.sample_rate,
                                 .data_size = data_size});
  // MakeCanonicalWav builds its own 44-byte header independently.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
  const WavHeader h = ParseWavHeader(bytes);
  EXPECT_EQ(h.riff_size, data_size + 36);
  EXPECT_EQ(h.data_size, data_size);
  EXPECT_EQ(h.bits_per_sample, 16);
  EXPECT_EQ(h.bytes_per_second, kRecordingBlockBytes);
  EXPECT_EQ(h.block_align, kRecordingFormat.channels * 2);
}

// The largest count is the last whose RIFF size still fits its 32 bits.
INSTANTIATE_TEST_SUITE_P(Blocks, RecordingHeaderTest,
                         ::testing::Values(0u, 3u, static_cast<uint32_t>(kMaxRecordingBlocks)));

TEST(RecordingFormatTest, MostBlocksAreTheLastWhoseRiffSizeFits) {
  const uint64_t data = uint64_t{kRecordingBlockBytes} * static_cast<uint64_t>(kMaxRecordingBlocks);
  EXPECT_LE(data + 36, 0xFFFFFFFFu);
  EXPECT_GT(data + kRecordingBlockBytes + 36, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace quorvel
