#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "record_stop.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);  // no SA_RESTART: poll returns at once
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);  // the terminal closed: keep what was recorded
}

bool Interrupted() { return interrupted != 0; }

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

// The process lives on after a signal until the recording is complete.
void RecordingComplete() {}

void EndAtOnce(int status) { std::_Exit(status); }
