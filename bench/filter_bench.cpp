// The in-memory sample loop over 128-frame blocks, in ns per sample, beside
// a plain copy loop over the same data: what the loop costs over just
// moving the samples.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/biquad_block.h"
#include "dsp/low_pass.h"
#include "wav/byte_order.h"
#include "filter/sample_filter.h"

namespace quorvel {
namespace {

// Noise a quarter of full scale, so clamping is rare, as in real material.
std::vector<uint8_t> NoiseBytes(std::size_t samples) {
  std::vector<uint8_t> bytes(samples * 2);
  uint32_t seed = 1;
  for (std::size_t i = 0; i < samples; ++i) {
    seed = seed * 1103515245u + 12345u;
    StoreLe16(&bytes[2 * i], static_cast<uint16_t>(static_cast<int16_t>(seed >> 16) / 4));
  }
  return bytes;
}

void ReportPerSample(benchmark::State& state, std::size_t samples_per_iteration) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples_per_iteration));
  // Time per sample, printed in seconds with an SI prefix (n for ns).
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(samples_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The kernel over one block of frames, again and again, in place.
void FilterBlocksOf(benchmark::State& state, unsigned channels, std::size_t frames) {
  std::vector<uint8_t> block = NoiseBytes(frames * channels);
  const BiquadCoefficients c = ToQ30(kBuiltInLowPass);
  std::array<BiquadState, kMaxChannels> states{};
  FilterResidual residual;
  for (auto _ : state) {
    FilterPcm16Block(block.data(), frames, channels, states.data(), c, residual);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  ReportPerSample(state, frames * channels);
}

void BM_FilterBlock(benchmark::State& state) {
  FilterBlocksOf(state, static_cast<unsigned>(state.range(0)), kFramesPerBlock);
}
BENCHMARK(BM_FilterBlock)->DenseRange(1, kMaxChannels);

// The same loop over longer blocks (channels, frames): against
// BM_FilterBlock, what the work at each block's edges costs.
void BM_FilterLongBlocks(benchmark::State& state) {
  FilterBlocksOf(state, static_cast<unsigned>(state.range(0)),
                 static_cast<std::size_t>(state.range(1)));
}
BENCHMARK(BM_FilterLongBlocks)->ArgsProduct({{1, 2, 6}, {1024, 8192}});

void BM_CopyBlock(benchmark::State& state) {
  const auto channels = static_cast<unsigned>(state.range(0));
  const std::size_t samples = kFramesPerBlock * channels;
  const std::vector<uint8_t> source = NoiseBytes(samples);
  std::vector<uint8_t> destination(source.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < samples; ++i) {
      StoreLe16(&destination[2 * i], LoadLe16(&source[2 * i]));
    }
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  ReportPerSample(state, samples);
}
BENCHMARK(BM_CopyBlock)->Arg(1)->Arg(2)->Arg(8);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
