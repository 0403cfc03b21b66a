#include "platform/process.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/sigpipe_guard_linux.h"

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

void KeepLibraryLoaded() {
  static const bool kept = [] {
    static const char anchor = 0;
    Dl_info info{};
    // A second reference that is never closed, and the library marked as
    // never to be removed.
    return ::dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr &&
           ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }();
  (void)kept;
}

bool RunInForkChild(void (*handler)()) { return ::pthread_atfork(nullptr, nullptr, handler) == 0; }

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

bool MayRunOnOneCpuOnly() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // A set larger than cpu_set_t (more than 1024 CPUs) fails: many CPUs.
  return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
}

}  // namespace quorvel
