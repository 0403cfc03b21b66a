#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/prefix_reader.h"
#include "filter/transfer_buffer.h"
#include "platform/file_streams.h"
#include "wav/filter_status.h"

namespace quorvel {

// A regular file's way through the filter, transfer by transfer in file
// order: transfer number t covers file offsets [t * transfer_bytes,
// (t + 1) * transfer_bytes). The filter holds two at a time (a frame a
// boundary cuts is whole only then), so it reads transfer t before it hands
// transfer t - 1 back to be written.
class Transfers {
 public:
  virtual ~Transfers() = default;
  // Transfer t's bytes; got says how many the source gave (fewer than a
  // transfer only at its end or on a read error). Null once the
  // destination has failed (Failure says how).
  virtual uint8_t* Read(uint64_t t, std::size_t& got) = 0;
  // Has the first n bytes of transfer t written. False once the destination
  // has failed.
  virtual bool Write(uint64_t t, std::size_t n) = 0;
  // After the last Write: true once every byte is written.
  virtual bool Finish() = 0;
  // Why the destination failed: a write (kIoError), after which the
  // residual is the one the filter had when the transfer whose write failed
  // was filtered; or it could not be made ready (kDestinationCreateFailed),
  // after which the residual is the one the call began with.
  virtual FilterStatus Failure() const { return FilterStatus::kIoError; }
};

// On the calling thread alone, in two transfers of their own, once the
// caller has made the destination ready.
class InlineTransfers final : public Transfers {
 public:
  InlineTransfers(PrefixReader& source, OutputFile& destination, std::size_t transfer_bytes)
      : source_(source),
        destination_(destination),
        transfer_bytes_(transfer_bytes),
        buffers_(TransferBuffer::Take(2 * transfer_bytes)) {}
  // False when the buffers could not be had.
  explicit operator bool() const { return static_cast<bool>(buffers_); }

  uint8_t* Read(uint64_t t, std::size_t& got) override {
    uint8_t* const bytes = Slot(t);
    got = source_.ReadThrough(t * transfer_bytes_, bytes, transfer_bytes_);
    return bytes;
  }
  bool Write(uint64_t t, std::size_t n) override { return destination_.Write(Slot(t), n); }
  bool Finish() override { return true; }

 private:
  uint8_t* Slot(uint64_t t) const { return buffers_.get() + (t % 2) * transfer_bytes_; }

  PrefixReader& source_;
  OutputFile& destination_;
  const std::size_t transfer_bytes_;
  TransferBuffer buffers_;
};

}  // namespace quorvel
