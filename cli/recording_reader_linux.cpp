#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording_reader.h"

struct RecordingReader::State {
  int fd;
};

RecordingReader::RecordingReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordingReader::RecordingReader(RecordingReader&& other) noexcept = default;

RecordingReader::~RecordingReader() {
  if (state_ != nullptr) ::close(state_->fd);
}

// POSIX names are bytes: the argument as it was given.
std::optional<RecordingReader> RecordingReader::Open(const Argument& name) {
  const int fd = ::open(name.text.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return RecordingReader(std::make_unique<State>(State{fd}));
}

std::optional<uint64_t> RecordingReader::Size() const {
  struct stat st {};
  if (::fstat(state_->fd, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool RecordingReader::ReadAt(uint64_t offset, uint8_t* out, std::size_t n) const {
  return ::pread(state_->fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}
