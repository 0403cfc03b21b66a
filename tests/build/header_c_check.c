/* Compiled as C99: the public header must stand on its own in C. The
   pointers carry the header's calling convention, as a host's must. */
#include "QuorvelWAVFilterIIR.h"

int32_t(QUORVELWAVFILTERIIR_CALL* const filter_entry)(const wchar_t*,
                                                      const wchar_t*) = WAVFilterIIR;
int32_t(QUORVELWAVFILTERIIR_CALL* const start_entry)(const wchar_t*) = SoundRecorderStart;
int32_t(QUORVELWAVFILTERIIR_CALL* const stop_entry)(void) = SoundRecorderStop;
