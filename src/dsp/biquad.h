#pragma once

#include <cstdint>

namespace quorvel {

// Q30 biquad, direct form I, with first-order error feedback.
//
//   acc  = b0*x[n] + b1*x[n-1] + b2*x[n-2] - a1*y[n-1] - a2*y[n-2] + r
//   y[n] = acc >> 30   (bits 30..61, as a signed 32-bit value)
//   r    = acc & (2^30 - 1)
//
// Sign convention: a1 and a2 are the denominator 1 + a1 z^-1 + a2 z^-2, so
// the step subtracts their products.
//
// Number formats:
//   x       16-bit PCM: the low 16 bits of the sample argument, sign-extended.
//   b, a    Q30: an int32 v stands for v / 2^30. DoubleToQ30 saturates to
//           [-1, 1): with every coefficient below 1 in magnitude, the five
//           products of 16-bit inputs and 32-bit outputs sum to less than
//           3 * 2^45 + 2 * 2^61 < 2^63, so the sum of a designed filter never
//           leaves the signed 64-bit range whatever its state holds.
//   acc     64 bits, modulo 2^64: exact 32x32->64 products plus the residual.
//           It holds y * 2^30 + r.
//   y       floor(acc / 2^30) for any acc that fits 62 bits: rounding is
//           floor, never to nearest; the dropped bits go to r. y keeps all 32
//           bits (it wraps, it is not clamped) and feeds y[n-1], y[n-2] at
//           that width. Only the stored sample is clamped to 16 bits.
//   r       in [0, 2^30), carried into the next step, whichever section that
//           step belongs to: every channel of a file, and every file, runs on
//           one residual, in the order the steps run.
//
// State: BiquadState, oldest first. The reference step below and the block
// kernel (biquad_block.h) share it, and a differential test pins the two
// together.

struct BiquadCoefficients {
  int32_t b0, b1, b2, a1, a2;
};

struct BiquadState {
  int32_t x2, x1, x0, y2, y1, y0;
};

// The bits the steps drop below Q30, carried from step to step. Its owner
// decides how widely it is shared; the filter shares one per process.
struct FilterResidual {
  uint64_t bits = 0;
};

inline constexpr uint64_t kResidualMask = (uint64_t{1} << 30) - 1;

// One step of one channel. Returns the new y0.
inline int32_t BiquadStep(BiquadState& s, const BiquadCoefficients& c, int32_t sample,
                          FilterResidual& residual) {
  const auto x = static_cast<int32_t>(static_cast<int16_t>(sample));
  s.x2 = s.x1;
  s.x1 = s.x0;
  s.x0 = x;
  s.y2 = s.y1;
  s.y1 = s.y0;
  const auto product = [](int32_t a, int32_t b) {
    return static_cast<uint64_t>(int64_t{a} * int64_t{b});
  };
  // Unsigned arithmetic: the sum is defined modulo 2^64.
  uint64_t acc = product(c.b0, s.x0) + product(c.b1, s.x1) + product(c.b2, s.x2) -
                 product(c.a1, s.y1) - product(c.a2, s.y2);
  acc += residual.bits;
  const auto y = static_cast<int32_t>(static_cast<uint32_t>(acc >> 30));
  residual.bits = acc & kResidualMask;
  s.y0 = y;
  return y;
}

}  // namespace quorvel
