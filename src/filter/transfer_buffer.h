#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace quorvel {

// Page-aligned transfer buffers: the system copies between its page cache
// and a buffer at full speed only when both are aligned alike.
inline constexpr std::size_t kPageBytes = 4096;
struct PageFree {
  void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{kPageBytes}); }
};
using PageBuffer = std::unique_ptr<uint8_t[], PageFree>;
inline PageBuffer NewPageBuffer(std::size_t bytes) {
  return PageBuffer(
      static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t{kPageBytes}, std::nothrow)));
}

// A transfer buffer that goes back to the process when it is released, for
// the next call to take: a host filtering file after file would otherwise
// have every call allocate, and the system map and zero, the same half
// megabyte. One buffer of at most kKeptBytes (the two transfers of the
// one-thread path) is kept; a call that finds it taken (calls on other
// residuals overlap) or too small allocates its own, and the larger is the
// one kept. The pipelined path's ring of a large file is its own: a few
// megabytes held for the whole process would cost more than allocating it
// costs a file of that size.
class TransferBuffer {
 public:
  static constexpr std::size_t kKeptBytes = std::size_t{512} << 10;

  TransferBuffer() = default;
  // At least bytes; empty when memory cannot be had.
  static TransferBuffer Take(std::size_t bytes);
  TransferBuffer(TransferBuffer&& other) noexcept = default;
  TransferBuffer& operator=(TransferBuffer&& other) noexcept;
  ~TransferBuffer() { GiveBack(); }

  uint8_t* get() const { return bytes_.get(); }
  explicit operator bool() const { return bytes_ != nullptr; }

 private:
  TransferBuffer(PageBuffer bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}
  void GiveBack();

  PageBuffer bytes_;
  std::size_t size_ = 0;
};

}  // namespace quorvel
