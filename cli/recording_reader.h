#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "command_line.h"
#include "recorder/recording_format.h"
#include "wav/wav_header.h"

// A recording is the recorder's 44-byte header followed by whole one-second
// blocks of its format; the header's RIFF size and data size count the
// blocks. (64 bits here: offsets in the file are reckoned from them.)
inline constexpr uint64_t kRecordingHeaderBytes = quorvel::kRecordingHeaderBytes;
inline constexpr uint64_t kRecordingBlockBytes = quorvel::kRecordingBlockBytes;
inline constexpr uint64_t kRiffSizeOffset = quorvel::kRiffSizeOffset;
inline constexpr uint64_t kDataSizeOffset = quorvel::kDataSizeOffset;

// The two size fields of a header that counts `blocks`, little-endian.
struct RecordingSizes {
  std::array<uint8_t, 4> riff;
  std::array<uint8_t, 4> data;
};
RecordingSizes RecordingSizesFor(uint32_t blocks);

// Reads a recording while the library appends to it. Each platform's file
// says how (recording_reader_linux.cpp, recording_reader_win32.cpp).
class RecordingReader {
 public:
  // Empty unless the name is a regular file that can be read.
  static std::optional<RecordingReader> Open(const Argument& name);
  ~RecordingReader();
  RecordingReader(RecordingReader&& other) noexcept;
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;
  RecordingReader& operator=(RecordingReader&&) = delete;

  std::optional<uint64_t> Size() const;
  // True when all n bytes at offset were read.
  bool ReadAt(uint64_t offset, uint8_t* out, std::size_t n) const;
  // The whole seconds the header counts now: the recorder rewrites it after
  // each second it has written whole.
  std::optional<uint32_t> CountedBlocks() const;

 private:
  struct State;  // the platform's
  explicit RecordingReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
