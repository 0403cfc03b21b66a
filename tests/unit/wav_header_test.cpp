#include "wav/wav_header.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "wav_fixture.h"

namespace quorvel {
namespace {

TEST(WavHeaderTest, ParsesEveryFieldLittleEndian) {
  const testing::Bytes file =
      testing::MakeCanonicalWav({.channels = 2, .sample_rate = 44100, .samples = {1, 2, 3, 4}});
  WavHeaderBytes bytes;
  std::copy_n(file.begin(), bytes.size(), bytes.begin());
  const WavHeader h = ParseWavHeader(bytes);
  EXPECT_EQ(h.riff_id, kRiffId);
  // The RIFF size leaves out its own id and size fields: 36 remaining header bytes plus four
  // 2-byte samples make 44.
  EXPECT_EQ(h.riff_size, 44u);
  EXPECT_EQ(h.wave_id, kWaveId);
  EXPECT_EQ(h.fmt_id, kFmtId);
  EXPECT_EQ(h.fmt_size, 16u);
  EXPECT_EQ(h.format_tag, 1);
  EXPECT_EQ(h.channels, 2);
  EXPECT_EQ(h.sample_rate, 44100u);
  EXPECT_EQ(h.bytes_per_second, 176400u);
  EXPECT_EQ(h.block_align, 4);
  EXPECT_EQ(h.bits_per_sample, 16);
  EXPECT_EQ(h.data_id, kDataId);
  EXPECT_EQ(h.data_size, 8u);
  EXPECT_EQ(SerializeWavHeader(h), bytes);
}

}  // namespace
}  // namespace quorvel
