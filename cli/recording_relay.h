#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "command_line.h"

// A recording into a pipe or a socket goes through a pipe of the command's
// own: a thread copies it on and counts what the destination has taken, so
// the seconds shown and printed are the seconds that reached it (none while
// its reader does not read), and with --seconds exactly that many reach it,
// however large the pieces the device delivers. Each platform's file says
// how (recording_relay_linux.cpp, recording_relay_win32.cpp).
class RecordingRelay {
 public:
  // Null when the destination is not a pipe or socket that has a reader now,
  // or the relay cannot be made: the library then writes to it itself.
  // max_seconds: the most that is passed on; what comes after is dropped.
  static std::unique_ptr<RecordingRelay> Start(const Argument& destination,
                                               std::optional<unsigned> max_seconds);
  ~RecordingRelay();
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  // The name the library is to open instead of the destination.
  const Argument& library_destination() const { return library_destination_; }
  // Once the library's start has come back: the command lets go of the
  // library's end, so the copy ends when the library closes it.
  void StartReturned();
  // Whole seconds the destination has taken so far.
  uint32_t Seconds() const;
  // After Stop: waits at most `wait` for the copy to pass everything on.
  // False when it could not (the destination failed or stopped taking it).
  bool Finish(std::chrono::milliseconds wait);
  // The system's reason when a write to the destination failed, else "".
  std::string WriteFailure() const;

  struct Shared;  // what the copying thread shares with it

 private:
  RecordingRelay() = default;

  std::shared_ptr<Shared> shared_;
  Argument library_destination_;
  int library_end_ = -1;
};
