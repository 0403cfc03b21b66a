#include "record.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>

#include "QuorvelWAVFilterIIR.h"
#include "level_meter.h"
#include "result_messages.h"
#include "utf8_args.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);  // no SA_RESTART: poll returns at once
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);  // the terminal closed: keep what was recorded
}

// Waits up to timeout_ms for Enter on standard input. At end of input it
// stops watching, so a recording with </dev/null runs for its duration.
bool EnterPressed(bool& watch_input, int timeout_ms) {
  pollfd fd = {STDIN_FILENO, POLLIN, 0};
  if (::poll(&fd, watch_input ? 1 : 0, timeout_ms) <= 0) return false;
  char buffer[256];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) {
    watch_input = false;
    return false;
  }
  for (ssize_t i = 0; i < n; ++i) {
    if (buffer[i] == '\n') return true;
  }
  return false;
}

}  // namespace

int Record(const char* destination, std::optional<unsigned> max_seconds) {
  const auto path = Utf8ToWide(destination);
  if (!path) {
    std::fprintf(stderr, "wavfilteriir: %s: not a UTF-8 name\n", destination);
    return 1;
  }
  CatchInterrupt();
  const int32_t started = SoundRecorderStart(path->c_str());
  if (started != SOUNDRECORDER_OK) {
    std::fprintf(stderr, "wavfilteriir: %s: %s (%d)\n", destination,
                 RecorderStartFailureMessage(started), static_cast<int>(started));
    return 1;
  }
  std::fprintf(stderr, "recording to %s; press Enter or Ctrl-C to stop\n", destination);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  bool watch_input = true;
  long shown = -1;
  LevelMeter meter(destination, ::isatty(STDERR_FILENO) == 1);
  for (;;) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    const long seconds = static_cast<long>(elapsed.count() / 1000);
    const bool level_arrived = meter.Update();
    if (seconds != shown || level_arrived) {
      std::fprintf(stderr, "\r%ld s%s", seconds, meter.Text().c_str());
      shown = seconds;
    }
    if (interrupted || (max_seconds && elapsed.count() >= *max_seconds * 1000L)) break;
    // A start while recording changes nothing; it says whether capture goes on.
    if (SoundRecorderStart(nullptr) == SOUNDRECORDER_CAPTURE_LOST) break;
    if (EnterPressed(watch_input, 100)) break;
  }
  const bool lost = SoundRecorderStart(nullptr) == SOUNDRECORDER_CAPTURE_LOST;
  const int32_t blocks = SoundRecorderStop();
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
  return lost ? 1 : 0;
}
