#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/biquad.h"

namespace quorvel {

// Filters whole frames of interleaved 16-bit little-endian PCM in place, one
// section per channel, channel 0 first in every frame, all on one residual.
// Outputs are stored clamped to 16 bits; the states keep the full values.
void FilterPcm16Frames(uint8_t* bytes, std::size_t frames, unsigned channels, BiquadState* states,
                       const BiquadCoefficients& coefficients, uint64_t& residual);

}  // namespace quorvel
