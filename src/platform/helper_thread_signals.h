#pragma once

#include <cstdint>

namespace quorvel {

// While it lives, the calling thread holds back the signals a host handles
// for itself (SIGINT, SIGTERM, SIGCHLD, ...), so that a thread started in
// that time inherits the mask and never takes them: the host's handlers run
// on the host's own threads. The signals a thread's own work raises (a fault,
// SIGPIPE, SIGXFSZ) keep their usual effect. Nothing to do where threads
// have no signals.
class HelperThreadSignals {
 public:
  HelperThreadSignals();
  ~HelperThreadSignals();
  HelperThreadSignals(const HelperThreadSignals&) = delete;
  HelperThreadSignals& operator=(const HelperThreadSignals&) = delete;

 private:
  alignas(8) unsigned char previous_mask_[128];
};

}  // namespace quorvel
