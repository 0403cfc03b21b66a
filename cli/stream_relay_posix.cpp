#include "stream_relay_posix.h"

#include <fcntl.h>
#include <poll.h>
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

std::unique_ptr<StreamRelay> StreamRelay::Start(int stream, Direction direction) {
  std::unique_ptr<StreamRelay> relay(new StreamRelay(stream, direction));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  const bool into_pipe = direction == Direction::kStreamToPipe;
  relay->library_end_ = into_pipe ? ends[0] : ends[1];
  relay->relay_end_ = into_pipe ? ends[1] : ends[0];
  if (into_pipe && ::pipe2(relay->stop_, O_CLOEXEC) != 0) {
    ::close(relay->relay_end_);
    return nullptr;
  }
  try {
    relay->thread_ =
        std::thread(into_pipe ? &StreamRelay::CopyToPipe : &StreamRelay::CopyToStream, relay.get());
  } catch (const std::system_error&) {
    ::close(relay->relay_end_);
    return nullptr;
  }
  return relay;
}

StreamRelay::~StreamRelay() {
  Finish();
  for (const int fd : {library_end_, stop_[0], stop_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

bool StreamRelay::Finish() {
  if (!thread_.joinable()) return !failed_;
  // The library has closed its own descriptor of the pipe; with this one
  // closed too, a copy into the pipe finds no reader and a copy out of it
  // meets the end of what was written.
  ::close(library_end_);
  library_end_ = -1;
  // A copy into the pipe may be waiting on a stream that gives nothing more.
  if (stop_[1] >= 0) static_cast<void>(::write(stop_[1], "", 1));
  thread_.join();
  return !failed_;
}

void StreamRelay::CopyToPipe() {
  HoldBackSigpipe();
  auto buffer = std::make_unique<uint8_t[]>(kCopyBytes);
  pollfd waits[2] = {{stream_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;
    const ssize_t got = ::read(stream_, buffer.get(), kCopyBytes);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0 || !WriteAll(relay_end_, buffer.get(), static_cast<std::size_t>(got))) break;
  }
  ::close(relay_end_);  // the library sees the stream's end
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
