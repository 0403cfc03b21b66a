#pragma once

#include <bit>
#include <cstdint>

#include "dsp/biquad.h"

namespace quorvel {

// Same order and sign convention as BiquadCoefficients, in double.
struct LowPassDesign {
  double b0, b1, b2, a1, a2;
};

// The filter's fixed low-pass: cutoff 6000 Hz at 44100 Hz, Q 0.7071, stored
// as exact bit patterns so no compiler or library can move a low bit.
inline constexpr LowPassDesign kBuiltInLowPass = {
    std::bit_cast<double>(uint64_t{0x3FBCAFA01DBA9008}),
    std::bit_cast<double>(uint64_t{0x3FCCAFA01DBA9008}),
    std::bit_cast<double>(uint64_t{0x3FBCAFA01DBA9008}),
    std::bit_cast<double>(uint64_t{0xBFEB643E1BB94B8F}),
    std::bit_cast<double>(uint64_t{0x3FD3781C552D272A}),
};

// Q30 form of a design, coefficient by coefficient.
BiquadCoefficients ToQ30(const LowPassDesign& design);

// Bilinear-transform low-pass, all in double, in an order that fixes the low
// bits of the result. kBuiltInLowPass is this with (6000, 44100, 0.7071).
LowPassDesign DesignLowPassExact(double cutoff_hz, double sample_rate_hz, double q);

// The designer's float interface: fc and Q widen from float, so 0.7071
// arrives as a slightly different double than the built-in set was made with.
void DesignLowPass(BiquadCoefficients& q30, LowPassDesign& design, float cutoff_hz,
                   int32_t sample_rate_hz, float q);

}  // namespace quorvel
