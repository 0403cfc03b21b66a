#pragma once

// The fuzz targets' own statement of what the filter makes of a source:
// whether it takes it, where its samples start and end, and how many
// channels they have. It is written from the rules as docs/api.md gives
// them, reading the bytes in memory, and shares nothing with the layout
// reader but the byte order, so that a wrong choice of chunk, format or end
// in the library fails the targets. Every rule is in this file, in the
// order a reader meets them; a new rule goes here and only here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "wav/byte_order.h"

namespace quorvel::fuzz {

namespace rules {

// A header is 44 bytes; its width field (bits per sample) is at 34, so a
// source of 36 to 43 bytes can already be refused for its width, when it is
// RIFF/WAVE with its "fmt " chunk at byte 12; other short bytes are no WAV.
constexpr std::size_t kWidthKnownFrom = 36;
constexpr std::size_t kHeaderBytes = 44;

// Formats taken: PCM, or the extensible format with the PCM subformat (it
// needs the 40-byte "fmt " payload that holds the subformat GUID).
constexpr uint16_t kPcmTag = 1;
constexpr uint16_t kExtensibleTag = 0xFFFE;
constexpr uint32_t kExtensibleFormatBytes = 40;
constexpr uint32_t kPlainFormatBytes = 16;
constexpr std::array<uint8_t, 16> kPcmSubformat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr unsigned kMostChannels = 8;  // the filter's limit
constexpr unsigned kAnyChannels = UINT16_MAX;

// Sizes writers state for an unknown length. A data size among them says
// nothing of where the samples end, in a file or a pipe, however far the
// source goes past it: the samples run to the end of the source. Sox's is
// rounded down to a whole frame of the file's channels; the RIFF size, which
// counts bytes, is taken as it stands.
struct UnknownSize {
  uint32_t size;
  bool per_frame;
};
constexpr std::array<UnknownSize, 5> kUnknownSizes = {{
    {0, false},           // an interrupted recording
    {0xFFFFFFFF, false},  // ffmpeg and the recorder on a pipe
    {0x7FFFF000, true},   // sox
    {0x7FFF0000, false},  // gst-launch-1.0's wavenc
    {0x80000000, false},  // arecord
}};
constexpr bool IsUnknownSize(uint32_t value, uint32_t frame_bytes) {
  return std::any_of(kUnknownSizes.begin(), kUnknownSizes.end(), [&](const UnknownSize& u) {
    return value == (u.per_frame ? u.size - u.size % frame_bytes : u.size);
  });
}

// RF64 and BW64: "RF64" or "BW64" in place of "RIFF", then a "ds64" chunk
// of at least 16 bytes first, holding the 64-bit RIFF and data sizes that
// stand for a 32-bit field of all ones. A 64-bit size is unknown only as 0
// or all ones, and never wrapped.
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFF;
constexpr uint32_t kDs64Bytes = 16;

// A file past 4 GiB may have kept only the low 32 bits of its data size.
constexpr uint64_t kSizeWrap = uint64_t{1} << 32;

// From a pipe, a stated end that the stream does not reach is an error once
// every byte is written, unless the RIFF size is unknown.
//
// From a pipe, a 32-bit even data size may have wrapped: at the stated end,
// four printable characters (a chunk's id), "TAG" or "ID3" end the samples,
// as does the stream ending within this many bytes; a stream that goes on
// further means the size wrapped, and the samples go on 4 GiB further.
constexpr uint64_t kWrapProofBytes = uint64_t{1} << 20;
constexpr bool IsEndMark(const uint8_t* m) {
  const bool printable = std::all_of(m, m + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
  const auto starts = [m](const char* t) { return m[0] == t[0] && m[1] == t[1] && m[2] == t[2]; };
  return printable || starts("TAG") || starts("ID3");
}

}  // namespace rules

enum class Verdict { kTaken, kUnsupportedWidth, kNotPcm, kNotAWav };

struct ExpectedLayout {
  Verdict verdict = Verdict::kNotAWav;
  uint64_t samples_begin = 0;
  uint64_t samples_end = 0;  // where filtering stops, at most the source's end
  unsigned channels = 0;
  uint64_t data_size =
      0;  // as the data chunk (or ds64) states it: the count reported is half of it
  bool ends_early = false;  // a pipe ended before the stated end of the samples
};

// What the filter must make of the n bytes at d, from a regular file of
// that size or (from_pipe) a pipe that gives them and then ends, taking
// at most most_channels.
inline ExpectedLayout ExpectLayout(const uint8_t* d, std::size_t n, bool from_pipe,
                                   unsigned most_channels = rules::kMostChannels) {
  using namespace rules;
  ExpectedLayout e;
  const auto id_at = [&](uint64_t at, const char* id) {
    return at + 4 <= n && std::equal(id, id + 4, d + at);
  };
  const auto le32 = [&](uint64_t at) { return LoadLe32(d + at); };
  const auto le16 = [&](uint64_t at) { return LoadLe16(d + at); };

  // Too short for a header: refused for its width if that much is there.
  if (n < kHeaderBytes) {
    const bool format_at_12 = id_at(0, "RIFF") && id_at(8, "WAVE") && id_at(12, "fmt ");
    e.verdict = n >= kWidthKnownFrom && format_at_12 && le16(34) != 16 ? Verdict::kUnsupportedWidth
                                                                       : Verdict::kNotAWav;
    return e;
  }

  // Where the format and the samples are: at their canonical places, or
  // found by walking the chunks after "RIFF" size "WAVE" front to back.
  uint64_t format_at = 0;
  uint32_t format_bytes = 0;
  uint64_t riff_size = le32(4);
  bool sizes_64 = false;
  const bool canonical = id_at(0, "RIFF") && id_at(8, "WAVE") && id_at(12, "fmt ") &&
                         le32(16) == kPlainFormatBytes && id_at(36, "data");
  if (canonical) {
    format_at = 20;
    format_bytes = kPlainFormatBytes;
    e.samples_begin = 44;
    e.data_size = le32(40);
  } else {
    sizes_64 = id_at(0, "RF64") || id_at(0, "BW64");
    if (!(sizes_64 || id_at(0, "RIFF")) || !id_at(8, "WAVE")) return e;
    uint64_t first = 12;
    uint64_t ds64_data_size = 0;
    if (sizes_64) {
      if (first + 8 + kDs64Bytes > n || !id_at(first, "ds64") || le32(first + 4) < kDs64Bytes) {
        return e;
      }
      const auto le64 = [&](uint64_t at) { return uint64_t{le32(at + 4)} << 32 | le32(at); };
      if (riff_size == kSizeInDs64) riff_size = le64(first + 8);
      ds64_data_size = le64(first + 16);
      first += 8 + uint64_t{le32(first + 4)} + (le32(first + 4) & 1u);
    }
    // Every chunk before "data" lies wholly inside the source; a "fmt "
    // chunk is at least 16 bytes, and the last one before "data" counts.
    // A chunk of odd size is followed by a pad byte.
    for (uint64_t at = first;; at += 8 + uint64_t{le32(at + 4)} + (le32(at + 4) & 1u)) {
      if (at + 8 > n) return e;
      const uint32_t size = le32(at + 4);
      if (id_at(at, "data")) {
        if (format_bytes == 0) return e;
        e.samples_begin = at + 8;
        e.data_size = sizes_64 && size == kSizeInDs64 ? ds64_data_size : size;
        break;
      }
      if (at + 8 + size > n) return e;
      if (id_at(at, "fmt ")) {
        if (size < kPlainFormatBytes) return e;
        format_at = at + 8;
        format_bytes = size;
      }
    }
  }

  // The width first, then the format, then the channels.
  const uint16_t tag = le16(format_at);
  const unsigned channels = le16(format_at + 2);
  if (le16(format_at + 14) != 16) {
    e.verdict = Verdict::kUnsupportedWidth;
    return e;
  }
  const bool pcm = tag == kPcmTag ||
                   (tag == kExtensibleTag && format_bytes >= kExtensibleFormatBytes &&
                    std::equal(kPcmSubformat.begin(), kPcmSubformat.end(), d + format_at + 24));
  if (!pcm) {
    e.verdict = Verdict::kNotPcm;
    return e;
  }
  if (channels == 0 || channels > most_channels) return e;
  e.verdict = Verdict::kTaken;
  e.channels = channels;

  // Where the samples end.
  const auto unknown = [&](uint64_t size, uint32_t frame_bytes) {
    return sizes_64 ? size == 0 || size == UINT64_MAX
                    : IsUnknownSize(static_cast<uint32_t>(size), frame_bytes);
  };
  e.samples_end = n;
  if (!from_pipe && e.data_size == 0 && riff_size + 8 == n) {
    // A data size of 0 whose RIFF size counts the file exactly is an empty
    // data chunk.
    e.samples_end = e.samples_begin;
    return e;
  }
  if (unknown(e.data_size, 2 * channels) || e.data_size > UINT64_MAX - e.samples_begin) return e;
  const uint64_t stated_end = e.samples_begin + e.data_size;
  if (!from_pipe) {
    // One past the end runs to the end; a stated end inside the file is the
    // end, or as many 4 GiB past it as the file holds.
    if (stated_end <= n) {
      e.samples_end = sizes_64 ? stated_end : stated_end + (n - stated_end) / kSizeWrap * kSizeWrap;
    }
    return e;
  }
  // A pipe has no size to compare with: an empty data chunk cannot be told
  // from an unknown size, and a stated end is the end if the stream gets
  // there and what follows does not say the size wrapped.
  if (stated_end <= n) {
    const bool may_have_wrapped = !sizes_64 && e.data_size % 2 == 0;
    const bool wrapped = may_have_wrapped && stated_end + 4 <= n && !IsEndMark(d + stated_end) &&
                         n - stated_end >= kWrapProofBytes;
    // Wrapped, the samples go on 4 GiB further: past any source in memory.
    e.samples_end = wrapped ? n : stated_end;
    return e;
  }
  e.ends_early = !unknown(riff_size, 1);
  return e;
}

}  // namespace quorvel::fuzz
