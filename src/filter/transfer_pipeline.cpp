#include "filter/transfer_pipeline.h"

#include <algorithm>

#include "platform/process.h"

namespace quorvel {

TransferPipeline::TransferPipeline(PrefixReader& source, OutputFile& destination,
                                   FilterResidual& residual, std::size_t transfer_bytes,
                                   std::size_t slots)
    : source_(source),
      destination_(destination),
      residual_(residual),
      transfer_bytes_(transfer_bytes),
      slots_(slots),
      batch_(std::max<std::size_t>(1, slots / 4)) {}

TransferPipeline::~TransferPipeline() { Stop(); }

bool TransferPipeline::Start(const DestinationSetup& setup) {
  // Room for the transfer the caller holds and the one it waits for.
  if (slots_ < 2) return false;
  ring_ = TransferBuffer::Take(slots_ * transfer_bytes_);
  if (!ring_) return false;
  try {
    state_.assign(slots_, SlotState{});
    failed_residual_ = residual_;
    const HelperThreadSignals held_back;
    reader_ = std::thread(&TransferPipeline::ReadAhead, this);
    writer_ = std::thread(&TransferPipeline::WriteBehind, this, setup);
  } catch (...) {
    Stop();
    return false;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    go_ = true;
  }
  reader_wake_.notify_one();
  return true;
}

void TransferPipeline::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  reader_wake_.notify_one();
  writer_wake_.notify_one();
  caller_wake_.notify_one();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
}

void TransferPipeline::EndOnFailure() {
  Stop();
  residual_ = failed_residual_;
}

uint8_t* TransferPipeline::Read(uint64_t t, std::size_t& got) {
  std::unique_lock<std::mutex> lock(mutex_);
  caller_wake_.wait(lock, [&] { return failed_ || read_ > t; });
  if (failed_) {
    lock.unlock();
    EndOnFailure();
    return nullptr;
  }
  got = state_[t % slots_].got;
  return Slot(t);
}

bool TransferPipeline::Write(uint64_t t, std::size_t n) {
  const bool last = n < transfer_bytes_;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    SlotState& slot = state_[t % slots_];
    slot.publish = n;
    slot.residual = residual_;
    published_ = t + 1;
    published_last_ = last;
    if (!last && published_ < writer_needs_) return true;
  }
  writer_wake_.notify_one();
  return true;
}

bool TransferPipeline::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!published_last_) {
    published_last_ = true;
    writer_wake_.notify_one();
  }
  caller_wake_.wait(lock, [&] { return failed_ || written_ == published_; });
  const bool failed = failed_;
  lock.unlock();
  if (failed) {
    EndOnFailure();
    return false;
  }
  Stop();
  return true;
}

void TransferPipeline::ReadAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (uint64_t t = 0;; ++t) {
    // A slot is free again once the transfer it held is written. With the
    // ring full, the reader waits for room for a batch. The writer then
    // gets there: every transfer read but the one the caller holds is
    // handed on or about to be, which leaves at least slots - batch
    // transfers to write, a batch or more.
    if (!go_ || t >= written_ + slots_) {
      reader_needs_ = t + batch_ - 1;
      reader_wake_.wait(lock, [&] { return stop_ || (go_ && reader_needs_ < written_ + slots_); });
      reader_needs_ = kNotWaiting;
    }
    if (stop_) return;
    lock.unlock();
    const std::size_t got = source_.ReadThrough(t * transfer_bytes_, Slot(t), transfer_bytes_);
    lock.lock();
    state_[t % slots_].got = got;
    read_ = t + 1;
    caller_wake_.notify_one();
    if (got < transfer_bytes_) return;
  }
}

void TransferPipeline::WriteBehind(DestinationSetup setup) {
  // The writer is started last: once it runs, the pipeline has started.
  const bool made_ready = setup.MakeReady(destination_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!made_ready) {
    failed_ = true;
    failure_ = FilterStatus::kDestinationCreateFailed;
    caller_wake_.notify_one();
    return;
  }
  for (uint64_t t = 0;; ++t) {
    // Caught up, the writer waits for a batch, or for the last transfer.
    const auto ready = [&] {
      return published_ >= t + batch_ || (published_last_ && published_ > t);
    };
    if (!ready()) {
      writer_needs_ = t + batch_;
      writer_wake_.wait(lock, [&] { return stop_ || ready(); });
      writer_needs_ = kNotWaiting;
    }
    if (stop_) return;
    const SlotState slot = state_[t % slots_];
    const bool last = published_last_ && published_ == t + 1;
    lock.unlock();
    const bool put = destination_.Write(Slot(t), slot.publish);
    lock.lock();
    if (!put) {
      failed_ = true;
      failed_residual_ = slot.residual;
      caller_wake_.notify_one();
      return;
    }
    written_ = t + 1;
    if (reader_needs_ < written_ + slots_) reader_wake_.notify_one();
    if (last) {
      caller_wake_.notify_one();
      return;
    }
  }
}

}  // namespace quorvel
