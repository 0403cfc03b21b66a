#pragma once

namespace quorvel {

// Writes text to standard output through the C library's stream and
// flushes it, so that a host can see a failure in that stream's error state.
// A standard output nobody reads any more loses the text; it never ends the
// host. A write that a signal interrupts is made again.
void WriteStandardOutput(const char* text);

// The same on standard error, for a host whose standard output carries a
// file of its own.
void WriteStandardError(const char* text);

}  // namespace quorvel
