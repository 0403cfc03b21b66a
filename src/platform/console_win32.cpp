/*
 * Prints and flushes text without a guard, as Windows has no SIGPIPE.
 */
#include <cstdio>

#include "platform/console.h"

namespace quorvel {

void WriteStandardOutput(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace quorvel
