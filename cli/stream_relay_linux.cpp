#include "stream_relay_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr std::size_t kCopyBytes = 64 * 1024;

bool WriteAll(int fd, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// A write to a pipe or socket nobody reads fails with EPIPE on this thread
// instead of ending the process.
void HoldBackSigpipe() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace

std::unique_ptr<StreamRelay> StreamRelay::Start(int stream) {
  std::unique_ptr<StreamRelay> relay(new StreamRelay(stream));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  relay->library_end_ = ends[1];
  relay->relay_end_ = ends[0];
  try {
    relay->thread_ = std::thread(&StreamRelay::CopyToStream, relay.get());
  } catch (const std::system_error&) {
    ::close(relay->relay_end_);
    return nullptr;
  }
  return relay;
}

StreamRelay::~StreamRelay() {
  Finish();
  if (library_end_ >= 0) ::close(library_end_);
}

bool StreamRelay::Finish() {
  if (!thread_.joinable()) return !failed_;
  // The library has closed its own descriptor of the pipe; with this one
  // closed too, the copy meets the end of what was written.
  ::close(library_end_);
  library_end_ = -1;
  thread_.join();
  return !failed_;
}

void StreamRelay::CopyToStream() {
  HoldBackSigpipe();
  auto buffer = std::make_unique<uint8_t[]>(kCopyBytes);
  for (;;) {
    const ssize_t got = ::read(relay_end_, buffer.get(), kCopyBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (!WriteAll(stream_, buffer.get(), static_cast<std::size_t>(got))) {
      // The library's next write fails, as with a pipe nobody reads.
      failed_ = true;
      break;
    }
  }
  ::close(relay_end_);
}
