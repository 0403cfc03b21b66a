// The filter inside hosts that run in unusual conditions: with the standard
// streams closed, writing to pipes whose reader has gone. Whatever happens
// to its writes, the call returns and the host lives on with its signal
// mask, pending signals and handlers as they were. Each case runs in a
// fresh process, which a killed host would take down with it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// Opens the FIFO at path for writing once a reader is opening it or has it
// open; -1 after 2 s without one (a call that failed never opens it), so a
// test of a call that fails ends instead of waiting for ever.
int OpenForWritingOnceRead(const std::string& path) {
  for (int tries = 0; tries < 2000; ++tries) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      // Off the standard streams' numbers: a host that closed one of them
      // would otherwise find this test's pipe end there, and the call's
      // console line would go into its own source.
      const int moved = fd > STDERR_FILENO ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved != fd) ::close(fd);
      return moved;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// Writes bytes into the FIFO at path from a thread of its own: opened after
// open_delay, in pieces, with a pause before the rest once the first 64 KiB
// are in, so the call is seen blocked on the pipe.
class FifoWriter {
 public:
  FifoWriter(
      const std::string& path, const Bytes& bytes, std::chrono::milliseconds open_delay,
      std::function<void()> while_blocked = [] {})
      : thread_([=] {
          BlockTimerSignal();
          std::this_thread::sleep_for(open_delay);
          const int fd = OpenForWritingOnceRead(path);
          for (std::size_t at = 0; fd >= 0 && at < bytes.size(); at += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, bytes.size() - at);
            if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
            if (at == 0) {
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
              while_blocked();
            }
          }
          if (fd >= 0) ::close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }

  // The host's timer signal goes to the thread that calls the library.
  static void BlockTimerSignal() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  }

 private:
  std::thread thread_;
};

TEST_F(HostSafetyTest, OneStandardStreamClosedStaysFreeWhileTheCallWaitsOnAPipe) {
  // Checked while the call is blocked reading the pipe, with the source and
  // the destination open, not only once it has closed them again.
  const std::string fifo = dir_.Path("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring in = Wide(fifo), out = Wide(dir_.Path("out.wav"));
  for (const int closed : {STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(closed);
    const FreshRun run = RunInFreshProcess([&] {
      ::close(closed);
      int32_t free_while_blocked = -1;
      int32_t result = 0;
      {
        const FifoWriter writer(fifo, source_, std::chrono::milliseconds(0),
                                [&] { free_while_blocked = ::fcntl(closed, F_GETFD) == -1; });
        result = WAVFilterIIR(in.c_str(), out.c_str());
      }
      return std::vector<int32_t>{result, free_while_blocked, ::fcntl(closed, F_GETFD) == -1};
    });
    EXPECT_EQ(run.results.at(0), WAVFILTERIIR_OK);
    EXPECT_EQ(run.results.at(1), 1) << "a file of the call's sat on the closed descriptor";
    EXPECT_EQ(run.results.at(2), 1);
    EXPECT_TRUE(SameBytes(ReadFile(dir_.Path("out.wav")), expected_));
  }
}

void CountSignal(int) {}

// A media host's timer: SIGALRM every 100 us, its handler installed without
// SA_RESTART, so every call that waits is interrupted again and again.
void StartHostTimer() {
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGALRM, &action, nullptr);
  const itimerval every = {{0, 100}, {0, 100}};
  setitimer(ITIMER_REAL, &every, nullptr);
}

TEST_F(HostSafetyTest, TimerSignalWithoutRestartInterruptsNothing) {
  // A FIFO source whose writer opens late and writes in pieces, and a FIFO
  // destination whose reader opens late: the opens, the reads and the
  // writes are interrupted, and the call must give what a plain run gives.
  const std::string fifo = dir_.Path("stream.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string in = dir_.Path("in.wav"), out = dir_.Path("out.wav");
  struct Case {
    const char* name;
    std::string source, destination;
  };
  for (const Case& c : {Case{"FIFO source", fifo, out}, Case{"FIFO destination", in, fifo}}) {
    SCOPED_TRACE(c.name);
    ::unlink(out.c_str());
    const std::wstring src = Wide(c.source), dst = Wide(c.destination);
    const bool to_fifo = c.destination == fifo;
    const FreshRun run = RunInFreshProcess([&] {
      std::signal(SIGPIPE, SIG_IGN);
      Bytes received;
      std::thread reader([&] {
        FifoWriter::BlockTimerSignal();
        if (!to_fifo) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        uint8_t buffer[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
          received.insert(received.end(), buffer, buffer + n);
        }
        if (fd >= 0) ::close(fd);
      });
      std::optional<FifoWriter> writer;
      if (!to_fifo) writer.emplace(fifo, source_, std::chrono::milliseconds(50));
      StartHostTimer();
      const int32_t result = WAVFilterIIR(src.c_str(), dst.c_str());
      const itimerval stop = {};
      setitimer(ITIMER_REAL, &stop, nullptr);
      // A call that gave up on its open left the reader waiting in its own.
      if (result != WAVFILTERIIR_OK && to_fifo) ::close(OpenForWritingOnceRead(fifo));
      writer.reset();
      reader.join();
      if (to_fifo) WriteFile(out, received);
      return std::vector<int32_t>{result};
    });
    EXPECT_EQ(run.results.at(0), WAVFILTERIIR_OK);
    EXPECT_TRUE(FileExists(out) && ReadFile(out) == expected_) << "not the plain run's bytes";
  }
}

TEST_F(HostSafetyTest, TimerSignalWithoutRestartLosesNoConsoleLineOnAFullPipe) {
  // Standard output is a pipe already full when the call prints: the
  // line's write waits for the reader, the host's timer interrupts it again
  // and again, and the line must still follow what the pipe held.
  const std::wstring in = Wide(dir_.Path("in.wav")), out = Wide(dir_.Path("out.wav"));
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Bytes received;
  // Reads only once the call is sure to be waiting on the full pipe.
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      received.insert(received.end(), buffer, buffer + n);
    }
  });
  const FreshRun run = RunInFreshProcess([&] {
    std::fflush(stdout);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    // Filled to the last byte the pipe takes.
    ::fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
    int32_t filled = 0;
    const Bytes filler(4096, 'f');
    for (ssize_t n; (n = ::write(STDOUT_FILENO, filler.data(), filler.size())) > 0;) filled += n;
    ::fcntl(STDOUT_FILENO, F_SETFL, 0);
    StartHostTimer();
    const int32_t result = WAVFilterIIR(in.c_str(), out.c_str());
    const itimerval stop = {};
    setitimer(ITIMER_REAL, &stop, nullptr);
    return std::vector<int32_t>{result, filled, std::ferror(stdout) != 0};
  });
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  ASSERT_EQ(run.results.size(), 3u);
  EXPECT_EQ(run.results.at(0), WAVFILTERIIR_OK);
  EXPECT_EQ(run.results.at(2), 0) << "the host sees a lost line";
  const std::string line = "Samples=" + std::to_string((source_.size() - 44) / 2) + "\n";
  const auto filled = static_cast<std::size_t>(run.results.at(1));
  ASSERT_GT(filled, 0u);
  const auto after_filler = static_cast<std::ptrdiff_t>(std::min(filled, received.size()));
  EXPECT_EQ(std::string(received.begin() + after_filler, received.end()), line);
  EXPECT_EQ(received.size(), filled + line.size());
  EXPECT_TRUE(SameBytes(ReadFile(dir_.Path("out.wav")), expected_));
}

TEST_F(HostSafetyTest, NoDescriptorForTheDestinationLeavesNoFileItMade) {
  // The fewest descriptors a call can run with: one free above the standard
  // streams, for the source, and descriptor 0 closed, so the destination's
  // open makes the file on 0 and then has nowhere above 2 to move it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime spins for descriptors of its own when none is free";
#endif
  const std::wstring in = Wide(dir_.Path("in.wav")), out = Wide(dir_.Path("out.wav"));
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "existing destination" : "new destination");
    ::unlink(dir_.Path("out.wav").c_str());
    if (existed) WriteFile(dir_.Path("out.wav"), Bytes(10, 7));
    const FreshRun run = RunInFreshProcess([&] {
      constexpr int kLimit = 64;
      for (int fd = STDERR_FILENO + 1; fd < kLimit - 1; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) ::dup2(STDERR_FILENO, fd);
      }
      ::close(kLimit - 1);
      ::close(STDIN_FILENO);
      const rlimit limit = {kLimit, kLimit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::vector<int32_t>{};
      return std::vector<int32_t>{WAVFilterIIR(in.c_str(), out.c_str())};
    });
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results.at(0), WAVFILTERIIR_DEST_CREATE_FAILED);
    if (existed) {
      EXPECT_EQ(ReadFile(dir_.Path("out.wav")), Bytes(10, 7));
    } else {
      EXPECT_FALSE(FileExists(dir_.Path("out.wav")));
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's address space now, in bytes.
uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}
#endif

TEST_F(HostSafetyTest, NoMemoryForAPipesPrefixIsAResultNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not run under an address space limit";
#else
  // 15 MiB of cover art before the samples, from a pipe, in a host whose
  // address space has 8 MiB to spare. The writer makes the art as it goes,
  // so the host holds no copy of it.
  constexpr uint32_t kArtBytes = 15 << 20;
  constexpr int32_t kLimitDidNotHold = -1;
  const Bytes head = Concat({RiffWave({Chunk("fmt ", FormatPayload(2, 16))}),
                             Bytes{'L', 'I', 'S', 'T'}, WithLe32At(Bytes(4), 0, kArtBytes)});
  const Bytes samples = Chunk("data", SamplesPayload(std::vector<int16_t>(4096, 5)));
  const std::string fifo = dir_.Path("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring in = Wide(fifo), out = Wide(dir_.Path("out.wav"));
  const auto results = Survived([&] {
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      const Bytes art(65536, 'a');
      bool open = fd >= 0 && ::write(fd, head.data(), head.size()) > 0;
      for (uint32_t at = 0; open && at < kArtBytes; at += art.size()) {
        open = ::write(fd, art.data(), art.size()) > 0;
      }
      if (open) open = ::write(fd, samples.data(), samples.size()) > 0;
      if (fd >= 0) ::close(fd);
    });
    malloc_trim(0);
    const rlimit limit = {AddressSpaceInUse() + (8 << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    // An emulator keeps the limit to itself; then this host has no limit
    // to run under, and says so.
    void* probe = ::mmap(nullptr, 16 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (probe != MAP_FAILED) {
      ::munmap(probe, 16 << 20);
      ::close(::open(fifo.c_str(), O_RDONLY));  // lets the writer go
      writer.join();
      return std::vector<int32_t>{kLimitDidNotHold};
    }
    const int32_t result = WAVFilterIIR(in.c_str(), out.c_str());
    writer.join();  // stopped by the reader going away
    return std::vector<int32_t>{result};
  });
  ASSERT_TRUE(results) << "the host was killed";
  if (results->at(0) == kLimitDidNotHold) {
    GTEST_SKIP() << "the address-space limit does not hold here (an emulator ignores it)";
  }
  EXPECT_EQ(results->at(0), WAVFILTERIIR_IO_ERROR);
  EXPECT_FALSE(FileExists(dir_.Path("out.wav")));
#endif
}

// The ids of this process's threads, as Linux lists them.
std::vector<std::string> ThreadIds() {
  std::vector<std::string> ids;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    ids.push_back(task.path().filename().string());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A thread's blocked signals, from its SigBlk line.
uint64_t BlockedSignals(const std::string& thread) {
  std::ifstream status("/proc/self/task/" + thread + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

constexpr uint64_t SignalBit(int signal) { return uint64_t{1} << (signal - 1); }

// A 5 MiB file through the public API, into a FIFO whose reader holds back
// so the call stays inside: the default plan starts its two helpers for it,
// each holds back the signals a host handles itself (and only those), and
// the calling thread's mask is the host's again afterwards.
TEST_F(HostSafetyTest, AFiveMebibyteCallStartsTwoHelpersThatHoldTheHostsSignalsBack) {
  if (ThreadIds().empty()) GTEST_SKIP() << "no /proc/self/task here";
  std::vector<int16_t> samples(5 << 19);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 41);
  const Bytes source = MakeCanonicalWav({.samples = samples});
  WriteFile(dir_.Path("big.wav"), source);
  const std::string fifo = dir_.Path("out.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring in = Wide(dir_.Path("big.wav")), out = Wide(fifo);
  constexpr int32_t kHelpersNeverCame = -1;
  constexpr int32_t kMasksNotShown = -2;
  const FreshRun run = RunInFreshProcess([&] {
    // The host's own mask: SIGUSR1 held, everything else open.
    sigset_t host;
    sigemptyset(&host);
    sigaddset(&host, SIGUSR1);
    pthread_sigmask(SIG_SETMASK, &host, nullptr);
    // An emulator keeps the program's masks to itself: the system then shows
    // its own.
    const uint64_t shown = BlockedSignals(std::to_string(::gettid()));
    if ((shown & (SignalBit(SIGUSR1) | SignalBit(SIGINT))) != SignalBit(SIGUSR1)) {
      return std::vector<int32_t>{kMasksNotShown};
    }
    std::vector<uint64_t> helper_masks;
    uint64_t received = 0;
    std::thread reader([&] {
      const std::vector<std::string> before = ThreadIds();
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      std::vector<std::string> during;
      for (int look = 0; look < 1000 && during.size() < before.size() + 2; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        during = ThreadIds();
      }
      for (const std::string& id : during) {
        if (!std::binary_search(before.begin(), before.end(), id)) {
          helper_masks.push_back(BlockedSignals(id));
        }
      }
      std::vector<uint8_t> buffer(1 << 16);
      for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        received += static_cast<uint64_t>(n);
      }
      if (fd >= 0) ::close(fd);
    });
    const int32_t result = WAVFilterIIR(in.c_str(), out.c_str());
    reader.join();
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    bool restored = true;
    for (int signal = 1; signal < 32; ++signal) {
      restored = restored && sigismember(&after, signal) == sigismember(&host, signal);
    }
    std::vector<int32_t> results = {result, static_cast<int32_t>(received == source.size()),
                                    restored, static_cast<int32_t>(helper_masks.size())};
    for (const uint64_t mask : helper_masks) {
      const uint64_t host_handles = SignalBit(SIGINT) | SignalBit(SIGTERM) | SignalBit(SIGHUP) |
                                    SignalBit(SIGCHLD) | SignalBit(SIGALRM) | SignalBit(SIGUSR1) |
                                    SignalBit(SIGUSR2) | SignalBit(SIGQUIT);
      // (SIGPIPE is the writer's to hold back while it writes.)
      const uint64_t own =
          SignalBit(SIGSEGV) | SignalBit(SIGBUS) | SignalBit(SIGFPE) | SignalBit(SIGXFSZ);
      results.push_back((mask & host_handles) == host_handles);
      results.push_back((mask & own) == 0);
    }
    if (helper_masks.empty()) results.push_back(kHelpersNeverCame);
    return results;
  });
  if (run.results.at(0) == kMasksNotShown) {
    GTEST_SKIP() << "the system does not show the program's signal masks (an emulator)";
  }
  ASSERT_GE(run.results.size(), 4u);
  EXPECT_EQ(run.results[0], WAVFILTERIIR_OK);
  EXPECT_EQ(run.results[1], 1) << "the FIFO did not get the whole file";
  EXPECT_EQ(run.results[2], 1) << "the calling thread's mask was not restored";
  ASSERT_EQ(run.results[3], 2) << "helpers while the call ran";
  ASSERT_EQ(run.results.size(), 8u);
  for (std::size_t helper = 0; helper < 2; ++helper) {
    EXPECT_EQ(run.results[4 + 2 * helper], 1) << "helper " << helper << " takes a host's signal";
    EXPECT_EQ(run.results[5 + 2 * helper], 1) << "helper " << helper << " holds its own back";
  }
}

// A host that forks while another of its threads is inside a call (a pool
// of worker processes forked from a busy one): the child can call, and its
// residual is the one the last call finished before the fork left, here a
// fresh process's.
TEST_F(HostSafetyTest, AChildForkedDuringACallCanCall) {
  const std::string fifo = dir_.Path("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring busy_in = Wide(fifo), busy_out = Wide(dir_.Path("busy.wav"));
  const std::wstring in = Wide(dir_.Path("in.wav")), out = Wide(dir_.Path("child.wav"));
  constexpr int32_t kChildHung = -1;
  const FreshRun run = RunInFreshProcess([&] {
    std::signal(SIGPIPE, SIG_IGN);
    std::thread busy([&] { WAVFilterIIR(busy_in.c_str(), busy_out.c_str()); });
    // The call waits inside the library for the rest of a stream.
    const int feed = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    const Bytes head = MakeCanonicalWav({.samples = std::vector<int16_t>(64, 9), .data_size = 0});
    const bool fed = feed >= 0 && ::write(feed, head.data(), head.size()) ==
                                      static_cast<ssize_t>(head.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(20);  // a child that hangs is ended and counted so
      ::_exit(WAVFilterIIR(in.c_str(), out.c_str()) == WAVFILTERIIR_OK ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (feed >= 0) ::close(feed);
    busy.join();
    const int32_t child_end =
        WIFEXITED(status) ? WEXITSTATUS(status) : (WTERMSIG(status) == SIGALRM ? kChildHung : 2);
    return std::vector<int32_t>{fed, child_end};
  });
  ASSERT_EQ(run.results.size(), 2u);
  ASSERT_EQ(run.results[0], 1) << "the busy call was not fed";
  EXPECT_NE(run.results[1], kChildHung) << "the child waited for ever";
  EXPECT_EQ(run.results[1], 0);
  EXPECT_TRUE(SameBytes(ReadFile(dir_.Path("child.wav")), expected_));
}

// Where the memory for the transfers cannot be had, the call refuses before
// it cuts the destination: an existing one is left as it was, a new one is
// not made, the result is 125 and errno says why. From a file and from a
// pipe alike.
TEST_F(HostSafetyTest, NoMemoryForTheTransfersLeavesTheDestinationAsItWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not run under an address space limit";
#else
  constexpr int32_t kLimitDidNotHold = -1;
  const Bytes kept = {'k', 'e', 'p', 't', '\n'};
  const std::string fifo = dir_.Path("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const bool piped : {false, true}) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(piped ? "from a pipe" : "from a file") +
                   (existing ? ", existing destination" : ", new one"));
      const std::string out_name = dir_.Path("out.wav");
      std::remove(out_name.c_str());
      if (existing) WriteFile(out_name, kept);
      const std::wstring in = Wide(piped ? fifo : dir_.Path("in.wav")), out = Wide(out_name);
      const auto results = Survived([&] {
        std::signal(SIGPIPE, SIG_IGN);
        std::thread writer;
        if (piped) {
          writer = std::thread([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0 && ::write(fd, source_.data(), 4096) > 0) ::close(fd);
          });
        }
        const rlimit limit = {AddressSpaceInUse() + (1 << 20), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        // An emulator keeps the limit to itself: then nothing below may run.
        void* probe = ::mmap(nullptr, 2 << 20, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // The heap's free room taken too, in pieces, and a few given back
        // for the call's small needs: none is near a transfer's size.
        std::vector<void*> taken;
        for (void* p; probe == MAP_FAILED && taken.size() < 4096 &&
                      (p = std::malloc(16 << 10)) != nullptr;) {
          taken.push_back(p);
        }
        const bool heap_full = !taken.empty() && taken.size() < 4096;
        for (int i = 0; i < 4 && !taken.empty(); ++i) {
          std::free(taken.back());
          taken.pop_back();
        }
        if (probe != MAP_FAILED || !heap_full) {
          if (probe != MAP_FAILED) ::munmap(probe, 2 << 20);
          if (piped) ::close(::open(fifo.c_str(), O_RDONLY));
          if (writer.joinable()) writer.join();
          return std::vector<int32_t>{kLimitDidNotHold};
        }
        errno = 0;
        const int32_t result = WAVFilterIIR(in.c_str(), out.c_str());
        const int32_t error = errno;
        if (writer.joinable()) writer.join();
        return std::vector<int32_t>{result, error};
      });
      ASSERT_TRUE(results) << "the host was killed";
      if (results->at(0) == kLimitDidNotHold) {
        GTEST_SKIP() << "the address-space limit does not hold here (an emulator ignores it)";
      }
      EXPECT_EQ(results->at(0), WAVFILTERIIR_IO_ERROR);
      EXPECT_EQ(results->at(1), ENOMEM);
      if (existing) {
        EXPECT_EQ(ReadFile(out_name), kept);
      } else {
        EXPECT_FALSE(FileExists(out_name));
      }
    }
  }
#endif
}

}  // namespace
}  // namespace quorvel::testing
