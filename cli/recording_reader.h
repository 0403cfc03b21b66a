#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "command_line.h"

// Reads a recording while the library appends to it. Each platform's file
// says how (recording_reader_posix.cpp, recording_reader_win32.cpp).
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

 private:
  struct State;  // the platform's
  explicit RecordingReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
