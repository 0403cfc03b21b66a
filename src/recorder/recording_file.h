#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/file_streams.h"
#include "platform/native_path.h"

namespace quorvel {

// The file a recording is written to. It is a true WAV file at every moment:
// each block is written at its place and only then the header is rewritten
// to count it, so a reader (or a recording killed at any point) sees either
// exactly the counted blocks or one more whole block. A pipe or a socket
// gets a streaming WAV instead: sizes 0xFFFFFFFF, then the blocks as they
// come, with no rewrite and no sync.
class RecordingFile {
 public:
  constexpr RecordingFile() = default;
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Opens the named file for writing without changing it yet. A file that
  // is not there yet is made where no one sees it until Begin, where the
  // system allows; a file another recording holds is refused (kInUse); a
  // FIFO is waited for until `until` to get its reader.
  enum class Opened { kOpened, kFailed, kInUse };
  Opened Open(NativePath name, std::chrono::steady_clock::time_point until);
  // Undoes Open, in the same call of the host's: closes the file and
  // removes it if Open made it under its name.
  void Discard();
  // Writes the header for 0 blocks over the file's start, then cuts the
  // file after it (a pipe gets the streaming header), so a file that was
  // there is never empty; a new file then appears under its name, header and
  // all. kNameTaken: a file came under the name meanwhile, and is left as
  // it is. Called in the same call of the host's as Open.
  enum class Began { kBegun, kFailed, kNameTaken };
  Began Begin();
  // Appends a block of blocks_bytes to the `blocks` already written, then
  // rewrites the header to count blocks + 1. On failure the file is cut back
  // to the end of the last whole block, so the header stays true.
  bool AppendBlock(const uint8_t* block, uint32_t blocks);
  // Writes the header for `blocks`, makes the file durable and closes it
  // (a pipe is only closed).
  bool Finish(uint32_t blocks);
  // Finish for a file whose writer may have stopped inside an append (a
  // process ending, a write Stop gave up): the file is first cut back to
  // exactly `blocks`.
  void CutBackAndFinish(uint32_t blocks);

 private:
  bool WriteHeader(uint32_t blocks);

  std::optional<OutputFile> file_;
  NativePath name_ = nullptr;  // the host's name, until Begin has given it the file
  bool created_ = false;       // Open made the file under its name
  uint64_t end_ = 0;           // the end of the last whole block
};

}  // namespace quorvel
