// What the file filter does with headers, layouts and bad input, through the
// shared library.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "fresh_process.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

class FilterFilesTest : public ::testing::Test {
 protected:
  struct Outcome {
    int32_t result;
    std::string out;  // what the call printed
  };

  Outcome Filter(const std::string& source, const std::string& destination) {
    const std::wstring src = Wide(source), dst = Wide(destination);
    const FreshRun run = RunInFreshProcess(
        [&] { return std::vector<int32_t>{WAVFilterIIR(src.c_str(), dst.c_str())}; });
    return {run.results.at(0), run.out};
  }

  // Filters source bytes into "out"; returns the destination's bytes.
  Bytes FilterBytes(const Bytes& source, int32_t expected = WAVFILTERIIR_OK) {
    WriteFile(In(), source);
    EXPECT_EQ(Filter(In(), Out()).result, expected);
    return ReadFile(Out());
  }

  std::string In() const { return dir_.Path("in.wav"); }
  std::string Out() const { return dir_.Path("out.wav"); }

  TempDir dir_;
};

const std::vector<int16_t> kRamp = [] {
  std::vector<int16_t> v;
  for (int i = 0; i < 2 * 300; ++i) v.push_back(static_cast<int16_t>(i * 97 - 20000));
  return v;
}();

TEST_F(FilterFilesTest, PrintsSampleCountFromTheDataSize) {
  WriteFile(In(), MakeCanonicalWav({.samples = kRamp, .data_size = 400}));
  const Outcome o = Filter(In(), Out());
  EXPECT_EQ(o.result, WAVFILTERIIR_OK);
  EXPECT_EQ(o.out, "Samples=200\n");
}

TEST_F(FilterFilesTest, HeaderOnlySourceIsCopied) {
  const Bytes header = MakeCanonicalWav({.data_size = 0});
  EXPECT_EQ(FilterBytes(header), header);
}

TEST_F(FilterFilesTest, OtherWidthsLeaveAnEmptyDestination) {
  for (const uint16_t bits : {8, 24}) {
    WriteFile(Out(), Bytes(100, 0xAB));
    EXPECT_TRUE(FilterBytes(MakeCanonicalWav({.bits_per_sample = bits, .samples = kRamp}),
                            WAVFILTERIIR_UNSUPPORTED_WIDTH)
                    .empty())
        << bits;
  }
}

TEST_F(FilterFilesTest, ChunksBeforeTheDataAreCopiedAndTheSamplesFiltered) {
  const Bytes canonical_out = FilterBytes(MakeCanonicalWav({.samples = kRamp}));
  const Bytes prefix_chunks =
      Concat({Chunk("fmt ", FormatPayload(2, 16, 18)), Chunk("LIST", Bytes(31, 'i'))});
  const Bytes source = RiffWave({prefix_chunks, Chunk("data", SamplesPayload(kRamp))});
  const Bytes out = FilterBytes(source);
  ASSERT_EQ(out.size(), source.size());
  const std::size_t data_offset = source.size() - kRamp.size() * 2;
  EXPECT_EQ(Slice(out, 0, data_offset), Slice(source, 0, data_offset));
  EXPECT_EQ(Slice(out, data_offset, out.size()), Slice(canonical_out, 44, canonical_out.size()));
}

TEST_F(FilterFilesTest, TrailingChunksAreCopiedUnchanged) {
  const Bytes plain = MakeCanonicalWav({.samples = kRamp});
  const Bytes plain_out = FilterBytes(plain);
  const Bytes trailer = Concat({Chunk("LIST", Bytes(9, 't')), Chunk("id3 ", Bytes(6, 0))});
  const Bytes out = FilterBytes(Concat({plain, trailer}));
  EXPECT_EQ(out, Concat({plain_out, trailer}));
}

TEST_F(FilterFilesTest, BytesAfterAnUnfilledDataSizeAreSamples) {
  // An interrupted recording leaves data size 0: everything is samples.
  const Bytes trailer = Chunk("LIST", Bytes(8, 't'));
  const Bytes source = Concat({MakeCanonicalWav({.samples = kRamp, .data_size = 0}), trailer});
  const Bytes out = FilterBytes(source);
  ASSERT_EQ(out.size(), source.size());
  EXPECT_NE(Slice(out, out.size() - trailer.size(), out.size()), trailer);
}

TEST_F(FilterFilesTest, TrailingPartialFrameIsKept) {
  const Bytes whole = MakeCanonicalWav({.samples = kRamp});
  const Bytes whole_out = FilterBytes(whole);
  const Bytes tail = {0x12, 0x34, 0x56};
  const Bytes out = FilterBytes(Concat({whole, tail}));
  EXPECT_EQ(out, Concat({whole_out, tail}));
}

TEST_F(FilterFilesTest, MonoSamplesAllPassOneSection) {
  std::vector<int16_t> mono;
  for (int n = 0; n < 400; ++n) mono.push_back(n % 2 ? -12000 : 12000);
  const auto out = SamplesAt(FilterBytes(MakeCanonicalWav({.channels = 1, .samples = mono})), 44);
  for (std::size_t n = 100; n < out.size(); ++n) EXPECT_NEAR(out[n], 0, 2) << n;
}

TEST_F(FilterFilesTest, UnusableLayoutsAreNotAWav) {
  Bytes junk_first = RiffWave({Chunk("JUNK", Bytes(4)), Chunk("LIST", Bytes(40))});
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"20 bytes", Bytes(20, 1)},
      {"40 bytes", Slice(MakeCanonicalWav({.samples = kRamp}), 0, 40)},
      {"no data chunk", junk_first},
      {"no channels", MakeCanonicalWav({.channels = 0, .samples = kRamp})},
      {"nine channels", MakeCanonicalWav({.channels = 9, .samples = kRamp})},
  };
  for (const auto& [name, source] : cases) {
    WriteFile(Out(), Bytes(10, 1));
    EXPECT_TRUE(FilterBytes(source, WAVFILTERIIR_NOT_A_WAV).empty()) << name;
  }
}

TEST_F(FilterFilesTest, PathsThatAreNotNamesOpenNothing) {
  WriteFile(In(), MakeCanonicalWav({.samples = kRamp}));
  const std::wstring in = Wide(In());
  const std::wstring out = Wide(Out());
  const wchar_t surrogate[] = {L'/', L't', L'm', L'p', L'/', static_cast<wchar_t>(0xDC00), 0};
  const std::wstring too_long = L"/tmp/" + std::wstring(5000, L'a');
  EXPECT_EQ(WAVFilterIIR(nullptr, out.c_str()), WAVFILTERIIR_BAD_PATH);
  EXPECT_EQ(WAVFilterIIR(in.c_str(), nullptr), WAVFILTERIIR_BAD_PATH);
  EXPECT_EQ(WAVFilterIIR(L"", out.c_str()), WAVFILTERIIR_BAD_PATH);
  EXPECT_EQ(WAVFilterIIR(in.c_str(), surrogate), WAVFILTERIIR_BAD_PATH);
  EXPECT_EQ(WAVFilterIIR(in.c_str(), too_long.c_str()), WAVFILTERIIR_BAD_PATH);
  EXPECT_FALSE(FileExists(Out()));
}

TEST_F(FilterFilesTest, NonAsciiNamesAreOpenedAsUtf8) {
  const std::string in = dir_.Path("f\xc3\xbcr \xe2\x99\xaa.wav");
  const std::string out = dir_.Path("\xe6\xbb\xa4\xe6\xb3\xa2.wav");
  WriteFile(in, MakeCanonicalWav({.samples = kRamp}));
  EXPECT_EQ(Filter(in, out).result, WAVFILTERIIR_OK);
  EXPECT_EQ(ReadFile(out).size(), 44 + kRamp.size() * 2);
}

TEST_F(FilterFilesTest, MissingSourceLeavesTheDestinationUncreated) {
  EXPECT_EQ(Filter(dir_.Path("missing.wav"), Out()).result, WAVFILTERIIR_SOURCE_OPEN_FAILED);
  EXPECT_FALSE(FileExists(Out()));
  EXPECT_EQ(Filter(dir_.Path(""), Out()).result, WAVFILTERIIR_SOURCE_OPEN_FAILED);  // a directory
}

TEST_F(FilterFilesTest, UncreatableDestination) {
  WriteFile(In(), MakeCanonicalWav({.samples = kRamp}));
  EXPECT_EQ(Filter(In(), dir_.Path("no/such/dir.wav")).result, WAVFILTERIIR_DEST_CREATE_FAILED);
  EXPECT_EQ(Filter(In(), dir_.Path("")).result, WAVFILTERIIR_DEST_CREATE_FAILED);
}

TEST_F(FilterFilesTest, SameFileIsRefusedByIdentityNotName) {
  const Bytes source = MakeCanonicalWav({.samples = kRamp});
  WriteFile(In(), source);
  ASSERT_EQ(::link(In().c_str(), dir_.Path("hard.wav").c_str()), 0);
  ASSERT_EQ(::symlink(In().c_str(), dir_.Path("soft.wav").c_str()), 0);
  for (const std::string& dst :
       {In(), dir_.Path("hard.wav"), dir_.Path("soft.wav"), dir_.Path(".//in.wav")}) {
    EXPECT_EQ(Filter(In(), dst).result, WAVFILTERIIR_SAME_FILE) << dst;
    EXPECT_EQ(ReadFile(In()), source);
  }
}

TEST_F(FilterFilesTest, PipeSourceIsReadInWhateverPiecesItGives) {
  // A pipe hands over what has been written so far; the filter must gather
  // whole transfers from short reads and give what a regular file gives.
  const Bytes source = MakeCanonicalWav({.samples = std::vector<int16_t>(2 * 100000, 1234)});
  WriteFile(In(), source);
  ASSERT_EQ(Filter(In(), Out()).result, WAVFILTERIIR_OK);
  const Bytes from_file = ReadFile(Out());

  const std::string fifo = dir_.Path("pipe.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early fails the writer's write
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < source.size(); at += 7001) {
      const std::size_t n = std::min<std::size_t>(7001, source.size() - at);
      if (::write(fd, source.data() + at, n) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (fd >= 0) ::close(fd);
  });
  const Outcome piped = Filter(fifo, dir_.Path("from_pipe.wav"));
  writer.join();
  EXPECT_EQ(piped.result, WAVFILTERIIR_OK);
  EXPECT_EQ(ReadFile(dir_.Path("from_pipe.wav")), from_file);
}

TEST_F(FilterFilesTest, FullDiskIsAnIoErrorNotSuccess) {
  // Large enough to take several writes.
  const std::vector<int16_t> long_ramp(2 * 50000, 100);
  WriteFile(In(), MakeCanonicalWav({.samples = long_ramp}));
  EXPECT_EQ(Filter(In(), "/dev/full").result, WAVFILTERIIR_IO_ERROR);
  WriteFile(In(), MakeCanonicalWav({.samples = kRamp}));
  EXPECT_EQ(Filter(In(), "/dev/full").result, WAVFILTERIIR_IO_ERROR);
}

TEST_F(FilterFilesTest, DestinationCutShortKeepsNoSpaceBeyondItsEnd) {
  // The destination's space is reserved for the whole source up front; a
  // write stopped by the file size limit must give the rest back.
  const std::vector<int16_t> samples(2 * 512 * 1024, 1000);  // 2 MiB of samples
  WriteFile(In(), MakeCanonicalWav({.samples = samples}));
  const std::wstring src = Wide(In()), dst = Wide(Out());
  const FreshRun run = RunInFreshProcess([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {64 * 1024, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    return std::vector<int32_t>{WAVFilterIIR(src.c_str(), dst.c_str())};
  });
  EXPECT_EQ(run.results.at(0), WAVFILTERIIR_IO_ERROR);
  struct stat st {};
  ASSERT_EQ(::stat(Out().c_str(), &st), 0);
  EXPECT_LE(st.st_size, 64 * 1024);
  EXPECT_LE(st.st_blocks * 512, 64 * 1024 + 4096) << "space still reserved past the end";
}

}  // namespace
}  // namespace quorvel::testing
