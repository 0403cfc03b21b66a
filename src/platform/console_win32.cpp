#include <cstdio>

#include "platform/console.h"

namespace quorvel {

void WriteStandardOutput(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void WriteStandardError(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace quorvel
