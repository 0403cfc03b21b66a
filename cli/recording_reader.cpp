// What is the same on every platform: the header's size fields.

#include "recording_reader.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::array<uint8_t, 4> ToLe32(uint64_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace

RecordingSizes RecordingSizesFor(uint32_t blocks) {
  const uint64_t data = uint64_t{blocks} * kRecordingBlockBytes;
  return {.riff = ToLe32(data + kRecordingHeaderBytes - 8), .data = ToLe32(data)};
}

std::optional<uint32_t> RecordingReader::CountedBlocks() const {
  std::array<uint8_t, 4> size{};
  if (!ReadAt(kDataSizeOffset, size.data(), size.size())) return std::nullopt;
  return static_cast<uint32_t>(Le32(size.data()) / kRecordingBlockBytes);
}
