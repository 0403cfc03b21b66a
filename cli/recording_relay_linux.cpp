#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "recording_reader.h"
#include "recording_relay.h"

struct RecordingRelay::Shared {
  int from = -1;  // the pipe's read end, the thread's
  int to = -1;    // the destination, the thread's
  uint64_t limit = UINT64_MAX;
  std::atomic<uint64_t> passed{0};
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  bool failed = false;
  int error = 0;
};

namespace {

constexpr std::size_t kCopyBytes = 64 * 1024;
constexpr const char* kOwnDescriptors = "/proc/self/fd";

// Copies until the library closes its end. Past the limit what comes is
// read and dropped, so the library's own writes never wait for it. A failed
// write closes the pipe at once, so the library learns of it with its next
// write.
void Copy(const std::shared_ptr<RecordingRelay::Shared>& s) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // EPIPE, not the end of the process
  std::vector<uint8_t> buffer(kCopyBytes);
  bool failed = false;
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(s->from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const uint64_t passed = s->passed.load();
    std::size_t n = static_cast<std::size_t>(got);
    if (passed + n > s->limit) n = static_cast<std::size_t>(s->limit - passed);
    const uint8_t* data = buffer.data();
    while (n > 0) {
      const ssize_t put = ::write(s->to, data, n);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : EIO;
        failed = true;
        break;
      }
      data += put;
      n -= static_cast<std::size_t>(put);
      s->passed += static_cast<uint64_t>(put);
    }
    if (failed) break;
  }
  ::close(s->from);
  ::close(s->to);
  const std::lock_guard<std::mutex> lock(s->mutex);
  s->ended = true;
  s->failed = failed;
  s->error = error;
  s->ended_cv.notify_all();
}

}  // namespace

std::unique_ptr<RecordingRelay> RecordingRelay::Start(const Argument& destination,
                                                      std::optional<unsigned> max_seconds) {
  struct stat st {};
  if (::stat(destination.text.c_str(), &st) != 0 ||
      !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) || ::access(kOwnDescriptors, X_OK) != 0) {
    return nullptr;
  }
  // A FIFO nobody reads yet is left to the library, which waits for its
  // reader within its deadline.
  const int to = ::open(destination.text.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (to < 0) return nullptr;
  int ends[2];
  const int flags = ::fcntl(to, F_GETFL);
  if (flags < 0 || ::fcntl(to, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ::pipe2(ends, O_CLOEXEC) != 0) {
    ::close(to);
    return nullptr;
  }
  std::unique_ptr<RecordingRelay> relay(new RecordingRelay);
  relay->shared_ = std::make_shared<Shared>();
  relay->shared_->from = ends[0];
  relay->shared_->to = to;
  if (max_seconds)
    relay->shared_->limit = kRecordingHeaderBytes + *max_seconds * kRecordingBlockBytes;
  relay->library_end_ = ends[1];
  const std::string name = std::string(kOwnDescriptors) + "/" + std::to_string(ends[1]);
  relay->library_destination_ = {.text = name, .path = std::wstring(name.begin(), name.end())};
  try {
    std::thread(Copy, relay->shared_).detach();
  } catch (const std::system_error&) {
    for (const int fd : {ends[0], ends[1], to}) ::close(fd);
    return nullptr;
  }
  return relay;
}

RecordingRelay::~RecordingRelay() { StartReturned(); }

void RecordingRelay::StartReturned() {
  if (library_end_ >= 0) ::close(library_end_);
  library_end_ = -1;
}

uint32_t RecordingRelay::Seconds() const {
  const uint64_t passed = shared_->passed.load();
  return passed < kRecordingHeaderBytes
             ? 0
             : static_cast<uint32_t>((passed - kRecordingHeaderBytes) / kRecordingBlockBytes);
}

bool RecordingRelay::Finish(std::chrono::milliseconds wait) {
  StartReturned();
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->ended_cv.wait_for(lock, wait, [&] { return shared_->ended; }) && !shared_->failed;
}

std::string RecordingRelay::WriteFailure() const {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->failed ? std::strerror(shared_->error) : "";
}
