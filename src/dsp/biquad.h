#pragma once

#include <cstdint>

namespace quorvel {

// Q30 coefficients of 1 + a1 z^-1 + a2 z^-2 in the denominator: the step
// subtracts the a-products.
struct BiquadCoefficients {
  int32_t b0, b1, b2, a1, a2;
};

// One channel's history, oldest first. Outputs keep their full 32 bits.
struct BiquadState {
  int32_t x2, x1, x0, y2, y1, y0;
};

// The bits every step drops below Q30, fed into the next step (first-order
// error feedback). One for the whole module: shared by all channels and all
// files, never reset. Always in [0, 2^30) between steps.
extern uint64_t FilterResidual;

inline constexpr uint64_t kResidualMask = (uint64_t{1} << 30) - 1;

// The direct-form-I step on an explicit residual, so a block loop can keep
// the residual in a register and store it back once.
inline int32_t BiquadStepWithResidual(BiquadState& s, const BiquadCoefficients& c, int32_t sample,
                                      uint64_t& residual) {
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
  acc += residual;
  const auto y = static_cast<int32_t>(static_cast<uint32_t>(acc >> 30));
  residual = acc & kResidualMask;
  s.y0 = y;
  return y;
}

// One step on the module-wide residual. Returns the new y0.
inline int32_t BiquadStep(BiquadState& state, const BiquadCoefficients& coefficients,
                          int32_t sample) {
  return BiquadStepWithResidual(state, coefficients, sample, FilterResidual);
}

}  // namespace quorvel
