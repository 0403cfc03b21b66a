#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "platform/file_streams.h"
#include "platform/sigpipe_guard_linux.h"

namespace quorvel {
namespace {

// The most one read or write system call is asked for.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

int AsFd(NativeFile::Handle h) { return static_cast<int>(h); }

// A host's signal handler installed without SA_RESTART interrupts any call
// that waits (an open of a FIFO whose other end comes late, a large
// allocation): such a call is made again. Not for close, which has released
// the descriptor whatever it reports.
template <typename Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

bool FitsOffset(uint64_t offset) {
  return offset <= static_cast<uint64_t>(std::numeric_limits<off_t>::max());
}

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// A host that runs with its standard streams closed would get the file on
// 0, 1 or 2, and its console output would then land in it: such a
// descriptor moves to 3 or above and the low one is closed.
NativeFile AboveStandardStreams(NativeFile file) {
  if (file.get() < 0 || file.get() > STDERR_FILENO) return file;
  return NativeFile(
      RetryOnEintr([&] { return ::fcntl(AsFd(file.get()), F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }));
}

struct Opened {
  NativeFile file;
  struct stat st {};
};

// With O_EXCL the file is made by this open, and a failure after it (no
// descriptor free above the standard streams) removes it again.
std::optional<Opened> OpenDescriptor(NativePath name, int flags) {
  Opened opened;
  NativeFile file(RetryOnEintr([&] { return ::open(name, flags | O_CLOEXEC, 0666); }));
  const bool made = file.get() >= 0 && (flags & O_EXCL) != 0;
  opened.file = AboveStandardStreams(std::move(file));
  if (opened.file.get() >= 0 &&
      RetryOnEintr([&] { return ::fstat(AsFd(opened.file.get()), &opened.st); }) == 0) {
    return opened;
  }
  if (made) {
    const int error = errno;
    ::unlink(name);
    errno = error;
  }
  return std::nullopt;
}

// A stream handed over non-blocking (a parent that set O_NONBLOCK on a pipe
// it shares) answers EAGAIN when it is not ready: it is waited for, as a
// blocking one waits in the read or write itself. False on an error.
bool AwaitReady(int fd, short events) {
  pollfd wait{fd, events, 0};
  return RetryOnEintr([&] { return ::poll(&wait, 1, -1); }) >= 0;
}

bool NotReady(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Reads until n bytes, the end of the file or an error; position < 0 reads
// from the descriptor's own position. Sets failed on an error.
std::size_t ReadFully(int fd, int64_t position, uint8_t* out, std::size_t n, bool& failed) {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = std::min(n - done, kMaxTransfer);
    const ssize_t got = position < 0
                            ? ::read(fd, out + done, want)
                            : ::pread(fd, out + done, want, static_cast<off_t>(position + done));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR && !(NotReady(errno) && AwaitReady(fd, POLLIN))) {
      failed = true;
      break;
    }
  }
  return done;
}

// Writes until n bytes or an error (or a device that takes nothing more),
// at position or (position < 0) at the descriptor's own; returns how many
// were written. SIGPIPE is held back on this thread, so a pipe whose reader
// has gone fails the write (EPIPE) instead of ending the host.
std::size_t WriteFully(int fd, int64_t position, const uint8_t* data, std::size_t n) {
  const SigpipeGuard sigpipe_guard;
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = std::min(n - done, kMaxTransfer);
    const ssize_t put = position < 0
                            ? ::write(fd, data + done, want)
                            : ::pwrite(fd, data + done, want, static_cast<off_t>(position + done));
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0 || (errno != EINTR && !(NotReady(errno) && AwaitReady(fd, POLLOUT)))) {
      break;
    }
  }
  return done;
}

// How often an open of a FIFO that has no reader yet is tried again.
constexpr std::chrono::milliseconds kReaderPoll{20};
// Links an unnamed file by its descriptor's name in /proc, the one way that
// needs no privilege.
constexpr const char* kOwnDescriptors = "/proc/self/fd";

// The folder a name is in, into out; false when it does not fit.
bool FolderOf(NativePath name, char (&out)[4096]) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) {
    std::strcpy(out, ".");
    return true;
  }
  const std::size_t n = slash == name ? 1 : static_cast<std::size_t>(slash - name);
  if (n >= sizeof out) return false;
  std::memcpy(out, name, n);
  out[n] = '\0';
  return true;
}

// An unnamed file in the folder name is to be in, where the system makes
// them and can link them in later.
std::optional<Opened> OpenUnnamedBeside(NativePath name) {
  char folder[4096];
  if (!FolderOf(name, folder) || ::access(kOwnDescriptors, X_OK) != 0) return std::nullopt;
  return OpenDescriptor(folder, O_WRONLY | O_TMPFILE);
}

// The advisory lock of a recording's file: false only when another open of
// the file holds it. A file system without locks records unguarded.
bool LockForRecording(int fd) {
  return RetryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 || errno != EWOULDBLOCK;
}

bool IsFifo(NativePath name) {
  struct stat st {};
  return ::stat(name, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

namespace {
std::atomic<uint32_t> last_failed_write_error{0};
}  // namespace

bool NativeFile::CloseHandle(Handle handle) { return ::close(AsFd(handle)) == 0; }

namespace {

// A stream's own file, as fstat sees it, or nothing for a folder or a
// descriptor that is not open.
std::optional<struct stat> StreamStatus(int fd) {
  struct stat st {};
  if (RetryOnEintr([&] { return ::fstat(fd, &st); }) != 0 || S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return st;
}

// A pipe or socket has no name to compare: its descriptor tells it apart
// from every file opened by name, and standard input from standard output
// when both are one socket.
FileIdentity StreamIdentity(int fd) {
  return {std::numeric_limits<uint64_t>::max(), static_cast<uint64_t>(fd)};
}

}  // namespace

std::optional<InputFile> InputFile::FromStream(NativeFile::Handle stream) {
  const int fd = AsFd(stream);
  const std::optional<struct stat> st = StreamStatus(fd);
  if (!st) return std::nullopt;
  if (!S_ISREG(st->st_mode)) {
    return InputFile(NativeFile::Borrowed(stream), StreamIdentity(fd), std::nullopt);
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(st->st_size);
  const uint64_t start = std::min(static_cast<uint64_t>(at), size);
  return InputFile(NativeFile::Borrowed(stream), IdentityOf(*st), size - start, start);
}

std::optional<InputFile> InputFile::Open(NativePath name) {
  std::optional<Opened> opened = OpenDescriptor(name, O_RDONLY);
  if (!opened || S_ISDIR(opened->st.st_mode)) return std::nullopt;
  std::optional<uint64_t> size;
  if (S_ISREG(opened->st.st_mode)) {
    size = static_cast<uint64_t>(opened->st.st_size);
    // Read ahead generously: the samples are read once, front to back.
    ::posix_fadvise(AsFd(opened->file.get()), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return InputFile(std::move(opened->file), IdentityOf(opened->st), size);
}

bool InputFile::SeekTo(uint64_t offset) {
  // Regular files are read by position; a pipe cannot go anywhere else.
  if (size_ && offset <= UINT64_MAX - start_ && FitsOffset(start_ + offset)) position_ = offset;
  return position_ == offset;
}

std::size_t InputFile::Read(uint8_t* out, std::size_t n) {
  const int64_t at = size_ ? static_cast<int64_t>(start_ + position_) : -1;
  const std::size_t got = ReadFully(AsFd(file_.get()), at, out, n, failed_);
  position_ += got;
  return got;
}

std::size_t InputFile::ReadArrived(uint8_t* out, std::size_t n, bool holding) {
  if (size_) return Read(out, n);
  using Clock = std::chrono::steady_clock;
  const int fd = AsFd(file_.get());
  std::optional<Clock::time_point> deadline;
  const auto start_gathering = [&] {
    if (!deadline) deadline = Clock::now() + std::chrono::milliseconds(kGatherMilliseconds);
  };
  if (holding) start_gathering();
  std::size_t done = 0;
  while (done < n) {
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd more = {fd, POLLIN, 0};
      const int ready = ::poll(&more, 1, static_cast<int>(left.count()));
      if (ready == 0) break;
      if (ready < 0 && errno != EINTR) break;
      if (ready < 0) continue;
    }
    const ssize_t got = ::read(fd, out + done, std::min(n - done, kMaxTransfer));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      start_gathering();
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      failed_ = true;
      break;
    }
  }
  position_ += done;
  return done;
}

std::optional<OutputFile> OutputFile::OpenUntruncated(NativePath name, bool& created) {
  // Made here, or opened as it is. Two rounds cover a file removed or
  // created by someone else between the two opens.
  for (int round = 0; round < 2; ++round) {
    created = true;
    std::optional<Opened> opened = OpenDescriptor(name, O_WRONLY | O_CREAT | O_EXCL);
    if (!opened && errno == EEXIST) {
      created = false;
      opened = OpenDescriptor(name, O_WRONLY);
    }
    if (opened) {
      return OutputFile(std::move(opened->file), IdentityOf(opened->st),
                        S_ISREG(opened->st.st_mode));
    }
    if (errno != ENOENT) break;
  }
  return std::nullopt;
}

std::optional<OutputFile> OutputFile::FromStream(NativeFile::Handle stream) {
  const int fd = AsFd(stream);
  const std::optional<struct stat> st = StreamStatus(fd);
  if (!st) return std::nullopt;
  if (!S_ISREG(st->st_mode)) {
    return OutputFile(NativeFile::Borrowed(stream), StreamIdentity(fd), false);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  const bool at_start = flags >= 0 && (flags & O_APPEND) == 0 && ::lseek(fd, 0, SEEK_CUR) == 0;
  return OutputFile(NativeFile::Borrowed(stream), IdentityOf(*st), at_start);
}

std::optional<OutputFile> OutputFile::OpenForRecording(NativePath name,
                                                       std::chrono::steady_clock::time_point until,
                                                       bool& created, RecordingOpen& why) {
  why = RecordingOpen::kFailed;
  created = false;
  // Three rounds cover a file removed or made by someone else between opens.
  for (int round = 0; round < 3; ++round) {
    // Without blocking: a FIFO's open would wait for its reader for ever.
    std::optional<Opened> opened = OpenDescriptor(name, O_WRONLY | O_NONBLOCK);
    bool unnamed = false;
    if (!opened && errno == ENXIO && IsFifo(name)) {
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(kReaderPoll);
      --round;
      continue;
    }
    if (!opened && errno == ENOENT) {
      opened = OpenUnnamedBeside(name);
      unnamed = opened.has_value();
      if (!opened) {
        opened = OpenDescriptor(name, O_WRONLY | O_CREAT | O_EXCL);
        created = opened.has_value();
        if (!opened && errno == EEXIST) continue;
      }
    }
    if (!opened) return std::nullopt;
    const int fd = AsFd(opened->file.get());
    // From here writes wait as they should, for a reader that is slow.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) break;
    const bool regular = S_ISREG(opened->st.st_mode);
    if (regular && !LockForRecording(fd)) {
      // Never ours if it was there: made by this open only when created.
      if (created) ::unlink(name);
      created = false;
      why = RecordingOpen::kInUse;
      return std::nullopt;
    }
    OutputFile file(std::move(opened->file), IdentityOf(opened->st), regular);
    file.unnamed_ = unnamed;
    why = RecordingOpen::kOpened;
    return file;
  }
  if (created) ::unlink(name);
  created = false;
  return std::nullopt;
}

bool OutputFile::Publish(NativePath name, bool& name_taken) {
  name_taken = false;
  if (!unnamed_) return true;
  char own[64];
  std::snprintf(own, sizeof own, "%s/%d", kOwnDescriptors, AsFd(file_.get()));
  // linkat never replaces a file: a name taken meanwhile is left as it is.
  if (::linkat(AT_FDCWD, own, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) {
    name_taken = errno == EEXIST;
    return false;
  }
  unnamed_ = false;
  return true;
}

bool OutputFile::TruncateTo(uint64_t size) {
  // Devices and pipes have nothing to cut.
  if (!regular_) return true;
  const int fd = AsFd(file_.get());
  if (!FitsOffset(size) ||
      RetryOnEintr([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) != 0 ||
      ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    failed_ = true;
    return false;
  }
  written_ = size;
  return true;
}

bool OutputFile::ReplaceWith(const uint8_t* data, std::size_t n) {
  if (!regular_) return Write(data, n);
  if (failed_ || WriteFully(AsFd(file_.get()), 0, data, n) < n) {
    failed_ = true;
    return false;
  }
  written_ = n > written_ ? n : written_;
  return TruncateTo(n);
}

bool OutputFile::AllocateTo(uint64_t size) {
  // Large extents allocated ahead cost less than growing the file a page at
  // a time.
  if (!FitsOffset(size)) return false;
  const auto from = static_cast<off_t>(reserved_);
  return RetryOnEintr([&] {
           return ::fallocate(AsFd(file_.get()), FALLOC_FL_KEEP_SIZE, from,
                              static_cast<off_t>(size) - from);
         }) == 0;
}

bool OutputFile::Write(const uint8_t* data, std::size_t n) {
  if (failed_) return false;
  ReserveAheadOf(n);
  const std::size_t put = WriteFully(AsFd(file_.get()), -1, data, n);
  written_ += put;
  if (put < n) {
    failed_ = true;
    last_failed_write_error.store(static_cast<uint32_t>(errno != 0 ? errno : EIO));
  }
  return !failed_;
}

uint32_t LastFailedWriteError() { return last_failed_write_error.load(); }

bool OutputFile::WriteAt(uint64_t offset, const uint8_t* data, std::size_t n) {
  if (failed_ || !regular_ || offset > written_ || n > written_ - offset) return false;
  if (WriteFully(AsFd(file_.get()), static_cast<int64_t>(offset), data, n) < n) failed_ = true;
  return !failed_;
}

bool OutputFile::Sync() {
  if (!failed_ && regular_ && RetryOnEintr([&] { return ::fsync(AsFd(file_.get())); }) != 0) {
    failed_ = true;
  }
  return !failed_;
}

bool OutputFile::Close() {
  // A file left short gives back the space reserved past its end.
  if (written_ < reserved_) {
    RetryOnEintr([&] { return ::ftruncate(AsFd(file_.get()), static_cast<off_t>(written_)); });
  }
  const bool closed = file_.Close();
  return closed && !failed_;
}

bool RemoveFile(NativePath name) {
  return RetryOnEintr([&] { return ::unlink(name); }) == 0;
}

}  // namespace quorvel
