#include "filter/wav_file_filter.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <initializer_list>
#endif
#if !defined(_WIN32)
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#endif

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dsp/biquad_block.h"
#include "dsp/low_pass.h"
#include "filter/sample_filter.h"
#include "fresh_process.h"
#include "full_device.h"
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

// The one-thread path, and the pipelined one with rings so small that the
// reader, the caller and the writer wait on one another at every transfer.
struct PlanCase {
  const char* name;
  TransferPlan plan;
};
constexpr TransferPlan kOneThread = {std::numeric_limits<uint64_t>::max(), 64};
constexpr PlanCase kPlans[] = {
    {"one thread", kOneThread},         {"pipelined, ring of 2", {0, 2}},
    {"pipelined, ring of 3", {0, 3}},   {"pipelined, ring of 8", {0, 8}},
    {"pipelined, ring of 64", {0, 64}},
};
// Transfers of a few KiB that hold no whole number of frames, so hundreds of
// boundaries cut frames at every position a frame allows.
constexpr PlanCase kSmallTransferPlans[] = {
    {"one thread, transfers of 4102 bytes", {std::numeric_limits<uint64_t>::max(), 64, 4102}},
    {"pipelined, transfers of 3074 bytes, ring of 3", {0, 3, 3074}},
    {"pipelined, transfers of the least size, ring of 5", {0, 5, kMinTransferBytes}},
};

Bytes LayoutSource(const TransferCase& k, std::size_t& samples_begin, std::size_t& samples_end) {
  std::vector<Bytes> chunks = {testing::Chunk("fmt ", testing::FormatPayload(k.channels, 16))};
  if (k.list_bytes > 0) chunks.push_back(testing::Chunk("LIST", Noise(k.list_bytes, 1)));
  chunks.push_back(testing::Chunk("data", Noise(k.sample_bytes, 2)));
  Bytes source = testing::Concat({testing::RiffWave(chunks), Noise(k.trailing_bytes, 3)});
  samples_begin = source.size() - k.trailing_bytes - k.sample_bytes - (k.sample_bytes & 1u);
  if (k.data_size_zero) source = testing::WithLe32At(source, samples_begin - 4, 0);
  samples_end = k.data_size_zero ? source.size() : samples_begin + k.sample_bytes;
  return source;
}

// Files far longer than one transfer, whose frames do not divide a transfer
// and whose samples start anywhere, so frames are cut by transfer
// boundaries: every byte must still be what the per-sample reference gives,
// on every path, and the residual left must be the reference's.
TEST_P(TransferTest, EveryFrameMatchesTheReferenceAcrossTransfers) {
  const TransferCase& k = GetParam();
  std::size_t samples_begin = 0, samples_end = 0;
  const Bytes source = LayoutSource(k, samples_begin, samples_end);
  const std::string in = dir_.Path("in.wav"), out = dir_.Path("out.wav");
  testing::WriteFile(in, source);
  FilterResidual expected_residual{123456789};
  const Bytes expected =
      Reference(source, samples_begin, samples_end, k.channels, expected_residual);
  std::vector<PlanCase> plans(std::begin(kPlans), std::end(kPlans));
  plans.insert(plans.end(), std::begin(kSmallTransferPlans), std::end(kSmallTransferPlans));
  for (const PlanCase& p : plans) {
    SCOPED_TRACE(p.name);
    FilterResidual residual{123456789};
    ASSERT_EQ(FilterWavFile(
                  std::filesystem::path(in).c_str(), std::filesystem::path(out).c_str(), residual,
                  [](uint32_t) {}, p.plan),
              FilterStatus::kOk);
    const Bytes got = testing::ReadFile(out);
    ASSERT_EQ(got.size(), expected.size());
    const auto first_difference = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(first_difference.first == got.end())
        << "first difference at byte " << (first_difference.first - got.begin());
    EXPECT_EQ(residual.bits, expected_residual.bits);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TransferTest,
    ::testing::Values(
        TransferCase{"ThreeChannelsCanonicalPlace", 3, 0, 1'200'000, false, 0},
        TransferCase{"StereoOverFiveTransfers", 2, 0, 1'300'000, false, 0},
        TransferCase{"FourChannelsBehindAListThenTrailingBytes", 4, 1001, 900'000, false, 4099},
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

// A destination that refuses every write (the first transfer included)
// ends the call the same on every path: an I/O error, and the residual left
// as the one-thread path leaves it: filtered up to the first transfer's
// end, where a stereo frame from byte 44 on ends too.
TEST(TransferFailureTest, AFullDeviceEndsEveryPathAlike) {
  const std::optional<std::string> full = testing::FullDevicePath();
  if (!full) GTEST_SKIP() << "no device here is always full";
  testing::TempDir dir;
  std::size_t samples_begin = 0, samples_end = 0;
  const Bytes source = LayoutSource({"", 2, 0, 1'500'000, false, 0}, samples_begin, samples_end);
  const std::string in = dir.Path("in.wav");
  testing::WriteFile(in, source);
  FilterResidual expected_residual{987654321};
  Reference(testing::Slice(source, 0, kTransferBytes), samples_begin, kTransferBytes, 2,
            expected_residual);
  for (const PlanCase& p : kPlans) {
    SCOPED_TRACE(p.name);
    FilterResidual residual{987654321};
    EXPECT_EQ(FilterWavFile(
                  std::filesystem::path(in).c_str(), std::filesystem::path(*full).c_str(), residual,
                  [](uint32_t) {}, p.plan),
              FilterStatus::kIoError);
    EXPECT_EQ(residual.bits, expected_residual.bits);
  }
}

#if !defined(_WIN32)

// A source read from a FIFO, whose length the filter cannot know: it is
// filtered on the calling thread as its bytes arrive, whatever the plan says
// for regular files.
constexpr PlanCase kPipePlans[] = {
    {"one thread", kOneThread},
    {"helpers after the first transfer", {0, 2}},
    {"helpers once 600 000 bytes are in", {600'000, 3}},
};

// Filters source through a FIFO fed by a thread of the test; the feeder
// holds SIGPIPE back, so a filter that stops reading only fails its writes.
FilterStatus FilterFromPipe(const testing::TempDir& dir, const Bytes& source,
                            const std::string& out, FilterResidual& residual,
                            const TransferPlan& plan) {
  const std::string fifo = dir.Path("in.fifo");
  ::unlink(fifo.c_str());
  if (::mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
  std::thread feeder([&] {
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    for (std::size_t done = 0; fd >= 0 && done < source.size();) {
      const ssize_t put = ::write(fd, source.data() + done, source.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    if (fd >= 0) ::close(fd);
  });
  const FilterStatus status = FilterWavFile(
      fifo.c_str(), out.c_str(), residual, [](uint32_t) {}, plan);
  feeder.join();
  return status;
}

#endif
TEST_P(TransferTest, EveryFrameMatchesTheReferenceFromAPipe) {
#if !defined(_WIN32)
  const TransferCase& k = GetParam();
  std::size_t samples_begin = 0, samples_end = 0;
  const Bytes source = LayoutSource(k, samples_begin, samples_end);
  FilterResidual expected_residual{42};
  const Bytes expected =
      Reference(source, samples_begin, samples_end, k.channels, expected_residual);
  std::vector<PlanCase> plans(std::begin(kPipePlans), std::end(kPipePlans));
  plans.push_back({"helpers once 20 000 bytes are in, transfers of 2050 bytes", {20'000, 4, 2050}});
  for (const PlanCase& p : plans) {
    SCOPED_TRACE(p.name);
    FilterResidual residual{42};
    ASSERT_EQ(FilterFromPipe(dir_, source, dir_.Path("out.wav"), residual, p.plan),
              FilterStatus::kOk);
    EXPECT_TRUE(testing::ReadFile(dir_.Path("out.wav")) == expected);
    EXPECT_EQ(residual.bits, expected_residual.bits);
  }
#else
  GTEST_SKIP() << "the test feeds the filter through a FIFO, which this system lacks";
#endif
}

// A stated data size through a pipe, then more bytes: what follows decides
// whether the size wrapped past 4 GiB. A chunk id or a tag ends the samples
// there, and so does the stream ending within 1 MiB; a stream that goes on
// further means it wrapped, and (short of 4 GiB more) the samples run to its
// end. The same bytes in a file end where the size says.
TEST(StreamRulesTest, WhatFollowsAStatedSizeThroughAPipeSaysWhetherItWrapped) {
#if !defined(_WIN32)
  testing::TempDir dir;
  const Bytes samples = Noise(200'000, 7);
  const Bytes wav = testing::RiffWave(
      {testing::Chunk("fmt ", testing::FormatPayload(2, 16)), testing::Chunk("data", samples)});
  const std::size_t samples_end = wav.size();
  struct Case {
    const char* name;
    Bytes after;
    bool wrapped;
  };
  const Bytes long_noise = Noise(SampleFilter::kWrapProofBytes + 5000, 8);
  const std::vector<Case> cases = {
      {"a chunk, then more than 1 MiB",
       testing::Concat({testing::Chunk("LIST", Bytes(100, 'i')), long_noise}), false},
      {"an ID3v1 tag", testing::Concat({Bytes{'T', 'A', 'G'}, Bytes(125, 1)}), false},
      {"ID3v2 bytes, then more than 1 MiB",
       testing::Concat({Bytes{'I', 'D', '3', 3, 0}, long_noise}), false},
      {"junk that ends within 1 MiB", Noise(4099, 9), false},
      {"three bytes", Bytes{1, 2, 3}, false},
      {"zeros that end within 1 MiB", Bytes(1000, 0), false},
      {"samples for more than 1 MiB", long_noise, true},
      {"silence for more than 1 MiB", Bytes(SampleFilter::kWrapProofBytes + 4, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes source = testing::Concat({wav, c.after});
    FilterResidual piped_residual{77}, expected_residual{77};
    const Bytes expected = Reference(source, 44, c.wrapped ? source.size() : samples_end, 2,
                                     expected_residual);
    ASSERT_EQ(FilterFromPipe(dir, source, dir.Path("out.wav"), piped_residual, {}),
              FilterStatus::kOk);
    EXPECT_TRUE(testing::ReadFile(dir.Path("out.wav")) == expected);
    EXPECT_EQ(piped_residual.bits, expected_residual.bits);

    FilterResidual file_residual{77}, file_expected_residual{77};
    testing::WriteFile(dir.Path("in.wav"), source);
    ASSERT_EQ(FilterWavFile(
                  dir.Path("in.wav").c_str(), dir.Path("out.wav").c_str(), file_residual,
                  [](uint32_t) {}, {}),
              FilterStatus::kOk);
    EXPECT_TRUE(testing::ReadFile(dir.Path("out.wav")) ==
                Reference(source, 44, samples_end, 2, file_expected_residual));
  }
#else
  GTEST_SKIP() << "the test feeds the filter through a FIFO, which this system lacks";
#endif
}

// A pipe that gives a second of 8 kHz mono and then waits: what the filter
// was given reaches the destination while the stream is still open, whole
// frames, long before a transfer is full; the next second the same.
TEST(StreamRulesTest, APipesSamplesReachTheDestinationWhileItStaysOpen) {
#if !defined(_WIN32)
  testing::TempDir dir;
  std::vector<int16_t> samples(3 * 8000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 997);
  // A live recording's stream: its sizes unknown.
  const Bytes source = testing::MakeCanonicalWav(
      {.channels = 1, .sample_rate = 8000, .samples = samples, .data_size = 0xFFFFFFFF});
  FilterResidual expected_residual{5};
  const Bytes expected = Reference(source, 44, source.size(), 1, expected_residual);
  const std::string fifo = dir.Path("in.fifo"), out = dir.Path("out.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sizes the destination reached while the stream was held open.
  std::vector<std::size_t> seen;
  std::thread feeder([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    // The header and a second and a half, then a second: the destination
    // must hold them, whole frames, before any more is sent.
    for (const std::size_t end : {std::size_t{44 + 24'000}, std::size_t{44 + 40'000}}) {
      const std::size_t from = seen.empty() ? 0 : 44 + 24'000;
      if (fd < 0 || ::write(fd, source.data() + from, end - from) != static_cast<ssize_t>(end - from)) {
        break;
      }
      std::error_code error;
      std::size_t size = 0;
      for (int look = 0; look < 1000 && size < end; ++look) {  // at most 10 s
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size = static_cast<std::size_t>(std::filesystem::file_size(out, error));
      }
      seen.push_back(size);
    }
    if (fd >= 0) {
      const std::size_t from = 44 + 40'000;
      [[maybe_unused]] const ssize_t rest = ::write(fd, source.data() + from, source.size() - from);
      ::close(fd);
    }
  });
  FilterResidual residual{5};
  EXPECT_EQ(FilterWavFile(
                fifo.c_str(), out.c_str(), residual, [](uint32_t) {}, {}),
            FilterStatus::kOk);
  feeder.join();
  EXPECT_EQ(seen, (std::vector<std::size_t>{44 + 24'000, 44 + 40'000}));
  EXPECT_TRUE(testing::ReadFile(out) == expected);
  EXPECT_EQ(residual.bits, expected_residual.bits);
#else
  GTEST_SKIP() << "the test feeds the filter through a FIFO, which this system lacks";
#endif
}

// Calls that fail part-way end the same on every path: the same status, the
// same bytes in the destination and the same residual left behind.
TEST(TransferFailureTest, AFailurePartWayEndsEveryPathAlike) {
#if !defined(_WIN32)
  testing::TempDir dir;
  std::size_t samples_begin = 0, samples_end = 0;
  const Bytes whole = LayoutSource({"", 3, 0, 2'000'001, false, 0}, samples_begin, samples_end);
  const std::string in = dir.Path("in.wav");
  testing::WriteFile(in, whole);
  struct Failure {
    const char* name;
    std::function<FilterStatus(const std::string& out, FilterResidual&, const TransferPlan&)> run;
  };
  const std::vector<Failure> failures = {
      // The data chunk promises more than the pipe gives.
      {"a pipe that ends early",
       [&](const std::string& out, FilterResidual& residual, const TransferPlan& plan) {
         return FilterFromPipe(dir, testing::Slice(whole, 0, 1'300'007), out, residual, plan);
       }},
      // The file size limit stops a write in the middle of the third
      // transfer, in a child process that ignores SIGXFSZ; its status and
      // residual come back as its results.
      {"a file size limit",
       [&](const std::string& out, FilterResidual& residual, const TransferPlan& plan) {
         const uint64_t seed = residual.bits;
         const testing::FreshRun run = testing::RunInFreshProcess([&] {
           std::signal(SIGXFSZ, SIG_IGN);
           const rlimit limit = {700'000, RLIM_INFINITY};
           ::setrlimit(RLIMIT_FSIZE, &limit);
           FilterResidual r{seed};
           const FilterStatus status = FilterWavFile(
               in.c_str(), out.c_str(), r, [](uint32_t) {}, plan);
           return std::vector<int32_t>{static_cast<int32_t>(status), static_cast<int32_t>(r.bits)};
         });
         residual.bits = static_cast<uint64_t>(run.results.at(1));
         return static_cast<FilterStatus>(run.results.at(0));
       }},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    FilterResidual first_residual{0};
    Bytes first_bytes;
    for (const PlanCase& p : kPipePlans) {
      SCOPED_TRACE(p.name);
      const std::string out = dir.Path(std::string("out-") + std::to_string(&p - kPipePlans));
      FilterResidual residual{555555};
      EXPECT_EQ(f.run(out, residual, p.plan), FilterStatus::kIoError);
      const Bytes bytes = testing::ReadFile(out);
      if (&p == kPipePlans) {
        first_residual = residual;
        first_bytes = bytes;
        EXPECT_GT(bytes.size(), kTransferBytes);
        EXPECT_LT(bytes.size(), whole.size());
        continue;
      }
      EXPECT_EQ(residual.bits, first_residual.bits);
      EXPECT_EQ(bytes.size(), first_bytes.size());
      EXPECT_TRUE(bytes == first_bytes);
    }
  }
#else
  GTEST_SKIP() << "the test needs FIFOs and a file size limit, which this system lacks";
#endif
}
#if !defined(_WIN32)

// The threads of this process, as Linux lists them.
std::size_t ThreadCount() {
  std::error_code error;
  const std::filesystem::directory_iterator tasks("/proc/self/task", error);
  return error ? 0 : static_cast<std::size_t>(std::distance(tasks, {}));
}

// The count once it has stayed the same for 100 ms: threads that were
// joined can stay listed for a moment while the system reaps them.
std::size_t SettledThreadCount() {
  std::size_t count = ThreadCount();
  for (int same = 0, look = 0; same < 10 && look < 500; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::size_t now = ThreadCount();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

std::size_t threads_while_reporting = 0;
#endif

// Helpers only for a file from the size on; none left once the call is
// over, whether it succeeded or failed. (With a ring of two transfers, both
// helpers are still waiting when the sample count is reported: the writer
// for the report, the reader for room.)
TEST(TransferThreadsTest, HelpersRunOnlyForLargeFilesAndOnlyDuringTheCall) {
#if !defined(_WIN32)
  testing::TempDir dir;
  const std::string in = dir.Path("in.wav");
  std::size_t samples_begin = 0, samples_end = 0;
  testing::WriteFile(in, LayoutSource({"", 2, 0, 1'000'000, false, 0}, samples_begin, samples_end));
  // A first call with helpers, so that threads a runtime starts once (a
  // sanitizer's) are there before the count.
  FilterResidual warm_up;
  ASSERT_EQ(
      FilterWavFile(in.c_str(), dir.Path("out.wav").c_str(), warm_up, [](uint32_t) {}, {0, 2}),
      FilterStatus::kOk);
  // Counted once the warm-up's joined helpers are gone from the list.
  const std::size_t before = SettledThreadCount();
  if (before == 0) GTEST_SKIP() << "no /proc/self/task here";
  struct Case {
    const char* name;
    uint64_t pipeline_from_bytes;
    std::string destination;
    std::size_t helpers;  // while the call runs
    FilterStatus status;
  };
  const std::optional<std::string> full = testing::FullDevicePath();
  const std::vector<Case> cases = {
      {"below the size", 1'000'045, dir.Path("out.wav"), 0, FilterStatus::kOk},
      {"from the size", 1'000'044, dir.Path("out.wav"), 2, FilterStatus::kOk},
      {"from the size, failing", 0, full.value_or("/dev/full"), 2, FilterStatus::kIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterResidual residual;
    threads_while_reporting = 0;
    EXPECT_EQ(FilterWavFile(in.c_str(), c.destination.c_str(), residual,
                            [](uint32_t) { threads_while_reporting = ThreadCount(); },
                            {c.pipeline_from_bytes, 2}),
              c.status);
    EXPECT_EQ(threads_while_reporting, before + c.helpers);
    // A joined thread can stay listed for a moment while the system reaps
    // it; a helper left running would stay for good.
    std::size_t after = ThreadCount();
    for (int look = 0; look < 500 && after != before; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      after = ThreadCount();
    }
    EXPECT_EQ(after, before);
  }
#else
  GTEST_SKIP() << "the test counts threads in /proc, which this system lacks";
#endif
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#else
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// From now on, in this process, each of the system calls numbers ends as
// action says (a seccomp filter). False where the system will not (an
// emulator, a kernel without seccomp).
bool MakeSystemCalls(std::initializer_list<long> numbers, uint32_t action) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const long number : numbers) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog fprog = {static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// How a forked child that ran body ended: its results, or the signal that
// killed it.
struct ChildEnd {
  std::vector<int32_t> results;
  int signal = 0;
};

ChildEnd RunInChild(const std::function<std::vector<int32_t>()>& body) {
  int results[2];
  if (::pipe(results) != 0) ADD_FAILURE() << "pipe";
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(results[0]);
    const std::vector<int32_t> got = body();
    const auto size = static_cast<ssize_t>(got.size() * sizeof(int32_t));
    ::_exit(::write(results[1], got.data(), size) == size ? 0 : 1);
  }
  ::close(results[1]);
  ChildEnd end;
  int32_t value = 0;
  while (::read(results[0], &value, sizeof value) == sizeof value) end.results.push_back(value);
  ::close(results[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

constexpr int32_t kNoSeccomp = -1;
constexpr int32_t kNoAffinity = -2;

// Holds the calling process to the first CPU it may run on.
bool HoldToOneCpu() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &cpus)) continue;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    return ::sched_setaffinity(0, sizeof cpus, &cpus) == 0;
  }
  return false;
}

// A thread started for a file that stays on one thread is a cost the call
// need not pay, and one started for a file it refuses is a thread doing
// nothing. In a child process that is killed by the first thread it starts,
// a small file and the refused ones end with their results; a large one, to
// show that the kill works, does not.
#endif
TEST(TransferThreadsTest, NoThreadStartsForASmallOrARefusedFile) {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
  testing::TempDir dir;
  constexpr uint64_t kFrom = 1 << 20;
  std::vector<int16_t> long_samples(kFrom);  // 2 MiB
  for (std::size_t i = 0; i < long_samples.size(); ++i) {
    long_samples[i] = static_cast<int16_t>(i * 31);
  }
  const std::vector<int16_t> short_samples(long_samples.begin(), long_samples.begin() + 50'000);
  testing::WriteFile(dir.Path("long.wav"), testing::MakeCanonicalWav({.samples = long_samples}));
  testing::WriteFile(dir.Path("short.wav"), testing::MakeCanonicalWav({.samples = short_samples}));
  testing::WriteFile(dir.Path("24-bit.wav"),
                     testing::RiffWave({testing::Chunk("fmt ", testing::FormatPayload(2, 24)),
                                        testing::Chunk("data", Noise(3 << 20, 4))}));
  testing::WriteFile(dir.Path("noise.bin"), Noise(3 << 20, 5));
  struct Case {
    const char* name;
    std::string source, destination;
    FilterStatus status;
    bool starts_threads;
    bool on_one_cpu = false;  // the child is held to one CPU, and the plan keeps the rule
  };
  const std::vector<Case> cases = {
      {"below the size", dir.Path("short.wav"), dir.Path("out.wav"), FilterStatus::kOk, false},
      {"not 16 bits", dir.Path("24-bit.wav"), dir.Path("out.wav"), FilterStatus::kUnsupportedWidth,
       false},
      {"not a WAV file", dir.Path("noise.bin"), dir.Path("out.wav"), FilterStatus::kNotAWav, false},
      {"the destination is the source", dir.Path("long.wav"), dir.Path("long.wav"),
       FilterStatus::kSameFile, false},
      {"a destination that cannot be created", dir.Path("long.wav"), dir.Path("no/out.wav"),
       FilterStatus::kDestinationCreateFailed, false},
      {"from the size", dir.Path("long.wav"), dir.Path("out.wav"), FilterStatus::kOk, true},
      {"from the size, held to one CPU", dir.Path("long.wav"), dir.Path("out.wav"),
       FilterStatus::kOk, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildEnd end = RunInChild([&] {
      if (c.on_one_cpu && !HoldToOneCpu()) return std::vector<int32_t>{kNoAffinity};
      if (!MakeSystemCalls({SYS_clone, SYS_clone3}, SECCOMP_RET_KILL_PROCESS)) {
        return std::vector<int32_t>{kNoSeccomp};
      }
      FilterResidual residual;
      const TransferPlan plan = {
          .pipeline_from_bytes = kFrom, .ring_transfers = 4, .pipeline_on_one_cpu = !c.on_one_cpu};
      return std::vector<int32_t>{static_cast<int32_t>(FilterWavFile(
          c.source.c_str(), c.destination.c_str(), residual, [](uint32_t) {}, plan))};
    });
    ASSERT_FALSE(!end.results.empty() && end.results[0] == kNoAffinity)
        << "the child could not be held to one CPU";
    if (!end.results.empty() && end.results[0] == kNoSeccomp) {
      GTEST_SKIP() << "no seccomp filters here";
    }
    if (c.starts_threads) {
      EXPECT_EQ(end.signal, SIGSYS);
    } else {
      EXPECT_EQ(end.signal, 0);
      ASSERT_EQ(end.results.size(), 1u);
      EXPECT_EQ(static_cast<FilterStatus>(end.results[0]), c.status);
    }
  }
#else
  GTEST_SKIP() << "no seccomp filters here";
#endif
}

// A destination that cannot be cut (its ftruncate fails), which the
// pipelined path finds out on its writer thread: every path ends alike, with
// the destination's creation failed, nothing reported, the residual as it
// was, an existing destination untouched and a new one gone.
TEST(TransferFailureTest, ADestinationThatCannotBeCutEndsEveryPathAlike) {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
  testing::TempDir dir;
  std::size_t samples_begin = 0, samples_end = 0;
  const std::string in = dir.Path("in.wav");
  testing::WriteFile(in, LayoutSource({"", 2, 0, 1'500'000, false, 0}, samples_begin, samples_end));
  const Bytes kept = {'k', 'e', 'e', 'p', '\n'};
  for (const bool existing : {true, false}) {
    for (const PlanCase& p : kPlans) {
      SCOPED_TRACE(std::string(p.name) + (existing ? ", existing destination" : ", new one"));
      const std::string out = dir.Path("out.wav");
      std::filesystem::remove(out);
      if (existing) testing::WriteFile(out, kept);
      static int32_t reports;
      const ChildEnd end = RunInChild([&] {
        if (!MakeSystemCalls({SYS_ftruncate}, SECCOMP_RET_ERRNO | EIO)) {
          return std::vector<int32_t>{kNoSeccomp};
        }
        reports = 0;
        FilterResidual residual{4242};
        const FilterStatus status = FilterWavFile(
            in.c_str(), out.c_str(), residual, [](uint32_t) { ++reports; }, p.plan);
        return std::vector<int32_t>{static_cast<int32_t>(status), reports,
                                    static_cast<int32_t>(residual.bits)};
      });
      if (!end.results.empty() && end.results[0] == kNoSeccomp) {
        GTEST_SKIP() << "no seccomp filters here";
      }
      ASSERT_EQ(end.signal, 0);
      ASSERT_EQ(end.results.size(), 3u);
      EXPECT_EQ(static_cast<FilterStatus>(end.results[0]), FilterStatus::kDestinationCreateFailed);
      EXPECT_EQ(end.results[1], 0) << "the sample count was reported";
      EXPECT_EQ(end.results[2], 4242);
      if (existing) {
        EXPECT_TRUE(testing::ReadFile(out) == kept);
      } else {
        EXPECT_FALSE(std::filesystem::exists(out));
      }
    }
  }
#else
  GTEST_SKIP() << "no seccomp filters here";
#endif
}

// The destination's close is its last word on the writes (a network file
// system reports a failed write back there): a close that fails is an I/O
// error on every path, never success.
TEST(TransferFailureTest, AFailedCloseOfTheDestinationIsAnIoError) {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
  testing::TempDir dir;
  std::size_t samples_begin = 0, samples_end = 0;
  const std::string in = dir.Path("in.wav");
  testing::WriteFile(in, LayoutSource({"", 2, 0, 1'500'000, false, 0}, samples_begin, samples_end));
  for (const PlanCase& p : kPlans) {
    SCOPED_TRACE(p.name);
    const ChildEnd end = RunInChild([&] {
      if (!MakeSystemCalls({SYS_close}, SECCOMP_RET_ERRNO | EIO)) {
        return std::vector<int32_t>{kNoSeccomp};
      }
      FilterResidual residual;
      return std::vector<int32_t>{static_cast<int32_t>(FilterWavFile(
          in.c_str(), dir.Path("out.wav").c_str(), residual, [](uint32_t) {}, p.plan))};
    });
    if (!end.results.empty() && end.results[0] == kNoSeccomp) {
      GTEST_SKIP() << "no seccomp filters here";
    }
    ASSERT_EQ(end.signal, 0);
    ASSERT_EQ(end.results.size(), 1u);
    EXPECT_EQ(static_cast<FilterStatus>(end.results[0]), FilterStatus::kIoError);
  }
#else
  GTEST_SKIP() << "no seccomp filters here";
#endif
}

// Into a pipe, the source is read no earlier than on one thread: a transfer
// past the one being written. A source of exactly 16 transfers (what a
// large ring holds, asked for) cut to 4 while the first write waits on a FIFO
// nobody reads yet: the destination gets the 4 transfers and the call
// fails, as on one thread; a ring read ahead would have passed all 16 on.
TEST(TransferThreadsTest, IntoAPipeTheSourceIsNotReadAhead) {
#if !defined(_WIN32)
  testing::TempDir dir;
  constexpr std::size_t kRing = kLargeRingTransfers;
  const Bytes source = testing::MakeCanonicalWav(
      {.samples = std::vector<int16_t>((kRing * kTransferBytes - 44) / 2, 321)});
  ASSERT_EQ(source.size(), kRing * kTransferBytes);
  const std::string in = dir.Path("in.wav"), fifo = dir.Path("out.fifo");
  testing::WriteFile(in, source);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::size_t received = 0;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    // The filter's helpers have every chance to read ahead meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::truncate(in.c_str(), static_cast<off_t>(4 * kTransferBytes));
    std::vector<uint8_t> buffer(1 << 16);
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      received += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
  });
  FilterResidual residual;
  EXPECT_EQ(FilterWavFile(
                in.c_str(), fifo.c_str(), residual, [](uint32_t) {}, {.ring_transfers = kRing}),
            FilterStatus::kIoError);
  reader.join();
  EXPECT_EQ(received, 4 * kTransferBytes);
#else
  GTEST_SKIP() << "the test cuts a source while the filter writes into a FIFO";
#endif
}

}  // namespace
}  // namespace quorvel
