// The recorder through a real PulseAudio server, as most desktops route
// ALSA's default: a private server per test (see PulseServer) whose null
// sink plays two known tones, its monitor the default source. The server
// resamples, so the recording is checked by its spectrum, not its bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "fresh_process.h"
#include "pulse_server.h"
#include "recorder/recording_format.h"
#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr uint32_t kPlayRate = 48000;
constexpr uint32_t kRate = 8000;
// Two tones, each on an exact 1 Hz bin of a one-second window at 8000 Hz.
constexpr double kLowHz = 500, kLowDbfs = -12.0;
constexpr double kHighHz = 1500, kHighDbfs = -18.0;

std::vector<int16_t> Tones(double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * kPlayRate);
  std::vector<int16_t> samples(frames);
  const double low = 32768 * std::pow(10, kLowDbfs / 20);
  const double high = 32768 * std::pow(10, kHighDbfs / 20);
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kPlayRate;
    samples[n] =
        static_cast<int16_t>(std::lround(low * std::sin(2 * std::numbers::pi * kLowHz * t) +
                                         high * std::sin(2 * std::numbers::pi * kHighHz * t)));
  }
  return samples;
}

// The amplitude in dBFS of the component at hz in samples [from, from + n),
// through a Hann window (Goertzel's recurrence for the one bin).
double LevelDbfs(const std::vector<int16_t>& samples, std::size_t from, std::size_t n, double hz) {
  const double w = 2 * std::numbers::pi * hz / kRate;
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n);
    const double s = hann * samples[from + i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double magnitude = std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2);
  // A Hann window passes half of a bin-centred sine's amplitude.
  const double amplitude = 4 * magnitude / n;
  return 20 * std::log10(std::max(amplitude, 1e-3) / 32768);
}

struct Recording {
  Bytes file;
  std::vector<int16_t> samples;
};

// The file at path checked as a true 8000 Hz mono 16-bit WAV of `blocks`
// whole blocks.
Recording ExpectTrueRecording(const std::string& path, int32_t blocks) {
  Recording r;
  r.file = ReadFile(path);
  EXPECT_GE(blocks, 0);
  EXPECT_EQ(r.file.size(), 44u + kRecordingBlockBytes * static_cast<uint32_t>(blocks));
  if (r.file.size() < 44) return r;
  EXPECT_EQ(Le32At(r.file, 4), r.file.size() - 8);
  EXPECT_EQ(Le32At(r.file, 24), kRate);
  EXPECT_EQ(Le32At(r.file, 40), r.file.size() - 44);
  r.samples = SamplesAt(r.file, 44);
  return r;
}

// Waits until the recording at path holds a whole block; false after 8 s.
bool WaitForABlock(const std::string& path) {
  const auto end = steady_clock::now() + std::chrono::seconds(8);
  while (steady_clock::now() < end) {
    std::ifstream in(path, std::ios::ate | std::ios::binary);
    if (in && in.tellg() >= static_cast<std::streamoff>(44 + kRecordingBlockBytes)) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

int32_t MillisecondsSince(steady_clock::time_point begin) {
  return static_cast<int32_t>(
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - begin).count());
}

class RecorderPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!server_.Start(why_not)) GTEST_SKIP() << "no sound server: " << why_not;
  }

  void PlayTones() {
    ASSERT_TRUE(server_.Play(Tones(60), kPlayRate)) << "the player did not start";
  }

  std::string Path(const std::string& name) const { return dir_.Path(name); }

  TempDir dir_;
  PulseServer server_{dir_};
};

TEST_F(RecorderPulseTest, RecordsTwoTonesWithoutAGap) {
  PlayTones();
  const std::string path = Path("tones.wav");
  const std::wstring wide = Wide(path);
  const FreshRun run = RunInFreshProcess([&] {
    server_.UseInThisProcess();
    const int32_t started = SoundRecorderStart(wide.c_str());
    std::this_thread::sleep_for(milliseconds(4500));
    const auto begin = steady_clock::now();
    const int32_t blocks = SoundRecorderStop();
    return std::vector<int32_t>{started, blocks, MillisecondsSince(begin)};
  });
  ASSERT_EQ(run.results.at(0), SOUNDRECORDER_OK);
  const int32_t blocks = run.results.at(1);
  // Four or five seconds: the server's first audio comes a little late.
  EXPECT_GE(blocks, 3);
  EXPECT_LE(blocks, 5);
  EXPECT_LT(run.results.at(2), 5000);
  const Recording r = ExpectTrueRecording(path, blocks);
  ASSERT_FALSE(r.samples.empty());

  // No run of silence inside the signal: from its first sample to its last
  // (a block cut short by Stop ends in silence).
  std::size_t first = 0, last = r.samples.size();
  while (first < last && r.samples[first] == 0) ++first;
  while (last > first && r.samples[last - 1] == 0) --last;
  ASSERT_GE(last - first, 2 * kRate) << "less than two seconds of signal";
  std::size_t zeros = 0, longest = 0;
  for (std::size_t i = first; i < last; ++i) {
    zeros = r.samples[i] == 0 ? zeros + 1 : 0;
    longest = std::max(longest, zeros);
  }
  EXPECT_LT(longest, 8u) << "a gap of " << longest << " silent samples in the signal";

  // Both tones at their frequencies and levels, and nothing much between.
  for (const std::size_t from : {first + kRate / 4, last - kRate - kRate / 4}) {
    SCOPED_TRACE("window at sample " + std::to_string(from));
    EXPECT_NEAR(LevelDbfs(r.samples, from, kRate, kLowHz), kLowDbfs, 1.0);
    EXPECT_NEAR(LevelDbfs(r.samples, from, kRate, kHighHz), kHighDbfs, 1.0);
    for (const double other : {kLowHz - 20, kLowHz + 20, 1000.0, kHighHz + 20, 3000.0}) {
      EXPECT_LT(LevelDbfs(r.samples, from, kRate, other), kHighDbfs - 30) << other << " Hz";
    }
  }
}

// The old capture loop turned round at once for as long as the server's
// descriptor said ready with nothing to read: a whole core.
TEST_F(RecorderPulseTest, ASourceThatDeliversNothingCostsLittleCpu) {
  const std::wstring wide = Wide(Path("quiet.wav"));
  const FreshRun run = RunInFreshProcess([&] {
    server_.UseInThisProcess();
    const int32_t started = SoundRecorderStart(wide.c_str());
    // From now on the source delivers nothing at all.
    if (started != SOUNDRECORDER_OK || !server_.SuspendSink()) return std::vector<int32_t>{started};
    const auto cpu_ms = [] {
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      const auto ms = [](const timeval& t) { return t.tv_sec * 1000 + t.tv_usec / 1000; };
      return ms(usage.ru_utime) + ms(usage.ru_stime);
    };
    const auto before = cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto used = cpu_ms() - before;
    return std::vector<int32_t>{started, static_cast<int32_t>(used), SoundRecorderStop()};
  });
  ASSERT_EQ(run.results.size(), 3u) << "the recording did not get going";
  ASSERT_EQ(run.results.at(0), SOUNDRECORDER_OK);
  EXPECT_LT(run.results.at(1), 400) << "ms of CPU in 2 s of a silent source (20 % is 400)";
  // At most the second the source began before it fell silent.
  EXPECT_GE(run.results.at(2), 0);
  EXPECT_LE(run.results.at(2), 1);
}

// A start takes the device as started only once it delivers: a source that
// delivers nothing, or a server that does not answer, within the 5 s is no
// capture device, and the file that was there is left as it was.
TEST_F(RecorderPulseTest, AStartWhoseDeviceDoesNotDeliverLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    bool freeze;  // the server stopped (SIGSTOP); else its sink suspended
  };
  // (The frozen server first: the suspended sink stays suspended.)
  for (const Case& c :
       {Case{"a frozen server", true}, Case{"a source that delivers nothing", false}}) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("kept.wav");
    const Bytes before = {'k', 'e', 'e', 'p'};
    WriteFile(path, before);
    if (c.freeze) {
      server_.Signal(SIGSTOP);
    } else {
      ASSERT_TRUE(server_.SuspendSink());
    }
    const std::wstring wide = Wide(path);
    const FreshRun run = RunInFreshProcess([&] {
      server_.UseInThisProcess();
      const int32_t started = SoundRecorderStart(wide.c_str());
      return std::vector<int32_t>{started, SoundRecorderStop()};
    });
    if (c.freeze) server_.Signal(SIGCONT);
    EXPECT_EQ(run.results, (std::vector<int32_t>{SOUNDRECORDER_DEVICE_OPEN_FAILED, 0}));
    EXPECT_EQ(ReadFile(path), before);
  }
}

// A FIFO whose reader comes late: the device is opened only once the file
// is, so the recording begins with what plays then (silence, here), not with
// the tone the server captured while the start waited.
TEST_F(RecorderPulseTest, AFifosLateReaderGetsAudioFromWhenTheRecordingBegan) {
  std::vector<int16_t> samples = Tones(1);
  samples.resize(samples.size() + 10 * kPlayRate, 0);
  ASSERT_TRUE(server_.Play(samples, kPlayRate)) << "the player did not start";
  const std::string fifo = Path("late.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring wide = Wide(fifo);
  const FreshRun run = RunInFreshProcess([&] {
    server_.UseInThisProcess();
    Bytes got;
    std::thread reader([&] {
      std::this_thread::sleep_for(milliseconds(3000));
      const int fd = ::open(fifo.c_str(), O_RDONLY);
      uint8_t piece[4096];
      for (ssize_t n; fd >= 0 && got.size() < 44 + kRecordingBlockBytes &&
                      (n = ::read(fd, piece, sizeof piece)) > 0;) {
        got.insert(got.end(), piece, piece + n);
      }
      if (fd >= 0) ::close(fd);
    });
    const int32_t started = SoundRecorderStart(wide.c_str());
    reader.join();
    SoundRecorderStop();
    if (got.size() < 44 + kRecordingBlockBytes) return std::vector<int32_t>{started};
    const std::vector<int16_t> first = SamplesAt(got, 44);
    return std::vector<int32_t>{started, static_cast<int32_t>(LevelDbfs(first, 0, kRate, kLowHz))};
  });
  ASSERT_EQ(run.results.size(), 2u) << "no second reached the reader";
  EXPECT_EQ(run.results[0], SOUNDRECORDER_OK);
  EXPECT_LT(run.results[1], kLowDbfs - 30) << "the first second holds the tone played before";
}

// The deadline is 5 s: a server that answers after 2 s is waited for (its first
// period then takes about 2 s more).
TEST_F(RecorderPulseTest, AServerThatAnswersWithinFiveSecondsIsWaitedFor) {
  PlayTones();
  const std::string path = Path("late.wav");
  const std::wstring wide = Wide(path);
  const pid_t server = server_.pid();
  server_.Signal(SIGSTOP);
  const FreshRun run = RunInFreshProcess([&] {
    server_.UseInThisProcess();
    std::thread thaw([server] {
      std::this_thread::sleep_for(milliseconds(2000));
      ::kill(server, SIGCONT);
    });
    const int32_t started = SoundRecorderStart(wide.c_str());
    thaw.join();
    const bool block = started == SOUNDRECORDER_OK && WaitForABlock(path);
    return std::vector<int32_t>{started, block, SoundRecorderStop()};
  });
  server_.Signal(SIGCONT);
  ASSERT_EQ(run.results.size(), 3u);
  EXPECT_EQ(run.results[0], SOUNDRECORDER_OK);
  EXPECT_EQ(run.results[1], 1) << "no block was recorded";
  ExpectTrueRecording(path, run.results[2]);
}

// The server killed, or stopped in order, in the middle of a recording: the
// recording ends there and says so, Stop returns, and the file is true. The
// old capture loop deadlocked with the client library in some of these
// kills, so there are several.
TEST_F(RecorderPulseTest, TheServerGoingAwayEndsTheRecording) {
  int round = 0;
  for (const int signal : {SIGKILL, SIGKILL, SIGKILL, SIGTERM}) {
    SCOPED_TRACE(std::string(signal == SIGKILL ? "killed" : "stopped in order") + ", round " +
                 std::to_string(round));
    if (round++ > 0) {
      server_.Signal(SIGKILL);
      std::string why_not;
      ASSERT_TRUE(server_.Start(why_not)) << why_not;
    }
    PlayTones();
    const std::string path = Path("ended" + std::to_string(round) + ".wav");
    const std::wstring wide = Wide(path);
    const pid_t server = server_.pid();
    const FreshRun run = RunInFreshProcess([&] {
      server_.UseInThisProcess();
      const int32_t started = SoundRecorderStart(wide.c_str());
      if (started != SOUNDRECORDER_OK || !WaitForABlock(path)) return std::vector<int32_t>{started};
      std::this_thread::sleep_for(milliseconds(300));
      ::kill(server, signal);
      const auto killed = steady_clock::now();
      int32_t state = SOUNDRECORDER_ALREADY_RECORDING;
      while (state == SOUNDRECORDER_ALREADY_RECORDING && MillisecondsSince(killed) < 5000) {
        std::this_thread::sleep_for(milliseconds(10));
        state = SoundRecorderStart(nullptr);
      }
      const int32_t noticed_ms = MillisecondsSince(killed);
      const auto begin = steady_clock::now();
      const int32_t blocks = SoundRecorderStop();
      return std::vector<int32_t>{started, state, noticed_ms, blocks, MillisecondsSince(begin)};
    });
    ASSERT_EQ(run.results.size(), 5u) << "the recording did not get going";
    EXPECT_EQ(run.results[1], SOUNDRECORDER_CAPTURE_LOST);
    EXPECT_LT(run.results[2], 5000);
    EXPECT_GE(run.results[3], 1);
    EXPECT_LT(run.results[4], 5000) << "Stop hung";
    ExpectTrueRecording(path, run.results[3]);
  }
}

// A server that stops answering (frozen, not gone): Stop gives up on the
// device within its deadline and the file is still true.
TEST_F(RecorderPulseTest, AFrozenServerDoesNotHoldUpStop) {
  PlayTones();
  const std::string path = Path("frozen.wav");
  const std::wstring wide = Wide(path);
  const pid_t server = server_.pid();
  const FreshRun run = RunInFreshProcess([&] {
    server_.UseInThisProcess();
    const int32_t started = SoundRecorderStart(wide.c_str());
    if (started != SOUNDRECORDER_OK || !WaitForABlock(path)) return std::vector<int32_t>{started};
    ::kill(server, SIGSTOP);
    std::this_thread::sleep_for(milliseconds(300));
    const auto begin = steady_clock::now();
    const int32_t stopped = SoundRecorderStop();
    const int32_t stop_ms = MillisecondsSince(begin);
    ::kill(server, SIGCONT);
    return std::vector<int32_t>{started, stopped, stop_ms};
  });
  ASSERT_EQ(run.results.size(), 3u) << "the recording did not get going";
  EXPECT_LT(run.results[2], 5000) << "Stop hung";
  const int32_t stopped = run.results[1];
  EXPECT_TRUE(stopped >= 1 || stopped == SOUNDRECORDER_DEVICE_HUNG) << stopped;
  const Bytes file = ReadFile(path);
  ExpectTrueRecording(path, static_cast<int32_t>(Le32At(file, 40) / kRecordingBlockBytes));
}

// The capture thread held up before Stop (its write blocks on a pipe that is
// not read for a while): the sound server keeps what it captured meanwhile,
// and Stop takes all of it into the final block, not a period of it.
TEST_F(RecorderPulseTest, StopTakesEverythingTheDeviceHeldWhileTheThreadWasHeldUp) {
  PlayTones();
  const std::string path = Path("held.fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::wstring wide = Wide(path);
  const FreshRun run = RunInFreshProcess([&] {
    server_.UseInThisProcess();
    std::atomic<std::size_t> got{0};
    std::atomic<bool> hold{false};
    Bytes stream;
    std::thread reader([&] {
      const int fd = ::open(path.c_str(), O_RDONLY);
      // A small pipe, so that a second's write blocks while it is not read.
      ::fcntl(fd, F_SETPIPE_SZ, 4096);
      uint8_t piece[4096];
      for (;;) {
        if (hold) {
          std::this_thread::sleep_for(milliseconds(5));
          continue;
        }
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n <= 0) break;
        stream.insert(stream.end(), piece, piece + n);
        got = stream.size();
      }
      ::close(fd);
    });
    const int32_t started = SoundRecorderStart(wide.c_str());
    const auto end = steady_clock::now() + std::chrono::seconds(8);
    while (started == SOUNDRECORDER_OK && got < 44 + kRecordingBlockBytes &&
           steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    // The next second's write blocks about a second from now; the thread
    // is then held up for 0.7 s more.
    hold = true;
    std::this_thread::sleep_for(milliseconds(1700));
    hold = false;
    const int32_t blocks = SoundRecorderStop();
    reader.join();
    // How much of the last block is audio, before the silence Stop ends it with.
    std::size_t last_audio = 0;
    if (blocks >= 1 &&
        stream.size() == 44 + kRecordingBlockBytes * static_cast<std::size_t>(blocks)) {
      const std::size_t last = stream.size() - kRecordingBlockBytes;
      for (std::size_t i = last; i < stream.size(); ++i) {
        if (stream[i] != 0) last_audio = i - last + 1;
      }
    }
    return std::vector<int32_t>{started, blocks, static_cast<int32_t>(stream.size()),
                                static_cast<int32_t>(last_audio)};
  });
  ASSERT_EQ(run.results.size(), 4u);
  ASSERT_EQ(run.results[0], SOUNDRECORDER_OK);
  EXPECT_EQ(run.results[1], 3) << "two whole seconds and the one Stop cut short";
  EXPECT_EQ(run.results[2], 44 + 3 * static_cast<int32_t>(kRecordingBlockBytes));
  // About 0.7 s waited in the server; one period (0.1 s) is 1600 bytes.
  EXPECT_GE(run.results[3], 8000) << "the final block holds only " << run.results[3]
                                  << " bytes of audio";
}

// The command line, when the server goes away: it says capture was lost,
// stops counting and exits, instead of counting on.
// The server delivers in pieces as large as its latency gives; into a pipe
// as into a file the command gives exactly the seconds asked for.
TEST_F(RecorderPulseTest, TheCommandRecordsExactSecondsIntoAPipe) {
  PlayTones();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string out = Path("piped.wav");
    const std::string log = Path("piped.log");
    const pid_t cli = ::fork();
    ASSERT_GE(cli, 0);
    if (cli == 0) {
      server_.UseInThisProcess();
      ::execl("/bin/bash", "bash", "-c",
              "\"$0\" record - --seconds 2 </dev/null 2>\"$1\" | cat >\"$2\"; "
              "exit ${PIPESTATUS[0]}",
              QUORVEL_CLI_PATH, log.c_str(), out.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    const auto begin = steady_clock::now();
    while (::waitpid(cli, &status, WNOHANG) == 0 && MillisecondsSince(begin) < 30000) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    if (MillisecondsSince(begin) >= 30000) {
      ::kill(cli, SIGKILL);
      ::waitpid(cli, &status, 0);
      FAIL() << "the command did not end";
    }
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << text.str();
    EXPECT_EQ(ReadFile(out).size(), 44u + 2 * kRecordingBlockBytes);
    EXPECT_NE(text.str().find("2 s written to standard output"), std::string::npos) << text.str();
  }
}

TEST_F(RecorderPulseTest, TheCommandSaysCaptureWasLost) {
  PlayTones();
  const std::string path = Path("cli.wav");
  const std::string log = Path("cli.log");
  const pid_t cli = ::fork();
  ASSERT_GE(cli, 0);
  if (cli == 0) {
    server_.UseInThisProcess();
    std::freopen("/dev/null", "r", stdin);
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    ::execl(QUORVEL_CLI_PATH, QUORVEL_CLI_PATH, "record", path.c_str(), "--seconds", "30",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(WaitForABlock(path));
  server_.Signal(SIGKILL);
  const auto killed = steady_clock::now();
  int status = -1;
  while (::waitpid(cli, &status, WNOHANG) == 0 && MillisecondsSince(killed) < 10000) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  if (MillisecondsSince(killed) >= 10000) {
    ::kill(cli, SIGKILL);
    ::waitpid(cli, &status, 0);
    FAIL() << "the command counted on after the server was gone";
  }
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(text.str().find("capture was lost"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(" s written to "), std::string::npos) << text.str();
  const Bytes file = ReadFile(path);
  ExpectTrueRecording(path, static_cast<int32_t>(Le32At(file, 40) / kRecordingBlockBytes));
}

}  // namespace
}  // namespace quorvel::testing
