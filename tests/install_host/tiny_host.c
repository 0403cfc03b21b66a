/* Filters one WAV file through the installed library:
 *   tiny_host SOURCE DESTINATION
 * Exits 0 when the library returns WAVFILTERIIR_OK. Names are plain ASCII. */
#include <QuorvelWAVFilterIIR.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static wchar_t* Widen(const char* name) {
  const size_t n = strlen(name);
  wchar_t* wide = malloc((n + 1) * sizeof *wide);
  if (wide == NULL) return NULL;
  for (size_t i = 0; i <= n; ++i) wide[i] = (wchar_t)(unsigned char)name[i];
  return wide;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: tiny_host SOURCE DESTINATION\n", stderr);
    return 2;
  }
  wchar_t* source = Widen(argv[1]);
  wchar_t* destination = Widen(argv[2]);
  if (source == NULL || destination == NULL) return 1;
  const int32_t result = WAVFilterIIR(source, destination);
  free(source);
  free(destination);
  printf("result=%d\n", (int)result);
  return result == WAVFILTERIIR_OK ? 0 : 1;
}
