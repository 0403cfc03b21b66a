#include "record.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "level_meter.h"
#include "record_stop.h"
#include "recording_cut.h"
#include "recording_reader.h"
#include "result_messages.h"
#include "standard_streams.h"

namespace {

using Clock = std::chrono::steady_clock;

// Past this long without a new second (one is due every second), the device
// has delivered nothing for more than 2 s.
constexpr std::chrono::seconds kStallShown{3};

long SecondsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t).count());
}

// Start can wait for the device (up to the library's own deadline); an
// interrupt meanwhile ends the command at once. Nothing is recorded then.
int32_t StartRecording(const Argument& destination, const std::string& shown) {
  std::atomic<bool> done{false};
  int32_t started = 0;
  std::thread starter([&] {
    started = SoundRecorderStart(destination.path->c_str());
    done = true;
  });
  while (!done) {
    if (Interrupted()) {
      std::fprintf(stderr, "wavfilteriir: %s: interrupted before recording started\n",
                   shown.c_str());
      EndAtOnce(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  starter.join();
  return started;
}

}  // namespace

int Record(const Argument& destination_argument, const std::string& shown,
           std::optional<unsigned> max_seconds) {
  const char* destination = shown.c_str();
  if (!destination_argument.path) {
    std::fprintf(stderr, "wavfilteriir: %s: not a UTF-8 name\n", destination);
    return 1;
  }
  CatchInterrupt();
  const int32_t started = StartRecording(destination_argument, shown);
  if (started != SOUNDRECORDER_OK) {
    std::fprintf(stderr, "wavfilteriir: %s: %s (%d)\n", destination,
                 RecorderFailureMessage(started), static_cast<int>(started));
    return 1;
  }
  std::fprintf(stderr, "recording to %s; press Enter or Ctrl-C to stop\n", destination);
  // A file's header counts the seconds written whole at every moment; a
  // pipe's cannot be read back, so there the wall clock stands in.
  const std::optional<RecordingReader> file = RecordingReader::Open(destination_argument);
  const Clock::time_point begin = Clock::now();
  Clock::time_point last_second = begin;
  bool watch_input = true;
  long shown_seconds = -1;
  long shown_stall = 0;
  const bool on_terminal = StandardErrorIsTerminal();
  LevelMeter meter(destination_argument, on_terminal);
  int32_t state = SOUNDRECORDER_ALREADY_RECORDING;
  bool stopped_by_user = false;
  for (;;) {
    const long written =
        file ? static_cast<long>(file->CountedBlocks().value_or(0)) : SecondsSince(begin);
    if (written != shown_seconds) last_second = Clock::now();
    const long stalled = SecondsSince(last_second);
    const bool stall = stalled >= kStallShown.count();
    const long stall_shown = stall ? stalled - 1 : 0;
    const bool level_arrived = meter.Update();
    if (written != shown_seconds || level_arrived || stall_shown != shown_stall) {
      std::fprintf(stderr, "\r%ld s%s", written, meter.Text().c_str());
      if (stall) std::fprintf(stderr, "  no audio for %ld s", stall_shown);
      // A terminal clears what a longer line before left.
      if (on_terminal) std::fputs("\033[K", stderr);
      // A stream that buffers (Windows' standard error into a file or a
      // pipe) would hold the update back until the recording ends.
      std::fflush(stderr);
      shown_seconds = written;
      shown_stall = stall_shown;
    }
    // A start while recording changes nothing; it says whether the
    // recording goes on.
    state = SoundRecorderStart(nullptr);
    if (state != SOUNDRECORDER_ALREADY_RECORDING) break;
    if (max_seconds && written >= static_cast<long>(*max_seconds)) break;
    // Past the time asked for, a device that delivers nothing is not
    // waited for.
    if (max_seconds && stall && SecondsSince(begin) >= static_cast<long>(*max_seconds)) break;
    if (Interrupted() || EnterPressed(watch_input, 100)) {
      stopped_by_user = true;
      break;
    }
  }
  std::fputc('\n', stderr);
  // Said before Stop, which may still wait for the device.
  if (state == SOUNDRECORDER_CAPTURE_LOST) {
    std::fprintf(stderr, "wavfilteriir: %s: %s\n", destination, RecorderFailureMessage(state));
  } else if (state == SOUNDRECORDER_WRITE_LOST) {
    const long safe = file ? static_cast<long>(file->CountedBlocks().value_or(0)) : shown_seconds;
    std::fprintf(stderr, "wavfilteriir: %s: %s; the first %ld s are safe in the file\n",
                 destination, RecorderFailureMessage(state), safe);
  }
  int32_t blocks = SoundRecorderStop();
  RecordingComplete();
  // Stop completes the second it has started; a file asked for N seconds
  // keeps exactly the first N.
  if (file && max_seconds && blocks > static_cast<int32_t>(*max_seconds)) {
    if (CutRecording(destination_argument, *max_seconds)) {
      blocks = static_cast<int32_t>(*max_seconds);
    } else {
      std::fprintf(stderr, "wavfilteriir: %s: the file could not be cut to %u s\n", destination,
                   *max_seconds);
    }
  }
  if (blocks < 0) {
    // A failed write was said when it was lost.
    if (blocks == SOUNDRECORDER_DEVICE_HUNG || state != SOUNDRECORDER_WRITE_LOST) {
      std::fprintf(stderr, "wavfilteriir: %s: %s\n", destination, RecorderFailureMessage(blocks));
    }
    // The header counts the seconds the file holds whole.
    const long kept = file ? static_cast<long>(file->CountedBlocks().value_or(0)) : 0;
    std::fprintf(stderr, "%ld s written to %s\n", kept, destination);
    return 1;
  }
  std::printf("%d s written to %s\n", static_cast<int>(blocks), destination);
  if (max_seconds && blocks < static_cast<int32_t>(*max_seconds) && !stopped_by_user) {
    std::fprintf(stderr, "wavfilteriir: %s: %d of the %u s asked for were captured\n", destination,
                 static_cast<int>(blocks), *max_seconds);
    return 1;
  }
  return state == SOUNDRECORDER_ALREADY_RECORDING ? 0 : 1;
}
