#pragma once

#include <cstdint>

namespace quorvel {

// Q30: a signed 32-bit v standing for v / 2^30.
inline constexpr int32_t kQ30Max = 0x3FFFFFFF;                        // just under 1.0
inline constexpr int32_t kQ30Min = static_cast<int32_t>(0xC0000000);  // exactly -1.0

// Saturates to [kQ30Min, kQ30Max]; inside that range truncates toward zero.
int32_t DoubleToQ30(double x);

// v converted to float (nearest), then scaled by 2^-30 in single precision.
float Q30ToFloat(int32_t v);

}  // namespace quorvel
