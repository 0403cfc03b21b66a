#pragma once

// The vector path's frame, shared by the files of each instruction set: the
// block in chunks of 16 frames, the recursion over one chunk while the
// feed-forward sums of the next are made with vector instructions, the
// outputs clamped a chunk later, and the named state rebuilt at the end (the
// derivation and the cycle budget are in the block at the top of
// biquad_block.cpp). No intrinsics here: an instruction set's file supplies
// them through a class Isa with
//   static constexpr std::size_t Slot(std::size_t i)  where sample i of a
//       chunk finds its sum, with Slot(i + j) = i + Slot(j) for i a
//       multiple of four;
//   class Sums, made from the coefficients, whose Group(s, ff, frame_bytes)
//       makes the sums of the eight samples at s, the taps reaching two
//       frames before s, into ff;
//   static void StorePacked(uint8_t* samples, const int32_t* y, count), the
//       outputs clamped to 16 bits.
// The block is instantiated per channel count, the work before and after its
// chunks too: taken at run time there, it made mono and stereo measurably
// slower (bench/README.md), a block being only 128 frames.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dsp/biquad.h"
#include "dsp/biquad_block.h"
#include "dsp/biquad_block_kernel.h"

namespace quorvel::block_kernel {

// Sixteen frames keep the unrolled chunk small and the work around it a
// small part.
inline constexpr std::size_t kChunkFrames = 16;

// The first sample of a block whose sum the vector pass makes: those before
// it reach into the states (two frames), rounded up to whole groups of eight.
constexpr std::size_t FirstPassSample(unsigned channels) { return (2 * channels + 7) / 8 * 8; }

// The sums of samples [begin, end) of the chunk at p, in groups of eight,
// begin a whole number of groups. Up to two channels a chunk is at most four
// groups, made in one stretch; beyond, two groups a turn: unrolled whole,
// the sums would be most of the kernel's code, and eight channels ran slower
// so (bench/README.md).
template <unsigned kChannels, class Sums>
[[gnu::always_inline]] inline void ChunkSums(const Sums& sums, const uint8_t* p, uint64_t* ff,
                                             std::size_t begin) {
  constexpr std::size_t kEnd = kChunkFrames * kChannels;
  if constexpr (kChannels <= 2) {
#pragma GCC unroll 4
    for (std::size_t i = begin; i < kEnd; i += 8) sums.Group(p + 2 * i, ff + i, 2 * kChannels);
  } else {
#pragma GCC unroll 2
    for (std::size_t i = begin; i < kEnd; i += 8) sums.Group(p + 2 * i, ff + i, 2 * kChannels);
  }
}

// The sums of the first samples of a block, one at a time: their taps reach
// into the states, and are taken at full width, as BiquadStep takes them,
// whatever the caller left there.
template <class Isa, unsigned kChannels>
void FirstSums(const uint8_t* samples, std::size_t count, const BiquadState* states, int32_t b0,
               uint64_t* ff) {
  const int64_t scaled = 4 * int64_t{b0};
  for (unsigned ch = 0; ch < kChannels && ch < count; ++ch) {
    int64_t x2 = states[ch].x1, x1 = states[ch].x0;
    for (std::size_t i = ch; i < count; i += kChannels) {
      const int64_t x0 = LoadLe(samples + 2 * i);
      ff[Isa::Slot(i)] = Product(scaled, x0 + 2 * x1 + x2);
      x2 = x1;
      x1 = x0;
    }
  }
}

// Steps unrolled, so that the coefficients and the residual stay in
// registers and the sums' slots are constants: a whole chunk up to two
// channels, four frames at a time beyond (where the outputs no longer fit in
// registers, and a longer stretch only makes the code larger).
template <class Isa, unsigned kChannels, std::size_t... kI>
[[gnu::always_inline]] inline void ChunkSteps(Recursion<kChannels>& rec, const uint64_t* ff,
                                              int32_t* out, std::index_sequence<kI...>) {
  ((out[kI] = rec.Step(ff[Isa::Slot(kI)], kI % kChannels)), ...);
}

template <class Isa, unsigned kChannels>
void FrameSteps(Recursion<kChannels>& rec, const uint64_t* ff, int32_t* out, std::size_t frames) {
  for (std::size_t f = 0; f < frames; ++f) {
    [&]<unsigned... kCh>(std::integer_sequence<unsigned, kCh...>) {
      ((out[f * kChannels + kCh] = rec.Step(ff[Isa::Slot(f * kChannels + kCh)], kCh)), ...);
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
// waits for all of them. Frames is std::size_t, or a std::integral_constant
// for a length known when compiling.
template <class Isa, unsigned kChannels, class Frames>
[[gnu::always_inline]] inline void FilterChunksOf(uint8_t* samples, Frames block_frames,
                                                  BiquadState* states, const BiquadCoefficients& c,
                                                  FilterResidual& residual) {
  const std::size_t frames = block_frames;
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

  const typename Isa::Sums sums(c);
  alignas(16) uint64_t ff[2][kChunk];
  alignas(16) int32_t y[2][kChunk];
  Recursion<kChannels> rec(c, states, residual);
  uint64_t* current = ff[0];
  uint64_t* next = ff[1];
  constexpr std::size_t kFirst = FirstPassSample(kChannels);
  ChunkSums<kChannels>(sums, full ? samples : first_staged, current, kFirst);
  FirstSums<Isa, kChannels>(samples, std::min(kFirst, frames * kChannels), states, c.b0, current);
  uint8_t* chunk = samples;
  for (std::size_t j = 0; j < full; ++j) {
    const uint8_t* const following =
        j + 1 < full ? chunk + kChunk * 2 : (tail ? stage_last() : nullptr);
    if (following) ChunkSums<kChannels>(sums, following, next, 0);
    if constexpr (kChannels <= 2) {
      ChunkSteps<Isa>(rec, current, y[j & 1], std::make_index_sequence<kChunk>{});
    } else {
      for (std::size_t i = 0; i < kChunk; i += 4 * kChannels) {
        ChunkSteps<Isa>(rec, current + i, y[j & 1] + i, std::make_index_sequence<4 * kChannels>{});
      }
    }
    if (j > 0) Isa::StorePacked(chunk - kChunk * 2, y[(j - 1) & 1], kChunk);
    std::swap(current, next);
    chunk += kChunk * 2;
  }
  if (tail) FrameSteps<Isa>(rec, current, y[full & 1], tail);
  if (full) Isa::StorePacked(chunk - kChunk * 2, y[(full - 1) & 1], kChunk);
  if (tail) Isa::StorePacked(chunk, y[full & 1], tail * kChannels);
  residual.bits = rec.Residual();
  RestoreStates<kChannels>(frames, x_end.data(), y, states);
}

// The file filter's block length. Up to two channels a block of this length
// has its own copy of the code, its chunk count and its edges known when
// compiling: the work around the chunks is then a smaller part of a block
// (bench/README.md has the figures). Beyond two channels the copy was not
// faster.
inline constexpr std::size_t kWholeBlockFrames = 128;

template <class Isa, unsigned kChannels>
void FilterChunks(uint8_t* samples, std::size_t frames, BiquadState* states,
                  const BiquadCoefficients& c, FilterResidual& residual) {
  if (frames == 0) return;
  if constexpr (kChannels <= 2) {
    if (frames == kWholeBlockFrames) {
      FilterChunksOf<Isa, kChannels>(
          samples, std::integral_constant<std::size_t, kWholeBlockFrames>{}, states, c, residual);
      return;
    }
  }
  FilterChunksOf<Isa, kChannels>(samples, frames, states, c, residual);
}

using ChunkedFilter = void (*)(uint8_t*, std::size_t, BiquadState*, const BiquadCoefficients&,
                               FilterResidual&);

// FilterChunks for 1 to kMaxChannels channels, indexed by the count less one.
template <class Isa, unsigned... kChannels>
constexpr std::array<ChunkedFilter, sizeof...(kChannels)> ChunkedFilters(
    std::integer_sequence<unsigned, kChannels...>) {
  return {&FilterChunks<Isa, kChannels + 1>...};
}

template <class Isa>
inline constexpr auto kChunkedFilters =
    ChunkedFilters<Isa>(std::make_integer_sequence<unsigned, kMaxChannels>{});

}  // namespace quorvel::block_kernel
