#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <initializer_list>

#include "platform/helper_thread_signals.h"

namespace quorvel {

static_assert(sizeof(sigset_t) <= 128);

HelperThreadSignals::HelperThreadSignals() {
  sigset_t held;
  sigfillset(&held);
  // Raised by the thread's own call and meant for it: a fault, and the
  // write errors whose default effect a host may rely on.
  for (const int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGPIPE, SIGXFSZ}) {
    sigdelset(&held, own);
  }
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &held, &previous);
  std::memcpy(previous_mask_, &previous, sizeof previous);
}

HelperThreadSignals::~HelperThreadSignals() {
  sigset_t previous;
  std::memcpy(&previous, previous_mask_, sizeof previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace quorvel
