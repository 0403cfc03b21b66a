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

// The product modulo 2^64. The scaled coefficients have 34 bits, so their
// products with 32-bit values can leave the signed range; unsigned they wrap
// as the sums do.
inline uint64_t Product(int64_t a, int64_t b) {
  return static_cast<uint64_t>(a) * static_cast<uint64_t>(b);
}

// A symmetric feed-forward (b1 = 2 b0, b2 = b0, as every bilinear low-pass
// has) needs one product instead of three: modulo 2^64, b0 (x0 + 2 x1 + x2)
// is the three-term sum, whatever the taps hold.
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
template <unsigned kChannels>
struct Recursion {
  int64_t na1, na2;  // -4 a1, -4 a2
  std::array<int64_t, kChannels> y;
  std::array<uint64_t, kChannels> n2;  // -4 a2 y2 of each channel's next step
  uint64_t r;                          // 4 r

  Recursion(const BiquadCoefficients& c, const BiquadState* states, const FilterResidual& residual)
      : na1(-4 * int64_t{c.a1}), na2(-4 * int64_t{c.a2}), r(residual.bits << 2) {
    for (unsigned ch = 0; ch < kChannels; ++ch) {
      y[ch] = states[ch].y0;
      n2[ch] = Product(na2, states[ch].y1);
    }
  }

  uint64_t Residual() const { return r >> 2; }

  // ff is the step's feed-forward sum, scaled by 4.
  [[gnu::always_inline]] inline int32_t Step(uint64_t ff, unsigned ch) {
    const int64_t prev = y[ch];
    const uint64_t m = Product(na1, prev);
    uint64_t t = ff + n2[ch];
    Pin(t);
    t += r;
    Pin(t);
    const uint64_t acc = t + m;
    n2[ch] = Product(na2, prev);
    r = static_cast<uint32_t>(acc);
    y[ch] = static_cast<int64_t>(acc) >> 32;
    return static_cast<int32_t>(y[ch]);
  }
};

// Without vector instructions the block goes in one pass: each step makes
// its own feed-forward sum from the taps it keeps in registers and stores
// its output clamped.
template <unsigned kChannels, bool kSymmetric>
void FilterBlockPortable(uint8_t* samples, std::size_t frames, BiquadState* states,
                         const BiquadCoefficients& c, FilterResidual& residual) {
  if (frames == 0) return;
  const int64_t b0 = 4 * int64_t{c.b0}, b1 = 4 * int64_t{c.b1}, b2 = 4 * int64_t{c.b2};
  Recursion<kChannels> rec(c, states, residual);
  std::array<int64_t, kChannels> x0, x1;  // each channel's latest input and the one before
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    x0[ch] = states[ch].x0;
    x1[ch] = states[ch].x1;
  }
  const auto step = [&](uint8_t* p, unsigned ch) {
    const int64_t x = LoadLe(p);
    const uint64_t ff = kSymmetric ? Product(b0, x + 2 * x0[ch] + x1[ch])
                                   : Product(b0, x) + Product(b1, x0[ch]) + Product(b2, x1[ch]);
    StoreLe(p, Clamp16(rec.Step(ff, ch)));
    x1[ch] = x0[ch];
    x0[ch] = x;
  };
  // Up to two channels the channel loop is unrolled, so that the taps stay
  // in registers; more would not fit, and they stay in local arrays, where a
  // channel's next step is far enough away not to wait for them.
  const auto step_frame = [&](uint8_t* frame) {
    if constexpr (kChannels <= 2) {
      [&]<unsigned... kCh>(std::integer_sequence<unsigned, kCh...>) {
        (step(frame + 2 * kCh, kCh), ...);
      }
      (std::make_integer_sequence<unsigned, kChannels>{});
    } else {
      for (unsigned ch = 0; ch < kChannels; ++ch) step(frame + 2 * ch, ch);
    }
  };
  constexpr std::ptrdiff_t kFrameBytes = 2 * kChannels;
  // Four frames a turn: where the taps are in registers they then move
  // through the unrolled steps by renaming instead of copies, and the loop's
  // own work is a quarter. The last two frames go one by one, for the final
  // state's oldest taps.
  uint8_t* frame = samples;
  uint8_t* const last_two = samples + (frames - std::min<std::size_t>(frames, 2)) * kFrameBytes;
  for (; last_two - frame >= 4 * kFrameBytes; frame += 4 * kFrameBytes) {
    step_frame(frame);
    step_frame(frame + kFrameBytes);
    step_frame(frame + 2 * kFrameBytes);
    step_frame(frame + 3 * kFrameBytes);
  }
  for (; frame != last_two; frame += kFrameBytes) step_frame(frame);
  std::array<int32_t, kChannels> x_oldest, y_oldest, y_middle;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    x_oldest[ch] = static_cast<int32_t>(frames >= 2 ? x0[ch] : x1[ch]);
    y_oldest[ch] = frames >= 2 ? static_cast<int32_t>(rec.y[ch]) : states[ch].y1;
  }
  if (frames >= 2) {
    step_frame(frame);
    frame += kFrameBytes;
  }
  for (unsigned ch = 0; ch < kChannels; ++ch) y_middle[ch] = static_cast<int32_t>(rec.y[ch]);
  step_frame(frame);
  residual.bits = rec.Residual();
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    states[ch] = {
        x_oldest[ch], static_cast<int32_t>(x1[ch]),   static_cast<int32_t>(x0[ch]), y_oldest[ch],
        y_middle[ch], static_cast<int32_t>(rec.y[ch])};
  }
}

#if defined(__SSE2__)
// The block is worked through in chunks: while the recursion runs over one
// chunk, one sample at a time, the feed-forward sums of the next are made
// with vector instructions in the same stretch of code, where the processor
// overlaps the two. Sixteen frames keep the unrolled chunk small and the
// work around it a small part.
constexpr std::size_t kChunkFrames = 16;

// Where sample i of a chunk finds its feed-forward sum: the vector pass
// stores each group of four as its even lanes, then its odd lanes.
constexpr std::size_t Slot(std::size_t i) {
  return (i & ~std::size_t{3}) | ((i & 1) << 1) | ((i >> 1) & 1);
}

// The feed-forward sums of a chunk from sample begin on, scaled by 4, from
// the samples at p and the two frames before them, in groups of eight
// samples; begin is a whole number of groups.
template <unsigned kChannels, bool kSymmetric>
class FeedForward;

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
class FeedForward<kChannels, true> {
 public:
  explicit FeedForward(const BiquadCoefficients& c)
      : f_(MakeVectorFactor(c.b0)),
        pair_weights_(
            PairWeights(static_cast<int16_t>(4 * f_.sign), static_cast<int16_t>(8 * f_.sign))),
        tap_weights_(OffsetWeights(f_.sign)) {}

  // 4 sign (x0 + 2 x1 + x2) + 2^19: a multiply-add of the pairs (x0, x1)
  // plus one of the pairs (x2, 2^14).
  void operator()(const uint8_t* p, uint64_t* ff, std::size_t begin = 0) const {
    constexpr std::ptrdiff_t kFrame = 2 * kChannels;
    const __m128i offset = _mm_set1_epi64x(static_cast<int64_t>(f_.offset));
    for (std::size_t i = begin; i < kChunkFrames * kChannels; i += 8) {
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
class FeedForward<kChannels, false> {
 public:
  explicit FeedForward(const BiquadCoefficients& c)
      : f_{MakeVectorFactor(c.b0), MakeVectorFactor(c.b1), MakeVectorFactor(c.b2)},
        weights_{OffsetWeights(f_[0].sign), OffsetWeights(f_[1].sign), OffsetWeights(f_[2].sign)} {}

  void operator()(const uint8_t* p, uint64_t* ff, std::size_t begin = 0) const {
    constexpr std::ptrdiff_t kFrame = 2 * kChannels;
    const __m128i offset =
        _mm_set1_epi64x(static_cast<int64_t>(f_[0].offset + f_[1].offset + f_[2].offset));
    for (std::size_t i = begin; i < kChunkFrames * kChannels; i += 8) {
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

// The first sample of a block whose sum the vector pass makes: those before
// it reach into the states (two frames), rounded up to whole groups.
template <unsigned kChannels>
constexpr std::size_t kFirstPassSample = (2 * kChannels + 7) / 8 * 8;

// The feed-forward sums of the first samples of a block, one at a time:
// their taps reach into the states, and are taken at full width, as
// BiquadStep takes them, whatever the caller left there.
template <unsigned kChannels, bool kSymmetric>
void FirstSums(const uint8_t* samples, std::size_t count, const BiquadState* states,
               const BiquadCoefficients& c, uint64_t* ff) {
  const int64_t b0 = 4 * int64_t{c.b0}, b1 = 4 * int64_t{c.b1}, b2 = 4 * int64_t{c.b2};
  for (unsigned ch = 0; ch < kChannels && ch < count; ++ch) {
    int64_t x2 = states[ch].x1, x1 = states[ch].x0;
    for (std::size_t i = ch; i < count; i += kChannels) {
      const int64_t x0 = LoadLe(samples + 2 * i);
      ff[Slot(i)] = kSymmetric ? Product(b0, x0 + 2 * x1 + x2)
                               : Product(b0, x0) + Product(b1, x1) + Product(b2, x2);
      x2 = x1;
      x1 = x0;
    }
  }
}

// Steps unrolled, so that the taps, the coefficients and the residual stay
// in registers and the sums' slots are constants: a whole chunk up to two
// channels, four frames at a time beyond (where the taps no longer fit in
// registers, and a longer stretch only makes the code larger). Slot(i + j) =
// i + Slot(j) for i a multiple of four.
template <unsigned kChannels, std::size_t... kI>
[[gnu::always_inline]] inline void ChunkSteps(Recursion<kChannels>& rec, const uint64_t* ff,
                                              int32_t* out, std::index_sequence<kI...>) {
  ((out[kI] = rec.Step(ff[Slot(kI)], kI % kChannels)), ...);
}

template <unsigned kChannels>
void FrameSteps(Recursion<kChannels>& rec, const uint64_t* ff, int32_t* out, std::size_t frames) {
  for (std::size_t f = 0; f < frames; ++f) {
    [&]<unsigned... kCh>(std::integer_sequence<unsigned, kCh...>) {
      ((out[f * kChannels + kCh] = rec.Step(ff[Slot(f * kChannels + kCh)], kCh)), ...);
    }
    (std::make_integer_sequence<unsigned, kChannels>{});
  }
}

// Clamped to 16 bits by the saturating pack, eight at a time.
inline void StorePacked(uint8_t* samples, const int32_t* y, std::size_t count) {
  const std::size_t packed = count / 8 * 8;
  for (std::size_t i = 0; i < packed; i += 8) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(y + i));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(y + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 2 * i), _mm_packs_epi32(lo, hi));
  }
  for (std::size_t i = packed; i < count; ++i) StoreLe(samples + 2 * i, Clamp16(y[i]));
}

template <unsigned kChannels, bool kSymmetric>
void FilterBlockVector(uint8_t* samples, std::size_t frames, BiquadState* states,
                       const BiquadCoefficients& coefficients, FilterResidual& residual) {
  if (frames == 0) return;
  constexpr std::size_t kChunk = kChunkFrames * kChannels;
  constexpr std::size_t kFrameBytes = 2 * kChannels;
  const FeedForward<kChannels, kSymmetric> feed_forward(coefficients);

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

  const std::size_t full = frames / kChunkFrames;
  const std::size_t tail = frames % kChunkFrames;
  // Partial chunks are copied out and zero-padded, so the vector pass reads
  // only memory of its own: the first chunk when it is the only one, and the
  // last one, with its two frames of history ahead of it.
  alignas(16) uint8_t first_staged[kChunk * 2];
  alignas(16) uint8_t last_staged[(kChunk + 2 * kChannels) * 2];
  uint8_t* const last_first = last_staged + 2 * kFrameBytes;
  const auto stage_last = [&] {
    std::memcpy(last_staged, samples + (full * kChunkFrames - 2) * kFrameBytes,
                (tail + 2) * kFrameBytes);
    std::memset(last_first + tail * kFrameBytes, 0, (kChunkFrames - tail) * kFrameBytes);
    return last_first;
  };
  if (!full) {
    std::memcpy(first_staged, samples, tail * kFrameBytes);
    std::memset(first_staged + tail * kFrameBytes, 0, (kChunkFrames - tail) * kFrameBytes);
  }

  alignas(16) uint64_t ff[2][kChunk];
  // The outputs of the last two chunks. A chunk's outputs are stored to the
  // samples one chunk later, when their stores have long reached the cache:
  // a vector load that spans stores still in flight waits for all of them.
  alignas(16) int32_t y[2][kChunk];
  Recursion<kChannels> rec(coefficients, states, residual);

  uint64_t* current = ff[0];
  uint64_t* next = ff[1];
  constexpr std::size_t kFirst = kFirstPassSample<kChannels>;
  feed_forward(full ? samples : first_staged, current, kFirst);
  FirstSums<kChannels, kSymmetric>(samples, std::min(kFirst, frames * kChannels), states,
                                   coefficients, current);
  uint8_t* chunk = samples;
  for (std::size_t j = 0; j < full; ++j) {
    if (j + 1 < full) {
      feed_forward(chunk + kChunk * 2, next);
    } else if (tail) {
      feed_forward(stage_last(), next);
    }
    if constexpr (kChannels <= 2) {
      ChunkSteps(rec, current, y[j & 1], std::make_index_sequence<kChunk>{});
    } else {
      for (std::size_t i = 0; i < kChunk; i += 4 * kChannels) {
        ChunkSteps(rec, current + i, y[j & 1] + i, std::make_index_sequence<4 * kChannels>{});
      }
    }
    if (j > 0) StorePacked(chunk - kChunk * 2, y[(j - 1) & 1], kChunk);
    std::swap(current, next);
    chunk += kChunk * 2;
  }
  if (tail) FrameSteps(rec, current, y[full & 1], tail);
  if (full) StorePacked(chunk - kChunk * 2, y[(full - 1) & 1], kChunk);
  if (tail) StorePacked(chunk, y[full & 1], tail * kChannels);
  residual.bits = rec.Residual();

  // Frame f's output, f from -2 on: before the block, the states hold them.
  const auto output = [&](std::ptrdiff_t f, unsigned ch) {
    if (f < 0) return f == -1 ? states[ch].y0 : states[ch].y1;
    const auto frame = static_cast<std::size_t>(f);
    return y[(frame / kChunkFrames) & 1][frame % kChunkFrames * kChannels + ch];
  };
  const auto end = static_cast<std::ptrdiff_t>(frames);
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const BiquadState s = {x_end[ch],           x_end[kChannels + ch], x_end[2 * kChannels + ch],
                           output(end - 3, ch), output(end - 2, ch),   output(end - 1, ch)};
    states[ch] = s;
  }
}
#endif

using BlockFilter = void (*)(uint8_t*, std::size_t, BiquadState*, const BiquadCoefficients&,
                             FilterResidual&);

template <bool kSymmetric, bool kVector, unsigned... kChannels>
constexpr std::array<BlockFilter, sizeof...(kChannels)> FilterTable(
    std::integer_sequence<unsigned, kChannels...>) {
#if defined(__SSE2__)
  if constexpr (kVector) return {&FilterBlockVector<kChannels + 1, kSymmetric>...};
#endif
  return {&FilterBlockPortable<kChannels + 1, kSymmetric>...};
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
