#include "wav/sample_layout.h"

#include <algorithm>
#include <array>

#include "wav/byte_order.h"
#include "wav/unknown_length_sizes.h"

namespace quorvel {
namespace {

constexpr uint64_t kChunkHeaderSize = 8;
constexpr uint64_t kRiffPreambleSize = 12;  // "RIFF", size, "WAVE"
constexpr uint64_t kWrappedSizeStep = uint64_t{1} << 32;
// RF64 and BW64: the RIFF and data sizes that do not fit 32 bits are
// 0xFFFFFFFF in their fields and stand in the "ds64" chunk, the first one.
constexpr FourCC kRf64Id = {'R', 'F', '6', '4'};
constexpr FourCC kBw64Id = {'B', 'W', '6', '4'};
constexpr FourCC kDs64Id = {'d', 's', '6', '4'};
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;
constexpr std::size_t kDs64Sizes = 16;  // the RIFF size, then the data size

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
FilterStatus Check(const Format& format) {
  if (format.bits != 16) return FilterStatus::kUnsupportedWidth;
  if (!format.pcm) return FilterStatus::kNotPcm;
  if (format.channels == 0) return FilterStatus::kNotAWav;
  return FilterStatus::kOk;
}

// kOk when all n bytes were read; otherwise what the file ending early
// (if_short), a read error or a source that cannot reach so far means.
FilterStatus ReadPiece(ByteSource& source, uint64_t offset, uint8_t* out, std::size_t n,
                       FilterStatus if_short) {
  switch (source.ReadAt(offset, out, n)) {
    case ReadStatus::kOk: return FilterStatus::kOk;
    case ReadStatus::kShort: return if_short;
    case ReadStatus::kBeyondReach: return FilterStatus::kNotAWav;
    case ReadStatus::kNoMemory: return FilterStatus::kNoMemory;
    case ReadStatus::kError: break;
  }
  return FilterStatus::kIoError;
}

bool IsCanonical(const WavHeader& head) {
  return head.riff_id == kRiffId && head.wave_id == kWaveId && head.fmt_id == kFmtId &&
         head.fmt_size == kPlainFormatSize && head.data_id == kDataId;
}

// Walks the chunks after the RIFF preamble, front to back, up to "data".
// Fills data_offset and data_size, and the format.
FilterStatus WalkChunks(ByteSource& source, SampleLayout& layout, Format& format) {
  const std::optional<uint64_t> file_size = source.Size();
  bool have_format = false;
  uint64_t pos = kRiffPreambleSize;
  // The 64-bit sizes an RF64 file's "ds64" chunk states, in its first 16
  // bytes; its sample count and size table are not needed.
  std::optional<uint64_t> ds64_data_size;
  if (layout.sizes_64) {
    std::array<uint8_t, kChunkHeaderSize + kDs64Sizes> ds64{};
    const FilterStatus read =
        ReadPiece(source, pos, ds64.data(), ds64.size(), FilterStatus::kNotAWav);
    if (read != FilterStatus::kOk) return read;
    const uint32_t size = LoadLe32(ds64.data() + 4);
    if (!IdIs(ds64.data(), kDs64Id) || size < kDs64Sizes) return FilterStatus::kNotAWav;
    const uint64_t riff_low = LoadLe32(ds64.data() + 8), riff_high = LoadLe32(ds64.data() + 12);
    const uint64_t data_low = LoadLe32(ds64.data() + 16), data_high = LoadLe32(ds64.data() + 20);
    if (layout.riff_size == kSizeInDs64) layout.riff_size = riff_high << 32 | riff_low;
    ds64_data_size = data_high << 32 | data_low;
    pos = PaddedChunkEnd(pos + kChunkHeaderSize, size);
  }
  for (;;) {
    std::array<uint8_t, kChunkHeaderSize> chunk{};
    const FilterStatus read =
        ReadPiece(source, pos, chunk.data(), chunk.size(), FilterStatus::kNotAWav);
    if (read != FilterStatus::kOk) return read;
    const uint32_t size = LoadLe32(chunk.data() + 4);
    const uint64_t body = pos + kChunkHeaderSize;
    if (IdIs(chunk.data(), kDataId)) {
      if (!have_format) return FilterStatus::kNotAWav;
      layout.data_offset = body;
      layout.data_size = ds64_data_size && size == kSizeInDs64 ? *ds64_data_size : size;
      return FilterStatus::kOk;
    }
    if (file_size && body + size > *file_size) return FilterStatus::kNotAWav;
    if (IdIs(chunk.data(), kFmtId)) {
      if (size < kPlainFormatSize) return FilterStatus::kNotAWav;
      std::array<uint8_t, kExtensibleFormatSize> bytes{};
      const std::size_t wanted = std::min<std::size_t>(size, bytes.size());
      const FilterStatus read_format =
          ReadPiece(source, body, bytes.data(), wanted, FilterStatus::kNotAWav);
      if (read_format != FilterStatus::kOk) return read_format;
      format = ParseFormat(bytes.data(), size);
      have_format = true;
    }
    pos = PaddedChunkEnd(body, size);
  }
}

// A size that states nothing: one of the table's, or for 64-bit sizes 0 or
// all ones.
bool IsUnknown(uint64_t size, bool sizes_64, uint32_t frame_bytes) {
  if (sizes_64) return size == 0 || size == UINT64_MAX;
  return IsUnknownLengthSize(static_cast<uint32_t>(size), frame_bytes);
}

// Everything after a filled-in data size is kept out of the samples, be it
// chunks, a tag block or junk. A size a writer puts there for an unknown
// length (kUnknownLengthSizes), or one past the end of a file, limits
// nothing, whether or not the file goes past it; but a 0 whose RIFF size
// counts the file exactly is a data chunk that is empty. A file past 4 GiB
// whose writer kept only the low 32 bits of the size ends its samples at the
// furthest offset those bits can stand for. A pipe has no length to compare
// with: its samples end at the stated size, unless what the stream holds
// there says the size wrapped (SampleFilter); with the RIFF size unknown,
// a stream that ends before it just ends the samples.
void FindSamplesEnd(SampleLayout& layout, std::optional<uint64_t> file_size) {
  if (file_size && layout.data_size == 0 &&
      layout.riff_size <= UINT64_MAX - kChunkHeaderSize &&
      layout.riff_size + kChunkHeaderSize == *file_size) {
    layout.samples_end = layout.data_offset;
    return;
  }
  const uint32_t frame_bytes = layout.channels * 2;
  if (IsUnknown(layout.data_size, layout.sizes_64, frame_bytes)) return;
  if (layout.data_size > UINT64_MAX - layout.data_offset) return;  // past any end
  uint64_t data_end = layout.data_offset + layout.data_size;
  if (!file_size) {
    // The RIFF size counts bytes, not frames: its placeholder is not rounded.
    layout.may_end_early = IsUnknown(layout.riff_size, layout.sizes_64, 1);
    // The true size of whole 16-bit samples is even, and so is 2^32: an odd
    // one never wrapped.
    layout.may_have_wrapped = !layout.sizes_64 && layout.data_size % 2 == 0;
    layout.samples_end = data_end;
    return;
  }
  if (data_end > *file_size) return;
  if (!layout.sizes_64) {
    data_end += (*file_size - data_end) / kWrappedSizeStep * kWrappedSizeStep;
  }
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
  // That reading applies only where a "fmt " chunk really sits at byte 12
  // of a RIFF/WAVE file; other short bytes are no WAV at all.
  result.status = ReadPiece(source, 0, head.data(), kFirstPiece, FilterStatus::kNotAWav);
  if (result.status != FilterStatus::kOk) return result;
  // The last 8 bytes are not read yet: only the fields before them count.
  const WavHeader first = ParseWavHeader(head);
  const bool format_at_12 =
      first.riff_id == kRiffId && first.wave_id == kWaveId && first.fmt_id == kFmtId;
  const FilterStatus if_short = format_at_12 && first.bits_per_sample != 16
                                    ? FilterStatus::kUnsupportedWidth
                                    : FilterStatus::kNotAWav;
  result.status = ReadPiece(source, kFirstPiece, head.data() + kFirstPiece,
                            kWavHeaderSize - kFirstPiece, if_short);
  if (result.status != FilterStatus::kOk) return result;

  Format format;
  const WavHeader h = ParseWavHeader(head);
  layout.riff_size = h.riff_size;
  if (IsCanonical(h)) {
    layout.data_offset = kWavHeaderSize;
    layout.data_size = h.data_size;
    // A 16-byte "fmt " chunk has no room for the extensible format's GUID.
    format = {h.channels, h.bits_per_sample, h.format_tag == kPcmTag};
  } else {
    layout.sizes_64 = h.riff_id == kRf64Id || h.riff_id == kBw64Id;
    if (!(layout.sizes_64 || h.riff_id == kRiffId) || h.wave_id != kWaveId) {
      result.status = FilterStatus::kNotAWav;
      return result;
    }
    result.status = WalkChunks(source, layout, format);
    if (result.status != FilterStatus::kOk) return result;
  }

  result.status = Check(format);
  if (result.status == FilterStatus::kOk) {
    layout.channels = format.channels;
    FindSamplesEnd(layout, source.Size());
  }
  return result;
}

}  // namespace quorvel
