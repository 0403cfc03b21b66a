#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_line.h"
#include "recording_reader.h"

// The peak level of each second of a recording, read back from the file as
// the recorder appends it, for a live display.
class LevelMeter {
 public:
  // Stays off unless enabled and path names a regular file that can be read.
  LevelMeter(const Argument& path, bool enabled);
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  // Reads the seconds written since the last call; true when one arrived.
  bool Update();
  // The latest second's peak and a bar, " -6.0 dBFS |##########  ...|", or
  // nothing while off or before the first second.
  std::string Text() const;

 private:
  std::optional<RecordingReader> file_;
  uint64_t next_block_ = 0;
  std::optional<int32_t> peak_;  // largest magnitude, 0 to 32768
};

// The peak as dBFS with a 20-cell bar over -60 to 0 dBFS, at a fixed width.
std::string FormatLevel(int32_t peak);
