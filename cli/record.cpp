#include "record.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "QuorvelWAVFilterIIR.h"
#include "level_meter.h"
#include "record_failure.h"
#include "record_stop.h"
#include "recording_cut.h"
#include "recording_reader.h"
#include "recording_relay.h"
#include "result_messages.h"
#include "standard_streams.h"

namespace {

using Clock = std::chrono::steady_clock;

// Past this long without a new second (one is due every second), the device
// has delivered nothing for more than 2 s.
constexpr std::chrono::seconds kStallShown{3};
// The library's own deadline for a start: a start that took this long was
// given up for want of an answer.
constexpr std::chrono::milliseconds kStartDeadline{5000};
// How long the command waits, after Stop, for a stream's reader to take
// what is still on its way: as long as Stop waits for a write.
constexpr std::chrono::milliseconds kStreamDrain{2000};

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
  // A pipe or socket is written through the command's own pipe, which counts
  // what reached it.
  const std::unique_ptr<RecordingRelay> relay =
      RecordingRelay::Start(destination_argument, max_seconds);
  const Clock::time_point asked = Clock::now();
  const int32_t started =
      StartRecording(relay ? relay->library_destination() : destination_argument, shown);
  if (relay) relay->StartReturned();
  if (started != SOUNDRECORDER_OK) {
    const bool waited_out = Clock::now() - asked >= kStartDeadline;
    std::fprintf(stderr, "wavfilteriir: %s: %s (%d)\n", destination,
                 StartFailureMessage(started, destination_argument, waited_out).c_str(),
                 static_cast<int>(started));
    return 1;
  }
  std::fprintf(stderr, "recording to %s; press Enter or Ctrl-C to stop\n", destination);
  // A file's header counts the seconds written whole at every moment; a
  // relayed stream's count is what its reader has taken; elsewhere (a
  // stream the library writes itself) the wall clock stands in.
  const std::optional<RecordingReader> file = RecordingReader::Open(destination_argument);
  const Clock::time_point begin = Clock::now();
  const auto seconds_written = [&]() -> long {
    if (file) return static_cast<long>(file->CountedBlocks().value_or(0));
    return relay ? static_cast<long>(relay->Seconds()) : SecondsSince(begin);
  };
  Clock::time_point last_second = begin;
  bool watch_input = true;
  long shown_seconds = -1;
  long shown_stall = 0;
  const bool on_terminal = StandardErrorIsTerminal();
  LevelMeter meter(destination_argument, on_terminal);
  int32_t state = SOUNDRECORDER_ALREADY_RECORDING;
  bool stopped_by_user = false;
  for (;;) {
    const long written = seconds_written();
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
      // Standard error may buffer (Windows' into a file or a pipe) or have
      // been made line-buffered (a sound server's client library does that):
      // the update shows now, not when the recording ends.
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
  // A stream has no header: what is safe is what its reader took.
  const auto stream_failure = [&] {
    const std::string reason = relay ? relay->WriteFailure() : "";
    return reason.empty() ? std::string("writing the stream failed")
                          : "writing the stream failed: " + reason;
  };
  // Said before Stop, which may still wait for the device.
  if (state == SOUNDRECORDER_CAPTURE_LOST) {
    std::fprintf(stderr, "wavfilteriir: %s: %s\n", destination, RecorderFailureMessage(state));
  } else if (state == SOUNDRECORDER_WRITE_LOST && file) {
    std::fprintf(stderr, "wavfilteriir: %s: %s; the first %ld s are safe in the file\n",
                 destination, RecorderFailureMessage(state), seconds_written());
  } else if (state == SOUNDRECORDER_WRITE_LOST) {
    std::fprintf(stderr, "wavfilteriir: %s: %s (%d)\n", destination, stream_failure().c_str(),
                 static_cast<int>(state));
  }
  int32_t blocks = SoundRecorderStop();
  RecordingComplete();
  // Stop completes the second it has started; a file asked for N seconds
  // keeps exactly the first N (a relayed stream never passed on more).
  if (file && max_seconds && blocks > static_cast<int32_t>(*max_seconds)) {
    if (CutRecording(destination_argument, *max_seconds)) {
      blocks = static_cast<int32_t>(*max_seconds);
    } else {
      std::fprintf(stderr, "wavfilteriir: %s: the file could not be cut to %u s\n", destination,
                   *max_seconds);
    }
  }
  // What a relayed stream's reader has not taken within the time Stop gives
  // a write is given up the same way.
  const bool stream_complete = relay == nullptr || relay->Finish(kStreamDrain);
  if (relay && blocks >= 0 && !stream_complete) blocks = SOUNDRECORDER_WRITE_FAILED;
  if (relay && blocks >= 0) blocks = static_cast<int32_t>(relay->Seconds());
  if (blocks < 0) {
    const bool stream = !file;
    if (blocks == SOUNDRECORDER_DEVICE_HUNG) {
      std::fprintf(stderr, "wavfilteriir: %s: %s\n", destination, RecorderFailureMessage(blocks));
    } else if (stream && state != SOUNDRECORDER_WRITE_LOST) {
      // A failed write was said when it was lost.
      const std::string reason = relay ? relay->WriteFailure() : "";
      std::fprintf(stderr, "wavfilteriir: %s: %s\n", destination,
                   reason.empty() ? "writing the stream did not go on for 2 s and was given up"
                                  : stream_failure().c_str());
    } else if (state != SOUNDRECORDER_WRITE_LOST) {
      std::fprintf(stderr, "wavfilteriir: %s: %s\n", destination, RecorderFailureMessage(blocks));
    }
    // A file's header counts the seconds it holds whole; a relayed
    // stream's reader took what the relay counted.
    long kept = 0;
    if (file) kept = static_cast<long>(file->CountedBlocks().value_or(0));
    if (relay) kept = static_cast<long>(relay->Seconds());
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
