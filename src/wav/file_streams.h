#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "wav/sample_layout.h"

namespace quorvel {

// An owned file descriptor, closed once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// A source opened for reading, unbuffered: callers read in large pieces.
// A regular file is read by position; anything else (a pipe) only front to
// back.
class InputFile {
 public:
  static std::optional<InputFile> Open(const char* name);

  // Reads exactly n bytes at offset; on a pipe only at the current position.
  ReadStatus ReadAt(uint64_t offset, uint8_t* out, std::size_t n);
  std::optional<uint64_t> Size() const { return size_; }

  bool SeekTo(uint64_t offset);
  // Reads up to n bytes from the current position; fewer only at the end of
  // the file or on an error (see Failed).
  std::size_t Read(uint8_t* out, std::size_t n);
  bool Failed() const { return failed_; }
  FileIdentity Identity() const { return identity_; }

 private:
  InputFile(FileDescriptor fd, FileIdentity identity, std::optional<uint64_t> size)
      : fd_(std::move(fd)), identity_(identity), size_(size) {}

  FileDescriptor fd_;
  FileIdentity identity_;
  std::optional<uint64_t> size_;
  uint64_t position_ = 0;
  bool failed_ = false;
};

// A destination opened for writing but not yet truncated, so that it can be
// compared with the source before anything in it is lost. Unbuffered.
class OutputFile {
 public:
  static std::optional<OutputFile> OpenUntruncated(const char* name);

  FileIdentity Identity() const { return identity_; }
  bool Truncate();
  // Reserves space for bytes to come, on regular files where the system can.
  void Reserve(uint64_t bytes);
  bool Write(const uint8_t* data, std::size_t n);
  // Closes; false if that or any earlier write failed.
  bool Close();

 private:
  OutputFile(FileDescriptor fd, FileIdentity identity, bool regular)
      : fd_(std::move(fd)), identity_(identity), regular_(regular) {}

  FileDescriptor fd_;
  FileIdentity identity_;
  bool regular_;
  bool failed_ = false;
  uint64_t reserved_ = 0;
  uint64_t written_ = 0;
};

// The source as the layout is looked for in it, before the destination is
// opened. A regular file is read by position and nothing is kept. A pipe is
// read front to back and every byte it gave is held, so that it can be read
// again and, once the destination is open, copied there; at most
// kMaxHeldBytes, and a layout that needs more is out of reach.
class PrefixReader final : public ByteSource {
 public:
  static constexpr std::size_t kMaxHeldBytes = std::size_t{16} << 20;

  explicit PrefixReader(InputFile& source) : source_(source) {}

  ReadStatus ReadAt(uint64_t offset, uint8_t* out, std::size_t n) override;
  std::optional<uint64_t> Size() const override { return source_.Size(); }

  // Copies the source's first n bytes to destination, leaving the source
  // positioned at n; false on a short read or a failed write.
  bool CopyTo(OutputFile& destination, uint64_t n);

 private:
  InputFile& source_;
  std::vector<uint8_t> held_;  // a pipe's bytes from its start
};

// Copies n bytes from source's current position; false on a short read or a
// failed write.
bool CopyBytes(InputFile& source, OutputFile& destination, uint64_t n);
// Copies everything from source's current position to its end.
bool CopyToEnd(InputFile& source, OutputFile& destination);

}  // namespace quorvel
