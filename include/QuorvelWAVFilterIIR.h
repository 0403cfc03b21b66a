/*
 * QuorvelWAVFilterIIR: low-pass filter 16-bit PCM WAV files in fixed point,
 * and record the default capture source into a WAV file.
 *
 * This header is all a host needs. It is plain C and may be included from C
 * or C++. Paths are null-terminated wide strings owned by the caller and only
 * read during the call: UTF-32 code points on Linux, UTF-16 on Windows. On
 * Linux they are opened as UTF-8 file names whatever the process locale.
 */
#ifndef QUORVELWAVFILTERIIR_H
#define QUORVELWAVFILTERIIR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(QUORVELWAVFILTERIIR_BUILDING)
#define QUORVELWAVFILTERIIR_API __declspec(dllexport)
#else
#define QUORVELWAVFILTERIIR_API __declspec(dllimport)
#endif
#define QUORVELWAVFILTERIIR_CALL __stdcall
#else
#define QUORVELWAVFILTERIIR_API __attribute__((visibility("default")))
#define QUORVELWAVFILTERIIR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of WAVFilterIIR. */
enum {
  WAVFILTERIIR_OK = 999,                 /* destination written in full */
  WAVFILTERIIR_BAD_PATH = 120,           /* a path is null, empty, too long or not valid Unicode */
  WAVFILTERIIR_SOURCE_OPEN_FAILED = 121, /* the source cannot be opened; destination untouched */
  WAVFILTERIIR_DEST_CREATE_FAILED = 122, /* the destination cannot be created */
  WAVFILTERIIR_UNSUPPORTED_WIDTH = 123,  /* not 16 bits per sample; destination untouched */
  WAVFILTERIIR_NOT_A_WAV = 124,          /* no readable WAV header, or 0 or more than 8 channels */
  WAVFILTERIIR_IO_ERROR = 125,           /* a read or write failed, or the source ended early */
  WAVFILTERIIR_SAME_FILE = 126,          /* source and destination are one file; nothing written */
  WAVFILTERIIR_NOT_PCM = 127             /* 16 bits but not plain PCM; destination untouched */
};

/* Results of SoundRecorderStart, and SoundRecorderStop's one failure. */
enum {
  SOUNDRECORDER_OK = 999,               /* recording */
  SOUNDRECORDER_DEVICE_OPEN_FAILED = 1, /* no capture device at 8000 Hz mono 16-bit */
  SOUNDRECORDER_QUEUE_FAILED = 2,       /* the capture buffer could not be queued */
  SOUNDRECORDER_START_FAILED = 3,       /* capture could not be started */
  SOUNDRECORDER_BAD_PATH = 4,           /* not a usable name, or the file cannot be created */
  SOUNDRECORDER_ALREADY_RECORDING = 5,  /* a recording is running; it goes on untouched */
  SOUNDRECORDER_WRITE_FAILED = -1       /* from Stop: a write or the close failed */
};

/*
 * Low-pass filters the 16-bit PCM WAV file at source into destination
 * (created or truncated): a second-order low-pass with its cutoff at 20/147
 * of the sample rate (6000 Hz at 44100 Hz), in Q30 fixed point, one section
 * per channel. Everything that is not sample data is copied unchanged. A
 * source it refuses leaves the destination as it was. Prints "Samples=N"
 * (data size / 2) to standard output; SIGPIPE is held back on the calling
 * thread while it writes. Calls from several threads are serialised.
 * Returns one of the WAVFILTERIIR_ codes.
 */
QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL WAVFilterIIR(const wchar_t* source,
                                                                      const wchar_t* destination);

/*
 * Starts recording the default capture source (8000 Hz, mono, 16-bit) into
 * path (created or truncated), written in one-second blocks on a thread of
 * the library's own. Returns SOUNDRECORDER_OK while recording, or a failure
 * code: after 1, 2 or 3 the file is open and SoundRecorderStop (or the next
 * start) closes it with an empty recording; after 4 or 5 nothing changed.
 */
QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL SoundRecorderStart(const wchar_t* path);

/*
 * Stops the recording, completes its WAV header and closes the file.
 * Returns the number of 16000-byte blocks (seconds) written, 0 when there is
 * no recording, or SOUNDRECORDER_WRITE_FAILED when the disk refused a write:
 * the header then counts the blocks written whole. A recording still running
 * when the library is unloaded or the process exits is stopped the same way.
 */
QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL SoundRecorderStop(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVELWAVFILTERIIR_H */
