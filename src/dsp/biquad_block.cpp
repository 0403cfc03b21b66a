#include "dsp/biquad_block.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel {
namespace {

// The product modulo 2^64, as the sums are: the scaled coefficients of an
// unstable set times a wrapped output can pass the signed 64-bit range.
inline uint64_t Product(int64_t a, int64_t b) {
  return static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
}

// A symmetric feed-forward (b1 = 2 b0, b2 = b0, as every bilinear low-pass
// has) needs one product instead of three. The taps are 16-bit, so
// x0 + 2 x1 + x2 cannot overflow and the product equals the three-term sum.
inline bool HasSymmetricFeedForward(const BiquadCoefficients& c) {
  return int64_t{c.b1} == 2 * int64_t{c.b0} && c.b2 == c.b0;
}

// An empty statement the compiler must assume reads and changes v, so the
// sum before it is complete in a register: integer sums are otherwise
// reassociated freely, and the order of the adds sets the length of the
// chains from one step to the next. No instruction is emitted.
template <typename T>
inline void Pin(T& v) {
#if defined(__GNUC__)
  asm("" : "+r"(v));
#endif
}

// The block is worked through in chunks: while the recursion runs over one
// chunk, one sample at a time, the feed-forward sums of the next are made
// with vector instructions in the same stretch of code, where the processor
// overlaps the two. Sixteen frames keep the unrolled chunk small and the
// work around it a small part.
constexpr std::size_t kChunkFrames = 16;

inline int32_t LoadLe(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void StoreLe(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
}

// Where sample i of a chunk finds its feed-forward sum. The vector path
// stores each group of four as its even lanes, then its odd lanes.
template <bool kVector>
constexpr std::size_t Slot(std::size_t i) {
  return kVector ? (i & ~std::size_t{3}) | ((i & 1) << 1) | ((i >> 1) & 1) : i;
}

// The feed-forward sums of a chunk, scaled by 4, from the samples at p and
// the two frames before them.
template <unsigned kChannels, bool kSymmetric, bool kVector>
class FeedForward;

template <unsigned kChannels, bool kSymmetric>
class FeedForward<kChannels, kSymmetric, false> {
 public:
  explicit FeedForward(const BiquadCoefficients& c) : b0_(c.b0), b1_(c.b1), b2_(c.b2) {}

  void operator()(const uint8_t* p, uint64_t* ff) const {
    constexpr std::ptrdiff_t kFrame = 2 * kChannels;
    for (std::size_t i = 0; i < kChunkFrames * kChannels; ++i) {
      const uint8_t* s = p + 2 * i;
      const int64_t x0 = LoadLe(s), x1 = LoadLe(s - kFrame), x2 = LoadLe(s - 2 * kFrame);
      ff[i] = kSymmetric ? Product(4 * b0_, x0 + 2 * x1 + x2)
                         : Product(4 * b0_, x0) + Product(4 * b1_, x1) + Product(4 * b2_, x2);
    }
  }

 private:
  int64_t b0_, b1_, b2_;
};

#if defined(__SSE2__)
inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint64_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// The vector unit multiplies unsigned 32-bit lanes, so each tap sum t (a
// 16-bit x, or x0 + 2 x1 + x2) is made positive first: u = 4 sign(b) t +
// 2^19, which lies in [0, 2^20], and then 4 b t = |b| u - |b| 2^19, exact
// and modulo 2^64 as the sums are. Multiply-adds of 16-bit pairs form u in
// one step: the pairs (x, 2^14) with the weights (4 sign(b), 32).
struct VectorFactor {
  __m128i magnitude;  // |b| in the even lanes
  int16_t sign;       // of b: +1 or -1
  uint64_t offset;    // -|b| 2^19
};

inline VectorFactor MakeVectorFactor(int32_t b) {
  const auto magnitude = static_cast<uint32_t>(b < 0 ? -int64_t{b} : int64_t{b});
  return {_mm_set1_epi32(static_cast<int32_t>(magnitude)), static_cast<int16_t>(b < 0 ? -1 : 1),
          uint64_t{0} - (uint64_t{magnitude} << 19)};
}

// Weights for pairs of 16-bit lanes (first, second), in every 32-bit lane.
inline __m128i PairWeights(int16_t first, int16_t second) {
  return _mm_set_epi16(second, first, second, first, second, first, second, first);
}

inline __m128i OffsetWeights(int16_t sign) {
  return PairWeights(static_cast<int16_t>(4 * sign), 32);
}

// 4 sign x + 2^19 for the low and for the high four lanes of x.
inline void OffsetTaps(__m128i x, __m128i weights, __m128i& lo, __m128i& hi) {
  const __m128i offset = _mm_set1_epi16(1 << 14);
  lo = _mm_madd_epi16(_mm_unpacklo_epi16(x, offset), weights);
  hi = _mm_madd_epi16(_mm_unpackhi_epi16(x, offset), weights);
}

// magnitude * u for the even lanes of u and for the odd lanes.
inline void Products(__m128i u, __m128i magnitude, __m128i& even, __m128i& odd) {
  odd = _mm_mul_epu32(_mm_shuffle_epi32(u, _MM_SHUFFLE(3, 3, 1, 1)), magnitude);
  even = _mm_mul_epu32(u, magnitude);
}

template <unsigned kChannels>
class FeedForward<kChannels, true, true> {
 public:
  explicit FeedForward(const BiquadCoefficients& c)
      : f_(MakeVectorFactor(c.b0)),
        pair_weights_(
            PairWeights(static_cast<int16_t>(4 * f_.sign), static_cast<int16_t>(8 * f_.sign))),
        tap_weights_(OffsetWeights(f_.sign)) {}

  // 4 sign (x0 + 2 x1 + x2) + 2^19: a multiply-add of the pairs (x0, x1)
  // plus one of the pairs (x2, 2^14).
  void operator()(const uint8_t* p, uint64_t* ff) const {
    constexpr std::ptrdiff_t kFrame = 2 * kChannels;
    const __m128i offset = _mm_set1_epi64x(static_cast<int64_t>(f_.offset));
    for (std::size_t i = 0; i < kChunkFrames * kChannels; i += 8) {
      const uint8_t* s = p + 2 * i;
      const __m128i x0 = Load(s), x1 = Load(s - kFrame);
      __m128i lo, hi;
      OffsetTaps(Load(s - 2 * kFrame), tap_weights_, lo, hi);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(x0, x1), pair_weights_));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(x0, x1), pair_weights_));
      __m128i even, odd;
      Products(lo, f_.magnitude, even, odd);
      Store(ff + i, _mm_add_epi64(even, offset));
      Store(ff + i + 2, _mm_add_epi64(odd, offset));
      Products(hi, f_.magnitude, even, odd);
      Store(ff + i + 4, _mm_add_epi64(even, offset));
      Store(ff + i + 6, _mm_add_epi64(odd, offset));
    }
  }

 private:
  VectorFactor f_;
  __m128i pair_weights_, tap_weights_;
};

template <unsigned kChannels>
class FeedForward<kChannels, false, true> {
 public:
  explicit FeedForward(const BiquadCoefficients& c)
      : f_{MakeVectorFactor(c.b0), MakeVectorFactor(c.b1), MakeVectorFactor(c.b2)},
        weights_{OffsetWeights(f_[0].sign), OffsetWeights(f_[1].sign), OffsetWeights(f_[2].sign)} {}

  void operator()(const uint8_t* p, uint64_t* ff) const {
    constexpr std::ptrdiff_t kFrame = 2 * kChannels;
    const __m128i offset =
        _mm_set1_epi64x(static_cast<int64_t>(f_[0].offset + f_[1].offset + f_[2].offset));
    for (std::size_t i = 0; i < kChunkFrames * kChannels; i += 8) {
      __m128i sums[4] = {offset, offset, offset, offset};
      for (std::size_t tap = 0; tap < 3; ++tap) {
        __m128i lo, hi, even, odd;
        OffsetTaps(Load(p + 2 * i - static_cast<std::ptrdiff_t>(tap) * kFrame), weights_[tap], lo,
                   hi);
        Products(lo, f_[tap].magnitude, even, odd);
        sums[0] = _mm_add_epi64(sums[0], even);
        sums[1] = _mm_add_epi64(sums[1], odd);
        Products(hi, f_[tap].magnitude, even, odd);
        sums[2] = _mm_add_epi64(sums[2], even);
        sums[3] = _mm_add_epi64(sums[3], odd);
      }
      for (std::size_t k = 0; k < 4; ++k) Store(ff + i + 2 * k, sums[k]);
    }
  }

 private:
  VectorFactor f_[3];
  __m128i weights_[3];
};
#endif

// The outputs' chain, on the sums scaled by 4 (modulo 2^64, so every bit
// that matters moves up two places and bits 62 and 63 drop out):
//
//   acc' = 4 acc = (4 feed_forward - 4 a2 y2 + r') - 4 a1 y1
//
// Then y, bits 30 to 61 of acc, is the upper half of acc' with its sign,
// one arithmetic shift; and r' = 4 r is its lower half, a 32-bit move,
// since acc' is a multiple of 4. The chain from one output to the next of
// its channel is a multiply, an add and the shift; the residual's chain
// from one step to the next is the move and two adds. The products by a2
// are made a frame ahead, when their output is known.
template <unsigned kChannels, bool kVector>
struct Recursion {
  int64_t na1, na2;  // -4 a1, -4 a2
  std::array<int64_t, kChannels> y;
  std::array<uint64_t, kChannels> n2;  // -4 a2 y2 of each channel's next step
  uint64_t r;                          // 4 r

  [[gnu::always_inline]] inline void Step(uint64_t ff, unsigned ch, int32_t* out) {
    const int64_t prev = y[ch];
    const uint64_t m = Product(na1, prev);
    uint64_t t = ff + n2[ch];
    // The compiler reassociates integer sums freely; these keep the order
    // above, where the latest output's product comes last.
    Pin(t);
    t += r;
    Pin(t);
    const uint64_t acc = t + m;
    n2[ch] = Product(na2, prev);
    r = static_cast<uint32_t>(acc);
    const int64_t v = static_cast<int64_t>(acc) >> 32;
    *out = static_cast<int32_t>(v);
    y[ch] = v;
  }

  template <std::size_t... kI>
  [[gnu::always_inline]] inline void Chunk(const uint64_t* ff, int32_t* out,
                                           std::index_sequence<kI...>) {
    (Step(ff[Slot<kVector>(kI)], kI % kChannels, out + kI), ...);
  }

  void Frames(const uint64_t* ff, int32_t* out, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      [&]<unsigned... kCh>(std::integer_sequence<unsigned, kCh...>) {
        (Step(ff[Slot<kVector>(f * kChannels + kCh)], kCh, out + f * kChannels + kCh), ...);
      }
      (std::make_integer_sequence<unsigned, kChannels>{});
    }
  }
};

// Clamped to 16 bits on store.
template <bool kVector>
inline void StoreClamped(uint8_t* samples, const int32_t* y, std::size_t count) {
  std::size_t done = 0;
#if defined(__SSE2__)
  if constexpr (kVector) {
    done = count / 8 * 8;
    for (std::size_t i = 0; i < done; i += 8) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 2 * i), _mm_packs_epi32(lo, hi));
    }
  }
#endif
  for (std::size_t i = done; i < count; ++i) {
    StoreLe(samples + 2 * i, std::clamp<int32_t>(y[i], std::numeric_limits<int16_t>::min(),
                                                 std::numeric_limits<int16_t>::max()));
  }
}

inline bool Fits16Bits(int32_t v) { return v == static_cast<int16_t>(v); }

inline bool HistoryFits16Bits(const BiquadState* states, unsigned channels) {
  for (unsigned ch = 0; ch < channels; ++ch) {
    if (!Fits16Bits(states[ch].x0) || !Fits16Bits(states[ch].x1)) return false;
  }
  return true;
}

// The feed-forward sums of the first two frames, the ones that reach into
// the states, from the full taps.
template <unsigned kChannels, bool kVector>
void FixFirstFrames(const uint8_t* samples, std::size_t frames, const BiquadState* states,
                    const BiquadCoefficients& c, uint64_t* ff) {
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    int64_t x2 = states[ch].x1, x1 = states[ch].x0;
    for (std::size_t f = 0; f < frames; ++f) {
      const int64_t x0 = LoadLe(samples + 2 * (f * kChannels + ch));
      ff[Slot<kVector>(f * kChannels + ch)] = Product(4 * int64_t{c.b0}, x0) +
                                              Product(4 * int64_t{c.b1}, x1) +
                                              Product(4 * int64_t{c.b2}, x2);
      x2 = x1;
      x1 = x0;
    }
  }
}

template <unsigned kChannels, bool kSymmetric, bool kVector>
void FilterBlock(uint8_t* samples, std::size_t frames, BiquadState* states,
                 const BiquadCoefficients& coefficients, FilterResidual& residual) {
  if (frames == 0) return;
  constexpr std::size_t kChunk = kChunkFrames * kChannels;
  constexpr std::size_t kHistory = 2 * kChannels;
  constexpr std::size_t kFrameBytes = 2 * kChannels;
  const FeedForward<kChannels, kSymmetric, kVector> feed_forward(coefficients);

  // The final x taps, read before the outputs overwrite them; with fewer
  // than three frames, the oldest come from the states.
  std::array<int32_t, 3 * kChannels> x_end;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const int32_t before[3] = {states[ch].x2, states[ch].x1, states[ch].x0};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t back = 3 - k;  // frames before the end
      x_end[k * kChannels + ch] = frames >= back
                                      ? LoadLe(samples + (frames - back) * kFrameBytes + 2 * ch)
                                      : before[3 - (back - frames)];
    }
  }

  // Chunks with their two frames of history ahead of them, zero-padded to
  // whole chunks: the first (its history is in the states) and the last,
  // partial one.
  alignas(16) uint8_t first_staged[(kHistory + kChunk) * 2];
  alignas(16) uint8_t last_staged[(kHistory + kChunk) * 2];
  const std::size_t full = frames / kChunkFrames;
  const std::size_t tail = frames % kChunkFrames;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    StoreLe(first_staged + 2 * ch, states[ch].x1);
    StoreLe(first_staged + kFrameBytes + 2 * ch, states[ch].x0);
  }
  uint8_t* const first = first_staged + 2 * kFrameBytes;
  uint8_t* const last_first = last_staged + 2 * kFrameBytes;
  if (full) {
    std::memcpy(first, samples, kChunk * 2);
    if (tail) {
      std::memcpy(last_staged, samples + (full * kChunkFrames - 2) * kFrameBytes,
                  (tail + 2) * kFrameBytes);
      std::memset(last_first + tail * kFrameBytes, 0, (kChunkFrames - tail) * kFrameBytes);
    }
  } else {
    std::memcpy(first, samples, tail * kFrameBytes);
    std::memset(first + tail * kFrameBytes, 0, (kChunkFrames - tail) * kFrameBytes);
  }

  alignas(16) uint64_t ff[3][kChunk];
  // Zeroed only because the compiler cannot tell that the final states read
  // nothing but written outputs and the states' own.
  alignas(16) int32_t y[kHistory + kChunk] = {};
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    y[ch] = states[ch].y1;
    y[kChannels + ch] = states[ch].y0;
  }
  Recursion<kChannels, kVector> rec;
  rec.na1 = -4 * int64_t{coefficients.a1};
  rec.na2 = -4 * int64_t{coefficients.a2};
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    rec.y[ch] = states[ch].y0;
    rec.n2[ch] = Product(rec.na2, states[ch].y1);
  }
  rec.r = residual.bits << 2;

  uint64_t* current = ff[0];
  uint64_t* next = ff[1];
  uint64_t* const last = ff[2];
  feed_forward(first, full ? current : last);
  if (full && tail) feed_forward(last_first, last);
  // The staged history holds 16 bits, which is all a state that steps
  // produced can hold; any wider value the caller put there still counts
  // in full, as in BiquadStep.
  if (!HistoryFits16Bits(states, kChannels)) {
    FixFirstFrames<kChannels, kVector>(samples, std::min<std::size_t>(frames, 2), states,
                                       coefficients, full ? current : last);
  }
  uint8_t* chunk = samples;
  for (std::size_t j = 0; j < full; ++j) {
    if (j + 1 < full) feed_forward(chunk + kChunk * 2, next);
    if (j > 0) std::memcpy(y, y + kChunk, kHistory * sizeof y[0]);
    rec.Chunk(current, y + kHistory, std::make_index_sequence<kChunk>{});
    StoreClamped<kVector>(chunk, y + kHistory, kChunk);
    std::swap(current, next);
    chunk += kChunk * 2;
  }
  std::size_t count = kChunkFrames;
  if (tail) {
    if (full) std::memcpy(y, y + kChunk, kHistory * sizeof y[0]);
    rec.Frames(last, y + kHistory, tail);
    StoreClamped<kVector>(chunk, y + kHistory, tail * kChannels);
    count = tail;
  }
  residual.bits = rec.r >> 2;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const std::size_t end = kHistory + (count - 1) * kChannels + ch;
    states[ch] = {x_end[ch],
                  x_end[kChannels + ch],
                  x_end[2 * kChannels + ch],
                  y[end - 2 * kChannels],
                  y[end - kChannels],
                  y[end]};
  }
}

using BlockFilter = void (*)(uint8_t*, std::size_t, BiquadState*, const BiquadCoefficients&,
                             FilterResidual&);

template <bool kSymmetric, bool kVector, unsigned... kChannels>
constexpr std::array<BlockFilter, sizeof...(kChannels)> FilterTable(
    std::integer_sequence<unsigned, kChannels...>) {
  return {&FilterBlock<kChannels + 1, kSymmetric, kVector>...};
}

#if defined(__SSE2__)
constexpr bool kHaveVector = true;
#else
constexpr bool kHaveVector = false;
#endif

template <bool kVector>
struct Filters {
  static constexpr auto kGeneral =
      FilterTable<false, kVector>(std::make_integer_sequence<unsigned, kMaxChannels>{});
  static constexpr auto kSymmetric =
      FilterTable<true, kVector>(std::make_integer_sequence<unsigned, kMaxChannels>{});

  static void Filter(uint8_t* samples, std::size_t frames, unsigned channels, BiquadState* states,
                     const BiquadCoefficients& coefficients, FilterResidual& residual) {
    if (channels == 0 || channels > kMaxChannels) return;
    const auto& table = HasSymmetricFeedForward(coefficients) ? kSymmetric : kGeneral;
    table[channels - 1](samples, frames, states, coefficients, residual);
  }
};

}  // namespace

void FilterPcm16Block(uint8_t* samples, std::size_t frames, unsigned channels, BiquadState* states,
                      const BiquadCoefficients& coefficients, FilterResidual& residual) {
  Filters<kHaveVector>::Filter(samples, frames, channels, states, coefficients, residual);
}

void FilterPcm16BlockPortable(uint8_t* samples, std::size_t frames, unsigned channels,
                              BiquadState* states, const BiquadCoefficients& coefficients,
                              FilterResidual& residual) {
  Filters<false>::Filter(samples, frames, channels, states, coefficients, residual);
}

}  // namespace quorvel
