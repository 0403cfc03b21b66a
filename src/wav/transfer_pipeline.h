#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dsp/biquad.h"
#include "platform/file_streams.h"
#include "wav/prefix_reader.h"
#include "wav/transfer_buffer.h"

namespace quorvel {

// A file passing through a ring of transfer buffers on three threads: a
// reader thread reads transfer after transfer into the ring, the calling
// thread filters each in file order, and a writer thread writes them out
// behind it. Transfer number t covers file offsets [t * transfer_bytes,
// (t + 1) * transfer_bytes) and sits in slot t mod slots. Each thread waits
// on a condition variable of its own and is woken only when what it waits
// for is there; none spins. A helper that has caught up waits for a batch
// (a quarter of the ring) rather than for one transfer, so that a long file
// costs a few wake-ups per batch rather than per transfer. Every thread is
// joined before the pipeline is destroyed, whatever ended it.
class TransferPipeline {
 public:
  // Before its first write, the writer can make the destination ready: cut
  // it to nothing and reserve the source's size. The caller learns whether
  // that worked, and the writer writes nothing until the caller has acted on
  // it (its console line comes before any byte of the destination).
  struct Preparation {
    uint64_t reserve_bytes;
  };

  enum class Wait {
    kRead,           // the transfer is in its slot
    kPrepared,       // the destination is ready; nothing is written until Prepared()
    kPrepareFailed,  // the destination could not be cut; the helpers have ended
    kWriteFailed,    // a write failed; the helpers have ended
  };

  TransferPipeline(PrefixReader& source, OutputFile& destination, std::size_t transfer_bytes,
                   std::size_t slots);
  ~TransferPipeline();
  TransferPipeline(const TransferPipeline&) = delete;
  TransferPipeline& operator=(const TransferPipeline&) = delete;

  // Allocates the ring and starts both helpers from the first transfer on,
  // the writer making the destination ready first. False, with no thread
  // left running, when memory or a thread cannot be had.
  bool Start(Preparation prepare);

  uint8_t* Slot(uint64_t transfer) const {
    return ring_.get() + (transfer % slots_) * transfer_bytes_;
  }

  // Waits until transfer is in its slot (got says how many bytes the source
  // gave: fewer than a transfer only at its end or on a read error), or
  // until the writer has news: its preparation done or failed, or a write
  // failed.
  Wait AwaitRead(uint64_t transfer, std::size_t& got);
  // After kPrepared: the writer may write.
  void Prepared();
  // Hands transfer's first n bytes to the writer, with the residual as it
  // stood when they were complete. last: nothing follows.
  void Publish(uint64_t transfer, std::size_t n, FilterResidual residual, bool last);

  // Waits until the writer has written everything published up to the last
  // transfer (kRead), or has news as AwaitRead gives it. The helpers have
  // ended when it returns anything but kPrepared.
  Wait AwaitWritten();
  // After kWriteFailed: the residual published with the transfer whose write
  // failed.
  FilterResidual FailedResidual() const { return failed_residual_; }
  // Ends both helpers now and joins them.
  void Stop();

 private:
  enum class Preparing { kNone, kRunning, kDone, kFailed };
  struct SlotState {
    std::size_t got = 0;      // read into it
    std::size_t publish = 0;  // to be written from it
    FilterResidual residual;  // published with it
  };

  void ReadAhead();
  void WriteBehind(Preparation prepare);
  // With the lock held: what the writer has to say, if anything.
  std::optional<Wait> WriterNews();

  PrefixReader& source_;
  OutputFile& destination_;
  const std::size_t transfer_bytes_;
  const std::size_t slots_;
  TransferBuffer ring_;

  static constexpr uint64_t kNotWaiting = UINT64_MAX;

  std::mutex mutex_;
  std::condition_variable reader_wake_, writer_wake_, caller_wake_;
  const std::size_t batch_;  // < slots_ / 2 + 1: see ReadAhead
  std::vector<SlotState> state_;
  bool go_ = false;         // both helpers started: they may begin
  bool stop_ = false;       // the call is over: the helpers end
  uint64_t read_ = 0;       // transfers before this one are in their slots
  uint64_t published_ = 0;  // transfers before this one are published
  bool published_last_ = false;
  uint64_t written_ = 0;  // transfers before this one are written
  bool written_all_ = false;
  bool write_failed_ = false;
  FilterResidual failed_residual_;
  Preparing preparing_ = Preparing::kNone;
  bool prepared_told_ = false;  // the caller has heard of kDone
  bool may_write_ = true;
  // What a waiting helper waits for: room up to this transfer (the reader),
  // or this many transfers published (the writer).
  uint64_t reader_needs_ = kNotWaiting;
  uint64_t writer_needs_ = kNotWaiting;

  std::thread reader_;
  std::thread writer_;
};

}  // namespace quorvel
