/*
 * Runs one recording from start to exit status. The library captures while a loop here shows the
 * time and level on standard error and looks for a reason to stop: an interrupt, the time limit,
 * lost capture or Enter. Only the final count goes to standard output.
 */
#include "record.h"

#include <chrono>
#include <cstdio>

#include "QuorvelWAVFilterIIR.h"
#include "level_meter.h"
#include "record_stop.h"
#include "result_messages.h"
#include "standard_streams.h"

int Record(const Argument& destination_argument, std::optional<unsigned> max_seconds) {
  const char* destination = destination_argument.text.c_str();
  if (!destination_argument.path) {
    std::fprintf(stderr, "wavfilteriir: %s: not a UTF-8 name\n", destination);
    return 1;
  }
  // Set up before capture starts, so an early interrupt is still seen by the loop and the
  // recording is stopped in order.
  CatchInterrupt();
  const int32_t started = SoundRecorderStart(destination_argument.path->c_str());
  if (started != SOUNDRECORDER_OK) {
    std::fprintf(stderr, "wavfilteriir: %s: %s (%d)\n", destination,
                 RecorderStartFailureMessage(started), static_cast<int>(started));
    return 1;
  }
  std::fprintf(stderr, "recording to %s; press Enter or Ctrl-C to stop\n", destination);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  bool watch_input = true;
  // No real second is -1, so the first pass prints "0 s".
  long shown = -1;
  // Made after the start, because the reader opens only a file that already exists.
  LevelMeter meter(destination_argument, StandardErrorIsTerminal());
  for (;;) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    const long seconds = static_cast<long>(elapsed.count() / 1000);
    const bool level_arrived = meter.Update();
    if (seconds != shown || level_arrived) {
      std::fprintf(stderr, "\r%ld s%s", seconds, meter.Text().c_str());
      shown = seconds;
    }
    if (Interrupted() || (max_seconds && elapsed.count() >= *max_seconds * 1000L)) break;
    // A start while recording changes nothing; it says whether capture goes on.
    if (SoundRecorderStart(nullptr) == SOUNDRECORDER_CAPTURE_LOST) break;
    // The wait of up to 100 ms also paces the loop; watch_input turns false at end of input.
    if (EnterPressed(watch_input, 100)) break;
  }
  // Asked before the stop, while there is still a recording to ask about.
  const bool lost = SoundRecorderStart(nullptr) == SOUNDRECORDER_CAPTURE_LOST;
  const int32_t blocks = SoundRecorderStop();
  RecordingComplete();
  std::fputc('\n', stderr);
  if (lost) {
    std::fprintf(stderr, "wavfilteriir: %s: capture was lost: the capture device failed\n",
                 destination);
  }
  if (blocks == SOUNDRECORDER_DEVICE_HUNG) {
    std::fprintf(stderr,
                 "wavfilteriir: %s: the capture device stopped responding; the file holds the "
                 "seconds written whole\n",
                 destination);
    return 1;
  }
  if (blocks < 0) {
    std::fprintf(stderr, "wavfilteriir: %s: %s\n", destination, RecorderStopFailureMessage(blocks));
    return 1;
  }
  std::printf("%d s written to %s\n", static_cast<int>(blocks), destination);
  // Lost capture fails the command even though the seconds saved are reported.
  return lost ? 1 : 0;
}
