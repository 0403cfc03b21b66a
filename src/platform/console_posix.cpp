/*
 * Prints and flushes text with SIGPIPE blocked on the calling thread.
 */
#include <cstdio>

#include "platform/console.h"
#include "platform/sigpipe_guard_posix.h"

namespace quorvel {

void WriteStandardOutput(const char* text) {
  // Has to outlive the flush, which may do the actual write.
  const SigpipeGuard sigpipe_guard;
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace quorvel
