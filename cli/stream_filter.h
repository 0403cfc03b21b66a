#pragma once

#include <cstdint>
#include <optional>

#include "command_line.h"
#include "platform/file_streams.h"

// The filter with a standard stream for a side. The exported function takes
// names only, and a name would reopen a stream (/proc/self/fd/N on Linux):
// a FIFO whose other end has gone waits there for ever, a stream another
// user handed over is refused, a file on standard input starts again at
// byte 0, and a socket has no name at all. So the command reaches the
// library's own filter below its exports (linked into the command) and
// hands it the streams as they are.
//
// A side with a stream uses it; the other goes by its name. The result is
// the public result code, as WAVFilterIIR gives it. With the WAV on
// standard output the Samples= line goes to standard error; a closed
// standard error loses the line and nothing else.
int32_t FilterWithStreams(std::optional<quorvel::NativeFile::Handle> input, const Argument& source,
                          std::optional<quorvel::NativeFile::Handle> output,
                          const Argument& destination);
