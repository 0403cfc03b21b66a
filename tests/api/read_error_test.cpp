// A read of the source that fails after the header has been read. No file
// on an ordinary file system fails that way, so the child process that
// filters has the kernel fail its positioned reads from a given offset on
// (a seccomp filter answering EIO), and the library's own code meets the
// error exactly as it would meet a failing disk.

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "QuorvelWAVFilterIIR.h"
#include "fresh_process.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

constexpr int32_t kCannotFailReads = -1;

// From now on, in this thread and those it starts, every pread64 at an
// offset of from or more fails with EIO. False where the system will not.
bool FailPositionedReadsFrom(uint32_t from) {
  if (kAuditArch == 0) return false;
  constexpr uint32_t kOffsetArg = offsetof(seccomp_data, args) + 3 * sizeof(uint64_t);
  constexpr uint32_t kLow = kOffsetArg, kHigh = kOffsetArg + 4;  // little-endian hosts only
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 6),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pread64, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kHigh),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 0, 3, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kLow),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, from, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  const sock_fprog fprog = {static_cast<unsigned short>(std::size(program)), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

const std::vector<int16_t> kSamples = [] {
  std::vector<int16_t> v;  // 1 MiB, read in pieces far smaller than that
  for (int i = 0; i < 2 * 256 * 1024; ++i) v.push_back(static_cast<int16_t>(i * 53));
  return v;
}();

TEST(ReadErrorTest, AFailingReadAfterTheHeaderIsAnIoError) {
  struct Case {
    const char* name;
    Bytes source;
    uint32_t fail_from;
    bool destination_opened;
  };
  const std::vector<Case> cases = {
      {"in the samples", MakeCanonicalWav({.samples = kSamples}), 1 << 19, true},
      // Without a data size only the error tells the end of the samples
      // from a failing read.
      {"in the samples, data size 0", MakeCanonicalWav({.samples = kSamples, .data_size = 0}),
       1 << 19, true},
      {"in the samples, data size 0xFFFFFFFF",
       MakeCanonicalWav({.samples = kSamples, .data_size = 0xFFFFFFFF}), 1 << 19, true},
      // While the chunks are walked: the destination is not opened yet.
      {"in the chunks before the data",
       RiffWave({Chunk("fmt ", FormatPayload(2, 16)), Chunk("LIST", Bytes(100, 'l')),
                 Chunk("data", SamplesPayload(kSamples))}),
       60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.Path("in.wav"), c.source);
    WriteFile(dir.Path("out.wav"), Bytes(10, 1));
    const std::wstring in = Wide(dir.Path("in.wav")), out = Wide(dir.Path("out.wav"));
    const FreshRun run = RunInFreshProcess([&] {
      if (!FailPositionedReadsFrom(c.fail_from)) return std::vector<int32_t>{kCannotFailReads};
      return std::vector<int32_t>{WAVFilterIIR(in.c_str(), out.c_str())};
    });
    if (run.results.at(0) == kCannotFailReads) GTEST_SKIP() << "no seccomp filters here";
    EXPECT_EQ(run.results.at(0), WAVFILTERIIR_IO_ERROR);
    const Bytes destination = ReadFile(dir.Path("out.wav"));
    if (c.destination_opened) {
      EXPECT_LT(destination.size(), c.source.size());
    } else {
      EXPECT_EQ(destination, Bytes(10, 1));
    }
  }
}

// A file long enough for the helper threads: the reader meets the error,
// and the destination holds what the one-thread path writes, every whole
// transfer before the failing read, filtered as in a call that succeeds.
TEST(ReadErrorTest, AFailingReadOfALongFileKeepsEveryTransferBeforeIt) {
  std::vector<int16_t> samples(2 * 5 * 256 * 1024);  // 5 MiB
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 97);
  constexpr uint32_t kFailFrom = 3 << 20;  // a transfer boundary
  TempDir dir;
  WriteFile(dir.Path("in.wav"), MakeCanonicalWav({.samples = samples}));
  const std::wstring in = Wide(dir.Path("in.wav"));
  const std::wstring whole = Wide(dir.Path("whole.wav")), cut = Wide(dir.Path("cut.wav"));
  const FreshRun complete = RunInFreshProcess(
      [&] { return std::vector<int32_t>{WAVFilterIIR(in.c_str(), whole.c_str())}; });
  ASSERT_EQ(complete.results.at(0), WAVFILTERIIR_OK);
  const FreshRun failing = RunInFreshProcess([&] {
    if (!FailPositionedReadsFrom(kFailFrom)) return std::vector<int32_t>{kCannotFailReads};
    return std::vector<int32_t>{WAVFilterIIR(in.c_str(), cut.c_str())};
  });
  if (failing.results.at(0) == kCannotFailReads) GTEST_SKIP() << "no seccomp filters here";
  EXPECT_EQ(failing.results.at(0), WAVFILTERIIR_IO_ERROR);
  const Bytes expected = ReadFile(dir.Path("whole.wav"));
  const Bytes got = ReadFile(dir.Path("cut.wav"));
  ASSERT_EQ(got.size(), kFailFrom);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
}

}  // namespace
}  // namespace quorvel::testing
