#pragma once

#include <mutex>
#include <new>

#include "dsp/biquad.h"

namespace quorvel {

// The filter's state for the whole process: one residual, carried from call
// to call in the order the calls run, and the lock that orders them. A call
// filters on a copy of the residual and stores it back as it ends, so the
// residual is always the one the last finished call left.
struct FilterContext {
  std::mutex mutex;
  FilterResidual residual;

  // In the child of a fork made while another thread was inside a call: that
  // thread does not exist there, so its lock is released by making it anew
  // (a lock without a destructor to run), and the residual is the one the
  // last call finished before the fork left.
  void RenewInForkChild() { new (&mutex) std::mutex; }
};

}  // namespace quorvel
