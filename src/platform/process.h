#pragma once

// The process-wide services each platform gives the library: its standard
// streams, its hold on its own code, the signal mask of the threads it
// starts, a fork's child, and the CPUs it may run on. One file per platform implements them all
// (process_linux.cpp, process_win32.cpp).

namespace quorvel {

// Writes text to standard output through the C library's stream and
// flushes it, so that a host can see a failure in that stream's error state.
// A standard output nobody reads any more loses the text; it never ends the
// host. A write that a signal interrupts is made again.
void WriteStandardOutput(const char* text);

// The same on standard error, for a host whose standard output carries a
// file of its own.
void WriteStandardError(const char* text);

// Keeps this library mapped for the rest of the process, so that a thread
// of its own that is left behind inside a system call never returns into
// unmapped code. Must be called before any unload begins (the loaders ignore
// it from the library's own teardown); later calls do nothing.
void KeepLibraryLoaded();

// Has handler run in the child of every later fork, before fork returns
// there; false if it could not be registered. Nothing to do (true) where
// processes do not fork.
bool RunInForkChild(void (*handler)());

// Whether the process may run on one CPU only (its affinity, as taskset or
// a container's CPU set leave it): helper threads would then only take
// turns with the calling thread. False when it cannot be told.
bool MayRunOnOneCpuOnly();

// While it lives, the calling thread holds back the signals a host handles
// for itself (SIGINT, SIGTERM, SIGCHLD, ...), so that a thread started in
// that time inherits the mask and never takes them: the host's handlers run
// on the host's own threads. The signals a thread's own work raises (a fault,
// SIGPIPE, SIGXFSZ) keep their usual effect. Nothing to do where threads
// have no signals.
class HelperThreadSignals {
 public:
  HelperThreadSignals();
  ~HelperThreadSignals();
  HelperThreadSignals(const HelperThreadSignals&) = delete;
  HelperThreadSignals& operator=(const HelperThreadSignals&) = delete;

 private:
  alignas(8) unsigned char previous_mask_[128];
};

}  // namespace quorvel
