#include <windows.h>

#include <atomic>
#include <cstring>

#include "record_stop.h"

namespace {

// Windows ends the process this long after a console closes at the latest;
// the handler holds it back a little less, for the recording to complete.
constexpr DWORD kCloseGraceMilliseconds = 4000;

std::atomic<bool> interrupted{false};
HANDLE interrupt_event = nullptr;    // manual reset: set by the first interrupt
HANDLE complete_event = nullptr;     // manual reset
HANDLE enter_event = nullptr;        // auto reset: a line ended on standard input
HANDLE input_ended_event = nullptr;  // manual reset
HANDLE input_thread = nullptr;

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  interrupted = true;
  ::SetEvent(interrupt_event);
  // Ctrl-C and Ctrl-Break are answered here. For the console closing, the
  // user logging off or the system shutting down the process ends when this
  // returns, so it returns once the recording is complete.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    ::WaitForSingleObject(complete_event, kCloseGraceMilliseconds);
  }
  return TRUE;
}

// Standard input may be a console, a pipe, a file or a device, and only
// some of them can be waited on or looked into; a thread reading it works
// for all. A console gives a line once Enter is pressed. The thread may
// still be reading when the process ends.
DWORD WINAPI WatchInput(void*) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    if (std::memchr(buffer, '\n', got) != nullptr) ::SetEvent(enter_event);
  }
  ::SetEvent(input_ended_event);
  return 0;
}

}  // namespace

void CatchInterrupt() {
  interrupt_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  complete_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  enter_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  input_ended_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() { return interrupted; }

bool EnterPressed(bool& watch_input, int timeout_ms) {
  if (watch_input && input_thread == nullptr) {
    input_thread = ::CreateThread(nullptr, 0, WatchInput, nullptr, 0, nullptr);
    if (input_thread == nullptr) watch_input = false;
  }
  // A line that ends as the input does still counts: the lower index wins.
  const HANDLE events[] = {interrupt_event, enter_event, input_ended_event};
  const DWORD waited =
      ::WaitForMultipleObjects(watch_input ? 3 : 1, events, FALSE, static_cast<DWORD>(timeout_ms));
  if (waited == WAIT_OBJECT_0 + 1) return true;
  if (waited == WAIT_OBJECT_0 + 2) watch_input = false;
  return false;
}

void RecordingComplete() {
  if (complete_event != nullptr) ::SetEvent(complete_event);
}

// ExitProcess would run the library's detach while another thread is
// inside it.
void EndAtOnce(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) ::Sleep(INFINITE);
}
