#include "dsp/q30.h"

namespace quorvel {

int32_t DoubleToQ30(double x) {
  if (x >= 1.0) return kQ30Max;
  if (x < -1.0) return kQ30Min;
  constexpr double kOne = 1073741824.0;  // 2^30, exact
  // x is in [-1, 1) here, so the product is in [-2^30, 2^30) and fits.
  return static_cast<int32_t>(x * kOne);
}

float Q30ToFloat(int32_t v) {
  constexpr float kScale = 1.0f / 1073741824.0f;  // 2^-30, exact
  return static_cast<float>(v) * kScale;
}

}  // namespace quorvel
