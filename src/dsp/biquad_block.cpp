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

inline uint64_t Product(int64_t a, int64_t b) { return static_cast<uint64_t>(a * b); }

// A symmetric feed-forward (b1 = 2 b0, b2 = b0, as every bilinear low-pass
// has) needs one product instead of three. The taps are 16-bit, so
// x0 + 2 x1 + x2 cannot overflow and the product equals the three-term sum.
inline bool HasSymmetricFeedForward(const BiquadCoefficients& c) {
  return int64_t{c.b1} == 2 * int64_t{c.b0} && c.b2 == c.b0;
}

// Coefficients widened once, so no step sign-extends them again.
struct WideCoefficients {
  int64_t b0, b1, b2, a1, a2;
};

// A channel's BiquadState as the loop keeps it in registers: only the taps
// the next step reads (x0 and y0 the latest; x2 and y2 are what a step
// shifts out). Each holds a 32-bit value; the wider type only saves sign
// extensions.
struct Taps {
  int64_t x0, x1, y0, y1;
};

// Samples are little-endian in the file whatever the host's order.
inline int32_t LoadSample(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// Clamped to 16 bits. SSE2's saturating pack is the clamp in one
// instruction, where compare-and-select takes four and two constants.
inline int16_t Saturate16(int32_t y) {
#if defined(__SSE2__)
  return static_cast<int16_t>(
      _mm_cvtsi128_si32(_mm_packs_epi32(_mm_cvtsi32_si128(y), _mm_setzero_si128())));
#else
  return static_cast<int16_t>(std::clamp<int32_t>(y, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
#endif
}

// Stored through memcpy on little-endian hosts: the byte-wise form is not
// merged into one 16-bit store inside the unrolled loop.
inline void StoreSample(uint8_t* p, int32_t y) {
  const int16_t v = Saturate16(y);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
  }
}

template <bool kSymmetric>
inline void StepSample(const WideCoefficients& c, Taps& k, uint8_t* sample, uint64_t& r) {
  const int64_t x = LoadSample(sample);
  uint64_t feed_forward;
  if constexpr (kSymmetric) {
    feed_forward = Product(c.b0, x + 2 * k.x0 + k.x1);
  } else {
    feed_forward = Product(c.b0, x) + Product(c.b1, k.x0) + Product(c.b2, k.x1);
  }
  // Everything that does not wait for the latest output comes first, so the
  // chain from one output to the next is one multiply, a subtract, the
  // residual's add and the shift.
  const uint64_t partial = feed_forward - Product(c.a2, k.y1);
  const uint64_t acc = partial - Product(c.a1, k.y0) + r;
  r = acc & kResidualMask;
  const auto y = static_cast<int32_t>(static_cast<uint32_t>(acc >> 30));
  k.x1 = k.x0;
  k.x0 = x;
  k.y1 = k.y0;
  k.y0 = y;
  StoreSample(sample, y);
}

// Up to this many channels, the channel loop is unrolled at compile time so
// that the taps, the coefficients and the residual stay in registers for the
// whole block. More taps than that would not fit; they stay in a local array,
// where a channel's next step is far enough away not to wait for them.
constexpr unsigned kRegisterChannels = 2;

// The states are read once and written back once per block.
template <unsigned kChannels, bool kSymmetric>
void FilterBlock(uint8_t* samples, std::size_t frames, BiquadState* states,
                 const BiquadCoefficients& coefficients, FilterResidual& residual) {
  if (frames == 0) return;
  const WideCoefficients c = {coefficients.b0, coefficients.b1, coefficients.b2, coefficients.a1,
                              coefficients.a2};
  std::array<Taps, kChannels> t;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const BiquadState& s = states[ch];
    t[ch] = {s.x0, s.x1, s.y0, s.y1};
  }
  uint64_t r = residual.bits;
  const auto step_frame = [&](uint8_t* frame) {
    if constexpr (kChannels <= kRegisterChannels) {
      [&]<unsigned... kCh>(std::integer_sequence<unsigned, kCh...>) {
        (StepSample<kSymmetric>(c, t[kCh], frame + 2 * kCh, r), ...);
      }
      (std::make_integer_sequence<unsigned, kChannels>{});
    } else {
      for (unsigned ch = 0; ch < kChannels; ++ch)
        StepSample<kSymmetric>(c, t[ch], frame + 2 * ch, r);
    }
  };
  constexpr std::size_t kFrameBytes = 2 * kChannels;
  uint8_t* const last = samples + (frames - 1) * kFrameBytes;
  // Four frames a turn: the taps then move through the unrolled steps by
  // renaming instead of copies, and the loop's own work is a quarter.
  constexpr std::ptrdiff_t kTurnBytes = 4 * kFrameBytes;
  uint8_t* frame = samples;
  for (; last - frame >= kTurnBytes; frame += kTurnBytes) {
    step_frame(frame);
    step_frame(frame + kFrameBytes);
    step_frame(frame + 2 * kFrameBytes);
    step_frame(frame + 3 * kFrameBytes);
  }
  for (; frame != last; frame += kFrameBytes) step_frame(frame);
  // A full state's oldest taps are the ones the last step shifts out.
  const std::array<Taps, kChannels> before_last = t;
  step_frame(last);
  residual.bits = r;
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    const Taps& k = t[ch];
    const Taps& b = before_last[ch];
    states[ch] = {static_cast<int32_t>(b.x1), static_cast<int32_t>(k.x1),
                  static_cast<int32_t>(k.x0), static_cast<int32_t>(b.y1),
                  static_cast<int32_t>(k.y1), static_cast<int32_t>(k.y0)};
  }
}

using BlockFilter = void (*)(uint8_t*, std::size_t, BiquadState*, const BiquadCoefficients&,
                             FilterResidual&);

template <bool kSymmetric, unsigned... kChannels>
constexpr std::array<BlockFilter, sizeof...(kChannels)> FilterTable(
    std::integer_sequence<unsigned, kChannels...>) {
  return {&FilterBlock<kChannels + 1, kSymmetric>...};
}

constexpr auto kGeneralFilters =
    FilterTable<false>(std::make_integer_sequence<unsigned, kMaxChannels>{});
constexpr auto kSymmetricFilters =
    FilterTable<true>(std::make_integer_sequence<unsigned, kMaxChannels>{});

}  // namespace

void FilterPcm16Block(uint8_t* samples, std::size_t frames, unsigned channels, BiquadState* states,
                      const BiquadCoefficients& coefficients, FilterResidual& residual) {
  if (channels == 0 || channels > kMaxChannels) return;
  const auto& table = HasSymmetricFeedForward(coefficients) ? kSymmetricFilters : kGeneralFilters;
  table[channels - 1](samples, frames, states, coefficients, residual);
}

}  // namespace quorvel
