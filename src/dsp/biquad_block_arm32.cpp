// The block kernel's path for 32-bit ARM, for the symmetric feed-forward:
// the step's three products with the long multiplies (smull, smlal) on the
// unscaled Q30 values. The scaled accumulator of the other paths needs
// 34-bit coefficients, which cost three 32-bit multiplies a product here;
// unscaled, each product is one long multiply into a register pair, modulo
// 2^64 as the reference's sums are. The compiler makes the long multiplies
// from 32 x 32 -> 64 products; the clamp is the saturate intrinsic (ssat).
//
// Per chunk of 16 frames a first pass makes the feed-forward sums b0 t,
// t = x0 + 2 x1 + x2 (18 bits), one smull each, and the recursion then reads
// them, so that its registers hold only the outputs, the coefficients and
// the residual. The recursion adds
//   acc = ((b0 t - a2 y2) - a1 y1) + r
// with the negated feedback coefficients as multiply-accumulates on the
// pair, and the residual last: its chain from step to step is then one add
// with carry and a mask, and no multiply sits on it. No barrier holds that
// order: GCC 12 keeps it as written, and a barrier on the 64-bit pair made
// it spill the pair to the stack every step. y = bits 30..61 of acc (two
// shifts of the pair), r = its low 30 bits.

#if defined(__ARM_FEATURE_SAT)
#include <arm_acle.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "dsp/biquad_block_chunks.h"

namespace quorvel::block_kernel {
namespace {

// One smull, or one smlal with the add that follows. The barrier keeps the
// coefficient a 32-bit register in the loop: GCC otherwise hoists its sign
// extension out of the loop and multiplies 64 by 64 bits, three multiplies.
inline int64_t LongProduct(int32_t a, int32_t b) {
  KeepAddOrder(a);
  return int64_t{a} * int64_t{b};
}

// The clamp to 16 bits, one ssat where the core has it (ARMv6 on): the
// compare-and-move form takes two constants' registers the loop needs.
inline int32_t Saturate16(int32_t y) {
#if defined(__ARM_FEATURE_SAT)
  return __ssat(y, 16);
#else
  return Clamp16(y);
#endif
}

// The outputs' chain: per channel the latest output and the one before, and
// the residual, below 2^30 between steps.
template <unsigned kChannels>
struct LongRecursion {
  int32_t na1, na2;  // -a1, -a2
  std::array<int32_t, kChannels> y0, y1;
  uint32_t r = 0;

  LongRecursion(const BiquadCoefficients& c, const BiquadState* states) : na1(-c.a1), na2(-c.a2) {
    for (unsigned ch = 0; ch < kChannels; ++ch) {
      y0[ch] = states[ch].y0;
      y1[ch] = states[ch].y1;
    }
  }

  // One frame: ff holds its feed-forward sums, frame its samples.
  [[gnu::always_inline]] inline void Frame(const int64_t* ff, uint8_t* frame) {
    Channels(ff, frame, std::make_integer_sequence<unsigned, kChannels>{});
  }

  template <unsigned... kCh>
  [[gnu::always_inline]] inline void Channels(const int64_t* ff, uint8_t* frame,
                                              std::integer_sequence<unsigned, kCh...>) {
    (Step(ff[kCh], frame + 2 * kCh, kCh), ...);
  }

  [[gnu::always_inline]] inline void Step(int64_t ff, uint8_t* sample, unsigned ch) {
    int64_t s = ff + LongProduct(na2, y1[ch]);
    s += LongProduct(na1, y0[ch]);
    const uint64_t acc = static_cast<uint64_t>(s) + r;
    r = static_cast<uint32_t>(acc) & 0x3FFFFFFFu;
    const auto y = static_cast<int32_t>(static_cast<uint32_t>(acc >> 30));
    y1[ch] = y0[ch];
    y0[ch] = y;
    StoreLe(sample, Saturate16(y));
  }
};

template <unsigned kChannels>
void FilterLong(uint8_t* samples, std::size_t frames, BiquadState* states,
                const BiquadCoefficients& c, FilterResidual& residual) {
  if (frames == 0) return;
  constexpr std::size_t kFrameBytes = 2 * kChannels;
  std::array<int32_t, 3 * kChannels> x_end;
  LastInputs<kChannels>(samples, frames, states, x_end.data());

  const int32_t b0 = c.b0;
  std::array<int32_t, kChannels> xa, xb;  // each channel's latest input and the one before
  std::array<int32_t, kChannels> y_oldest{};
  LongRecursion<kChannels> rec(c, states);
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    xa[ch] = states[ch].x0;
    xb[ch] = states[ch].x1;
  }
  alignas(8) int64_t ff[kChunkFrames * kChannels];

  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(kChunkFrames, frames - done);
    uint8_t* const chunk = samples + done * kFrameBytes;
    // The first two frames of a block reach into the states, whose taps may
    // hold any 32-bit value: their sums are taken at full width, modulo
    // 2^64, as the reference takes them, and the incoming residual (any
    // 64-bit value) joins the first. From then on the taps are samples.
    std::size_t from = 0;
    if (done == 0) {
      from = std::min<std::size_t>(n, 2);
      for (unsigned ch = 0; ch < kChannels; ++ch) {
        int64_t x1 = xa[ch], x2 = xb[ch];
        for (std::size_t f = 0; f < from; ++f) {
          const int64_t x0 = LoadLe(chunk + f * kFrameBytes + 2 * ch);
          ff[f * kChannels + ch] = static_cast<int64_t>(Product(b0, x0 + 2 * x1 + x2));
          x2 = x1;
          x1 = x0;
        }
        xb[ch] = static_cast<int32_t>(x2);
        xa[ch] = static_cast<int32_t>(x1);
      }
      ff[0] = static_cast<int64_t>(static_cast<uint64_t>(ff[0]) + residual.bits);
    }
    for (unsigned ch = 0; ch < kChannels; ++ch) {
      int32_t x1 = xa[ch], x2 = xb[ch];
      for (std::size_t f = from; f < n; ++f) {
        const int32_t x0 = LoadLe(chunk + f * kFrameBytes + 2 * ch);
        ff[f * kChannels + ch] = LongProduct(b0, x0 + 2 * x1 + x2);
        x2 = x1;
        x1 = x0;
      }
      xa[ch] = x1;
      xb[ch] = x2;
    }

    // The final state's oldest output is the one before the last frame's
    // y1, gone after it: kept when the last frame comes.
    const std::size_t last = done + n == frames ? n - 1 : n;
    for (std::size_t f = 0; f < last; ++f) {
      rec.Frame(ff + f * kChannels, chunk + f * kFrameBytes);
    }
    if (last != n) {
      y_oldest = rec.y1;
      rec.Frame(ff + last * kChannels, chunk + last * kFrameBytes);
    }
    done += n;
  }
  residual.bits = rec.r;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    states[ch] = {
        x_end[ch], x_end[kChannels + ch], x_end[2 * kChannels + ch], y_oldest[ch], rec.y1[ch],
        rec.y0[ch]};
  }
}

template <unsigned... kChannels>
constexpr std::array<ChunkedFilter, sizeof...(kChannels)> LongFilters(
    std::integer_sequence<unsigned, kChannels...>) {
  return {&FilterLong<kChannels + 1>...};
}

constexpr auto kLongFilters = LongFilters(std::make_integer_sequence<unsigned, kMaxChannels>{});

}  // namespace

// -a1 and -a2 must be 32-bit values for the long multiply-accumulates:
// a feedback coefficient of exactly -2^31 (never a Q30 value made from a
// double) takes the portable path.
void FilterSymmetricForTarget(uint8_t* samples, std::size_t frames, unsigned channels,
                              BiquadState* states, const BiquadCoefficients& coefficients,
                              FilterResidual& residual) {
  constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
  if (coefficients.a1 == kLowest || coefficients.a2 == kLowest) {
    FilterPcm16BlockPortable(samples, frames, channels, states, coefficients, residual);
    return;
  }
  kLongFilters[channels - 1](samples, frames, states, coefficients, residual);
}

}  // namespace quorvel::block_kernel
