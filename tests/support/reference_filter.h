#pragma once

// The filter as one BiquadStep per sample, clamped on store: what the block
// kernel and the file filter must give byte for byte. Header-only, since the
// test support library does not link the filter.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dsp/biquad.h"
#include "wav/byte_order.h"

namespace quorvel::testing {

// Filters frames of interleaved 16-bit little-endian PCM in place, channel 0
// first in every frame, one state per channel, on one residual.
inline void ReferenceFilterPcm16(uint8_t* bytes, std::size_t frames, unsigned channels,
                                 BiquadState* states, const BiquadCoefficients& c,
                                 FilterResidual& residual) {
  for (std::size_t i = 0; i < frames * channels; ++i) {
    const auto x = static_cast<int16_t>(LoadLe16(bytes + 2 * i));
    const int32_t y = BiquadStep(states[i % channels], c, x, residual);
    const int32_t stored = std::clamp<int32_t>(y, std::numeric_limits<int16_t>::min(),
                                               std::numeric_limits<int16_t>::max());
    StoreLe16(bytes + 2 * i, static_cast<uint16_t>(stored));
  }
}

}  // namespace quorvel::testing
