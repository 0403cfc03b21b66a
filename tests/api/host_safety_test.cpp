// The filter inside hosts that run in unusual conditions: with the standard
// streams closed, writing to pipes whose reader has gone. Whatever happens
// to its writes, the call returns and the host lives on with its signal
// mask, pending signals and handlers as they were. Each case runs in a
// fresh process, which a killed host would take down with it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelWAVFilterIIR.h"
#include "fresh_process.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

class HostSafetyTest : public ::testing::Test {
 protected:
  HostSafetyTest() {
    // Far more than a pipe buffers, so the filter is still writing when a
    // reader that stops early has gone.
    std::vector<int16_t> samples;
    for (int i = 0; i < 2 * 128 * 1024; ++i) samples.push_back(static_cast<int16_t>(i * 37));
    source_ = MakeCanonicalWav({.samples = samples});
    WriteFile(dir_.Path("in.wav"), source_);
    const std::wstring in = Wide(dir_.Path("in.wav")), out = Wide(dir_.Path("expected.wav"));
    const FreshRun run = RunInFreshProcess(
        [&] { return std::vector<int32_t>{WAVFilterIIR(in.c_str(), out.c_str())}; });
    EXPECT_EQ(run.results.at(0), WAVFILTERIIR_OK);
    expected_ = ReadFile(dir_.Path("expected.wav"));
  }

  TempDir dir_;
  Bytes source_;
  Bytes expected_;  // the destination as an ordinary host gets it
};

// What body collected in a fresh process, or nothing when the process did
// not live to report it.
std::optional<std::vector<int32_t>> Survived(const std::function<std::vector<int32_t>()>& body) {
  try {
    return RunInFreshProcess(body).results;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// The files are megabytes long: compare without printing them.
::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << got.size() << " bytes, not the " << expected.size() << " expected";
}

TEST_F(HostSafetyTest, StandardStreamsClosedKeepTheConsoleLineOutOfTheFiles) {
  const std::wstring in = Wide(dir_.Path("in.wav")), out = Wide(dir_.Path("out.wav"));
  const FreshRun run = RunInFreshProcess([&] {
    // A daemon's state: the next files opened would land on 0, 1 and 2.
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    const int32_t result = WAVFilterIIR(in.c_str(), out.c_str());
    // Nothing of the library's stays open on them afterwards either.
    const int32_t low_descriptors_open =
        (::fcntl(0, F_GETFD) != -1) + (::fcntl(1, F_GETFD) != -1) + (::fcntl(2, F_GETFD) != -1);
    return std::vector<int32_t>{result, low_descriptors_open};
  });
  EXPECT_EQ(run.results.at(0), WAVFILTERIIR_OK);
  EXPECT_EQ(run.results.at(1), 0);
  EXPECT_TRUE(SameBytes(ReadFile(dir_.Path("out.wav")), expected_));
}

// What a host's thread has of SIGPIPE: whether it is blocked, whether one is
// pending, and whether the handler is still the default.
struct SigpipeState {
  int32_t blocked, pending, default_action;
  bool operator==(const SigpipeState&) const = default;
};

SigpipeState CurrentSigpipeState() {
  sigset_t mask, pending;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  sigpending(&pending);
  struct sigaction action {};
  sigaction(SIGPIPE, nullptr, &action);
  return {sigismember(&mask, SIGPIPE), sigismember(&pending, SIGPIPE),
          action.sa_handler == SIG_DFL};
}

// The host's SIGPIPE as a case starts from.
enum class HostSigpipe { kDefault, kBlocked, kBlockedAndPending };

void SetUpHostSigpipe(HostSigpipe host) {
  std::signal(SIGPIPE, SIG_DFL);
  if (host == HostSigpipe::kDefault) return;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  if (host == HostSigpipe::kBlockedAndPending) pthread_kill(pthread_self(), SIGPIPE);
}

TEST_F(HostSafetyTest, DestinationPipeWhoseReaderHasGoneIsAnIoError) {
  const std::string fifo = dir_.Path("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring in = Wide(dir_.Path("in.wav")), out = Wide(fifo);
  for (const HostSigpipe host :
       {HostSigpipe::kDefault, HostSigpipe::kBlocked, HostSigpipe::kBlockedAndPending}) {
    SCOPED_TRACE(static_cast<int>(host));
    const auto results = Survived([&] {
      SetUpHostSigpipe(host);
      const SigpipeState before = CurrentSigpipeState();
      // A reader that takes a little and leaves.
      std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char head[10];
        if (fd >= 0 && ::read(fd, head, sizeof head) > 0) ::close(fd);
      });
      const int32_t result = WAVFilterIIR(in.c_str(), out.c_str());
      reader.join();
      const SigpipeState after = CurrentSigpipeState();
      return std::vector<int32_t>{result, before == after};
    });
    ASSERT_TRUE(results) << "the host was killed";
    EXPECT_EQ(results->at(0), WAVFILTERIIR_IO_ERROR);
    EXPECT_EQ(results->at(1), 1) << "the host's SIGPIPE state changed";
  }
}

TEST_F(HostSafetyTest, ConsoleLineToAPipeWithoutReaderIsLostAndTheCallGoesOn) {
  const std::wstring in = Wide(dir_.Path("in.wav")), out = Wide(dir_.Path("out.wav"));
  const auto results = Survived([&] {
    std::signal(SIGPIPE, SIG_DFL);
    int broken[2];
    if (::pipe(broken) != 0) return std::vector<int32_t>{};
    ::close(broken[0]);
    ::dup2(broken[1], STDOUT_FILENO);
    ::close(broken[1]);
    const SigpipeState before = CurrentSigpipeState();
    const int32_t result = WAVFilterIIR(in.c_str(), out.c_str());
    const int32_t stdout_failed = std::ferror(stdout) != 0;
    const SigpipeState after = CurrentSigpipeState();
    // What is left in stdout's buffer must not kill the child on its way out.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    return std::vector<int32_t>{result, stdout_failed, before == after};
  });
  ASSERT_TRUE(results) << "the host was killed";
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ(results->at(0), WAVFILTERIIR_OK);
  EXPECT_EQ(results->at(1), 1) << "the host cannot see the line was lost";
  EXPECT_EQ(results->at(2), 1) << "the host's SIGPIPE state changed";
  EXPECT_TRUE(SameBytes(ReadFile(dir_.Path("out.wav")), expected_));
}

}  // namespace
}  // namespace quorvel::testing
