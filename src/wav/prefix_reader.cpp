#include "wav/prefix_reader.h"

#include <algorithm>
#include <array>

namespace quorvel {
namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

}  // namespace

ReadStatus PrefixReader::ReadAt(uint64_t offset, uint8_t* out, std::size_t n) {
  if (const std::optional<uint64_t> size = source_.Size()) {
    if (offset > *size || n > *size - offset || !source_.SeekTo(offset)) return ReadStatus::kShort;
    if (source_.Read(out, n) == n) return ReadStatus::kOk;
    return source_.Failed() ? ReadStatus::kError : ReadStatus::kShort;
  }
  if (offset > kMaxHeldBytes || n > kMaxHeldBytes - offset) return ReadStatus::kBeyondReach;
  const auto end = static_cast<std::size_t>(offset + n);
  if (end > held_.size()) {
    const std::size_t have = held_.size();
    held_.resize(end);
    const std::size_t got = source_.Read(held_.data() + have, end - have);
    // Trimmed to what arrived, so held_.size() still matches the pipe's position after a short
    // read.
    held_.resize(have + got);
    if (have + got < end) return source_.Failed() ? ReadStatus::kError : ReadStatus::kShort;
  }
  std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
  return ReadStatus::kOk;
}

bool PrefixReader::CopyTo(OutputFile& destination, uint64_t n) {
  if (source_.Size()) return source_.SeekTo(0) && CopyBytes(source_, destination, n);
  // The pipe stands where the held bytes end; the samples start there.
  return n == held_.size() && destination.Write(held_.data(), held_.size());
}

bool CopyBytes(InputFile& source, OutputFile& destination, uint64_t n) {
  std::array<uint8_t, kCopyChunk> buffer;
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(n, buffer.size()));
    const std::size_t got = source.Read(buffer.data(), want);
    if (!destination.Write(buffer.data(), got) || got != want) return false;
    n -= got;
  }
  return true;
}

bool CopyToEnd(InputFile& source, OutputFile& destination) {
  std::array<uint8_t, kCopyChunk> buffer;
  for (;;) {
    const std::size_t got = source.Read(buffer.data(), buffer.size());
    if (!destination.Write(buffer.data(), got)) return false;
    if (got < buffer.size()) return !source.Failed();
  }
}

}  // namespace quorvel
