/*
 * A host of the Windows DLL that binds by ordinal, as many hosts do: loads
 * the DLL with LoadLibraryW, checks that ordinals 1 to 3 are WAVFilterIIR,
 * SoundRecorderStart and SoundRecorderStop, and filters one file through
 * ordinal 1.
 *
 *   ordinal_host DLL SOURCE DESTINATION
 *
 * Prints the filter's result as "WAVFilterIIR=N" after whatever the DLL
 * printed. Exits 0 once the filter has run, whatever its result, and 1 when
 * the DLL or one of its ordinals is missing.
 */
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include "QuorvelWAVFilterIIR.h"

typedef int32_t(QUORVELWAVFILTERIIR_CALL *FilterFunction)(const wchar_t *, const wchar_t *);

static const char *const kNames[] = {"WAVFilterIIR", "SoundRecorderStart", "SoundRecorderStop"};

int wmain(int argc, wchar_t **argv) {
  if (argc != 4) {
    fputs("usage: ordinal_host DLL SOURCE DESTINATION\n", stderr);
    return 2;
  }
  HMODULE dll = LoadLibraryW(argv[1]);
  if (dll == NULL) {
    fprintf(stderr, "ordinal_host: cannot load %ls (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  FARPROC by_ordinal[3];
  for (int i = 0; i < 3; ++i) {
    by_ordinal[i] = GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
    if (by_ordinal[i] == NULL || by_ordinal[i] != GetProcAddress(dll, kNames[i])) {
      fprintf(stderr, "ordinal_host: ordinal %d is not %s\n", i + 1, kNames[i]);
      FreeLibrary(dll);
      return 1;
    }
  }
  /* Through void (*)(void), the one cast between function types that says
     the real type is known elsewhere. */
  const FilterFunction filter = (FilterFunction)(void (*)(void))by_ordinal[0];
  const int32_t result = filter(argv[2], argv[3]);
  printf("WAVFilterIIR=%d\n", (int)result);
  fflush(stdout);
  FreeLibrary(dll);
  return 0;
}
