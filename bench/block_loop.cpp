// Filters one 128-frame block of noise COUNT times with the built-in
// coefficients, through the block kernel or its portable path: the program
// whose instructions bench/arm-instructions.sh counts under qemu-user and
// bench/kernel-instructions.sh counts natively under callgrind.
//   block_loop kernel|portable COUNT [CHANNELS]   (CHANNELS 1 to 8, default 2)

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/biquad_block.h"
#include "dsp/low_pass.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 3 && argc != 4) return 2;
  const bool portable = std::strcmp(argv[1], "portable") == 0;
  const int count = std::atoi(argv[2]);
  const unsigned channels = argc == 4 ? static_cast<unsigned>(std::atoi(argv[3])) : 2;
  if (channels < 1 || channels > kMaxChannels) return 2;
  constexpr std::size_t kFrames = 128;
  std::mt19937 random(1);
  std::vector<uint8_t> noise(kFrames * channels * 2);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const BiquadCoefficients c = ToQ30(kBuiltInLowPass);
  BiquadState states[kMaxChannels] = {};
  FilterResidual residual{0};
  std::vector<uint8_t> block(noise.size());
  unsigned seen = 0;
  for (int i = 0; i < count; ++i) {
    block = noise;
    if (portable) {
      FilterPcm16BlockPortable(block.data(), kFrames, channels, states, c, residual);
    } else {
      FilterPcm16Block(block.data(), kFrames, channels, states, c, residual);
    }
    seen += block[7];
  }
  return static_cast<int>(seen & 1);
}
