#pragma once

#include <signal.h>

namespace quorvel {

// Holds SIGPIPE back on the calling thread while it lives, so that a write
// to a pipe nobody reads fails with EPIPE instead of ending the host. A
// SIGPIPE that such a write left pending is taken off before the thread's
// mask is restored; one pending before is left alone. No handler is
// installed, so other threads and the rest of the process see no change.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t previous_mask_;
  bool was_pending_;
};

}  // namespace quorvel
