/*
 * Serves reads straight from the caller's bytes, which are not copied and must outlive the source.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "wav/sample_layout.h"

namespace quorvel::testing {

// A byte source over memory; without a size it stands for a pipe.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, std::size_t size, bool sized = true)
      : data_(data), size_(size), sized_(sized) {}

  ReadStatus ReadAt(uint64_t offset, uint8_t* out, std::size_t n) override {
    // Subtracting avoids overflow in offset + n. With size 10 and offset 8, n = 3 exceeds the 2
    // left, so nothing is copied.
    if (offset > size_ || n > size_ - offset) return ReadStatus::kShort;
    std::copy_n(data_ + offset, n, out);
    return ReadStatus::kOk;
  }
  std::optional<uint64_t> Size() const override {
    return sized_ ? std::optional<uint64_t>(size_) : std::nullopt;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  bool sized_;
};

}  // namespace quorvel::testing
