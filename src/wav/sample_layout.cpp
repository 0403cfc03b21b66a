#include "wav/sample_layout.h"

#include <algorithm>
#include <array>

#include "wav/byte_order.h"

namespace quorvel {
namespace {

constexpr uint64_t kChunkHeaderSize = 8;
constexpr uint64_t kRiffPreambleSize = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t kFmtIdOffset = 12;
constexpr std::size_t kFmtSizeOffset = 16;
constexpr std::size_t kFmtBodyOffset = 20;
constexpr uint32_t kUnknownDataSize = 0xFFFFFFFF;
// What a converter writing to a pipe, which cannot go back to fill the
// sizes in, puts there instead: the largest whole number of frames up to
// this, so that a reader that trusts it still reads for a long time.
constexpr uint32_t kStreamingDataSize = 0x7FFFF000;
constexpr uint64_t kWrappedSizeStep = uint64_t{1} << 32;

// The "fmt " fields that decide whether the data is plain PCM: the format
// tag, and for the extensible format the subformat GUID at body offset 24.
constexpr std::size_t kPlainFormatSize = 16;
constexpr std::size_t kExtensibleFormatSize = 40;
constexpr std::size_t kSubFormatOffset = 24;
constexpr uint16_t kPcmTag = 1;
constexpr uint16_t kExtensibleTag = 0xFFFE;
// 00000001-0000-0010-8000-00AA00389B71 as stored: the first three fields
// little-endian, the last eight bytes in order.
constexpr std::array<uint8_t, 16> kPcmSubFormat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool IdIs(const uint8_t* p, const FourCC& id) { return std::equal(id.begin(), id.end(), p); }

uint64_t PaddedChunkEnd(uint64_t body, uint32_t size) { return body + size + (size & 1u); }

struct Format {
  uint16_t channels = 0;
  uint16_t bits = 0;
  bool pcm = false;
};

// body holds the first min(size, kExtensibleFormatSize) bytes of a "fmt "
// chunk of the given size, at least kPlainFormatSize.
Format ParseFormat(const uint8_t* body, uint32_t size) {
  const uint16_t tag = LoadLe16(body);
  const bool extensible_pcm =
      tag == kExtensibleTag && size >= kExtensibleFormatSize &&
      std::equal(kPcmSubFormat.begin(), kPcmSubFormat.end(), body + kSubFormatOffset);
  return {LoadLe16(body + 2), LoadLe16(body + 14), tag == kPcmTag || extensible_pcm};
}

// The width first: it is what a 24- or 32-bit file of any format fails on.
LayoutStatus Check(const Format& format) {
  if (format.bits != 16) return LayoutStatus::kUnsupportedWidth;
  if (!format.pcm) return LayoutStatus::kNotPcm;
  if (format.channels == 0 || format.channels > kMaxChannels) {
    return LayoutStatus::kUnsupportedChannels;
  }
  return LayoutStatus::kOk;
}

// kOk when all n bytes were read; otherwise what the file ending early
// (if_short), a read error or a source that cannot reach so far means.
LayoutStatus ReadPiece(ByteSource& source, uint64_t offset, uint8_t* out, std::size_t n,
                       LayoutStatus if_short) {
  switch (source.ReadAt(offset, out, n)) {
    case ReadStatus::kOk: return LayoutStatus::kOk;
    case ReadStatus::kShort: return if_short;
    case ReadStatus::kBeyondReach: return LayoutStatus::kPrefixTooLong;
    case ReadStatus::kNoMemory: return LayoutStatus::kNoMemory;
    case ReadStatus::kError: break;
  }
  return LayoutStatus::kReadError;
}

bool IsCanonical(const WavHeaderBytes& head) {
  return IdIs(head.data(), kRiffId) && IdIs(head.data() + 8, kWaveId) &&
         IdIs(head.data() + kFmtIdOffset, kFmtId) &&
         LoadLe32(head.data() + kFmtSizeOffset) == kPlainFormatSize &&
         IdIs(head.data() + kDataIdOffset, kDataId);
}

// Walks the chunks after the RIFF preamble, front to back, up to "data".
// Fills data_offset and data_size, and the format.
LayoutStatus WalkChunks(ByteSource& source, SampleLayout& layout, Format& format) {
  const std::optional<uint64_t> file_size = source.Size();
  bool have_format = false;
  uint64_t pos = kRiffPreambleSize;
  for (;;) {
    std::array<uint8_t, kChunkHeaderSize> chunk{};
    const LayoutStatus read =
        ReadPiece(source, pos, chunk.data(), chunk.size(), LayoutStatus::kNotAWav);
    if (read != LayoutStatus::kOk) return read;
    const uint32_t size = LoadLe32(chunk.data() + 4);
    const uint64_t body = pos + kChunkHeaderSize;
    if (IdIs(chunk.data(), kDataId)) {
      if (!have_format) return LayoutStatus::kNotAWav;
      layout.data_offset = body;
      layout.data_size = size;
      return LayoutStatus::kOk;
    }
    if (file_size && body + size > *file_size) return LayoutStatus::kNotAWav;
    if (IdIs(chunk.data(), kFmtId)) {
      if (size < kPlainFormatSize) return LayoutStatus::kNotAWav;
      std::array<uint8_t, kExtensibleFormatSize> bytes{};
      const std::size_t wanted = std::min<std::size_t>(size, bytes.size());
      const LayoutStatus read_format =
          ReadPiece(source, body, bytes.data(), wanted, LayoutStatus::kNotAWav);
      if (read_format != LayoutStatus::kOk) return read_format;
      format = ParseFormat(bytes.data(), size);
      have_format = true;
    }
    pos = PaddedChunkEnd(body, size);
  }
}

bool IsPlaceholderSize(uint32_t size, uint32_t frame_bytes) {
  return size == 0 || size == kUnknownDataSize ||
         size == kStreamingDataSize - kStreamingDataSize % frame_bytes;
}

// Everything after a filled-in data size is kept out of the samples, be it
// chunks, a tag block or junk. A size of 0 or 0xFFFFFFFF, as an interrupted
// recording leaves, or one past the end of a file, limits nothing; but a 0
// whose RIFF size counts the file exactly is a data chunk that is empty. A
// file past 4 GiB whose writer kept only the low 32 bits of the size ends
// its samples at the furthest offset those bits can stand for. From a pipe,
// a placeholder size is the end only if the stream reaches it.
void FindSamplesEnd(SampleLayout& layout, std::optional<uint64_t> file_size) {
  if (file_size && layout.data_size == 0 &&
      uint64_t{layout.riff_size} + kChunkHeaderSize == *file_size) {
    layout.samples_end = layout.data_offset;
    return;
  }
  if (layout.data_size == 0 || layout.data_size == kUnknownDataSize) return;
  uint64_t data_end = layout.data_offset + layout.data_size;
  if (!file_size) {
    // The RIFF size counts bytes, not frames: its placeholder is not rounded.
    layout.may_end_early = IsPlaceholderSize(layout.data_size, layout.channels * 2) ||
                           IsPlaceholderSize(layout.riff_size, 1);
    layout.samples_end = data_end;
    return;
  }
  if (data_end > *file_size) return;
  data_end += (*file_size - data_end) / kWrappedSizeStep * kWrappedSizeStep;
  layout.samples_end = data_end;
}

}  // namespace

LayoutResult LocateSamples(ByteSource& source) {
  LayoutResult result;
  SampleLayout& layout = result.layout;
  WavHeaderBytes head{};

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

  Format format;
  layout.riff_size = LoadLe32(head.data() + 4);
  if (IsCanonical(head)) {
    layout.data_offset = kWavHeaderSize;
    layout.data_size = LoadLe32(head.data() + kDataSizeOffset);
    format = ParseFormat(head.data() + kFmtBodyOffset, kPlainFormatSize);
  } else {
    if (!IdIs(head.data(), kRiffId) || !IdIs(head.data() + 8, kWaveId)) {
      result.status = LayoutStatus::kNotAWav;
      return result;
    }
    result.status = WalkChunks(source, layout, format);
    if (result.status != LayoutStatus::kOk) return result;
  }

  result.status = Check(format);
  if (result.status == LayoutStatus::kOk) {
    layout.channels = format.channels;
    FindSamplesEnd(layout, source.Size());
  }
  return result;
}

}  // namespace quorvel
