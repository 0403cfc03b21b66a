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
  WAVFILTERIIR_IO_ERROR = 125,           /* a read or write failed, the source ended early, or
                                            no memory (errno ENOMEM; destination untouched) */
  WAVFILTERIIR_SAME_FILE = 126,          /* source and destination are one file; nothing written */
  WAVFILTERIIR_NOT_PCM = 127             /* 16 bits but not plain PCM; destination untouched */
};

/* Results of SoundRecorderStart, and SoundRecorderStop's failures. */
enum {
  SOUNDRECORDER_OK = 999,               /* recording */
  SOUNDRECORDER_DEVICE_OPEN_FAILED = 1, /* no capture device at 8000 Hz mono 16-bit */
  SOUNDRECORDER_QUEUE_FAILED = 2,       /* the capture buffer could not be queued */
  SOUNDRECORDER_START_FAILED = 3,       /* capture could not be started */
  SOUNDRECORDER_BAD_PATH = 4,           /* not a usable name, or the file cannot be created */
  SOUNDRECORDER_ALREADY_RECORDING = 5,  /* a recording is running; it goes on untouched */
  SOUNDRECORDER_CAPTURE_LOST = 6,       /* a recording is open but the device failed */
  SOUNDRECORDER_WRITE_LOST = 7,         /* a recording is open but a write to its file failed */
  SOUNDRECORDER_FILE_IN_USE = 8,        /* another recording holds the file; it is left as it is */
  SOUNDRECORDER_WRITE_FAILED = -1,      /* from Stop: a write, the sync or the close failed */
  SOUNDRECORDER_DEVICE_HUNG = -2        /* from Stop: the device did not stop in time */
};

/*
 * Low-pass filters the 16-bit PCM WAV file at source into destination
 * (created or truncated): a second-order low-pass with its cutoff at 20/147
 * of the sample rate (6000 Hz at 44100 Hz), in Q30 fixed point, one section
 * per channel. Everything that is not sample data is copied unchanged. A
 * source it refuses leaves the destination as it was. Prints "Samples=N"
 * (data size / 2) to standard output; SIGPIPE is held back on the calling
 * thread while it writes. Calls from several threads are serialised; a
 * child forked while another thread is inside a call can call too.
 * Returns one of the WAVFILTERIIR_ codes.
 */
QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL WAVFilterIIR(const wchar_t* source,
                                                                      const wchar_t* destination);

/*
 * Starts recording the default capture source (8000 Hz, mono, 16-bit) into
 * path (created or truncated), written in one-second blocks on a thread of
 * the library's own. The file is a valid WAV file at every moment: after
 * each block its header is rewritten to count it. Returns SOUNDRECORDER_OK
 * while recording, or a failure code: after SOUNDRECORDER_DEVICE_OPEN_FAILED,
 * SOUNDRECORDER_QUEUE_FAILED, SOUNDRECORDER_START_FAILED,
 * SOUNDRECORDER_BAD_PATH or SOUNDRECORDER_FILE_IN_USE nothing stays open and
 * no file was created or changed. A new file appears with its header already
 * in it; an existing one is held with an advisory lock while it is recorded
 * into, so a second recording into it gets SOUNDRECORDER_FILE_IN_USE.
 * While a recording is open a start changes nothing and answers
 * SOUNDRECORDER_ALREADY_RECORDING if it is capturing,
 * SOUNDRECORDER_CAPTURE_LOST if its device failed (the recording then ended
 * with the last block captured) or SOUNDRECORDER_WRITE_LOST if a write to its
 * file failed (the file keeps the blocks written before, and its header
 * counts them): SoundRecorderStart(NULL) asks without starting. Start gives
 * up after 5 s: on a FIFO that gets no reader (SOUNDRECORDER_BAD_PATH), on a
 * device that does not open or deliver its first period
 * (SOUNDRECORDER_DEVICE_OPEN_FAILED). It holds no lock while it waits: a
 * start on another thread meanwhile answers SOUNDRECORDER_ALREADY_RECORDING,
 * a stop 0.
 */
QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL SoundRecorderStart(const wchar_t* path);

/*
 * Stops the recording, completes its WAV header, makes the file durable and
 * closes it (a pipe or socket, which got a streaming header with sizes
 * 0xFFFFFFFF, is only closed). It waits at most 2 s for the device, then as
 * long as the disk takes for the header and the sync. Returns the
 * number of 16000-byte blocks (seconds) written (also after the device
 * failed: the recording ended there), 0 when there is no recording, or a
 * failure: SOUNDRECORDER_WRITE_FAILED when the disk refused a write or the
 * sync, or a write had not come back within the 2 s (a pipe nobody reads)
 * and was given up; SOUNDRECORDER_DEVICE_HUNG when the device did not stop
 * in time and was left behind (it writes nothing more). Either way the
 * file's header counts the blocks it holds whole. Once it has recorded, the
 * library stays loaded until the process exits; a recording still running
 * at exit is stopped the same way.
 */
QUORVELWAVFILTERIIR_API int32_t QUORVELWAVFILTERIIR_CALL SoundRecorderStop(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORVELWAVFILTERIIR_H */
