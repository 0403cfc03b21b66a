#pragma once

#include <array>
#include <cstdint>

namespace quorvel {

// The sizes writers put in a header when they do not know the length (a
// writer on a pipe cannot go back to fill it in, a recording may be cut
// off): a data or RIFF size equal to one of these states nothing, whether
// or not the file goes past it.
struct UnknownLengthSize {
  uint32_t size;
  // Rounded down to a whole frame of the file's channels where the writer
  // does so (sox: 0x7FFFEFFC for six channels).
  bool rounded_to_frame;
};
inline constexpr std::array<UnknownLengthSize, 5> kUnknownLengthSizes = {{
    {0x00000000, false},  // an interrupted recording; ffmpeg's RF64 on a pipe
    {0xFFFFFFFF, false},  // ffmpeg on a pipe; this library's recorder on a pipe
    {0x7FFFF000, true},   // sox -t wav -
    {0x7FFF0000, false},  // gst-launch-1.0 ... ! wavenc ! fdsink
    {0x80000000, false},  // arecord -t wav -
}};

// Whether size is one of the table's, for frames of frame_bytes (1 for the
// RIFF size, which counts bytes).
constexpr bool IsUnknownLengthSize(uint32_t size, uint32_t frame_bytes) {
  for (const UnknownLengthSize& u : kUnknownLengthSizes) {
    const uint32_t stated = u.rounded_to_frame ? u.size - u.size % frame_bytes : u.size;
    if (size == stated) return true;
  }
  return false;
}

}  // namespace quorvel
