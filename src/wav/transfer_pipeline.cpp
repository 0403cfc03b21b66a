#include "wav/transfer_pipeline.h"

#include <algorithm>

#include "platform/process.h"

namespace quorvel {

TransferPipeline::TransferPipeline(PrefixReader& source, OutputFile& destination,
                                   std::size_t transfer_bytes, std::size_t slots)
    : source_(source),
      destination_(destination),
      transfer_bytes_(transfer_bytes),
      slots_(slots),
      batch_(std::max<std::size_t>(1, slots / 4)) {}

TransferPipeline::~TransferPipeline() { Stop(); }

bool TransferPipeline::Start(Preparation prepare) {
  // Room for the transfer the caller holds and the one it waits for.
  if (slots_ < 2) return false;
  ring_ = TransferBuffer::Take(slots_ * transfer_bytes_);
  if (!ring_) return false;
  try {
    state_.assign(slots_, SlotState{});
    written_ = published_ = read_ = 0;
    preparing_ = Preparing::kRunning;
    may_write_ = false;
    const HelperThreadSignals held_back;
    reader_ = std::thread(&TransferPipeline::ReadAhead, this);
    writer_ = std::thread(&TransferPipeline::WriteBehind, this, prepare);
  } catch (...) {
    Stop();
    return false;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    go_ = true;
  }
  reader_wake_.notify_one();
  writer_wake_.notify_one();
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

std::optional<TransferPipeline::Wait> TransferPipeline::WriterNews() {
  if (write_failed_) return Wait::kWriteFailed;
  if (preparing_ == Preparing::kFailed) return Wait::kPrepareFailed;
  if (preparing_ == Preparing::kDone && !prepared_told_) {
    prepared_told_ = true;
    return Wait::kPrepared;
  }
  return std::nullopt;
}

TransferPipeline::Wait TransferPipeline::AwaitRead(uint64_t transfer, std::size_t& got) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (const std::optional<Wait> news = WriterNews()) {
      lock.unlock();
      if (*news != Wait::kPrepared) Stop();
      return *news;
    }
    if (read_ > transfer) {
      got = state_[transfer % slots_].got;
      return Wait::kRead;
    }
    caller_wake_.wait(lock);
  }
}

TransferPipeline::Wait TransferPipeline::AwaitWritten() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::optional<Wait> news = WriterNews();
    if (!news && written_all_) news = Wait::kRead;
    if (news) {
      lock.unlock();
      if (*news != Wait::kPrepared) Stop();
      return *news;
    }
    caller_wake_.wait(lock);
  }
}

void TransferPipeline::Prepared() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    may_write_ = true;
  }
  writer_wake_.notify_one();
}

void TransferPipeline::Publish(uint64_t transfer, std::size_t n, FilterResidual residual,
                               bool last) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    SlotState& slot = state_[transfer % slots_];
    slot.publish = n;
    slot.residual = residual;
    published_ = transfer + 1;
    published_last_ = last;
    if (!last && published_ < writer_needs_) return;
  }
  writer_wake_.notify_one();
}

void TransferPipeline::ReadAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (uint64_t t = 0;; ++t) {
    // A slot is free again once the transfer it held is written. With the
    // ring full, the reader waits for room for a batch. The writer then
    // gets there: every transfer read but the one the caller holds is
    // published or about to be, which leaves at least slots - batch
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

void TransferPipeline::WriteBehind(Preparation prepare) {
  std::unique_lock<std::mutex> lock(mutex_);
  writer_wake_.wait(lock, [&] { return stop_ || go_; });
  if (stop_) return;
  lock.unlock();
  const bool cut = destination_.TruncateTo(0);
  if (cut) destination_.Reserve(prepare.reserve_bytes);
  lock.lock();
  preparing_ = cut ? Preparing::kDone : Preparing::kFailed;
  caller_wake_.notify_one();
  if (!cut) return;
  for (uint64_t t = 0;; ++t) {
    // Caught up, the writer waits for a batch, or for the last transfer.
    const auto ready = [&] {
      return may_write_ && (published_ >= t + batch_ || (published_last_ && published_ > t));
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
      write_failed_ = true;
      failed_residual_ = slot.residual;
      caller_wake_.notify_one();
      return;
    }
    written_ = t + 1;
    written_all_ = last;
    if (reader_needs_ < written_ + slots_) reader_wake_.notify_one();
    if (last) caller_wake_.notify_one();
    if (last) return;
  }
}

}  // namespace quorvel
