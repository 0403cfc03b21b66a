#pragma once

// The parts of the block kernel that its portable file and its per
// instruction set files share: the recursion on the scaled sums and the
// sample loads and stores. The derivation is in the block at the top of
// biquad_block.cpp.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dsp/biquad.h"

namespace quorvel::block_kernel {

// The product modulo 2^64. The scaled coefficients have 34 bits, so their
// products with 32-bit values can leave the signed range; unsigned they wrap
// as the sums do.
inline uint64_t Product(int64_t a, int64_t b) {
  return static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
}

// b1 = 2 b0 and b2 = b0, as every bilinear low-pass has, the built-in set
// among them: the feed-forward is then b0 (x0 + 2 x1 + x2), one product.
inline bool HasSymmetricFeedForward(const BiquadCoefficients& c) {
  return int64_t{c.b1} == 2 * int64_t{c.b0} && c.b2 == c.b0;
}

// The add-order barrier: an empty statement the compiler must assume reads
// and changes v, so the sum made before it is complete in a register and is
// not reassociated with the adds after it. No instruction is emitted.
template <typename T>
inline void KeepAddOrder(T& v) {
#if defined(__GNUC__)
  asm("" : "+r"(v));
#endif
}

// Whether the target has an integer multiply-accumulate (madd on 64-bit
// ARM) that the compiler would fuse a1 y1 into, with t as the addend: the
// multiply's latency would then sit on the residual's chain, which runs
// through every sample, so there, in the order that adds the residual
// before a1 y1, the product is kept apart by a barrier (Recursion::Step).
// On x86-64 the barrier only cost the schedule (bench/README.md), so it is
// left out there.
#if defined(__aarch64__) || defined(__arm__)
inline constexpr bool kFusesMultiplyAdd = true;
#else
inline constexpr bool kFusesMultiplyAdd = false;
#endif

inline int32_t LoadLe(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Through memcpy on little-endian hosts: the byte-wise form is not always
// merged into one 16-bit store.
inline void StoreLe(uint8_t* p, int32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto u = static_cast<uint16_t>(v);
    std::memcpy(p, &u, sizeof u);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
  }
}

inline int32_t Clamp16(int32_t y) {
  return std::clamp<int32_t>(y, std::numeric_limits<int16_t>::min(),
                             std::numeric_limits<int16_t>::max());
}

// From this many channels on, the residual is added last. A channel's next
// step is then at least four steps away, time enough for its own chain
// (the multiply, two adds, the shift), and the chain that runs through every
// step, the residual's, is one add and the move instead of two adds. Below
// it a channel's own chain is the bound, and adding the residual before
// a1 y1 keeps that chain at one add after the multiply. Modulo 2^64 both
// orders give the same bits. The order follows the Recursion's room, so the
// portable path's loop for any count (room for kMaxChannels) adds the
// residual last for three channels too.
inline constexpr unsigned kResidualLastFrom = 4;

// The outputs' chain on the scaled accumulator: per channel the latest
// output and the a2 product of its next step, and the one residual, 4 r.
// Room for kChannels; the first channels of them are used.
template <unsigned kChannels>
struct Recursion {
  int64_t na1, na2;  // -4 a1, -4 a2
  std::array<int64_t, kChannels> y;
  std::array<uint64_t, kChannels> n2;  // -4 a2 y2 of each channel's next step
  uint64_t r;                          // 4 r

  Recursion(const BiquadCoefficients& c, const BiquadState* states, const FilterResidual& residual,
            unsigned channels = kChannels)
      : na1(-4 * int64_t{c.a1}), na2(-4 * int64_t{c.a2}), r(residual.bits << 2) {
    for (unsigned ch = 0; ch < channels; ++ch) {
      y[ch] = states[ch].y0;
      n2[ch] = Product(na2, states[ch].y1);
    }
  }

  uint64_t Residual() const { return r >> 2; }

  // ff is the step's feed-forward sum, scaled by 4. The sum is made in the
  // order (ff - 4 a2 y2 + 4 r) - 4 a1 y1, or from kResidualLastFrom
  // channels on (ff - 4 a2 y2 - 4 a1 y1) + 4 r, the barriers keeping it so.
  [[gnu::always_inline]] inline int32_t Step(uint64_t ff, unsigned ch) {
    const int64_t prev = y[ch];
    uint64_t m = Product(na1, prev);
    uint64_t t = ff + n2[ch];
    KeepAddOrder(t);
    uint64_t acc;
    if constexpr (kChannels >= kResidualLastFrom) {
      // A multiply-accumulate may fuse a1 y1 into this add: the residual is
      // not its addend here, so no barrier on the product.
      t += m;
      KeepAddOrder(t);
      acc = t + r;
    } else {
      if constexpr (kFusesMultiplyAdd) KeepAddOrder(m);
      t += r;
      KeepAddOrder(t);
      acc = t + m;
    }
    n2[ch] = Product(na2, prev);
    r = static_cast<uint32_t>(acc);
    y[ch] = static_cast<int64_t>(acc) >> 32;
    return static_cast<int32_t>(y[ch]);
  }
};

// The block kernel of the target's own instructions, for the symmetric
// feed-forward, channels 1 to kMaxChannels: bit for bit the portable path.
// Defined by one file per instruction set (biquad_block_sse2.cpp,
// biquad_block_neon.cpp, biquad_block_arm32.cpp); a build for a target
// without one has no definition and never calls it.
void FilterSymmetricForTarget(uint8_t* samples, std::size_t frames, unsigned channels,
                              BiquadState* states, const BiquadCoefficients& coefficients,
                              FilterResidual& residual);

}  // namespace quorvel::block_kernel
