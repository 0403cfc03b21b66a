// The block kernel: the Q30 biquad of biquad.h over interleaved 16-bit PCM,
// one section per channel, all channels on one residual.
//
// Equation, for each sample in the order of the interleaved stream (n the
// channel's step, r the one residual):
//
//   acc  = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2] + r  (mod 2^64)
//   y[n] = bits 30..61 of acc, signed;  r = acc mod 2^30
//
// y[n] is stored clamped to 16 bits and kept at 32 bits in the state.
//
// Scaled accumulator. The kernel computes acc' = 4 acc modulo 2^64, with
// the coefficients scaled by 4 (34 bits, so the products are taken
// unsigned, modulo 2^64, as the sums are). Scaling moves every bit up two
// places: bits 62 and 63 of acc drop out, and neither y (bits 30..61) nor r
// (bits 0..29) reads them. There are no guard bits to keep because nothing
// above bit 61 is ever needed: the reference step is itself defined modulo
// 2^64, so any overflow of the scaled sum wraps exactly as the unscaled one
// does, for any coefficients and any state. In return
//   y[n] = acc' >> 32, one arithmetic shift (the upper half, with its sign)
//   4 r  = acc' mod 2^32, a 32-bit move, since acc' is a multiple of 4,
// and the residual is carried scaled, as 4 r.
//
// Offset tap sums (the SSE2 pass, biquad_block_sse2.cpp). The feed-forward
// of the symmetric set (b1 = 2 b0, b2 = b0) is 4 b0 t with t = x0 + 2 x1 +
// x2, one product. The vector unit multiplies unsigned 32-bit lanes only, so
// t is offset to be positive first: u = 4 sign(b0) t + 2^19, which lies in
// [0, 2^20), and 4 b0 t = |b0| u - |b0| 2^19, exact and modulo 2^64. Two
// multiply-adds of 16-bit pairs form u: the pairs (x0, x1) with the weights
// (4 sign, 8 sign), plus (x2, 2^14) with (4 sign, 32). NEON multiplies
// signed lanes, so its pass (biquad_block_neon.cpp) needs no offset: t by
// widening adds, then 2 b1 t (= 4 b0 t) by the doubling widening multiply.
//
// Order of the sums. Modulo 2^64 every order of the five terms and r gives
// the same bits; the order sets how long the chains from step to step are.
// Up to three channels the kernel adds
//   acc' = ((ff - 4 a2 y[n-2]) + 4 r) - 4 a1 y[n-1]
// with the a2 product made a frame ahead, when its output is known. One
// channel's chain from output to output is then a multiply, one add and the
// shift, and the residual's chain from step to step is two adds and the
// move. From four channels on a channel's next step is far enough away for
// a longer chain of its own, and the residual's chain, which runs through
// every step, is the bound: there it is added last,
//   acc' = ((ff - 4 a2 y[n-2]) - 4 a1 y[n-1]) + 4 r,
// one add and the move. The compiler reassociates integer adds freely and
// would fold the terms into a longer chain, so an add-order barrier
// (KeepAddOrder, an empty asm that the compiler must assume reads and writes
// the partial sum) keeps the add order; it emits no instruction. Where the
// target has an integer multiply-accumulate (madd on 64-bit ARM) the
// compiler would also fuse a1 y1 into the add that has the residual's
// partial sum as its addend, and put the multiply's latency on the
// residual's chain; in the first order a barrier on the product keeps it
// apart there (kFusesMultiplyAdd), in the second the residual is not that
// addend.
//
// State. BiquadState {x2, x1, x0, y2, y1, y0}, oldest first, one per
// channel, as the reference step leaves it. Inside a block the kernel keeps
// fewer words: per channel the latest output and the next step's a2 product
// (-4 a2 y1), the two latest inputs (portable path) or the samples' own
// bytes (vector path), and the residual as 4 r. At the end of the block it
// rebuilds every named word exactly: the last three inputs (read before the
// outputs overwrite them) and the last three outputs, the older ones taken
// from the incoming state when the block has fewer than three frames.
//
// Cycle budget, in latencies (the latencies, what each path measures, and
// on which processor, are in bench/README.md). One channel's chain from
// frame to frame is a shift, a 64-bit multiply and an add, so mono is bound
// by that chain per sample and stereo, two chains side by side, by half of
// it; from four channels on the residual's chain, one add, leaves the bound
// to the instructions the processor can issue. Two integer multiplies a sample
// remain, a1 y1 on the chain and a2 y2 off it. The feed-forward sums leave
// the integer multiplier: the block goes in chunks of 16 frames, and the
// sums of the next chunk are made with vector instructions in the same
// stretch of code as the recursion over this one, where the processor
// overlaps the two (a separate pass over the block first was not faster).
// Outputs are clamped by the saturating pack eight at a time, one chunk
// after they are made. The portable path goes in one pass, three products a
// sample for any coefficients. On ARM (counted by instructions, in
// bench/README.md) 32-bit ARM (biquad_block_arm32.cpp) keeps the unscaled
// accumulator in a register pair, three long multiply-accumulates a sample,
// the residual added last for every channel count.
//
// Code: the vector path (and the 32-bit ARM form) exists only for the
// symmetric feed-forward, the one the library runs, instantiated per channel
// count; every other set, and every target without such a file, takes the
// portable path, instantiated for one and two channels and once for any
// count up to kMaxChannels.

#include "dsp/biquad_block.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "dsp/biquad_block_kernel.h"

namespace quorvel {
namespace {

using namespace block_kernel;

#if defined(QUORVEL_BIQUAD_TARGET_KERNEL)
constexpr bool kHaveTargetKernel = true;
#else
constexpr bool kHaveTargetKernel = false;
#endif

// One pass: each step makes its own feed-forward sum from the taps it keeps
// and stores its output clamped. Instantiated for one and for two channels,
// whose taps stay in registers, and once for any count up to kMaxChannels,
// whose taps live in the local arrays, where a channel's next step is far
// enough away not to wait for them.
template <unsigned kChannels>
void FilterBlockPortable(uint8_t* samples, std::size_t frames, unsigned channels,
                         BiquadState* states, const BiquadCoefficients& c,
                         FilterResidual& residual) {
  if (frames == 0) return;
  constexpr bool kFixed = kChannels <= 2;
  const unsigned n = kFixed ? kChannels : channels;
  const int64_t b0 = 4 * int64_t{c.b0}, b1 = 4 * int64_t{c.b1}, b2 = 4 * int64_t{c.b2};
  Recursion<kChannels> rec(c, states, residual, n);
  std::array<int64_t, kChannels> x0, x1;  // each channel's latest input and the one before
  for (unsigned ch = 0; ch < n; ++ch) {
    x0[ch] = states[ch].x0;
    x1[ch] = states[ch].x1;
  }
  const auto step = [&](uint8_t* p, unsigned ch) {
    const int64_t x = LoadLe(p);
    const uint64_t ff = Product(b0, x) + Product(b1, x0[ch]) + Product(b2, x1[ch]);
    StoreLe(p, Clamp16(rec.Step(ff, ch)));
    x1[ch] = x0[ch];
    x0[ch] = x;
  };
  const auto step_frame = [&](uint8_t* frame) {
    if constexpr (kFixed) {
      [&]<unsigned... kCh>(std::integer_sequence<unsigned, kCh...>) {
        (step(frame + 2 * kCh, kCh), ...);
      }
      (std::make_integer_sequence<unsigned, kChannels>{});
    } else {
      // Kept rolled: unrolled and versioned for each count it could take,
      // this loop alone was most of the library's code.
#pragma GCC unroll 1
      for (unsigned ch = 0; ch < n; ++ch) step(frame + 2 * ch, ch);
    }
  };
  const std::ptrdiff_t frame_bytes = 2 * n;
  // With the taps in registers, four frames a turn move them through the
  // unrolled steps by renaming instead of copies, and the loop's own work is
  // a quarter. The last two frames go one by one, for the final state's
  // oldest taps.
  constexpr std::ptrdiff_t kTurn = kFixed ? 4 : 1;
  uint8_t* frame = samples;
  uint8_t* const last_two = samples + (frames - std::min<std::size_t>(frames, 2)) * frame_bytes;
  for (; last_two - frame >= kTurn * frame_bytes; frame += kTurn * frame_bytes) {
    for (std::ptrdiff_t f = 0; f < kTurn; ++f) step_frame(frame + f * frame_bytes);
  }
  for (; frame != last_two; frame += frame_bytes) step_frame(frame);
  std::array<int32_t, kChannels> x_oldest, y_oldest, y_middle;
  for (unsigned ch = 0; ch < n; ++ch) {
    x_oldest[ch] = static_cast<int32_t>(frames >= 2 ? x0[ch] : x1[ch]);
    y_oldest[ch] = frames >= 2 ? static_cast<int32_t>(rec.y[ch]) : states[ch].y1;
  }
  if (frames >= 2) {
    step_frame(frame);
    frame += frame_bytes;
  }
  for (unsigned ch = 0; ch < n; ++ch) y_middle[ch] = static_cast<int32_t>(rec.y[ch]);
  step_frame(frame);
  residual.bits = rec.Residual();
  for (unsigned ch = 0; ch < n; ++ch) {
    states[ch] = {
        x_oldest[ch], static_cast<int32_t>(x1[ch]),   static_cast<int32_t>(x0[ch]), y_oldest[ch],
        y_middle[ch], static_cast<int32_t>(rec.y[ch])};
  }
}

void FilterPortable(uint8_t* samples, std::size_t frames, unsigned channels, BiquadState* states,
                    const BiquadCoefficients& c, FilterResidual& residual) {
  switch (channels) {
    case 1: return FilterBlockPortable<1>(samples, frames, 1, states, c, residual);
    case 2: return FilterBlockPortable<2>(samples, frames, 2, states, c, residual);
    default:
      return FilterBlockPortable<kMaxChannels>(samples, frames, channels, states, c, residual);
  }
}

}  // namespace

void FilterPcm16Block(uint8_t* samples, std::size_t frames, unsigned channels, BiquadState* states,
                      const BiquadCoefficients& coefficients, FilterResidual& residual) {
  if (channels == 0 || channels > kMaxChannels) return;
  if constexpr (kHaveTargetKernel) {
    if (HasSymmetricFeedForward(coefficients)) {
      FilterSymmetricForTarget(samples, frames, channels, states, coefficients, residual);
      return;
    }
  }
  FilterPortable(samples, frames, channels, states, coefficients, residual);
}

void FilterPcm16BlockPortable(uint8_t* samples, std::size_t frames, unsigned channels,
                              BiquadState* states, const BiquadCoefficients& coefficients,
                              FilterResidual& residual) {
  if (channels == 0 || channels > kMaxChannels) return;
  FilterPortable(samples, frames, channels, states, coefficients, residual);
}

}  // namespace quorvel
