/*
 * Computes low-pass coefficients in double from the cutoff's tangent, then quantizes each to Q30;
 * DesignLowPass hands back both forms.
 */
#include "dsp/low_pass.h"

#include <cmath>

#include "dsp/q30.h"

namespace quorvel {

BiquadCoefficients ToQ30(const LowPassDesign& d) {
  // Each value truncates separately, so b1 can miss 2 * b0: 10.6 and 21.2 units become 10 and 21.
  return {DoubleToQ30(d.b0), DoubleToQ30(d.b1), DoubleToQ30(d.b2), DoubleToQ30(d.a1),
          DoubleToQ30(d.a2)};
}

LowPassDesign DesignLowPassExact(double cutoff_hz, double sample_rate_hz, double q) {
  constexpr double kPi = std::bit_cast<double>(uint64_t{0x400921FB54442D18});
  double w = cutoff_hz * kPi;
  w = w / sample_rate_hz;
  // For positive cutoffs, w stays below pi/2, where the tangent is finite, only under half the
  // sample rate.
  const double k = std::tan(w);
  const double k2 = k * k;
  const double kq = k / q;
  const double norm = 1.0 / ((kq + k2) + 1.0);
  const double b0 = norm * k2;
  const double b1 = b0 * 2.0;
  const double a1 = ((k2 - 1.0) * norm) * 2.0;
  const double a2 = ((1.0 - kq) + k2) * norm;
  return {b0, b1, b0, a1, a2};
}

void DesignLowPass(BiquadCoefficients& q30, LowPassDesign& design, float cutoff_hz,
                   int32_t sample_rate_hz, float q) {
  design = DesignLowPassExact(cutoff_hz, static_cast<double>(sample_rate_hz), q);
  q30 = ToQ30(design);
}

}  // namespace quorvel
