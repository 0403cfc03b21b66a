#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "dsp/biquad.h"
#include "filter/destination_setup.h"
#include "filter/prefix_reader.h"
#include "filter/transfer_buffer.h"
#include "filter/transfers.h"
#include "platform/file_streams.h"

namespace quorvel {

// A file passing through a ring of transfer buffers on three threads: a
// reader thread reads transfer after transfer into the ring, the calling
// thread filters each in file order, and a writer thread writes them out
// behind it. Transfer t sits in slot t mod slots. Each thread waits on a
// condition variable of its own and is woken only when what it waits for
// is there; none spins. A helper that has caught up waits for a batch (a
// quarter of the ring) rather than for one transfer, so that a long file
// costs a few wake-ups per batch rather than per transfer. Every thread is
// joined before the pipeline is destroyed, whatever ended it.
// The writer makes the destination ready before its first write, while
// the reader reads and the caller filters; none waits for the other to
// have done so but for what it needs: the writer for what is handed to it,
// the caller for a free slot's transfer.
class TransferPipeline final : public Transfers {
 public:
  // residual: the one the calling thread filters with; each Write hands on
  // its value, and a failed write puts back the value handed on with it.
  TransferPipeline(PrefixReader& source, OutputFile& destination, FilterResidual& residual,
                   std::size_t transfer_bytes, std::size_t slots);
  ~TransferPipeline() override;
  TransferPipeline(const TransferPipeline&) = delete;
  TransferPipeline& operator=(const TransferPipeline&) = delete;

  // Allocates the ring and starts both helpers from the first transfer on,
  // the writer making the destination ready by setup first. False, with no
  // thread left running and the destination untouched, when memory or a
  // thread cannot be had.
  bool Start(const DestinationSetup& setup);

  uint8_t* Read(uint64_t t, std::size_t& got) override;
  // Hands the bytes to the writer; its failure is told by the next Read or
  // Finish. The last transfer is the first one shorter than a transfer, or
  // the one Finish follows.
  bool Write(uint64_t t, std::size_t n) override;
  bool Finish() override;
  FilterStatus Failure() const override { return failure_; }

 private:
  struct SlotState {
    std::size_t got = 0;      // read into it
    std::size_t publish = 0;  // to be written from it
    FilterResidual residual;  // handed on with it
  };

  uint8_t* Slot(uint64_t t) const { return ring_.get() + (t % slots_) * transfer_bytes_; }
  void ReadAhead();
  void WriteBehind(DestinationSetup setup);
  // Ends both helpers now and joins them.
  void Stop();
  // With the lock released, once the destination failed: the helpers end
  // and the residual goes back to the one failed_residual_ keeps.
  void EndOnFailure();

  PrefixReader& source_;
  OutputFile& destination_;
  FilterResidual& residual_;
  const std::size_t transfer_bytes_;
  const std::size_t slots_;
  TransferBuffer ring_;

  static constexpr uint64_t kNotWaiting = UINT64_MAX;

  std::mutex mutex_;
  std::condition_variable reader_wake_, writer_wake_, caller_wake_;
  const std::size_t batch_;  // < slots_ / 2 + 1: see ReadAhead
  std::vector<SlotState> state_;
  bool go_ = false;         // both helpers started: the reader may begin
  bool stop_ = false;       // the call is over: the helpers end
  uint64_t read_ = 0;       // transfers before this one are in their slots
  uint64_t published_ = 0;  // transfers before this one are handed on
  bool published_last_ = false;
  uint64_t written_ = 0;  // transfers before this one are written
  // The destination failed: failure_ says how, and failed_residual_ is
  // the residual the call goes back to (Transfers::Failure).
  bool failed_ = false;
  FilterStatus failure_ = FilterStatus::kIoError;
  FilterResidual failed_residual_;
  // What a waiting helper waits for: room up to this transfer (the reader),
  // or this many transfers handed on (the writer).
  uint64_t reader_needs_ = kNotWaiting;
  uint64_t writer_needs_ = kNotWaiting;

  std::thread reader_;
  std::thread writer_;
};

}  // namespace quorvel
