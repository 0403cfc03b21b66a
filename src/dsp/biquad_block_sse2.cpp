// The block kernel's vector path on SSE2, for the symmetric feed-forward:
// the chunks' feed-forward sums with multiply-adds of 16-bit pairs and
// unsigned 32 x 32 multiplies, the clamp with the saturating pack. The
// chunked frame around them is biquad_block_chunks.h; the derivation, the
// order of the sums and the cycle budget are in the block at the top of
// biquad_block.cpp.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "dsp/biquad_block_chunks.h"

namespace quorvel::block_kernel {
namespace {

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint64_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// Weights for pairs of 16-bit lanes (first, second), in every 32-bit lane.
inline __m128i PairWeights(int16_t first, int16_t second) {
  return _mm_set_epi16(second, first, second, first, second, first, second, first);
}

// 4 b0 (x0 + 2 x1 + x2) for the samples of a chunk, from the offset tap sum
// u = 4 sign(b0) (x0 + 2 x1 + x2) + 2^19 as |b0| u - |b0| 2^19.
class SymmetricSums {
 public:
  explicit SymmetricSums(const BiquadCoefficients& c) {
    const int32_t b0 = c.b0;
    const auto magnitude = static_cast<uint32_t>(b0 < 0 ? -int64_t{b0} : int64_t{b0});
    const int16_t sign = b0 < 0 ? -1 : 1;
    magnitude_ = _mm_set1_epi32(static_cast<int32_t>(magnitude));
    offset_ = _mm_set1_epi64x(static_cast<int64_t>(uint64_t{0} - (uint64_t{magnitude} << 19)));
    pair_weights_ = PairWeights(static_cast<int16_t>(4 * sign), static_cast<int16_t>(8 * sign));
    tap_weights_ = PairWeights(static_cast<int16_t>(4 * sign), 32);
  }

  // The sums of the eight samples at s.
  [[gnu::always_inline]] inline void Group(const uint8_t* s, uint64_t* ff,
                                           std::ptrdiff_t frame_bytes) const {
    const __m128i half = _mm_set1_epi16(1 << 14);
    const __m128i x0 = Load(s), x1 = Load(s - frame_bytes), x2 = Load(s - 2 * frame_bytes);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x2, half), tap_weights_),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(x0, x1), pair_weights_));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x2, half), tap_weights_),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(x0, x1), pair_weights_));
    StoreProducts(lo, ff);
    StoreProducts(hi, ff + 4);
  }

 private:
  // |b0| u - |b0| 2^19 for the even lanes of u, then for the odd lanes.
  [[gnu::always_inline]] inline void StoreProducts(__m128i u, uint64_t* ff) const {
    const __m128i odd = _mm_mul_epu32(_mm_shuffle_epi32(u, _MM_SHUFFLE(3, 3, 1, 1)), magnitude_);
    Store(ff, _mm_add_epi64(_mm_mul_epu32(u, magnitude_), offset_));
    Store(ff + 2, _mm_add_epi64(odd, offset_));
  }

  __m128i magnitude_, offset_, pair_weights_, tap_weights_;
};

// What the chunked frame takes from SSE2. The even lanes of each group of
// four are multiplied first, then its odd lanes, and the sums are stored so.
struct Sse2 {
  static constexpr std::size_t Slot(std::size_t i) {
    return (i & ~std::size_t{3}) | ((i & 1) << 1) | ((i >> 1) & 1);
  }

  using Sums = SymmetricSums;

  // Clamped to 16 bits by the saturating pack, eight at a time.
  static void StorePacked(uint8_t* samples, const int32_t* y, std::size_t count) {
    const std::size_t packed = count / 8 * 8;
    for (std::size_t i = 0; i < packed; i += 8) {
      const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(y + i));
      const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(y + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 2 * i), _mm_packs_epi32(lo, hi));
    }
    for (std::size_t i = packed; i < count; ++i) StoreLe(samples + 2 * i, Clamp16(y[i]));
  }
};

}  // namespace

void FilterSymmetricForTarget(uint8_t* samples, std::size_t frames, unsigned channels,
                              BiquadState* states, const BiquadCoefficients& coefficients,
                              FilterResidual& residual) {
  kChunkedFilters<Sse2>[channels - 1](samples, frames, states, coefficients, residual);
}

}  // namespace quorvel::block_kernel
