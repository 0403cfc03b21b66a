// The block kernel's vector path on SSE2, for the symmetric feed-forward:
// the recursion runs over one chunk of 16 frames while the feed-forward sums
// of the next are made with vector instructions (the derivation, the order
// of the sums and the cycle budget are in the block at the top of
// biquad_block.cpp). The block is instantiated per channel count, the work
// before and after its chunks too: taking the count at run time there made
// mono about 5 % and stereo about 3 % slower, a block being only 128 frames.

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "dsp/biquad_block.h"
#include "dsp/biquad_block_kernel.h"

namespace quorvel::block_kernel {
namespace {

// Sixteen frames keep the unrolled chunk small and the work around it a
// small part.
constexpr std::size_t kChunkFrames = 16;

// Where sample i of a chunk finds its feed-forward sum: the vector pass
// stores each group of four as its even lanes, then its odd lanes.
constexpr std::size_t Slot(std::size_t i) {
  return (i & ~std::size_t{3}) | ((i & 1) << 1) | ((i >> 1) & 1);
}

// The first sample of a block whose sum the vector pass makes: those before
// it reach into the states (two frames), rounded up to whole groups of eight.
constexpr std::size_t FirstPassSample(unsigned channels) { return (2 * channels + 7) / 8 * 8; }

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
  explicit SymmetricSums(int32_t b0) {
    const auto magnitude = static_cast<uint32_t>(b0 < 0 ? -int64_t{b0} : int64_t{b0});
    const int16_t sign = b0 < 0 ? -1 : 1;
    magnitude_ = _mm_set1_epi32(static_cast<int32_t>(magnitude));
    offset_ = _mm_set1_epi64x(static_cast<int64_t>(uint64_t{0} - (uint64_t{magnitude} << 19)));
    pair_weights_ = PairWeights(static_cast<int16_t>(4 * sign), static_cast<int16_t>(8 * sign));
    tap_weights_ = PairWeights(static_cast<int16_t>(4 * sign), 32);
  }

  // The sums of samples [begin, end) of the chunk at p, in groups of eight,
  // begin a whole number of groups; the taps reach two frames before p. Up
  // to two channels a chunk is at most four groups, made in one stretch;
  // beyond, two groups a turn: unrolled whole, the sums would be most of the
  // kernel's code, and eight channels ran about 5 % slower so.
  template <unsigned kChannels>
  [[gnu::always_inline]] inline void Chunk(const uint8_t* p, uint64_t* ff,
                                           std::size_t begin) const {
    constexpr std::size_t kEnd = kChunkFrames * kChannels;
    if constexpr (kChannels <= 2) {
#pragma GCC unroll 4
      for (std::size_t i = begin; i < kEnd; i += 8) Group(p + 2 * i, ff + i, 2 * kChannels);
    } else {
#pragma GCC unroll 2
      for (std::size_t i = begin; i < kEnd; i += 8) Group(p + 2 * i, ff + i, 2 * kChannels);
    }
  }

 private:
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

  // |b0| u - |b0| 2^19 for the even lanes of u, then for the odd lanes.
  [[gnu::always_inline]] inline void StoreProducts(__m128i u, uint64_t* ff) const {
    const __m128i odd = _mm_mul_epu32(_mm_shuffle_epi32(u, _MM_SHUFFLE(3, 3, 1, 1)), magnitude_);
    Store(ff, _mm_add_epi64(_mm_mul_epu32(u, magnitude_), offset_));
    Store(ff + 2, _mm_add_epi64(odd, offset_));
  }

  __m128i magnitude_, offset_, pair_weights_, tap_weights_;
};

// The sums of the first samples of a block, one at a time: their taps reach
// into the states, and are taken at full width, as BiquadStep takes them,
// whatever the caller left there.
template <unsigned kChannels>
void FirstSums(const uint8_t* samples, std::size_t count, const BiquadState* states, int32_t b0,
               uint64_t* ff) {
  const int64_t scaled = 4 * int64_t{b0};
  for (unsigned ch = 0; ch < kChannels && ch < count; ++ch) {
    int64_t x2 = states[ch].x1, x1 = states[ch].x0;
    for (std::size_t i = ch; i < count; i += kChannels) {
      const int64_t x0 = LoadLe(samples + 2 * i);
      ff[Slot(i)] = Product(scaled, x0 + 2 * x1 + x2);
      x2 = x1;
      x1 = x0;
    }
  }
}

// Clamped to 16 bits by the saturating pack, eight at a time.
void StorePacked(uint8_t* samples, const int32_t* y, std::size_t count) {
  const std::size_t packed = count / 8 * 8;
  for (std::size_t i = 0; i < packed; i += 8) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(y + i));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(y + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 2 * i), _mm_packs_epi32(lo, hi));
  }
  for (std::size_t i = packed; i < count; ++i) StoreLe(samples + 2 * i, Clamp16(y[i]));
}

// Steps unrolled, so that the coefficients and the residual stay in
// registers and the sums' slots are constants: a whole chunk up to two
// channels, four frames at a time beyond (where the outputs no longer fit in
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

// The final x taps, read before the outputs overwrite them; with fewer than
// three frames, the oldest come from the states.
template <unsigned kChannels>
void LastInputs(const uint8_t* samples, std::size_t frames, const BiquadState* states,
                int32_t* x_end) {
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const int32_t before[3] = {states[ch].x2, states[ch].x1, states[ch].x0};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t back = 3 - k;  // frames before the end
      x_end[k * kChannels + ch] = frames >= back
                                      ? LoadLe(samples + (frames - back) * 2 * kChannels + 2 * ch)
                                      : before[3 - (back - frames)];
    }
  }
}

// The named state after the block: the last inputs, and the last three
// outputs, frame f's in y[(f / kChunkFrames) & 1] at (f % kChunkFrames)
// channels, the ones before the block from the states.
template <unsigned kChannels>
void RestoreStates(std::size_t frames, const int32_t* x_end,
                   const int32_t (&y)[2][kChunkFrames * kChannels], BiquadState* states) {
  const auto output = [&](std::ptrdiff_t f, unsigned ch) {
    if (f < 0) return f == -1 ? states[ch].y0 : states[ch].y1;
    const auto at = static_cast<std::size_t>(f);
    return y[(at / kChunkFrames) & 1][at % kChunkFrames * kChannels + ch];
  };
  const auto end = static_cast<std::ptrdiff_t>(frames);
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const BiquadState s = {x_end[ch],           x_end[kChannels + ch], x_end[2 * kChannels + ch],
                           output(end - 3, ch), output(end - 2, ch),   output(end - 1, ch)};
    states[ch] = s;
  }
}

// The recursion over the chunks, the sums of each next chunk made beside it
// and each chunk's outputs stored one chunk later, when their stores have
// long reached the cache: a vector load that spans stores still in flight
// waits for all of them.
template <unsigned kChannels>
void FilterBlock(uint8_t* samples, std::size_t frames, BiquadState* states,
                 const BiquadCoefficients& c, FilterResidual& residual) {
  if (frames == 0) return;
  constexpr std::size_t kChunk = kChunkFrames * kChannels;
  constexpr std::ptrdiff_t kFrameBytes = 2 * kChannels;
  std::array<int32_t, 3 * kChannels> x_end;
  LastInputs<kChannels>(samples, frames, states, x_end.data());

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

  const SymmetricSums sums(c.b0);
  alignas(16) uint64_t ff[2][kChunk];
  alignas(16) int32_t y[2][kChunk];
  Recursion<kChannels> rec(c, states, residual);
  uint64_t* current = ff[0];
  uint64_t* next = ff[1];
  constexpr std::size_t kFirst = FirstPassSample(kChannels);
  sums.Chunk<kChannels>(full ? samples : first_staged, current, kFirst);
  FirstSums<kChannels>(samples, std::min(kFirst, frames * kChannels), states, c.b0, current);
  uint8_t* chunk = samples;
  for (std::size_t j = 0; j < full; ++j) {
    const uint8_t* const following =
        j + 1 < full ? chunk + kChunk * 2 : (tail ? stage_last() : nullptr);
    if (following) sums.Chunk<kChannels>(following, next, 0);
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
  RestoreStates<kChannels>(frames, x_end.data(), y, states);
}

using BlockFilter = void (*)(uint8_t*, std::size_t, BiquadState*, const BiquadCoefficients&,
                             FilterResidual&);

template <unsigned... kChannels>
constexpr std::array<BlockFilter, sizeof...(kChannels)> BlockTable(
    std::integer_sequence<unsigned, kChannels...>) {
  return {&FilterBlock<kChannels + 1>...};
}

constexpr auto kBlockFilters = BlockTable(std::make_integer_sequence<unsigned, kMaxChannels>{});

}  // namespace

void FilterSymmetricVector(uint8_t* samples, std::size_t frames, unsigned channels,
                           BiquadState* states, const BiquadCoefficients& coefficients,
                           FilterResidual& residual) {
  kBlockFilters[channels - 1](samples, frames, states, coefficients, residual);
}

}  // namespace quorvel::block_kernel
