/* record_host DESTINATION: records the default capture source (8000 Hz mono
 * 16-bit) into a WAV file until Enter, or the end of standard input, then
 * prints the whole seconds written. ASCII names. */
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
  if (argc != 2) {
    fputs("usage: record_host DESTINATION\n", stderr);
    return 2;
  }
  wchar_t* destination = Widen(argv[1]);
  if (destination == NULL) return 1;
  const int32_t started = SoundRecorderStart(destination);
  free(destination);
  if (started != SOUNDRECORDER_OK) {
    printf("start=%d\n", (int)started);
    return 1;
  }
  fputs("recording; press Enter to stop\n", stderr);
  int c;
  do c = getchar(); while (c != '\n' && c != EOF);
  /* Stop writes the last, partial second whole and returns the seconds
   * written, or a negative SOUNDRECORDER_ code. */
  const int32_t seconds = SoundRecorderStop();
  printf("seconds=%d\n", (int)seconds);
  return seconds >= 0 ? 0 : 1;
}
