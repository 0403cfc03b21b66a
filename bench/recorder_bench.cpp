// What a recording costs: CPU time of the recording process over a
// recording of a few seconds, and how long SoundRecorderStop takes. The
// device is ALSA's file plugin reading a FIFO that another process feeds at
// real-time pace, so the capture path is the real one and the feeder's own
// work is not counted. The file plugin reads its FIFO with a blocking read
// of one period, which a Stop has to wait out; Stop's own cost is therefore
// also measured on the simulated device, where nothing else waits.
//
// Then what keeping the file true costs: a block appended with its header
// rewritten, against the block alone, in interleaved rounds. And, on a
// private PulseAudio server (skipped, saying why, if none starts): the CPU
// of a recording whose source delivers nothing (a suspended sink), and how
// long capture takes to notice a killed server and Stop to return after it.
//
//   recorder_bench [--seconds N] [--runs N]

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelWAVFilterIIR.h"
#include "alsa_fifo_source.h"
#include "fresh_process.h"
#include "pulse_server.h"
#include "recorder/recording_file.h"
#include "recorder/recording_format.h"
#include "recorder/sound_recorder.h"
#include "recorder_result_codes.h"
#include "scripted_stream.h"
#include "wav/wav_header.h"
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
  quorvel::testing::StreamScript device;
  device.AvailableAtStop(std::vector<uint8_t>(8000, 0x11));  // half a block still in the device
  const std::string path = dir.Path("simulated.wav");
  if (quorvel::testing::StartCode(path.c_str()) != SOUNDRECORDER_OK) return -1;
  for (int block = 0; block < 5; ++block) device.Complete(static_cast<uint8_t>(block));
  const auto begin = std::chrono::steady_clock::now();
  const int32_t blocks = quorvel::testing::StopCode();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return blocks == 6 ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Microseconds per block: appended with the header rewritten after it (what
// the capture thread does per block), and the same block written alone.
void HeaderUpdateCost(int runs) {
  constexpr int kBlocks = 100;
  const std::vector<uint8_t> block(quorvel::kRecordingBlockBytes, 0x5A);
  std::vector<double> with_header, block_only;
  for (int run = 0; run < runs * 5; ++run) {
    TempDir dir;
    {
      quorvel::RecordingFile file;
      const std::string name = dir.Path("with.wav");
      if (!file.Open(name.c_str()) || !file.Begin()) return;
      const auto begin = Clock::now();
      for (uint32_t b = 0; b < kBlocks; ++b) file.AppendBlock(block.data(), b);
      with_header.push_back(SecondsSince(begin) / kBlocks * 1e6);
      file.Finish(kBlocks);
    }
    {
      const std::string name = dir.Path("alone.raw");
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const auto begin = Clock::now();
      for (int b = 0; b < kBlocks; ++b) {
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
      }
      block_only.push_back(SecondsSince(begin) / kBlocks * 1e6);
      ::close(fd);
    }
  }
  const double with = Median(with_header), alone = Median(block_only);
  std::printf(
      "  block + header rewrite %8.1f us   block alone %8.1f us   header %+7.1f us "
      "(medians of %d interleaved rounds of %d blocks)\n",
      with, alone, with - alone, runs * 5, kBlocks);
}

bool StartServer(quorvel::testing::PulseServer& server) {
  std::string why_not;
  if (server.Start(why_not)) return true;
  std::printf("  skipped: no sound server: %s\n", why_not.c_str());
  return false;
}

std::vector<int16_t> Tone(double seconds) {
  std::vector<int16_t> samples(static_cast<std::size_t>(seconds * 48000));
  for (std::size_t n = 0; n < samples.size(); ++n) {
    samples[n] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 500 * n / 48000.0));
  }
  return samples;
}

// CPU of the recording process, as a share of one core, while the source
// delivers nothing.
void QuietGapCpu(int seconds, int runs) {
  for (int run = 1; run <= runs; ++run) {
    TempDir dir;
    quorvel::testing::PulseServer server(dir);
    if (!StartServer(server) || !server.SuspendSink()) return;
    const std::wstring wide = quorvel::testing::Wide(dir.Path("quiet.wav"));
    const auto result = quorvel::testing::RunInFreshProcess([&] {
      server.UseInThisProcess();
      if (SoundRecorderStart(wide.c_str()) != SOUNDRECORDER_OK) return std::vector<int32_t>{};
      const double before = CpuSeconds();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const double used = CpuSeconds() - before;
      SoundRecorderStop();
      return std::vector<int32_t>{static_cast<int32_t>(used * 1e6)};
    });
    if (result.results.empty()) {
      std::printf("  %d: recording failed\n", run);
      return;
    }
    std::printf("  %d: %.3f %% of one core over %d s (%.1f ms CPU per recorded second)\n", run,
                100.0 * result.results[0] / 1e6 / seconds, seconds,
                result.results[0] / 1e3 / seconds);
  }
}

// After the server is killed mid-recording: how long until capture has
// ended (Start answers 6), and how long Stop then takes; and Stop called at
// once after the kill.
void StopAfterServerDeath(int runs) {
  for (int run = 1; run <= runs; ++run) {
    for (const bool at_once : {false, true}) {
      TempDir dir;
      quorvel::testing::PulseServer server(dir);
      if (!StartServer(server) || !server.Play(Tone(30), 48000)) return;
      const std::string path = dir.Path("killed.wav");
      const std::wstring wide = quorvel::testing::Wide(path);
      const pid_t pid = server.pid();
      const auto result = quorvel::testing::RunInFreshProcess([&] {
        server.UseInThisProcess();
        if (SoundRecorderStart(wide.c_str()) != SOUNDRECORDER_OK) return std::vector<int32_t>{};
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ::kill(pid, SIGKILL);
        const auto killed = Clock::now();
        while (!at_once && SoundRecorderStart(nullptr) != SOUNDRECORDER_CAPTURE_LOST &&
               SecondsSince(killed) < 10) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double noticed = SecondsSince(killed);
        const auto begin = Clock::now();
        const int32_t blocks = SoundRecorderStop();
        const double stop = SecondsSince(begin);
        return std::vector<int32_t>{static_cast<int32_t>(noticed * 1e6),
                                    static_cast<int32_t>(stop * 1e6), blocks};
      });
      if (result.results.size() != 3) {
        std::printf("  %d: recording failed\n", run);
        return;
      }
      if (at_once) {
        std::printf("  %d: Stop at once after the kill %8.2f ms (%d blocks)\n", run,
                    result.results[1] / 1e3, result.results[2]);
      } else {
        std::printf("  %d: capture ended %8.2f ms after the kill, then Stop %6.2f ms (%d blocks)\n",
                    run, result.results[0] / 1e3, result.results[1] / 1e3, result.results[2]);
      }
    }
  }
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
  std::printf("\nKeeping the file true, per one-second block:\n");
  HeaderUpdateCost(runs);
  std::printf("\nA recording whose source delivers nothing (PulseAudio, suspended sink):\n");
  QuietGapCpu(seconds, runs);
  std::printf("\nThe sound server killed mid-recording (PulseAudio, kill -9):\n");
  StopAfterServerDeath(runs);
  return 0;
}
