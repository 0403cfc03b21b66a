#pragma once

// The fuzz targets' own statement of what the filter makes of a source:
// whether it takes it, where its samples start and end, and how many
// channels they have. It is written from the rules as the README gives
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
// source of 36 to 43 bytes can already be refused for its width.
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
constexpr unsigned kMostChannels = 8;

// Data sizes that say nothing of where the samples end, in a file or a
// pipe: the samples run to the end of the source.
constexpr std::array<uint32_t, 2> kUnknownDataSizes = {0, 0xFFFFFFFF};

// A file past 4 GiB may have kept only the low 32 bits of its data size.
constexpr uint64_t kSizeWrap = uint64_t{1} << 32;

// From a pipe, a stated end that the stream does not reach is a converter's
// placeholder, and the samples run to the end of the stream, when the data
// size is this size rounded down to a whole frame or the RIFF size is one of
// these; any other such end is an error once every byte is written.
constexpr uint32_t kStreamingDataSize = 0x7FFFF000;
constexpr std::array<uint32_t, 3> kPlaceholderRiffSizes = {0, 0x7FFFF000, 0xFFFFFFFF};

template <std::size_t N>
constexpr bool OneOf(uint32_t value, const std::array<uint32_t, N>& values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace rules

enum class Verdict { kTaken, kUnsupportedWidth, kNotPcm, kNotAWav };

struct ExpectedLayout {
  Verdict verdict = Verdict::kNotAWav;
  uint64_t samples_begin = 0;
  uint64_t samples_end = 0;  // where filtering stops, at most the source's end
  unsigned channels = 0;
  uint32_t data_size = 0;   // as the data chunk states it: the count reported is half of it
  bool ends_early = false;  // a pipe ended before the stated end of the samples
};

// What the filter must make of the n bytes at d, from a regular file of
// that size or (from_pipe) a pipe that gives them and then ends.
inline ExpectedLayout ExpectLayout(const uint8_t* d, std::size_t n, bool from_pipe) {
  using namespace rules;
  ExpectedLayout e;
  const auto id_at = [&](uint64_t at, const char* id) {
    return at + 4 <= n && std::equal(id, id + 4, d + at);
  };
  const auto le32 = [&](uint64_t at) { return LoadLe32(d + at); };
  const auto le16 = [&](uint64_t at) { return LoadLe16(d + at); };

  // Too short for a header: refused for its width if that much is there.
  if (n < kHeaderBytes) {
    e.verdict = n >= kWidthKnownFrom && le16(34) != 16 ? Verdict::kUnsupportedWidth
                                                       : Verdict::kNotAWav;
    return e;
  }

  // Where the format and the samples are: at their canonical places, or
  // found by walking the chunks after "RIFF" size "WAVE" front to back.
  uint64_t format_at = 0;
  uint32_t format_bytes = 0;
  const bool canonical = id_at(0, "RIFF") && id_at(8, "WAVE") && id_at(12, "fmt ") &&
                         le32(16) == kPlainFormatBytes && id_at(36, "data");
  if (canonical) {
    format_at = 20;
    format_bytes = kPlainFormatBytes;
    e.samples_begin = 44;
    e.data_size = le32(40);
  } else {
    if (!id_at(0, "RIFF") || !id_at(8, "WAVE")) return e;
    // Every chunk before "data" lies wholly inside the source; a "fmt "
    // chunk is at least 16 bytes, and the last one before "data" counts.
    // A chunk of odd size is followed by a pad byte.
    for (uint64_t at = 12;; at += 8 + uint64_t{le32(at + 4)} + (le32(at + 4) & 1u)) {
      if (at + 8 > n) return e;
      const uint32_t size = le32(at + 4);
      if (id_at(at, "data")) {
        if (format_bytes == 0) return e;
        e.samples_begin = at + 8;
        e.data_size = size;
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
  if (channels == 0 || channels > kMostChannels) return e;
  e.verdict = Verdict::kTaken;
  e.channels = channels;

  // Where the samples end.
  const uint32_t riff_size = le32(4);
  const uint64_t stated_end = e.samples_begin + e.data_size;
  e.samples_end = n;
  if (!from_pipe) {
    // A data size of 0 whose RIFF size counts the file exactly is an empty
    // data chunk; other unknown sizes, or one past the end, run to the end;
    // a stated end inside the file is the end, or as many 4 GiB past it as
    // the file holds.
    if (e.data_size == 0 && uint64_t{riff_size} + 8 == n) {
      e.samples_end = e.samples_begin;
    } else if (!OneOf(e.data_size, kUnknownDataSizes) && stated_end <= n) {
      e.samples_end = stated_end + (n - stated_end) / kSizeWrap * kSizeWrap;
    }
    return e;
  }
  // A pipe has no size to compare with: an empty data chunk cannot be told
  // from an unknown size, and a stated end is the end if the stream gets
  // there.
  if (OneOf(e.data_size, kUnknownDataSizes)) return e;
  if (stated_end <= n) {
    e.samples_end = stated_end;
    return e;
  }
  const uint32_t frame_bytes = 2 * channels;
  const bool placeholder = e.data_size == kStreamingDataSize - kStreamingDataSize % frame_bytes ||
                           OneOf(riff_size, kPlaceholderRiffSizes);
  e.ends_early = !placeholder;
  return e;
}

}  // namespace quorvel::fuzz
