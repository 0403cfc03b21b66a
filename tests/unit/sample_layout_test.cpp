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
using testing::FormatPayloadWithTag;
using testing::RiffWave;
using testing::SamplesPayload;
using testing::Slice;
using testing::WithLe32At;

Bytes WithId(Bytes bytes, std::size_t at, const char* id) {
  std::copy(id, id + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// With sized false the source does not tell its length, so a size field cannot be compared with
// the real end of the file.
LayoutResult Locate(const Bytes& bytes, bool sized = true) {
  testing::MemorySource source(bytes.data(), bytes.size(), sized);
  return LocateSamples(source);
}

// Eight 16-bit samples make 16 bytes: four frames in stereo, but eight where a test declares one
// channel.
const std::vector<int16_t> kFourFrames = {1, 2, 3, 4, 5, 6, 7, 8};

// A header, and zeros up to a size (past 2 or 4 GiB) that is never held in memory.
class LargeSource final : public ByteSource {
 public:
  LargeSource(Bytes head, uint64_t size) : head_(std::move(head)), size_(size) {}
  ReadStatus ReadAt(uint64_t offset, uint8_t* out, std::size_t n) override {
    if (offset > size_ || n > size_ - offset) return ReadStatus::kShort;
    for (std::size_t i = 0; i < n; ++i) out[i] = offset + i < head_.size() ? head_[offset + i] : 0;
    return ReadStatus::kOk;
  }
  std::optional<uint64_t> Size() const override { return size_; }

 private:
  Bytes head_;
  uint64_t size_;
};

TEST(SampleLayoutTest, CanonicalHeaderIsTakenAsItStands) {
  const LayoutResult r = Locate(testing::MakeCanonicalWav({.samples = kFourFrames}));
  ASSERT_EQ(r.status, FilterStatus::kOk);
  EXPECT_EQ(r.layout.data_offset, 44u);
  EXPECT_EQ(r.layout.data_size, 16u);
  EXPECT_EQ(r.layout.channels, 2u);
  EXPECT_EQ(r.layout.samples_end, 60u);
}

TEST(SampleLayoutTest, WalksChunksBeforeTheData) {
  const Bytes list = Chunk("LIST", Bytes(27, 'x'));  // odd: padded
  const Bytes file = RiffWave(
      {Chunk("fmt ", FormatPayload(1, 16, 18)), list, Chunk("data", SamplesPayload(kFourFrames))});
  for (const bool sized : {true, false}) {
    const LayoutResult r = Locate(file, sized);
    ASSERT_EQ(r.status, FilterStatus::kOk) << sized;
    EXPECT_EQ(r.layout.data_offset, 12u + 26 + list.size() + 8);
    EXPECT_EQ(r.layout.data_size, 16u);
    EXPECT_EQ(r.layout.channels, 1u);
  }
}

TEST(SampleLayoutTest, DataAtByte36IsCanonicalOnlyWithTheOtherIdsInPlace) {
  // A broadcast file's "bext" description can hold the letters "data" at
  // byte 36; the chunks must then be walked, not read as a header.
  Bytes description(256, ' ');
  const std::string text = "0123456789abcdefdata and more text";
  std::copy(text.begin(), text.end(), description.begin());
  const Bytes bext_first =
      RiffWave({Chunk("bext", description), Chunk("fmt ", FormatPayload(2, 16)),
                Chunk("data", SamplesPayload(kFourFrames))});
  ASSERT_EQ(std::string(bext_first.begin() + 36, bext_first.begin() + 40), "data");
  const LayoutResult walked = Locate(bext_first);
  ASSERT_EQ(walked.status, FilterStatus::kOk);
  EXPECT_EQ(walked.layout.data_offset, bext_first.size() - 16);
  EXPECT_EQ(walked.layout.channels, 2u);

  // Without "RIFF", "WAVE" or "fmt " in place, "data" at 36 proves nothing.
  const Bytes canonical = testing::MakeCanonicalWav({.samples = kFourFrames});
  for (const std::size_t at : {0, 8, 12}) {
    Bytes file = canonical;
    file[at] = 'X';
    EXPECT_EQ(Locate(file).status, FilterStatus::kNotAWav) << at;
  }
}

TEST(SampleLayoutTest, SamplesEndWhereAFilledInDataSizeSays) {
  const Bytes fmt = Chunk("fmt ", FormatPayload(2, 16));
  const Bytes canonical = RiffWave({fmt, Chunk("data", SamplesPayload(kFourFrames))});
  struct Case {
    const char* name;
    Bytes file;
  };
  // Whatever follows the data: chunks, a tag block, junk or nothing.
  const std::vector<Case> cases = {
      {"two chunks", Concat({canonical, Chunk("LIST", Bytes(5, 'a')), Chunk("id3 ", Bytes(4))})},
      {"last pad byte missing", Concat({canonical, Bytes{'a', 'b', 'c', 'd', 1, 0, 0, 0, 'z'}})},
      {"unprintable id", Concat({canonical, Bytes{'L', 1, 'S', 'T', 0, 0, 0, 0}})},
      {"chunk size past the end", Concat({canonical, Bytes{'L', 'I', 'S', 'T', 9, 0, 0, 0, 1}})},
      {"junk after a valid chunk", Concat({canonical, Chunk("LIST", Bytes(4)), Bytes{1, 2, 3}})},
      {"tag block", Concat({canonical, Bytes{'T', 'A', 'G'}, Bytes(125, 0)})},
      {"zero padding", Concat({canonical, Bytes(1000, 0)})},
      {"nothing after the data", canonical},
  };
  for (const Case& c : cases) {
    for (const bool sized : {true, false}) {
      const LayoutResult r = Locate(c.file, sized);
      ASSERT_EQ(r.status, FilterStatus::kOk) << c.name;
      EXPECT_EQ(r.layout.samples_end, 60u) << c.name << (sized ? "" : ", piped");
    }
  }
}

TEST(SampleLayoutTest, DataSizeThatLimitsNothingRunsToTheEnd) {
  const Bytes trailer = Chunk("LIST", Bytes(4, 'a'));
  for (const int64_t size : {int64_t{0}, int64_t{0xFFFFFFFF}, int64_t{1000}}) {
    const Bytes file =
        Concat({testing::MakeCanonicalWav({.samples = kFourFrames, .data_size = size}), trailer});
    const LayoutResult r = Locate(file);
    ASSERT_EQ(r.status, FilterStatus::kOk);
    EXPECT_FALSE(r.layout.samples_end) << size;
  }
  // A pipe has no end to compare a size with: only 0 and 0xFFFFFFFF are unknown.
  for (const int64_t size : {int64_t{0}, int64_t{0xFFFFFFFF}}) {
    const Bytes file =
        Concat({testing::MakeCanonicalWav({.samples = kFourFrames, .data_size = size}), trailer});
    EXPECT_FALSE(Locate(file, false).layout.samples_end) << size;
  }
  const Bytes long_promise = testing::MakeCanonicalWav({.samples = kFourFrames, .data_size = 1000});
  EXPECT_EQ(Locate(long_promise, false).layout.samples_end, 1044u);
}

TEST(SampleLayoutTest, SizesWrittenForAnUnknownLengthLimitNothing) {
  // What producers that cannot seek back write into a pipe, as they write
  // it. Such a data size limits nothing, in a pipe or in a file saved from
  // one, however far the samples go past it; a true data size with an
  // unknown RIFF size ends the samples there if the stream gets there, and
  // at its end otherwise.
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t data_size;
    uint32_t riff_size;
    bool data_size_unknown;
    bool may_end_early;  // from a pipe
  };
  const std::vector<Case> cases = {
      {"sox, stereo", 2, 0x7FFFF000, 0x7FFFF024, true, false},
      {"sox, six channels: rounded to a whole frame", 6, 0x7FFFEFFC, 0x7FFFF044, true, false},
      {"gst-launch-1.0 wavenc", 2, 0x7FFF0000, 0x7FFF0024, true, false},
      {"gst-launch-1.0 wavenc, six channels: not rounded", 6, 0x7FFF0000, 0x7FFF0048, true, false},
      {"arecord -t wav -", 2, 0x80000000, 0x80000024, true, false},
      {"arecord -t wav -, six channels", 6, 0x80000000, 0x80000024, true, false},
      {"ffmpeg", 2, 0xFFFFFFFF, 0xFFFFFFFF, true, false},
      {"RIFF size unknown", 2, 100000, 0xFFFFFFFF, false, true},
      {"RIFF size zero", 2, 100000, 0, false, true},
      {"RIFF size 0x7FFFF000", 2, 100000, 0x7FFFF000, false, true},
      {"a true size", 2, 100000, 100036, false, false},
      {"near sox's but not it", 2, 0x7FFFF000 - 4, 0x7FFFF020, false, false},
      {"stereo with six channels' rounding", 2, 0x7FFFEFFC, 0x7FFFF044, false, false},
      {"near gst-launch-1.0's but not it", 2, 0x7FFF0004, 0x7FFF0028, false, false},
  };
  for (const Case& c : cases) {
    const Bytes file = testing::WithLe32At(
        testing::MakeCanonicalWav(
            {.channels = c.channels, .samples = kFourFrames, .data_size = c.data_size}),
        4, c.riff_size);
    const LayoutResult piped = Locate(file, false);
    ASSERT_EQ(piped.status, FilterStatus::kOk) << c.name;
    EXPECT_EQ(piped.layout.samples_end,
              c.data_size_unknown ? std::nullopt : std::optional<uint64_t>(44u + c.data_size))
        << c.name;
    EXPECT_EQ(piped.layout.may_end_early, c.may_end_early) << c.name;
    // A file has an end to compare the size with: it never ends early.
    EXPECT_FALSE(Locate(file).layout.may_end_early) << c.name;
  }
}

TEST(SampleLayoutTest, UnknownDataSizeInAFileLongerThanItRunsToTheEnd) {
  // sox's stream past 2 GiB, saved as a file: the samples go on past the
  // size it states.
  for (const uint32_t size : {0x7FFFF000u, 0x7FFF0000u, 0x80000000u}) {
    LargeSource source(testing::MakeCanonicalWav({.samples = {}, .data_size = size}),
                       uint64_t{size} + 44 + 99'000'000);
    const LayoutResult r = LocateSamples(source);
    ASSERT_EQ(r.status, FilterStatus::kOk) << size;
    EXPECT_FALSE(r.layout.samples_end) << size;
  }
  // A true size that long still ends the samples, and what follows passes.
  LargeSource filled_in(testing::MakeCanonicalWav({.samples = {}, .data_size = 0x7FFFF004}),
                        uint64_t{0x7FFFF004} + 44 + 1000);
  EXPECT_EQ(LocateSamples(filled_in).layout.samples_end, uint64_t{0x7FFFF004} + 44);
}

TEST(SampleLayoutTest, ZeroDataSizeWhoseRiffSizeCountsTheFileIsAnEmptyDataChunk) {
  const Bytes fmt = Chunk("fmt ", FormatPayload(2, 16));
  const Bytes empty_then_list = RiffWave({fmt, Chunk("data", {}), Chunk("LIST", Bytes(20, 't'))});
  EXPECT_EQ(Locate(empty_then_list).layout.samples_end, 44u);
  // An interrupted recording's placeholder (RIFF size 36) with samples after
  // it, a RIFF size one byte off, and a pipe, which has no length to compare:
  // the samples run to the end.
  const Bytes recording = testing::MakeCanonicalWav({.samples = kFourFrames, .data_size = 0});
  ASSERT_EQ(testing::Le32At(recording, 4), 36u);
  EXPECT_FALSE(Locate(recording).layout.samples_end);
  EXPECT_FALSE(
      Locate(testing::WithLe32At(empty_then_list, 4, testing::Le32At(empty_then_list, 4) + 1))
          .layout.samples_end);
  EXPECT_FALSE(Locate(empty_then_list, false).layout.samples_end);
}

TEST(SampleLayoutTest, DataSizeKeptModulo4GiBEndsAtTheFurthestOffsetItStandsFor) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  struct Case {
    const char* name;
    uint32_t data_size;
    uint64_t file_size;
    uint64_t samples_end;
  };
  const std::vector<Case> cases = {
      {"4 GiB and a little, to the end", 65536, 44 + k4GiB + 65536, 44 + k4GiB + 65536},
      {"then a trailer", 65536, 44 + k4GiB + 65536 + 100, 44 + k4GiB + 65536},
      {"8 GiB and a little", 65536, 44 + 2 * k4GiB + 65536, 44 + 2 * k4GiB + 65536},
      {"a trailer shorter than 4 GiB on a file past it", 1 << 30, 44 + k4GiB + 1000,
       44 + (1 << 30)},
      {"under 4 GiB", 1000, 44 + 5000, 1044},
  };
  for (const Case& c : cases) {
    LargeSource source(testing::MakeCanonicalWav({.samples = {}, .data_size = c.data_size}),
                           c.file_size);
    const LayoutResult r = LocateSamples(source);
    ASSERT_EQ(r.status, FilterStatus::kOk) << c.name;
    EXPECT_EQ(r.layout.samples_end, c.samples_end) << c.name;
  }
}

TEST(SampleLayoutTest, OddDataSizeLeavesItsPadByteWithTheTrailer) {
  const Bytes file = Concat({testing::MakeCanonicalWav({.samples = {1, 2}, .data_size = 3}),
                             Chunk("LIST", Bytes(2, 'a'))});
  // 44 header + 4 sample bytes, of which the 4th is the pad: data ends at 47.
  const LayoutResult r = Locate(file);
  ASSERT_EQ(r.status, FilterStatus::kOk);
  EXPECT_EQ(r.layout.samples_end, 47u);
}

// A six-channel "fmt " payload with the given tag (and subformat, from 40
// bytes on).
Bytes Format(uint16_t tag, uint16_t bits = 16, std::size_t size = 16, uint8_t subformat = 1) {
  return FormatPayloadWithTag(tag, 6, bits, size, subformat);
}

TEST(SampleLayoutTest, OnlyPlainPcmIsFiltered) {
  struct Case {
    const char* name;
    Bytes format;
    FilterStatus status;
  };
  const std::vector<Case> cases = {
      {"PCM", Format(1), FilterStatus::kOk},
      {"PCM, fmt 18", Format(1, 16, 18), FilterStatus::kOk},
      {"extensible PCM", Format(0xFFFE, 16, 40), FilterStatus::kOk},
      {"extensible float", Format(0xFFFE, 16, 40, 3), FilterStatus::kNotPcm},
      {"extensible, fmt 16", Format(0xFFFE), FilterStatus::kNotPcm},
      {"extensible, fmt 39", Format(0xFFFE, 16, 39), FilterStatus::kNotPcm},
      {"float", Format(3), FilterStatus::kNotPcm},
      {"AC-3", Format(0x2000), FilterStatus::kNotPcm},
      {"WMA", Format(0x0161), FilterStatus::kNotPcm},
      {"DTS", Format(0x2001), FilterStatus::kNotPcm},
      {"AAC", Format(0x00FF), FilterStatus::kNotPcm},
      {"FLAC", Format(0xF1AC), FilterStatus::kNotPcm},
      // The width is checked first: a 24-bit file of any format is refused for it.
      {"24-bit float", Format(3, 24), FilterStatus::kUnsupportedWidth},
      {"24-bit extensible float", Format(0xFFFE, 24, 40, 3), FilterStatus::kUnsupportedWidth},
  };
  const Bytes data = Chunk("data", SamplesPayload(kFourFrames));
  for (const Case& c : cases) {
    const Bytes file = RiffWave({Chunk("fmt ", c.format), data});
    for (const bool sized : {true, false}) {
      EXPECT_EQ(Locate(file, sized).status, c.status) << c.name;
    }
  }
}

TEST(SampleLayoutTest, RejectsWhatCannotBeFiltered) {
  const Bytes fmt = Chunk("fmt ", FormatPayload(2, 16));
  const Bytes data = Chunk("data", SamplesPayload(kFourFrames));
  struct Case {
    const char* name;
    Bytes file;
    FilterStatus status;
  };
  const Bytes header_only = testing::MakeCanonicalWav({});
  Bytes not_riff = RiffWave({Chunk("JUNK", Bytes(4)), fmt, data});
  not_riff[0] = 'X';
  const std::vector<Case> cases = {
      {"empty", {}, FilterStatus::kNotAWav},
      {"35 bytes", Bytes(35, 0), FilterStatus::kNotAWav},
      {"40 bytes, 16-bit", Bytes(header_only.begin(), header_only.begin() + 40),
       FilterStatus::kNotAWav},
      // 36 to 43 bytes whose bytes 34-35 are not 16: no WAV, unless a "fmt "
      // chunk really sits at byte 12.
      {"36 zero bytes", Bytes(36, 0), FilterStatus::kNotAWav},
      {"a line of text", Bytes(40, 'x'), FilterStatus::kNotAWav},
      {"a WAV with a JUNK chunk first, cut to 36 bytes",
       Slice(RiffWave({Chunk("JUNK", Bytes(4)), fmt, data}), 0, 36), FilterStatus::kNotAWav},
      {"fmt at 12 in a WAVE but no RIFF", Slice(WithId(testing::MakeCanonicalWav({.bits_per_sample = 8}), 0, "XIFF"), 0, 40),
       FilterStatus::kNotAWav},
      {"8-bit canonical cut to 36 bytes",
       Slice(testing::MakeCanonicalWav({.bits_per_sample = 8}), 0, 36),
       FilterStatus::kUnsupportedWidth},
      {"8-bit canonical cut to 43 bytes",
       Slice(testing::MakeCanonicalWav({.bits_per_sample = 8}), 0, 43),
       FilterStatus::kUnsupportedWidth},
      {"RF64 without its ds64 chunk",
       Concat({Bytes{'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'}, fmt, data}),
       FilterStatus::kNotAWav},
      {"RF64 with a ds64 chunk too short for its sizes",
       Concat({Bytes{'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'},
               Chunk("ds64", Bytes(12)), fmt, data}),
       FilterStatus::kNotAWav},
      {"RF64 8-bit", WithLe32At(testing::MakeRf64Wav({.samples = Bytes(16, 1)}), 12 + 36 + 8 + 12, 0x00080004),
       FilterStatus::kUnsupportedWidth},
      {"8-bit", testing::MakeCanonicalWav({.bits_per_sample = 8}), FilterStatus::kUnsupportedWidth},
      {"24-bit walked",
       RiffWave({Chunk("JUNK", Bytes(2)), Chunk("fmt ", FormatPayload(2, 24)), data}),
       FilterStatus::kUnsupportedWidth},
      {"0 channels", testing::MakeCanonicalWav({.channels = 0}), FilterStatus::kNotAWav},
      {"not RIFF", not_riff, FilterStatus::kNotAWav},
      {"data before fmt", RiffWave({Chunk("JUNK", Bytes(4)), data, fmt}), FilterStatus::kNotAWav},
      {"no data chunk", RiffWave({Chunk("JUNK", Bytes(4)), fmt, Chunk("LIST", Bytes(8))}),
       FilterStatus::kNotAWav},
      {"short fmt", RiffWave({Chunk("JUNK", Bytes(4)), Chunk("fmt ", Bytes(14)), data}),
       FilterStatus::kNotAWav},
      {"chunk past the end",
       RiffWave(
           {Chunk("JUNK", Bytes(4)), Concat({fmt, Bytes{'L', 'I', 'S', 'T', 0xFF, 0xFF, 0, 0}})}),
       FilterStatus::kNotAWav},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Locate(c.file).status, c.status) << c.name;
  }
}

// How many channels the filter takes is its own limit, not the format's.
TEST(SampleLayoutTest, TakesAnyChannelCount) {
  const LayoutResult r = Locate(testing::MakeCanonicalWav({.channels = 9, .samples = std::vector<int16_t>(18, 1)}));
  EXPECT_EQ(r.status, FilterStatus::kOk);
  EXPECT_EQ(r.layout.channels, 9u);
}

TEST(SampleLayoutTest, Rf64SizesComeFromItsDs64Chunk) {
  const Bytes samples = SamplesPayload(kFourFrames);
  const Bytes trailer = Chunk("LIST", Bytes(6, 'i'));
  // 12 preamble + 36 ds64 + 24 fmt + 8 data header.
  constexpr uint64_t kDataOffset = 80;
  struct Case {
    const char* name;
    testing::Rf64Wav wav;
    std::optional<uint64_t> samples_end;
    bool may_end_early;  // from a pipe
  };
  const std::vector<Case> cases = {
      {"RF64, then a trailer", {.samples = samples, .trailer = trailer}, kDataOffset + 16, false},
      {"BW64", {.form = "BW64", .samples = samples, .trailer = trailer}, kDataOffset + 16, false},
      {"ffmpeg into a pipe: sizes 0", {.samples = samples, .riff_size = 0, .data_size = 0},
       std::nullopt, false},
      {"data size set, RIFF size 0", {.samples = samples, .trailer = trailer, .riff_size = 0},
       kDataOffset + 16, true},
  };
  for (const Case& c : cases) {
    const Bytes file = testing::MakeRf64Wav(c.wav);
    for (const bool sized : {true, false}) {
      const LayoutResult r = Locate(file, sized);
      ASSERT_EQ(r.status, FilterStatus::kOk) << c.name;
      EXPECT_EQ(r.layout.data_offset, kDataOffset) << c.name;
      EXPECT_EQ(r.layout.channels, 2u) << c.name;
      EXPECT_TRUE(r.layout.sizes_64) << c.name;
      EXPECT_EQ(r.layout.samples_end, c.samples_end) << c.name << (sized ? "" : ", piped");
      EXPECT_EQ(r.layout.may_end_early, c.may_end_early && !sized) << c.name;
      // A 64-bit size never wrapped.
      EXPECT_FALSE(r.layout.may_have_wrapped) << c.name;
    }
  }
  // Past 4 GiB the 64-bit size is exact: a trailer shorter than 4 GiB after
  // samples of more than 4 GiB still passes as it stands.
  constexpr uint64_t kLong = (uint64_t{1} << 32) + 4000;
  LargeSource past_4_gib(
      Slice(testing::MakeRf64Wav({.samples = {}, .data_size = kLong}), 0, kDataOffset),
      kDataOffset + kLong + 100);
  const LayoutResult r = LocateSamples(past_4_gib);
  ASSERT_EQ(r.status, FilterStatus::kOk);
  EXPECT_EQ(r.layout.data_size, kLong);
  EXPECT_EQ(r.layout.samples_end, kDataOffset + kLong);
}

TEST(SampleLayoutTest, OnlyAnEvenSizeThroughAPipeMayHaveWrapped) {
  // The true size of whole 16-bit samples is even, as 2^32 is.
  const Bytes even = testing::MakeCanonicalWav({.samples = kFourFrames});
  const Bytes odd = testing::MakeCanonicalWav({.samples = {1, 2}, .data_size = 3});
  EXPECT_TRUE(Locate(even, false).layout.may_have_wrapped);
  EXPECT_FALSE(Locate(odd, false).layout.may_have_wrapped);
  // A file's length settles it.
  EXPECT_FALSE(Locate(even).layout.may_have_wrapped);
}

}  // namespace
}  // namespace quorvel
