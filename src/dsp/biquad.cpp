#include "dsp/biquad.h"

namespace quorvel {

uint64_t FilterResidual = 0;

}  // namespace quorvel
