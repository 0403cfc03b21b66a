// What a recording costs: CPU time of the recording process over a
// recording of a few seconds, and how long SoundRecorderStop takes. The
// device is ALSA's file plugin reading a FIFO that another process feeds at
// real-time pace, so the capture path is the real one and the feeder's own
// work is not counted. The file plugin reads its FIFO with a blocking read
// of one period, which a Stop has to wait out; Stop's own cost is therefore
// also measured on the simulated device, where nothing else waits.
//
//   recorder_bench [--seconds N] [--runs N]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "alsa_fifo_source.h"
#include "fake_capture_service.h"
#include "recorder/sound_recorder.h"
#include "wav_fixture.h"

namespace {

using quorvel::testing::AlsaFifoSource;
using quorvel::testing::TempDir;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Measurement {
  double cpu_seconds;         // Start to Stop's return, opening the device included
  double steady_cpu_seconds;  // from 1 s after Start to just before Stop
  double stop_seconds;
  int32_t blocks;
};

// In the child: records for the given time and reports through the pipe.
[[noreturn]] void Record(const std::string& config, const std::string& path, int seconds,
                         int report_fd) {
  ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  const std::wstring wide(path.begin(), path.end());
  const double cpu_before = CpuSeconds();
  Measurement m{};
  if (SoundRecorderStart(wide.c_str()) == SOUNDRECORDER_OK) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double steady_begin = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds - 1));
    m.steady_cpu_seconds = CpuSeconds() - steady_begin;
    const auto stop_begin = std::chrono::steady_clock::now();
    m.blocks = SoundRecorderStop();
    m.stop_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_begin).count();
  } else {
    m.blocks = -100;
  }
  m.cpu_seconds = CpuSeconds() - cpu_before;
  const bool sent = ::write(report_fd, &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  std::_Exit(sent ? 0 : 1);
}

bool MeasureOnce(int seconds, Measurement& m) {
  TempDir dir;
  AlsaFifoSource source(dir);
  int report[2];
  if (::pipe(report) != 0) return false;
  const std::string path = dir.Path("recording.wav");
  // The recorder gets a process of its own, forked before the feeder's
  // thread exists.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    Record(source.config(), path, seconds, report[1]);
  }
  ::close(report[1]);
  source.Start();
  const bool got = ::read(report[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  source.Stop();
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0 && m.blocks >= 0;
}

double StopOnSimulatedDevice() {
  TempDir dir;
  quorvel::testing::FakeCaptureService device;
  device.bytes_at_stop = 8000;  // half a block still in the buffer
  const std::string path = dir.Path("simulated.wav");
  if (quorvel::SoundRecorderStart(path.c_str()) != SOUNDRECORDER_OK) return -1;
  for (int block = 0; block < 5; ++block) device.Complete(static_cast<uint8_t>(block));
  const auto begin = std::chrono::steady_clock::now();
  const int32_t blocks = quorvel::SoundRecorderStop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return blocks == 6 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5, runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  if (seconds < 2 || runs < 1) {
    std::fprintf(stderr, "--seconds must be at least 2 and --runs at least 1\n");
    return 2;
  }
  std::printf("Recording %d s through ALSA's file plugin fed in real time, %d runs:\n", seconds,
              runs);
  std::printf("%5s %10s %22s %10s %8s\n", "run", "CPU ms", "steady % of one core", "Stop ms",
              "blocks");
  for (int run = 1; run <= runs; ++run) {
    Measurement m{};
    if (!MeasureOnce(seconds, m)) {
      std::printf("%5d  recording failed (is ALSA's file plugin available?)\n", run);
      return 1;
    }
    std::printf("%5d %10.1f %22.3f %10.2f %8d\n", run, m.cpu_seconds * 1000,
                100 * m.steady_cpu_seconds / (seconds - 1), m.stop_seconds * 1000, m.blocks);
  }
  std::printf("\nSoundRecorderStop on the simulated device (header, close, device calls):\n");
  for (int run = 1; run <= runs; ++run) {
    const double stop = StopOnSimulatedDevice();
    if (stop < 0) {
      std::printf("%5d  recording failed\n", run);
      return 1;
    }
    std::printf("%5d %10.3f ms\n", run, stop * 1000);
  }
  return 0;
}
