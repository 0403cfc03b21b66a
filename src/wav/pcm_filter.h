#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"

namespace quorvel {

// The filter's unit of work: a block of this many frames at most.
inline constexpr std::size_t kFramesPerBlock = 128;

// Filters up to kFramesPerBlock whole frames of interleaved 16-bit
// little-endian PCM in place, one
// section per channel (1 to kMaxChannels), channel 0 first in every frame,
// all on one residual. Outputs are stored clamped to 16 bits; the states keep
// the full values. Bit for bit what BiquadStepWithResidual gives per sample.
void FilterPcm16Block(uint8_t* samples, std::size_t frames, unsigned channels, BiquadState* states,
                      const BiquadCoefficients& coefficients, uint64_t& residual);

}  // namespace quorvel
