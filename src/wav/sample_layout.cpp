#include "wav/sample_layout.h"

#include <algorithm>
#include <array>

#include "wav/byte_order.h"

namespace quorvel {
namespace {

constexpr uint64_t kChunkHeaderSize = 8;
constexpr uint64_t kRiffPreambleSize = 12;  // "RIFF", size, "WAVE"
constexpr uint32_t kUnknownDataSize = 0xFFFFFFFF;

bool IdIs(const uint8_t* p, const FourCC& id) { return std::equal(id.begin(), id.end(), p); }

bool IsPrintableId(const uint8_t* p) {
  return std::all_of(p, p + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

uint64_t PaddedChunkEnd(uint64_t body, uint32_t size) { return body + size + (size & 1u); }

// kOk when all n bytes were read; otherwise what the file ending early
// (if_short) or a read error means for the layout.
LayoutStatus ReadPiece(ByteSource& source, uint64_t offset, uint8_t* out, std::size_t n,
                       LayoutStatus if_short) {
  switch (source.ReadAt(offset, out, n)) {
    case ReadStatus::kOk: return LayoutStatus::kOk;
    case ReadStatus::kShort: return if_short;
    case ReadStatus::kError: break;
  }
  return LayoutStatus::kReadError;
}

// Walks the chunks after the RIFF preamble up to "data". Fills data_offset,
// data_size, channels and bits.
LayoutStatus WalkChunks(ByteSource& source, SampleLayout& layout, uint16_t& bits) {
  const std::optional<uint64_t> file_size = source.Size();
  bool have_format = false;
  uint64_t pos = kRiffPreambleSize;
  for (;;) {
    std::array<uint8_t, kChunkHeaderSize> chunk{};
    const LayoutStatus read =
        ReadPiece(source, pos, chunk.data(), chunk.size(), LayoutStatus::kNotWave);
    if (read != LayoutStatus::kOk) return read;
    const uint32_t size = LoadLe32(chunk.data() + 4);
    const uint64_t body = pos + kChunkHeaderSize;
    if (IdIs(chunk.data(), kDataId)) {
      if (!have_format) return LayoutStatus::kNotWave;
      layout.data_offset = body;
      layout.data_size = size;
      return LayoutStatus::kOk;
    }
    if (file_size && body + size > *file_size) return LayoutStatus::kNotWave;
    if (IdIs(chunk.data(), kFmtId)) {
      std::array<uint8_t, 16> format{};
      if (size < format.size()) return LayoutStatus::kNotWave;
      const LayoutStatus read_format =
          ReadPiece(source, body, format.data(), format.size(), LayoutStatus::kNotWave);
      if (read_format != LayoutStatus::kOk) return read_format;
      layout.channels = LoadLe16(format.data() + 2);
      bits = LoadLe16(format.data() + 14);
      have_format = true;
    }
    pos = PaddedChunkEnd(body, size);
  }
}

// True when [start, file_size) is a sequence of whole chunks with printable
// ids, the last one's pad byte optional.
bool AreWholeChunks(ByteSource& source, uint64_t pos, uint64_t file_size) {
  while (pos < file_size) {
    std::array<uint8_t, kChunkHeaderSize> chunk{};
    if (pos + kChunkHeaderSize > file_size) return false;
    if (source.ReadAt(pos, chunk.data(), chunk.size()) != ReadStatus::kOk) return false;
    if (!IsPrintableId(chunk.data())) return false;
    const uint32_t size = LoadLe32(chunk.data() + 4);
    const uint64_t end = pos + kChunkHeaderSize + size;
    if (end > file_size) return false;
    pos = (end < file_size) ? PaddedChunkEnd(pos + kChunkHeaderSize, size) : end;
  }
  return pos == file_size;
}

std::optional<uint64_t> FindSamplesEnd(ByteSource& source, const SampleLayout& layout) {
  const std::optional<uint64_t> file_size = source.Size();
  if (!file_size || layout.data_size == 0 || layout.data_size == kUnknownDataSize) {
    return std::nullopt;
  }
  const uint64_t data_end = layout.data_offset + layout.data_size;
  if (data_end >= *file_size) return std::nullopt;
  // An odd-sized data chunk is followed by its pad byte, which travels with
  // the trailing chunks.
  if (!AreWholeChunks(source, data_end + (layout.data_size & 1u), *file_size)) {
    return std::nullopt;
  }
  return data_end;
}

}  // namespace

LayoutResult LocateSamples(ByteSource& source) {
  LayoutResult result;
  SampleLayout& layout = result.layout;
  WavHeaderBytes& head = layout.first_bytes;

  // The width check needs only the first 36 bytes, so a short file with the
  // wrong width is reported as such.
  constexpr std::size_t kFirstPiece = kDataIdOffset;
  result.status = ReadPiece(source, 0, head.data(), kFirstPiece, LayoutStatus::kTooShort);
  if (result.status != LayoutStatus::kOk) return result;
  const LayoutStatus if_short = LoadLe16(head.data() + kBitsPerSampleOffset) != 16
                                    ? LayoutStatus::kUnsupportedWidth
                                    : LayoutStatus::kTooShort;
  result.status = ReadPiece(source, kFirstPiece, head.data() + kFirstPiece,
                            kWavHeaderSize - kFirstPiece, if_short);
  if (result.status != LayoutStatus::kOk) return result;

  uint16_t bits = 0;
  if (IdIs(head.data() + kDataIdOffset, kDataId)) {
    layout.data_offset = kWavHeaderSize;
    layout.data_size = LoadLe32(head.data() + kDataSizeOffset);
    layout.channels = LoadLe16(head.data() + kChannelsOffset);
    bits = LoadLe16(head.data() + kBitsPerSampleOffset);
  } else {
    if (!IdIs(head.data(), kRiffId) || !IdIs(head.data() + 8, kWaveId)) {
      result.status = LayoutStatus::kNotWave;
      return result;
    }
    result.status = WalkChunks(source, layout, bits);
    if (result.status != LayoutStatus::kOk) return result;
  }

  if (bits != 16) {
    result.status = LayoutStatus::kUnsupportedWidth;
  } else if (layout.channels == 0 || layout.channels > kMaxChannels) {
    result.status = LayoutStatus::kUnsupportedChannels;
  } else {
    layout.samples_end = FindSamplesEnd(source, layout);
    result.status = LayoutStatus::kOk;
  }
  return result;
}

}  // namespace quorvel
