/* filter_host SOURCE DESTINATION: low-pass filters a WAV file (ASCII names). */
#include <QuorvelWAVFilterIIR.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static wchar_t* Widen(const char* name) { /* an ASCII name, one wchar_t a byte */
  const size_t n = strlen(name) + 1;
  wchar_t* wide = malloc(n * sizeof *wide);
  for (size_t i = 0; wide != NULL && i < n; ++i) wide[i] = (wchar_t)(unsigned char)name[i];
  return wide;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: filter_host SOURCE DESTINATION\n", stderr);
    return 2;
  }
  wchar_t* source = Widen(argv[1]);
  wchar_t* destination = Widen(argv[2]);
  if (source == NULL || destination == NULL) return 1;
  const int32_t result = WAVFilterIIR(source, destination); /* prints Samples=N */
  free(source);
  free(destination);
  printf("result=%d\n", (int)result);
  return result == WAVFILTERIIR_OK ? 0 : 1;
}
