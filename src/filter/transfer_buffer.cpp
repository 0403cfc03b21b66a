#include "filter/transfer_buffer.h"

#include <mutex>
#include <utility>

namespace quorvel {
namespace {

// The buffer kept between calls, freed when the library is unloaded.
struct KeptBuffer {
  std::mutex mutex;
  PageBuffer bytes;
  std::size_t size = 0;
};

KeptBuffer& Kept() {
  static KeptBuffer kept;
  return kept;
}

}  // namespace

TransferBuffer TransferBuffer::Take(std::size_t bytes) {
  if (bytes <= kKeptBytes) {
    KeptBuffer& kept = Kept();
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.bytes && kept.size >= bytes) {
      return TransferBuffer(std::move(kept.bytes), std::exchange(kept.size, 0));
    }
  }
  PageBuffer fresh = NewPageBuffer(bytes);
  if (!fresh) return {};
  return TransferBuffer(std::move(fresh), bytes);
}

TransferBuffer& TransferBuffer::operator=(TransferBuffer&& other) noexcept {
  if (this != &other) {
    GiveBack();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void TransferBuffer::GiveBack() {
  if (!bytes_ || size_ > kKeptBytes) {
    bytes_.reset();
    return;
  }
  KeptBuffer& kept = Kept();
  const std::lock_guard<std::mutex> lock(kept.mutex);
  if (!kept.bytes || kept.size < size_) {
    kept.bytes = std::move(bytes_);
    kept.size = std::exchange(size_, 0);
  } else {
    bytes_.reset();
  }
}

}  // namespace quorvel
