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
