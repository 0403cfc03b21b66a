#pragma once

// What ends a recording before its length is reached: an interrupt, or
// Enter on standard input. Each platform's file says how
// (record_stop_linux.cpp, record_stop_win32.cpp).

// From here on an interrupt (Ctrl-C, a request to terminate, the terminal or
// console going away) asks the recording to stop instead of ending the
// process.
void CatchInterrupt();
bool Interrupted();

// Waits up to timeout_ms for Enter on standard input, less if an interrupt
// comes. At end of input it stops watching, so a recording with </dev/null
// runs for its duration.
bool EnterPressed(bool& watch_input, int timeout_ms);

// The recording is complete; a console being closed may end the process now.
void RecordingComplete();

// Ends the process at once with status, running nothing of the library's:
// for an interrupt that comes while a start still waits for the device.
[[noreturn]] void EndAtOnce(int status);
