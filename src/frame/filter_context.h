#pragma once

#include <mutex>

#include "dsp/biquad.h"

namespace quorvel {

// The filter's state for the whole process: one residual, carried from call
// to call in the order the calls run, and the lock that orders them.
struct FilterContext {
  std::mutex mutex;
  FilterResidual residual;
};

}  // namespace quorvel
