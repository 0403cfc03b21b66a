// Speed of the per-sample filter loop and of a whole file filtered through
// the page cache. Peak resident memory is reported so growth with the file
// size would show.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dsp/low_pass.h"
#include "wav/byte_order.h"
#include "wav/pcm_filter.h"
#include "wav/sample_layout.h"
#include "wav/wav_file_filter.h"
#include "wav/wav_header.h"

namespace quorvel {
namespace {

std::vector<uint8_t> NoiseBytes(std::size_t samples) {
  std::vector<uint8_t> bytes(samples * 2);
  uint32_t seed = 1;
  for (std::size_t i = 0; i < samples; ++i) {
    seed = seed * 1103515245u + 12345u;
    StoreLe16(&bytes[2 * i], static_cast<uint16_t>(seed >> 16));
  }
  return bytes;
}

void BM_FilterBlock(benchmark::State& state) {
  const auto channels = static_cast<unsigned>(state.range(0));
  constexpr std::size_t kFrames = 128;
  std::vector<uint8_t> block = NoiseBytes(kFrames * channels);
  const BiquadCoefficients c = ToQ30(kBuiltInLowPass);
  std::array<BiquadState, kMaxChannels> states{};
  uint64_t residual = 0;
  for (auto _ : state) {
    FilterPcm16Block(block.data(), kFrames, channels, states.data(), c, residual);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames * channels));
}
BENCHMARK(BM_FilterBlock)->Arg(1)->Arg(2)->Arg(8);

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_FilterFile(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const std::size_t samples = seconds * 44100 * 2;
  const std::string dir = "/tmp/quorvel-bench-" + std::to_string(::getpid());
  const std::string in = dir + ".in.wav", out = dir + ".out.wav";
  {
    WavHeader h = RecordingHeader(0);
    h.channels = 2;
    h.sample_rate = 44100;
    h.bytes_per_second = 44100 * 4;
    h.block_align = 4;
    h.data_size = static_cast<uint32_t>(samples * 2);
    h.riff_size = h.data_size + 36;
    const WavHeaderBytes head = SerializeWavHeader(h);
    std::FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), f);
    // Written a second at a time, so the fixture adds nothing to peak memory.
    const std::vector<uint8_t> second = NoiseBytes(44100 * 2);
    for (std::size_t s = 0; s < seconds; ++s) std::fwrite(second.data(), 1, second.size(), f);
    std::fclose(f);
  }
  // The filter prints one line per call; keep it out of the report.
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  for (auto _ : state) benchmark::DoNotOptimize(FilterWavFile(in.c_str(), out.c_str()));
  std::fflush(stdout);
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::close(null_fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * samples * 2));
  state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
  std::remove(in.c_str());
  std::remove(out.c_str());
}
BENCHMARK(BM_FilterFile)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
