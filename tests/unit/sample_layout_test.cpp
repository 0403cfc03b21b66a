#include "wav/sample_layout.h"

#include <gtest/gtest.h>

#include <optional>

#include "memory_source.h"
#include "wav_fixture.h"

namespace quorvel {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::Concat;
using testing::FormatPayload;
using testing::RiffWave;
using testing::SamplesPayload;

LayoutResult Locate(const Bytes& bytes, bool sized = true) {
  testing::MemorySource source(bytes.data(), bytes.size(), sized);
  return LocateSamples(source);
}

const std::vector<int16_t> kFourFrames = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(SampleLayoutTest, CanonicalHeaderIsTrustedAsItStands) {
  // No id but "data" is checked: a header with garbage ids still filters.
  Bytes file = testing::MakeCanonicalWav({.samples = kFourFrames});
  file[0] = 'X';
  file[12] = 'Y';
  const LayoutResult r = Locate(file);
  ASSERT_EQ(r.status, LayoutStatus::kOk);
  EXPECT_EQ(r.layout.data_offset, 44u);
  EXPECT_EQ(r.layout.data_size, 16u);
  EXPECT_EQ(r.layout.channels, 2u);
  EXPECT_FALSE(r.layout.samples_end);
}

TEST(SampleLayoutTest, WalksChunksBeforeTheData) {
  const Bytes list = Chunk("LIST", Bytes(27, 'x'));  // odd: padded
  const Bytes file = RiffWave(
      {Chunk("fmt ", FormatPayload(1, 16, 18)), list, Chunk("data", SamplesPayload(kFourFrames))});
  const LayoutResult r = Locate(file);
  ASSERT_EQ(r.status, LayoutStatus::kOk);
  EXPECT_EQ(r.layout.data_offset, 12u + 26 + list.size() + 8);
  EXPECT_EQ(r.layout.data_size, 16u);
  EXPECT_EQ(r.layout.channels, 1u);
}

TEST(SampleLayoutTest, TrailingChunksAreKeptOnlyWhenTheyParseWhole) {
  const Bytes samples = Chunk("data", SamplesPayload(kFourFrames));
  const Bytes fmt = Chunk("fmt ", FormatPayload(2, 16));
  struct Case {
    const char* name;
    Bytes file;
    std::optional<uint64_t> samples_end;
  };
  const Bytes canonical = RiffWave({fmt, samples});
  const std::vector<Case> cases = {
      {"two chunks", Concat({canonical, Chunk("LIST", Bytes(5, 'a')), Chunk("id3 ", Bytes(4))}),
       60},
      {"last pad byte missing", Concat({canonical, Bytes{'a', 'b', 'c', 'd', 1, 0, 0, 0, 'z'}}),
       60},
      {"unprintable id", Concat({canonical, Bytes{'L', 1, 'S', 'T', 0, 0, 0, 0}}), std::nullopt},
      {"size past the end", Concat({canonical, Bytes{'L', 'I', 'S', 'T', 9, 0, 0, 0, 1}}),
       std::nullopt},
      {"stray bytes", Concat({canonical, Bytes{1, 2, 3}}), std::nullopt},
      {"nothing after data", canonical, std::nullopt},
  };
  for (const Case& c : cases) {
    const LayoutResult r = Locate(c.file);
    ASSERT_EQ(r.status, LayoutStatus::kOk) << c.name;
    EXPECT_EQ(r.layout.samples_end, c.samples_end) << c.name;
  }
}

TEST(SampleLayoutTest, DataSizeThatLimitsNothingRunsToTheEnd) {
  const Bytes trailer = Chunk("LIST", Bytes(4, 'a'));
  for (const int64_t size : {int64_t{0}, int64_t{0xFFFFFFFF}, int64_t{1000}}) {
    const Bytes file =
        Concat({testing::MakeCanonicalWav({.samples = kFourFrames, .data_size = size}), trailer});
    const LayoutResult r = Locate(file);
    ASSERT_EQ(r.status, LayoutStatus::kOk);
    EXPECT_FALSE(r.layout.samples_end) << size;
  }
  // Without a known size (a pipe) nothing after the data can be checked.
  const LayoutResult piped =
      Locate(Concat({testing::MakeCanonicalWav({.samples = kFourFrames}), trailer}), false);
  EXPECT_EQ(piped.status, LayoutStatus::kOk);
  EXPECT_FALSE(piped.layout.samples_end);
}

TEST(SampleLayoutTest, OddDataSizeLeavesItsPadByteWithTheTrailer) {
  const Bytes file = Concat({testing::MakeCanonicalWav({.samples = {1, 2}, .data_size = 3}),
                             Chunk("LIST", Bytes(2, 'a'))});
  // 44 header + 4 sample bytes, of which the 4th is the pad: data ends at 47.
  const LayoutResult r = Locate(file);
  ASSERT_EQ(r.status, LayoutStatus::kOk);
  EXPECT_EQ(r.layout.samples_end, 47u);
}

TEST(SampleLayoutTest, RejectsWhatCannotBeFiltered) {
  const Bytes fmt = Chunk("fmt ", FormatPayload(2, 16));
  const Bytes data = Chunk("data", SamplesPayload(kFourFrames));
  struct Case {
    const char* name;
    Bytes file;
    LayoutStatus status;
  };
  const Bytes header_only = testing::MakeCanonicalWav({});
  Bytes not_riff = RiffWave({Chunk("JUNK", Bytes(4)), fmt, data});
  not_riff[0] = 'X';
  const std::vector<Case> cases = {
      {"empty", {}, LayoutStatus::kTooShort},
      {"35 bytes", Bytes(35, 0), LayoutStatus::kTooShort},
      {"40 bytes, 16-bit", Bytes(header_only.begin(), header_only.begin() + 40),
       LayoutStatus::kTooShort},
      {"8-bit", testing::MakeCanonicalWav({.bits_per_sample = 8}), LayoutStatus::kUnsupportedWidth},
      {"24-bit walked",
       RiffWave({Chunk("JUNK", Bytes(2)), Chunk("fmt ", FormatPayload(2, 24)), data}),
       LayoutStatus::kUnsupportedWidth},
      {"0 channels", testing::MakeCanonicalWav({.channels = 0}),
       LayoutStatus::kUnsupportedChannels},
      {"9 channels", testing::MakeCanonicalWav({.channels = 9}),
       LayoutStatus::kUnsupportedChannels},
      {"not RIFF", not_riff, LayoutStatus::kNotWave},
      {"data before fmt", RiffWave({Chunk("JUNK", Bytes(4)), data, fmt}), LayoutStatus::kNotWave},
      {"no data chunk", RiffWave({Chunk("JUNK", Bytes(4)), fmt, Chunk("LIST", Bytes(8))}),
       LayoutStatus::kNotWave},
      {"short fmt", RiffWave({Chunk("JUNK", Bytes(4)), Chunk("fmt ", Bytes(14)), data}),
       LayoutStatus::kNotWave},
      {"chunk past the end",
       RiffWave(
           {Chunk("JUNK", Bytes(4)), Concat({fmt, Bytes{'L', 'I', 'S', 'T', 0xFF, 0xFF, 0, 0}})}),
       LayoutStatus::kNotWave},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Locate(c.file).status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
