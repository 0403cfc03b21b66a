#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "wav/sample_layout.h"

namespace quorvel {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// A source opened for reading: positioned reads for finding the layout,
// sequential buffered reads for the samples.
class InputFile final : public ByteSource {
 public:
  static std::optional<InputFile> Open(const char* name);

  ReadStatus ReadAt(uint64_t offset, uint8_t* out, std::size_t n) override;
  std::optional<uint64_t> Size() const override { return size_; }

  bool SeekTo(uint64_t offset);
  // Reads up to n bytes from the current position; fewer only at the end of
  // the file or on an error (see Failed).
  std::size_t Read(uint8_t* out, std::size_t n);
  bool Failed() const { return std::ferror(file_.get()) != 0; }
  FileIdentity Identity() const { return identity_; }

 private:
  InputFile(FileHandle file, FileIdentity identity, std::optional<uint64_t> size)
      : file_(std::move(file)), identity_(identity), size_(size) {}

  FileHandle file_;
  FileIdentity identity_;
  std::optional<uint64_t> size_;
  uint64_t position_ = 0;
};

// A destination opened for writing but not yet truncated, so that it can be
// compared with the source before anything in it is lost.
class OutputFile {
 public:
  static std::optional<OutputFile> OpenUntruncated(const char* name);

  FileIdentity Identity() const { return identity_; }
  bool Truncate();
  bool Write(const uint8_t* data, std::size_t n);
  // Flushes and closes; false if that or any earlier write failed.
  bool Close();

 private:
  OutputFile(FileHandle file, FileIdentity identity, bool regular)
      : file_(std::move(file)), identity_(identity), regular_(regular) {}

  FileHandle file_;
  FileIdentity identity_;
  bool regular_;
  bool failed_ = false;
};

// Copies n bytes from source's current position; false on a short read or a
// failed write.
bool CopyBytes(InputFile& source, OutputFile& destination, uint64_t n);
// Copies everything from source's current position to its end.
bool CopyToEnd(InputFile& source, OutputFile& destination);

}  // namespace quorvel
