#include "wav/file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace quorvel {
namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;
// The most one read or write system call is asked for.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

FileIdentity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A host that runs with its standard streams closed would get the file on
// 0, 1 or 2, and the console line would then land in it: such a descriptor
// moves to 3 or above and the low one is closed.
FileDescriptor AboveStandardStreams(FileDescriptor fd) {
  if (fd.get() < 0 || fd.get() > STDERR_FILENO) return fd;
  return FileDescriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

FileDescriptor OpenDescriptor(const char* name, int flags, struct stat& st) {
  FileDescriptor fd = AboveStandardStreams(FileDescriptor(::open(name, flags | O_CLOEXEC, 0666)));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return FileDescriptor();
  return fd;
}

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
    } else if (errno != EINTR) {
      failed = true;
      break;
    }
  }
  return done;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<InputFile> InputFile::Open(const char* name) {
  struct stat st {};
  FileDescriptor fd = OpenDescriptor(name, O_RDONLY, st);
  if (fd.get() < 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  std::optional<uint64_t> size;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
    // Read ahead generously: the samples are read once, front to back.
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return InputFile(std::move(fd), IdentityOf(st), size);
}

bool InputFile::SeekTo(uint64_t offset) {
  // Regular files are read by position; a pipe cannot go anywhere else.
  if (size_ && offset <= static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    position_ = offset;
  }
  return position_ == offset;
}

std::size_t InputFile::Read(uint8_t* out, std::size_t n) {
  const int64_t at = size_ ? static_cast<int64_t>(position_) : -1;
  const std::size_t got = ReadFully(fd_.get(), at, out, n, failed_);
  position_ += got;
  return got;
}

ReadStatus InputFile::ReadAt(uint64_t offset, uint8_t* out, std::size_t n) {
  if (size_ && (offset > *size_ || n > *size_ - offset)) return ReadStatus::kShort;
  if (!SeekTo(offset)) return ReadStatus::kShort;
  if (Read(out, n) == n) return ReadStatus::kOk;
  return failed_ ? ReadStatus::kError : ReadStatus::kShort;
}

std::optional<OutputFile> OutputFile::OpenUntruncated(const char* name) {
  struct stat st {};
  FileDescriptor fd = OpenDescriptor(name, O_WRONLY | O_CREAT, st);
  if (fd.get() < 0) return std::nullopt;
  return OutputFile(std::move(fd), IdentityOf(st), S_ISREG(st.st_mode));
}

bool OutputFile::Truncate() {
  // Devices and pipes have nothing to truncate.
  return !regular_ || ::ftruncate(fd_.get(), 0) == 0;
}

void OutputFile::Reserve(uint64_t bytes) {
  if (!regular_ || bytes == 0 || bytes > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return;
  }
  // One extent allocated up front costs less than growing the file a page at
  // a time. Only a hint: where it fails, the writes allocate as they go.
  if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) {
    reserved_ = bytes;
  }
}

bool OutputFile::Write(const uint8_t* data, std::size_t n) {
  while (!failed_ && n > 0) {
    const ssize_t put = ::write(fd_.get(), data, std::min(n, kMaxTransfer));
    if (put > 0) {
      data += put;
      n -= static_cast<std::size_t>(put);
      written_ += static_cast<uint64_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      failed_ = true;  // an error, or a device that takes nothing more
    }
  }
  return !failed_;
}

bool OutputFile::Close() {
  // A file left short gives back the space reserved past its end.
  if (written_ < reserved_) ::ftruncate(fd_.get(), static_cast<off_t>(written_));
  const bool closed = ::close(fd_.Release()) == 0;
  return closed && !failed_;
}

ReadStatus PrefixReader::ReadAt(uint64_t offset, uint8_t* out, std::size_t n) {
  if (source_.Size()) return source_.ReadAt(offset, out, n);
  if (offset > kMaxHeldBytes || n > kMaxHeldBytes - offset) return ReadStatus::kBeyondReach;
  const auto end = static_cast<std::size_t>(offset + n);
  if (end > held_.size()) {
    const std::size_t have = held_.size();
    held_.resize(end);
    const std::size_t got = source_.Read(held_.data() + have, end - have);
    held_.resize(have + got);
    if (have + got < end) return source_.Failed() ? ReadStatus::kError : ReadStatus::kShort;
  }
  std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
  return ReadStatus::kOk;
}

bool PrefixReader::CopyTo(OutputFile& destination, uint64_t n) {
  if (source_.Size()) return source_.SeekTo(0) && CopyBytes(source_, destination, n);
  // The pipe stands where the held bytes end; the samples start there.
  return n == held_.size() && destination.Write(held_.data(), held_.size());
}

bool CopyBytes(InputFile& source, OutputFile& destination, uint64_t n) {
  std::array<uint8_t, kCopyChunk> buffer;
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(n, buffer.size()));
    const std::size_t got = source.Read(buffer.data(), want);
    if (!destination.Write(buffer.data(), got) || got != want) return false;
    n -= got;
  }
  return true;
}

bool CopyToEnd(InputFile& source, OutputFile& destination) {
  std::array<uint8_t, kCopyChunk> buffer;
  for (;;) {
    const std::size_t got = source.Read(buffer.data(), buffer.size());
    if (!destination.Write(buffer.data(), got)) return false;
    if (got < buffer.size()) return !source.Failed();
  }
}

}  // namespace quorvel
