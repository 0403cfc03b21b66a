#pragma once

#include <limits.h>
#include <sys/types.h>

#include <array>
#include <cstdint>

namespace quorvel {

// The file a recording is written to, on a plain descriptor. It is a true WAV
// file at every moment: each block is written at its place and only then the
// header is rewritten to count it, so a reader (or a recording killed at any
// point) sees either exactly the counted blocks or one more whole block.
class RecordingFile {
 public:
  static constexpr uint32_t kBlockBytes = 16000;

  RecordingFile() = default;
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Opens the named file for writing, creating it if it does not exist; an
  // existing file is not changed yet.
  bool Open(const char* name);
  // Undoes Open: closes the file and removes it if Open created it.
  void Discard();
  // Empties the file and writes the header for 0 blocks.
  bool Begin();
  // Appends a block of kBlockBytes to the `blocks` already written, then
  // rewrites the header to count blocks + 1. On failure the file is cut back
  // to the end of the last whole block, so the header stays true.
  bool AppendBlock(const uint8_t* block, uint32_t blocks);
  // Writes the header for `blocks`, makes the file durable and closes it.
  bool Finish(uint32_t blocks);

  bool is_open() const { return fd_ >= 0; }

 private:
  bool WriteHeader(uint32_t blocks);

  int fd_ = -1;
  bool created_ = false;
  std::array<char, PATH_MAX> name_{};  // kept while Discard may have to remove it
  bool seekable_ = false;              // the header can be rewritten in place
  bool regular_ = false;               // a failed block can be cut off
  off_t end_ = 0;                      // the end of the last whole block
};

}  // namespace quorvel
