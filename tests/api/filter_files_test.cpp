// What the file filter does with headers, layouts and bad input, through the
// shared library.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelWAVFilterIIR.h"
#include "fresh_process.h"
#include "full_device.h"
#include "wav_fixture.h"

#if defined(_WIN32)
#include <filesystem>

#include "served_pipe_win32.h"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

  // Filters source as a writer puts it through a FIFO in pieces of 7001
  // bytes, a little at a time: a pipe hands over what has been written so
  // far, so the filter must gather whole transfers from short reads. On
  // Windows the pipe is a named pipe.
#if defined(_WIN32)
  Outcome FilterThroughPipe(const Bytes& source, const std::string& destination) {
    const auto writer = [&](ServedPipe& server) {
      for (std::size_t at = 0; at < source.size(); at += 7001) {
        const std::size_t n = std::min<std::size_t>(7001, source.size() - at);
        if (!server.Write(source.data() + at, n)) break;
        if (at < 100000) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    };
    const ServedPipe pipe(dir_.Path("pipe.wav"), ServedPipe::Direction::kToClient, writer);
    return Filter(pipe.Name(), destination);
  }
#else
  Outcome FilterThroughPipe(const Bytes& source, const std::string& destination) {
    const std::string fifo = dir_.Path("pipe.wav");
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    const pid_t writer = StartHelperProcess([&] {
      std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early fails the writer's write
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      for (std::size_t at = 0; fd >= 0 && at < source.size(); at += 7001) {
        const std::size_t n = std::min<std::size_t>(7001, source.size() - at);
        if (::write(fd, source.data() + at, n) != static_cast<ssize_t>(n)) break;
        if (at < 100000) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (fd >= 0) ::close(fd);
      return 0;
    });
    const Outcome outcome = Filter(fifo, destination);
    ::waitpid(writer, nullptr, 0);
    return outcome;
  }

  // Runs work in a process of its own, which ends with work's result: the
  // test's process then has no thread of its own when it forks the filter's
  // fresh process, and that one may start threads (the filter does for a
  // long source) even under a thread sanitizer, which cannot follow a fork
  // out of a process with threads.
  static pid_t StartHelperProcess(const std::function<int()>& work) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) ::_exit(work());
    return pid;
  }
#endif

  // Filters source bytes into "out"; returns the destination's bytes.
  Bytes FilterBytes(const Bytes& source, int32_t expected = WAVFILTERIIR_OK) {
    // Only in.wav is replaced here. out.wav keeps what the test put there, so after a refused
    // source the returned bytes show whether the destination was touched.
    WriteFile(In(), source);
    EXPECT_EQ(Filter(In(), Out()).result, expected);
    return ReadFile(Out());
  }

  std::string In() const { return dir_.Path("in.wav"); }
  std::string Out() const { return dir_.Path("out.wav"); }

  // GoogleTest builds a new fixture for each test, so files do not carry over between tests.
  // Within one test, later calls reuse the same two names.
  TempDir dir_;
};

// 300 stereo frames make two full blocks of 128 and a short one of 44. The values climb from
// -20000 in steps of 97 and wrap once: sample 543 is 32671, and sample 544 would be 32768 and
// becomes -32768.
const std::vector<int16_t> kRamp = [] {
  std::vector<int16_t> v;
  for (int i = 0; i < 2 * 300; ++i) v.push_back(static_cast<int16_t>(i * 97 - 20000));
  return v;
}();

TEST_F(FilterFilesTest, PrintsSampleCountFromTheDataSize) {
  // The header states 400 bytes although 1200 follow, so the printed count must be 400 / 2 = 200.
  // Counting the real samples would give 600, and counting frames 100.
  WriteFile(In(), MakeCanonicalWav({.samples = kRamp, .data_size = 400}));
  const Outcome o = Filter(In(), Out());
  EXPECT_EQ(o.result, WAVFILTERIIR_OK);
  EXPECT_EQ(o.out, "Samples=200\n");
}

TEST_F(FilterFilesTest, HeaderOnlySourceIsCopied) {
  // A data size of 0 otherwise means that samples run to the end of the file. Here the file ends
  // with the header, so there are none and the output is the same 44 bytes.
  const Bytes header = MakeCanonicalWav({.data_size = 0});
  EXPECT_EQ(FilterBytes(header), header);
}

TEST_F(FilterFilesTest, ExtensiblePcmIsFilteredLikePlainPcm) {
  // What converters write for more than two channels: a 40-byte "fmt " with
  // the extensible tag and the PCM subformat.
  std::vector<int16_t> six_channels;
  for (int i = 0; i < 6 * 200; ++i) six_channels.push_back(static_cast<int16_t>(i * 211 - 25000));
  const Bytes format = FormatPayloadWithTag(kExtensibleFormatTag, 6, 16, 40);
  const Bytes extensible =
      RiffWave({Chunk("fmt ", format), Chunk("data", SamplesPayload(six_channels))});
  const Bytes plain_out = FilterBytes(MakeCanonicalWav({.channels = 6, .samples = six_channels}));
  const Bytes out = FilterBytes(extensible);
  const std::size_t data_offset = extensible.size() - six_channels.size() * 2;
  EXPECT_EQ(Slice(out, 0, data_offset), Slice(extensible, 0, data_offset));
  EXPECT_EQ(SamplesAt(out, data_offset), SamplesAt(plain_out, 44));
}

TEST_F(FilterFilesTest, ChunksBeforeTheDataAreCopiedAndTheSamplesFiltered) {
  const Bytes canonical_out = FilterBytes(MakeCanonicalWav({.samples = kRamp}));
  // An 18-byte "fmt " and a LIST with an odd payload move the samples away from byte 44. RIFF
  // follows an odd payload with a pad byte that its size does not count, so a walk that ignores it
  // would miss the data chunk.
  const Bytes prefix_chunks =
      Concat({Chunk("fmt ", FormatPayload(2, 16, 18)), Chunk("LIST", Bytes(31, 'i'))});
  const Bytes source = RiffWave({prefix_chunks, Chunk("data", SamplesPayload(kRamp))});
  const Bytes out = FilterBytes(source);
  // A size mismatch ends the test here, before the slices below rely on matching offsets.
  ASSERT_EQ(out.size(), source.size());
  const std::size_t data_offset = source.size() - kRamp.size() * 2;
  EXPECT_EQ(Slice(out, 0, data_offset), Slice(source, 0, data_offset));
  EXPECT_EQ(Slice(out, data_offset, out.size()), Slice(canonical_out, 44, canonical_out.size()));
}

// Whatever follows a filled-in data size, from writers and taggers seen in
// the wild: none of it is samples.
const std::vector<std::pair<const char*, Bytes>> kTrailers = {
    {"chunks", Concat({Chunk("LIST", Bytes(9, 't')), Chunk("id3 ", Bytes(6, 0))})},
    {"junk after a valid chunk", Concat({Chunk("LIST", Bytes(8, 't')), Bytes{0x81, 0x02, 0xFF}})},
    {"ID3v1 tag block", Concat({Bytes{'T', 'A', 'G'}, Bytes(125, 'x')})},
    {"zero padding", Bytes(2048, 0)},
    {"chunk without its pad byte", Bytes{'L', 'I', 'S', 'T', 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}},
    {"chunk that runs past the end", Bytes{'L', 'I', 'S', 'T', 0, 1, 0, 0, 'a', 'b'}},
};

TEST_F(FilterFilesTest, EverythingAfterAFilledInDataSizeIsCopiedUnchanged) {
  const Bytes plain = MakeCanonicalWav({.samples = kRamp});
  const Bytes plain_out = FilterBytes(plain);
  for (const auto& [name, trailer] : kTrailers) {
    // Joining leaves both sizes in the header as they were, so the trailer lies past the stated
    // data and must come out behind the same filtered samples.
    EXPECT_EQ(FilterBytes(Concat({plain, trailer})), Concat({plain_out, trailer})) << name;
  }
}

TEST_F(FilterFilesTest, BytesAfterAnUnfilledDataSizeAreAllSamples) {
  // An interrupted recording leaves data size 0 or 0xFFFFFFFF, and one cut
  // short a size past the end: every byte after the header is then a sample,
  // even where it looks like a chunk. The reference states the true size.
  const Bytes trailer = Chunk("LIST", Bytes(8, 't'));
  // The LIST chunk adds 16 bytes to the ramp's 1200, which read as 608 samples or 304 whole stereo
  // frames. No partial frame is left to blur the comparison.
  const std::vector<int16_t> all = SamplesAt(Concat({SamplesPayload(kRamp), trailer}), 0);
  const Bytes reference_out = FilterBytes(MakeCanonicalWav({.samples = all}));
  for (const int64_t size : {int64_t{0}, int64_t{0xFFFFFFFF}, int64_t{1 << 20}}) {
    const Bytes source = Concat({MakeCanonicalWav({.samples = kRamp, .data_size = size}), trailer});
    const Bytes out = FilterBytes(source);
    ASSERT_EQ(out.size(), source.size()) << size;
    // The wrong data size is copied as it stands, not corrected, which is why the header is
    // compared with the source and the samples with the reference.
    EXPECT_EQ(Slice(out, 0, 44), Slice(source, 0, 44)) << size;
    EXPECT_EQ(Slice(out, 44, out.size()), Slice(reference_out, 44, reference_out.size())) << size;
  }
}

TEST_F(FilterFilesTest, TrailingPartialFrameIsKept) {
  const Bytes whole = MakeCanonicalWav({.samples = kRamp});
  const Bytes whole_out = FilterBytes(whole);
  // Three bytes are less than one 4-byte stereo frame, so they cannot be filtered and must arrive
  // unchanged.
  const Bytes tail = {0x12, 0x34, 0x56};
  const Bytes out = FilterBytes(Concat({whole, tail}));
  EXPECT_EQ(out, Concat({whole_out, tail}));
}

TEST_F(FilterFilesTest, MonoSamplesAllPassOneSection) {
  std::vector<int16_t> mono;
  // Alternating samples are the highest frequency the rate can hold, which a low-pass filter
  // removes. If the samples were dealt out to two sections as in stereo, each would see a constant
  // 12000 or -12000 and let it through.
  for (int n = 0; n < 400; ++n) mono.push_back(n % 2 ? -12000 : 12000);
  const auto out = SamplesAt(FilterBytes(MakeCanonicalWav({.channels = 1, .samples = mono})), 44);
  // The first 100 samples are left out because the filter needs time to settle; the tolerance of 2
  // leaves room for rounding.
  for (std::size_t n = 100; n < out.size(); ++n) EXPECT_NEAR(out[n], 0, 2) << n;
}

TEST_F(FilterFilesTest, UnusableLayoutsAreNotAWav) {
  // At 72 bytes this is longer than a canonical header, so it is refused for its missing data
  // chunk and not for its length.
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
    // Written anew for each case, so a destination changed by one case cannot affect the next.
    WriteFile(Out(), Bytes(10, 1));
    EXPECT_EQ(FilterBytes(source, WAVFILTERIIR_NOT_A_WAV), Bytes(10, 1)) << name;
  }
}

TEST_F(FilterFilesTest, PathsThatAreNotNamesOpenNothing) {
  WriteFile(In(), MakeCanonicalWav({.samples = kRamp}));
  const std::wstring in = Wide(In());
  const std::wstring out = Wide(Out());
  // A surrogate without its partner is invalid in both UTF-16 and UTF-32. It is spelled as a
  // number because a universal character name cannot denote a surrogate.
  const wchar_t surrogate[] = {L'/', L't', L'm', L'p', L'/', static_cast<wchar_t>(0xDC00), 0};
  // Past the longest name the platform's file API takes.
#if defined(_WIN32)
  const std::wstring too_long = L"C:/" + std::wstring(40000, L'a');
#else
  const std::wstring too_long = L"/tmp/" + std::wstring(5000, L'a');
#endif
  // These calls run in the test process itself: a bad path is refused before any file is opened,
  // so there is no output to capture.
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
  // The library and the fixture must arrive at the same name for this read to find the file; its
  // size is 44 + 600 * 2 = 1244.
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
  // An empty name stands for the temporary folder itself, and a directory cannot be opened as an
  // output file.
  EXPECT_EQ(Filter(In(), dir_.Path("")).result, WAVFILTERIIR_DEST_CREATE_FAILED);
}

TEST_F(FilterFilesTest, SameFileIsRefusedByIdentityNotName) {
  const Bytes source = MakeCanonicalWav({.samples = kRamp});
  WriteFile(In(), source);
  // A hard link has a path of its own and nothing that points back to in.wav, so comparing or
  // resolving names would miss it. Only the identity of the file gives it away.
  ASSERT_TRUE(MakeHardLink(In(), dir_.Path("hard.wav")));
#if defined(_WIN32)
  // Names are compared without case, and lose trailing dots and spaces.
  // Symbolic links need a privilege there.
  const std::vector<std::string> names = {In(), dir_.Path("hard.wav"), dir_.Path(".//in.wav"),
                                          dir_.Path("IN.Wav"), dir_.Path("in.wav. .")};
#else
  ASSERT_EQ(::symlink(In().c_str(), dir_.Path("soft.wav").c_str()), 0);
  const std::vector<std::string> names = {In(), dir_.Path("hard.wav"), dir_.Path("soft.wav"),
                                          dir_.Path(".//in.wav")};
#endif
  for (const std::string& dst : names) {
    EXPECT_EQ(Filter(In(), dst).result, WAVFILTERIIR_SAME_FILE) << dst;
    // Opening the destination for writing would already have emptied the source, so the refusal
    // has to come first. Checking after each name shows which one did the damage.
    EXPECT_EQ(ReadFile(In()), source);
  }
}

TEST_F(FilterFilesTest, PipeSourceGivesWhatTheFileGives) {
  const Bytes samples = SamplesPayload(std::vector<int16_t>(2 * 100000, 1234));
  const Bytes fmt = Chunk("fmt ", FormatPayload(2, 16));
  const Bytes trailer = Concat({Chunk("LIST", Bytes(9, 't')), Bytes{'T', 'A', 'G', 1, 2}});
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"canonical", MakeCanonicalWav({.samples = std::vector<int16_t>(2 * 100000, 1234)})},
      {"LIST before the data",
       RiffWave({fmt, Chunk("LIST", Bytes(31, 'i')), Chunk("data", samples)})},
      {"fmt 18 and trailing bytes",
       Concat(
           {RiffWave({Chunk("fmt ", FormatPayload(2, 16, 18)), Chunk("data", samples)}), trailer})},
      {"an interrupted recording's sizes, samples to the end",
       WithLe32At(WithLe32At(RiffWave({fmt, Chunk("data", samples)}), 40, 0), 4, 36)},
      {"a prefix of exactly the most a pipe holds",
       RiffWave({fmt, Chunk("JUNK", Bytes((16 << 20) - 52, 0)), Chunk("data", samples)})},
      // The sizes converters write into a pipe, which they cannot go back
      // to fill in; the stream ends long before them.
      {"placeholder 0x7FFFF000",
       WithLe32At(WithLe32At(RiffWave({fmt, Chunk("data", samples)}), 40, 0x7FFFF000), 4,
                  0x7FFFF024)},
      {"placeholder 0x7FFFF000 rounded to six-channel frames",
       WithLe32At(RiffWave({Chunk("fmt ", FormatPayload(6, 16)), Chunk("data", samples)}), 40,
                  0x7FFFEFFC)},
      {"RIFF size 0xFFFFFFFF",
       WithLe32At(WithLe32At(RiffWave({fmt, Chunk("data", samples)}), 40, 900000), 4, 0xFFFFFFFF)},
  };
  for (const auto& [name, source] : cases) {
    WriteFile(In(), source);
    ASSERT_EQ(Filter(In(), Out()).result, WAVFILTERIIR_OK) << name;
    const Bytes from_file = ReadFile(Out());
    const Outcome piped = FilterThroughPipe(source, dir_.Path("from_pipe.wav"));
    EXPECT_EQ(piped.result, WAVFILTERIIR_OK) << name;
    // Megabytes: compared without printing them.
    EXPECT_TRUE(ReadFile(dir_.Path("from_pipe.wav")) == from_file) << name;
  }
}

TEST_F(FilterFilesTest, PipeSourceThatCannotBeFiltered) {
  const Bytes samples = SamplesPayload(std::vector<int16_t>(2 * 10000, -77));
  const Bytes fmt = Chunk("fmt ", FormatPayload(2, 16));
  struct Case {
    const char* name;
    Bytes source;
    int32_t result;
    bool destination_written;
  };
  const std::vector<Case> cases = {
      // The writer closes before the samples the header promises.
      {"ends before its data size",
       Slice(RiffWave({fmt, Chunk("data", samples)}), 0, 44 + samples.size() / 2),
       WAVFILTERIIR_IO_ERROR, true},
      // More before the samples than a pipe holds: refused before anything is
      // written, without reading the rest.
      {"prefix beyond the most a pipe holds",
       RiffWave({fmt, Concat({Bytes{'J', 'U', 'N', 'K', 0, 0, 0, 1}, Bytes(64)}),
                 Chunk("data", samples)}),
       WAVFILTERIIR_NOT_A_WAV, false},
      {"prefix 2 bytes past the most a pipe holds",
       RiffWave({fmt, Chunk("JUNK", Bytes((16 << 20) - 50, 0)), Chunk("data", samples)}),
       WAVFILTERIIR_NOT_A_WAV, false},
      // Not a size a converter writes for an unknown length.
      {"ends before a size near the placeholder",
       WithLe32At(RiffWave({fmt, Chunk("data", samples)}), 40, 0x7FFFF000 - 4),
       WAVFILTERIIR_IO_ERROR, true},
  };
  for (const Case& c : cases) {
    WriteFile(Out(), Bytes(10, 1));
    EXPECT_EQ(FilterThroughPipe(c.source, Out()).result, c.result) << c.name;
    if (c.destination_written) {
      EXPECT_NE(ReadFile(Out()), Bytes(10, 1)) << c.name;
    } else {
      EXPECT_EQ(ReadFile(Out()), Bytes(10, 1)) << c.name;
    }
  }
}

TEST_F(FilterFilesTest, PipeThatEndsEarlyLeavesEveryByteItGaveFiltered) {
  // 1 000 000 bytes of samples promised, 600 000 sent: the destination holds
  // the header and all 600 000, filtered as the same bytes are from a file
  // (where a size past the end lets the samples run to it), then the call
  // fails.
  std::vector<int16_t> samples;
  // The product wraps past 2^31: unsigned, so the wrap is defined.
  for (uint32_t i = 0; i < 500000; ++i) samples.push_back(static_cast<int16_t>(i * 7919u));
  const Bytes sent = Slice(MakeCanonicalWav({.samples = samples}), 0, 44 + 600000);
  WriteFile(In(), sent);
  ASSERT_EQ(Filter(In(), dir_.Path("from_file.wav")).result, WAVFILTERIIR_OK);
  EXPECT_EQ(FilterThroughPipe(sent, Out()).result, WAVFILTERIIR_IO_ERROR);
  const Bytes out = ReadFile(Out());
  EXPECT_EQ(out.size(), sent.size());
  EXPECT_TRUE(out == ReadFile(dir_.Path("from_file.wav")));
}

TEST_F(FilterFilesTest, Rf64AndBw64SourcesAreFilteredAndStayAsTheyWere) {
  // The samples come out as the same samples in a canonical file do, every
  // other byte (the RF64 preamble, ds64, fmt, a trailer) as it was, from a
  // file and from a pipe; the console line counts the ds64 data size.
  std::vector<int16_t> samples;
  for (int i = 0; i < 2 * 150000; ++i) samples.push_back(static_cast<int16_t>(i * 2111));
  const Bytes canonical = MakeCanonicalWav({.samples = samples});
  WriteFile(dir_.Path("canonical.wav"), canonical);
  ASSERT_EQ(Filter(dir_.Path("canonical.wav"), dir_.Path("canonical-out.wav")).result,
            WAVFILTERIIR_OK);
  const Bytes filtered_samples = Slice(ReadFile(dir_.Path("canonical-out.wav")), 44, canonical.size());
  const Bytes trailer = Chunk("LIST", Concat({Bytes{'I', 'N', 'F', 'O'}, Chunk("ISFT", Bytes(14, 'f'))}));
  constexpr std::size_t kDataOffset = 80;  // 12 + ds64 36 + fmt 24 + data header 8
  for (const char* form : {"RF64", "BW64"}) {
    SCOPED_TRACE(form);
    const Bytes source = MakeRf64Wav(
        {.form = form, .samples = Slice(canonical, 44, canonical.size()), .trailer = trailer});
    const Bytes expected = Concat({Slice(source, 0, kDataOffset), filtered_samples, trailer});
    WriteFile(In(), source);
    const Outcome from_file = Filter(In(), Out());
    EXPECT_EQ(from_file.result, WAVFILTERIIR_OK);
    EXPECT_EQ(from_file.out, "Samples=300000\n");
    EXPECT_TRUE(ReadFile(Out()) == expected);
    EXPECT_EQ(FilterThroughPipe(source, dir_.Path("piped.wav")).result, WAVFILTERIIR_OK);
    EXPECT_TRUE(ReadFile(dir_.Path("piped.wav")) == expected);
  }
}

TEST_F(FilterFilesTest, EmptyDataChunkFollowedByChunksIsCopiedAsItStands) {
  // The RIFF size counts the file exactly: the chunk after the empty "data"
  // is a chunk, not samples.
  const Bytes source = RiffWave(
      {Chunk("fmt ", FormatPayload(2, 16)), Chunk("data", {}),
       Chunk("LIST", Concat({Bytes{'I', 'N', 'F', 'O'}, Chunk("ICMT", Bytes(300, 'c'))}))});
  EXPECT_TRUE(FilterBytes(source) == source) << "the chunk after the data was changed";
}

TEST_F(FilterFilesTest, DataSizeWrappedPast4GiBFiltersToTheEnd) {
  // As a converter leaves a file of more than 4 GiB: the data size modulo
  // 2^32. A sparse source (zeros) with a ramp in its last 64 KiB; the
  // destination is a FIFO whose reader keeps only the tail, so nothing of
  // 4 GiB is stored. After the zeros the filter's state is zero, so the tail
  // must come out as the ramp alone does on a first call.
#if defined(_WIN32)
  GTEST_SKIP() << "the FIFO reader that keeps only the tail is POSIX's";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "4 GiB through an instrumented filter takes many minutes";
#else
  constexpr uint64_t kTail = 65536;
  constexpr uint64_t kSampleBytes = (uint64_t{1} << 32) + kTail;
  std::vector<int16_t> ramp;
  for (uint64_t i = 0; i < kTail / 2; ++i) ramp.push_back(static_cast<int16_t>(i * 613 - 9000));
  const Bytes ramp_file = MakeCanonicalWav({.samples = ramp});
  WriteFile(dir_.Path("ramp.wav"), ramp_file);
  ASSERT_EQ(Filter(dir_.Path("ramp.wav"), dir_.Path("ramp_out.wav")).result, WAVFILTERIIR_OK);
  const Bytes expected_tail = Slice(ReadFile(dir_.Path("ramp_out.wav")), 44, 44 + kTail);

  const Bytes header = MakeCanonicalWav({.data_size = static_cast<uint32_t>(kSampleBytes)});
  {
    const int fd = ::open(In().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const Bytes tail = Slice(ramp_file, 44, ramp_file.size());
    const bool written =
        ::pwrite(fd, header.data(), header.size(), 0) == 44 &&
        ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(44 + kSampleBytes - kTail)) ==
            static_cast<ssize_t>(tail.size());
    ::close(fd);
    ASSERT_TRUE(written);
  }
  const std::string fifo = dir_.Path("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader is a process of its own, so that the filter's fresh process
  // is forked from one without threads and may start its helpers (qemu-user
  // and the thread sanitizer fail threads started after such a fork). It
  // sends back the count and the tail it kept.
  int tail_pipe[2];
  ASSERT_EQ(::pipe(tail_pipe), 0);
  const pid_t reader = StartHelperProcess([&] {
    uint64_t received = 0;
    Bytes last(kTail);
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(1 << 20);
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      // Keeps the last kTail bytes received.
      const auto got = static_cast<std::size_t>(n);
      if (got >= kTail) {
        std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(got - kTail), kTail, last.begin());
      } else {
        std::copy(last.begin() + static_cast<std::ptrdiff_t>(got), last.end(), last.begin());
        std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                  last.end() - static_cast<std::ptrdiff_t>(got));
      }
      received += got;
    }
    if (fd >= 0) ::close(fd);
    const bool sent = ::write(tail_pipe[1], &received, sizeof received) == sizeof received &&
                      ::write(tail_pipe[1], last.data(), kTail) == static_cast<ssize_t>(kTail);
    return sent ? 0 : 1;
  });
  ::close(tail_pipe[1]);
  const Outcome o = Filter(In(), fifo);
  uint64_t received = 0;
  Bytes last(kTail);
  EXPECT_EQ(::read(tail_pipe[0], &received, sizeof received),
            static_cast<ssize_t>(sizeof received));
  for (std::size_t at = 0; at < kTail;) {
    const ssize_t n = ::read(tail_pipe[0], last.data() + at, kTail - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(tail_pipe[0]);
  ::waitpid(reader, nullptr, 0);
  EXPECT_EQ(o.result, WAVFILTERIIR_OK);
  EXPECT_EQ(o.out, "Samples=" + std::to_string(kTail / 2) + "\n");
  EXPECT_EQ(received, 44 + kSampleBytes);
  EXPECT_TRUE(last == expected_tail) << "the samples past the wrapped size were not filtered";
#endif
}

TEST_F(FilterFilesTest, SourceCutShortWhileBeingReadIsAnIoError) {
  // The destination is a FIFO (a named pipe on Windows), so the filter waits
  // on its writes: once the first filtered samples arrive, the source is cut
  // well before where its data size says the samples end, and only then is
  // the rest drained.
  const std::vector<int16_t> samples(2 * 1024 * 1024, 1000);  // 4 MiB of samples
  WriteFile(In(), MakeCanonicalWav({.samples = samples}));
#if defined(_WIN32)
  std::size_t received = 0;
  const auto reader = [&](ServedPipe& server) {
    uint8_t buffer[4096];
    bool cut = false;
    for (std::size_t n; (n = server.Read(buffer, sizeof buffer)) > 0;) {
      received += n;
      if (cut || received <= 1000) continue;
      std::error_code error;
      std::filesystem::resize_file(Wide(In()), 44 + 4000, error);
      cut = !error;
    }
  };
  Outcome o{};
  {
    const ServedPipe pipe(dir_.Path("out.fifo"), ServedPipe::Direction::kFromClient, reader);
    o = Filter(In(), pipe.Name());
  }  // the reader is done
  EXPECT_EQ(o.result, WAVFILTERIIR_IO_ERROR);
  EXPECT_LT(received, 44 + samples.size() * 2);
#else
  const std::string fifo = dir_.Path("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int count_pipe[2];
  ASSERT_EQ(::pipe(count_pipe), 0);
  const pid_t reader = StartHelperProcess([&] {
    std::size_t received = 0;
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char buffer[4096];
    bool cut = false;
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      received += static_cast<std::size_t>(n);
      if (!cut && received > 1000) cut = ::truncate(In().c_str(), 44 + 4000) == 0;
    }
    if (fd >= 0) ::close(fd);
    return ::write(count_pipe[1], &received, sizeof received) == sizeof received ? 0 : 1;
  });
  ::close(count_pipe[1]);
  const Outcome o = Filter(In(), fifo);
  std::size_t received = 0;
  EXPECT_EQ(::read(count_pipe[0], &received, sizeof received),
            static_cast<ssize_t>(sizeof received));
  ::close(count_pipe[0]);
  ::waitpid(reader, nullptr, 0);
  EXPECT_EQ(o.result, WAVFILTERIIR_IO_ERROR);
  EXPECT_LT(received, 44 + samples.size() * 2);
#endif
}

TEST_F(FilterFilesTest, FullDiskIsAnIoErrorNotSuccess) {
  const std::optional<std::string> full = FullDevicePath();
  if (!full) GTEST_SKIP() << "no device here is always full";
  // Large enough to take several writes.
  const std::vector<int16_t> long_ramp(2 * 50000, 100);
  WriteFile(In(), MakeCanonicalWav({.samples = long_ramp}));
  EXPECT_EQ(Filter(In(), *full).result, WAVFILTERIIR_IO_ERROR);
  WriteFile(In(), MakeCanonicalWav({.samples = kRamp}));
  // This output is just 1244 bytes and may fit into a single write, so the error can show up as
  // late as the final step. It must still be reported.
  EXPECT_EQ(Filter(In(), *full).result, WAVFILTERIIR_IO_ERROR);
}

TEST_F(FilterFilesTest, DestinationCutShortKeepsNoSpaceBeyondItsEnd) {
  // The destination's space is reserved for the whole source up front; a
  // write stopped by the file size limit must give the rest back.
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no file size limit for a process to stop a write";
#else
  const std::vector<int16_t> samples(2 * 512 * 1024, 1000);  // 2 MiB of samples
  WriteFile(In(), MakeCanonicalWav({.samples = samples}));
  const std::wstring src = Wide(In()), dst = Wide(Out());
  const FreshRun run = RunInFreshProcess([&] {
    // By default the signal for exceeding the limit ends the process. Ignored, it lets the write
    // fail with an error that the filter can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {64 * 1024, RLIM_INFINITY};
    // The limit is set inside the fresh process, so the test's own writes are not bound by it.
    setrlimit(RLIMIT_FSIZE, &limit);
    return std::vector<int32_t>{WAVFilterIIR(src.c_str(), dst.c_str())};
  });
  EXPECT_EQ(run.results.at(0), WAVFILTERIIR_IO_ERROR);
  struct stat st {};
  ASSERT_EQ(::stat(Out().c_str(), &st), 0);
  EXPECT_LE(st.st_size, 64 * 1024);
  // st_blocks counts units of 512 bytes whatever the file system's block size, and 4096 bytes of
  // slack allow for one more block. A reservation still held for the 2 MiB source would far exceed
  // this.
  EXPECT_LE(st.st_blocks * 512, 64 * 1024 + 4096) << "space still reserved past the end";
#endif
}

}  // namespace
}  // namespace quorvel::testing
