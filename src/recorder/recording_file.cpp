#include "recorder/recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wav/wav_header.h"

namespace quorvel {
namespace {

// Writes all of data, at offset when offset >= 0, else at the file position.
bool WriteAll(int fd, const uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = offset >= 0 ? ::pwrite(fd, data, size, offset) : ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

}  // namespace

RecordingFile::~RecordingFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RecordingFile::Open(const char* name) {
  if (fd_ >= 0) return false;
  // Created here, or opened as it is: which one decides what Discard undoes.
  // Two rounds cover a file removed or created between the two calls.
  for (int round = 0; round < 2 && fd_ < 0; ++round) {
    fd_ = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) fd_ = ::open(name, O_WRONLY | O_CLOEXEC);
    if (fd_ < 0 && errno != ENOENT) break;
  }
  if (fd_ < 0) return false;
  // A name that fits no buffer of PATH_MAX could not have been opened.
  name_[0] = '\0';
  if (created_) std::strncpy(name_.data(), name, name_.size() - 1);
  struct stat info {};
  regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  seekable_ = ::lseek(fd_, 0, SEEK_CUR) >= 0;
  return true;
}

void RecordingFile::Discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // Only a file this recording created is removed; one that was there
  // before was never written.
  if (created_ && name_[0] != '\0') ::unlink(name_.data());
  name_[0] = '\0';
}

bool RecordingFile::Begin() {
  if (regular_ && ::ftruncate(fd_, 0) != 0) return false;
  const WavHeaderBytes header = SerializeWavHeader(RecordingHeader(0));
  if (!WriteAll(fd_, header.data(), header.size(), -1)) return false;
  end_ = static_cast<off_t>(header.size());
  name_[0] = '\0';
  return true;
}

bool RecordingFile::WriteHeader(uint32_t blocks) {
  const WavHeaderBytes header = SerializeWavHeader(RecordingHeader(blocks));
  return WriteAll(fd_, header.data(), header.size(), 0);
}

bool RecordingFile::AppendBlock(const uint8_t* block, uint32_t blocks) {
  // Block first, header after: the header never counts a block that is not
  // all there.
  if (WriteAll(fd_, block, kBlockBytes, -1) && (!seekable_ || WriteHeader(blocks + 1))) {
    end_ += kBlockBytes;
    return true;
  }
  if (regular_ && ::ftruncate(fd_, end_) == 0) (void)::lseek(fd_, end_, SEEK_SET);
  return false;
}

bool RecordingFile::Finish(uint32_t blocks) {
  if (fd_ < 0) return false;
  const bool written = seekable_ && WriteHeader(blocks);
  // A device or pipe has nothing to make durable.
  const bool synced = ::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS;
  const bool closed = ::close(fd_) == 0 || errno == EINTR;
  fd_ = -1;
  return written && synced && closed;
}

}  // namespace quorvel
