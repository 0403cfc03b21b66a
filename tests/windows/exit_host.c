/*
 * A host that ends its process with a recording running, as hosts do:
 *
 *   exit_host PATH stop [MS]     records until the file holds a second, waits
 *                                MS (default 0), stops, then returns from
 *                                main (the reference)
 *   exit_host PATH return [MS]   the same without SoundRecorderStop
 *   exit_host PATH exit [MS]     ... ending with exit()
 *   exit_host PATH ExitProcess [MS]  ... ending with ExitProcess()
 *   exit_host PATH thread        calls SoundRecorderStop on a thread of its own
 *                                and exits while that call is still running
 *
 * Exits 0, or 3 when the recording did not start or hold a second in 10 s.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "QuorvelWAVFilterIIR.h"

static DWORD WINAPI StopRecording(void *unused) {
  (void)unused;
  SoundRecorderStop();
  return 0;
}

static int HoldsASecond(const wchar_t *path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
         (data.nFileSizeHigh > 0 || data.nFileSizeLow >= 44 + QUORVEL_RECORDING_BLOCK_BYTES);
}

int wmain(int argc, wchar_t **argv) {
  if (argc != 3 && argc != 4) {
    fputs("usage: exit_host PATH stop|return|exit|ExitProcess|thread [MS]\n", stderr);
    return 2;
  }
  const DWORD wait = argc == 4 ? (DWORD)wcstoul(argv[3], NULL, 10) : 0;
  if (SoundRecorderStart(argv[1]) != SOUNDRECORDER_OK) return 3;
  int waited = 0;
  while (!HoldsASecond(argv[1]) && waited < 10000) {
    Sleep(20);
    waited += 20;
  }
  if (!HoldsASecond(argv[1])) return 3;
  /* Part of the next second is captured by now. */
  Sleep(wait);
  if (wcscmp(argv[2], L"stop") == 0) {
    SoundRecorderStop();
  } else if (wcscmp(argv[2], L"exit") == 0) {
    exit(0);
  } else if (wcscmp(argv[2], L"ExitProcess") == 0) {
    ExitProcess(0);
  } else if (wcscmp(argv[2], L"thread") == 0) {
    HANDLE stopper = CreateThread(NULL, 0, StopRecording, NULL, 0, NULL);
    if (stopper == NULL) return 3;
    /* Long enough for the thread to be inside Stop, not for Stop to end. */
    Sleep(5);
  }
  return 0;
}
