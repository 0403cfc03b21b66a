#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"

namespace quorvel {

// The file filter's unit of work: blocks of this many frames.
inline constexpr std::size_t kFramesPerBlock = 128;

// Filters whole frames of interleaved 16-bit little-endian PCM in place, one
// section per channel, channel 0 first in every frame, all on one residual.
// Outputs are stored clamped to 16 bits; the states keep the full values.
// Bit for bit what BiquadStepWithResidual gives per sample. Channel counts
// outside 1 to kMaxChannels, which no layout has, leave the bytes as they are.
void FilterPcm16Block(uint8_t* samples, std::size_t frames, unsigned channels, BiquadState* states,
                      const BiquadCoefficients& coefficients, uint64_t& residual);

}  // namespace quorvel
