#include "filter/prefix_reader.h"

#include <algorithm>
#include <new>

namespace quorvel {

ReadStatus PrefixReader::ReadAt(uint64_t offset, uint8_t* out, std::size_t n) {
  if (const std::optional<uint64_t> size = source_.Size()) {
    if (offset > *size || n > *size - offset || !source_.SeekTo(offset)) return ReadStatus::kShort;
    if (source_.Read(out, n) == n) return ReadStatus::kOk;
    return source_.Failed() ? ReadStatus::kError : ReadStatus::kShort;
  }
  if (offset > kMaxHeldBytes || n > kMaxHeldBytes - offset) return ReadStatus::kBeyondReach;
  const auto end = static_cast<std::size_t>(offset + n);
  if (end > held_.size()) {
    try {
      held_.reserve(end);
    } catch (const std::bad_alloc&) {
      return ReadStatus::kNoMemory;
    }
  }
  // Room for all of it is reserved, but filled as the pipe gives it, at
  // most doubling what is held per read: a chunk size that points far past
  // the stream's end costs no memory touched for bytes that never come.
  while (end > held_.size()) {
    const std::size_t have = held_.size();
    const std::size_t want = std::min(end - have, std::max(have, kFirstHeldBytes));
    held_.resize(have + want);  // within what is reserved
    const std::size_t got = source_.Read(held_.data() + have, want);
    held_.resize(have + got);
    if (got < want) return source_.Failed() ? ReadStatus::kError : ReadStatus::kShort;
  }
  std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
  return ReadStatus::kOk;
}

std::size_t PrefixReader::ReadThrough(uint64_t offset, uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  if (!source_.Size() && offset < held_.size()) {
    done = std::min(n, static_cast<std::size_t>(held_.size() - offset));
    std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset), done, out);
  }
  if (done == n || !source_.SeekTo(offset + done)) return done;
  return done + source_.Read(out + done, n - done);
}

std::size_t PrefixReader::ReadArrived(uint64_t offset, uint8_t* out, std::size_t n,
                                      bool holding) {
  std::size_t done = 0;
  if (!source_.Size() && offset < held_.size()) {
    done = std::min(n, static_cast<std::size_t>(held_.size() - offset));
    std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset), done, out);
  }
  if (done == n || !source_.SeekTo(offset + done)) return done;
  return done + source_.ReadArrived(out + done, n - done, holding || done > 0);
}

}  // namespace quorvel
