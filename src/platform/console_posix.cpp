#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/sigpipe_guard_posix.h"

namespace quorvel {
namespace {

// A stream handed over non-blocking is waited for, as a blocking one waits
// in the write itself; false when it cannot be.
bool AwaitWritable(int fd) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd wait{fd, POLLOUT, 0};
  for (;;) {
    if (::poll(&wait, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// The C library gives up a write that a signal interrupts and drops what it
// held (a host's handler installed without SA_RESTART, a pipe that is
// full), so the text goes out through the stream's descriptor, written
// again after each interruption, once what the stream held is out. What
// the descriptor refuses goes through the stream after all: it meets the
// same refusal there, and the stream's error state records it for the host.
void WriteLine(std::FILE* stream, const char* text) {
  const SigpipeGuard sigpipe_guard;
  ::flockfile(stream);
  std::size_t left = std::strlen(text);
  const int fd = ::fileno(stream);
  if (fd >= 0 && std::fflush(stream) == 0) {
    while (left > 0) {
      const ssize_t put = ::write(fd, text, left);
      if (put > 0) {
        text += put;
        left -= static_cast<std::size_t>(put);
      } else if (put == 0 || (errno != EINTR && !AwaitWritable(fd))) {
        break;
      }
    }
  }
  if (left > 0) {
    std::fputs(text, stream);
    std::fflush(stream);
  }
  ::funlockfile(stream);
}

}  // namespace

void WriteStandardOutput(const char* text) { WriteLine(stdout, text); }

void WriteStandardError(const char* text) { WriteLine(stderr, text); }

}  // namespace quorvel
