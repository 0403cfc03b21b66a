#include "wav/file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace quorvel {
namespace {

constexpr std::size_t kCopyChunk = 16 * 1024;

FileIdentity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Opens name as a stream and reports what it is; nothing on failure.
FileHandle OpenStream(const char* name, int flags, const char* mode, struct stat& st) {
  const int fd = ::open(name, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fstat(fd, &st) == 0 ? ::fdopen(fd, mode) : nullptr;
  if (file == nullptr) ::close(fd);
  return FileHandle(file);
}

}  // namespace

std::optional<InputFile> InputFile::Open(const char* name) {
  struct stat st {};
  FileHandle file = OpenStream(name, O_RDONLY, "rb", st);
  if (!file || S_ISDIR(st.st_mode)) return std::nullopt;
  std::optional<uint64_t> size;
  if (S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
  return InputFile(std::move(file), IdentityOf(st), size);
}

bool InputFile::SeekTo(uint64_t offset) {
  if (offset == position_) return true;
  if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  position_ = offset;
  return true;
}

std::size_t InputFile::Read(uint8_t* out, std::size_t n) {
  const std::size_t got = std::fread(out, 1, n, file_.get());
  position_ += got;
  return got;
}

ReadStatus InputFile::ReadAt(uint64_t offset, uint8_t* out, std::size_t n) {
  if (size_ && (offset > *size_ || n > *size_ - offset)) return ReadStatus::kShort;
  // A source without a size (a pipe) cannot seek; it is read front to back.
  if (!SeekTo(offset)) return size_ ? ReadStatus::kError : ReadStatus::kShort;
  if (Read(out, n) == n) return ReadStatus::kOk;
  return Failed() ? ReadStatus::kError : ReadStatus::kShort;
}

std::optional<OutputFile> OutputFile::OpenUntruncated(const char* name) {
  struct stat st {};
  FileHandle file = OpenStream(name, O_WRONLY | O_CREAT, "wb", st);
  if (!file) return std::nullopt;
  return OutputFile(std::move(file), IdentityOf(st), S_ISREG(st.st_mode));
}

bool OutputFile::Truncate() {
  // Devices and pipes have nothing to truncate.
  return !regular_ || ::ftruncate(::fileno(file_.get()), 0) == 0;
}

bool OutputFile::Write(const uint8_t* data, std::size_t n) {
  if (failed_) return false;
  if (n != 0 && std::fwrite(data, 1, n, file_.get()) != n) failed_ = true;
  return !failed_;
}

bool OutputFile::Close() {
  const bool closed = std::fclose(file_.release()) == 0;
  return closed && !failed_;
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
