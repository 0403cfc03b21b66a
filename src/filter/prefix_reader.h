#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file_streams.h"
#include "wav/sample_layout.h"

namespace quorvel {

// The source as the layout is looked for in it, before the destination is
// opened. A regular file is read by position and nothing is kept. A pipe is
// read front to back and every byte it gave is held, so that it can be read
// again and, once the destination is open, copied there; at most
// kMaxHeldBytes, and a layout that needs more is out of reach.
class PrefixReader final : public ByteSource {
 public:
  static constexpr std::size_t kMaxHeldBytes = std::size_t{16} << 20;
  static constexpr std::size_t kFirstHeldBytes = std::size_t{64} << 10;

  explicit PrefixReader(InputFile& source) : source_(source) {}

  ReadStatus ReadAt(uint64_t offset, uint8_t* out, std::size_t n) override;
  std::optional<uint64_t> Size() const override { return source_.Size(); }

  // Reads n bytes at offset for the pass over the whole file that follows
  // the layout search: a regular file by position, a pipe from the bytes it
  // held and then on from where it stands (offsets only ever grow). Returns
  // the count; fewer only at the end of the file or on an error (Failed).
  std::size_t ReadThrough(uint64_t offset, uint8_t* out, std::size_t n);
  // The same for a pipe read as its bytes arrive (InputFile::ReadArrived):
  // up to n bytes, fewer when no more came in time; 0 only at the end or on
  // an error. holding: the caller has bytes to pass on soon.
  std::size_t ReadArrived(uint64_t offset, uint8_t* out, std::size_t n, bool holding);
  bool Failed() const { return source_.Failed(); }

 private:
  InputFile& source_;
  std::vector<uint8_t> held_;  // a pipe's bytes from its start
};

}  // namespace quorvel
