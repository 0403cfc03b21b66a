/* Compiled as C99: the public header must stand on its own in C. */
#include "QuorvelWAVFilterIIR.h"

int32_t (*const filter_entry)(const wchar_t*, const wchar_t*) = WAVFilterIIR;
int32_t (*const start_entry)(const wchar_t*) = SoundRecorderStart;
int32_t (*const stop_entry)(void) = SoundRecorderStop;
