#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"

namespace quorvel {

// The most interleaved channels the block kernel filters, one section each.
inline constexpr unsigned kMaxChannels = 8;

// The block kernel: filters whole frames of interleaved 16-bit little-endian
// PCM in place, one BiquadStep section per channel, channel 0 first in every
// frame, all on one residual (the formats are on biquad.h). Outputs are
// stored clamped to 16 bits; the states keep the full 32-bit values. Bit for
// bit what one BiquadStep per sample gives. Channel counts outside 1 to
// kMaxChannels leave the bytes as they are.
void FilterPcm16Block(uint8_t* samples, std::size_t frames, unsigned channels, BiquadState* states,
                      const BiquadCoefficients& coefficients, FilterResidual& residual);

// The same filter on the portable path alone, the one a build without
// vector instructions takes, so that it can be checked where they exist.
void FilterPcm16BlockPortable(uint8_t* samples, std::size_t frames, unsigned channels,
                              BiquadState* states, const BiquadCoefficients& coefficients,
                              FilterResidual& residual);

}  // namespace quorvel
