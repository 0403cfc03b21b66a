/*
 * Runs interleaved samples through their channel's biquad state in place, carrying one residual
 * from sample to sample across all channels.
 */
#include "wav/pcm_filter.h"

#include <algorithm>
#include <limits>

namespace quorvel {

void FilterPcm16Frames(uint8_t* bytes, std::size_t frames, unsigned channels, BiquadState* states,
                       const BiquadCoefficients& coefficients, uint64_t& residual) {
  // Stores through a uint8_t pointer may alias other objects; local copies avoid reloads after
  // each one.
  const BiquadCoefficients c = coefficients;
  uint64_t r = residual;
  uint8_t* p = bytes;
  for (std::size_t f = 0; f < frames; ++f) {
    for (unsigned ch = 0; ch < channels; ++ch, p += 2) {
      const auto x = static_cast<int16_t>(p[0] | (p[1] << 8));
      const int32_t y = BiquadStepWithResidual(states[ch], c, x, r);
      // A y of 40000 is stored as 32767, bytes FF 7F.
      const auto out = static_cast<uint16_t>(std::clamp<int32_t>(
          y, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
      p[0] = static_cast<uint8_t>(out);
      p[1] = static_cast<uint8_t>(out >> 8);
    }
  }
  residual = r;
}

}  // namespace quorvel
