// The block kernel's vector path on 64-bit ARM NEON, for the symmetric
// feed-forward: the chunks' feed-forward sums with signed widening
// multiplies, the clamp with the saturating narrow. The chunked frame around
// them is biquad_block_chunks.h; the derivation, the order of the sums and
// the cycle budget are in the block at the top of biquad_block.cpp.
//
// The tap sum t = x0 + 2 x1 + x2 of 16-bit inputs has 18 bits and is made
// exactly in 32-bit lanes: a widening add of x0 and x2, then a widening
// multiply-accumulate of x1 by 2. The scaled sum 4 b0 t is 2 b1 t, since the
// symmetric set has b1 = 2 b0 exactly, and b1 is a 32-bit value: the
// doubling widening multiply (sqdmull) of t by b1 gives it in 64-bit lanes,
// exact, since it saturates only when both of its operands are -2^31 and t
// never is. The lanes stay in order, so no slot table.

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "dsp/biquad_block_chunks.h"

namespace quorvel::block_kernel {
namespace {

class SymmetricSums {
 public:
  explicit SymmetricSums(const BiquadCoefficients& c)
      : b1_(vdupq_n_s32(c.b1)), two_(vdupq_n_s16(2)) {}

  // The sums of the eight samples at s.
  [[gnu::always_inline]] inline void Group(const uint8_t* s, uint64_t* ff,
                                           std::ptrdiff_t frame_bytes) const {
    const int16x8_t x0 = Load(s), x1 = Load(s - frame_bytes), x2 = Load(s - 2 * frame_bytes);
    const int32x4_t lo = vmlal_s16(vaddl_s16(vget_low_s16(x0), vget_low_s16(x2)), vget_low_s16(x1),
                                   vget_low_s16(two_));
    const int32x4_t hi = vmlal_high_s16(vaddl_high_s16(x0, x2), x1, two_);
    int64_t* out = reinterpret_cast<int64_t*>(ff);
    vst1q_s64(out, vqdmull_s32(vget_low_s32(lo), vget_low_s32(b1_)));
    vst1q_s64(out + 2, vqdmull_high_s32(lo, b1_));
    vst1q_s64(out + 4, vqdmull_s32(vget_low_s32(hi), vget_low_s32(b1_)));
    vst1q_s64(out + 6, vqdmull_high_s32(hi, b1_));
  }

 private:
  static int16x8_t Load(const uint8_t* p) {
    return vreinterpretq_s16_u8(vld1q_u8(p));  // little-endian lanes
  }

  int32x4_t b1_;
  int16x8_t two_;
};

// What the chunked frame takes from NEON.
struct Neon {
  static constexpr std::size_t Slot(std::size_t i) { return i; }

  using Sums = SymmetricSums;

  // Clamped to 16 bits by the saturating narrow, eight at a time.
  static void StorePacked(uint8_t* samples, const int32_t* y, std::size_t count) {
    const std::size_t packed = count / 8 * 8;
    for (std::size_t i = 0; i < packed; i += 8) {
      const int16x8_t narrow = vqmovn_high_s32(vqmovn_s32(vld1q_s32(y + i)), vld1q_s32(y + i + 4));
      vst1q_u8(samples + 2 * i, vreinterpretq_u8_s16(narrow));
    }
    for (std::size_t i = packed; i < count; ++i) StoreLe(samples + 2 * i, Clamp16(y[i]));
  }
};

}  // namespace

void FilterSymmetricForTarget(uint8_t* samples, std::size_t frames, unsigned channels,
                              BiquadState* states, const BiquadCoefficients& coefficients,
                              FilterResidual& residual) {
  kChunkedFilters<Neon>[channels - 1](samples, frames, states, coefficients, residual);
}

}  // namespace quorvel::block_kernel
