#pragma once

#include <alsa/asoundlib.h>

// ALSA's library is loaded on the first call into it, not when the process
// starts: a process that never records never maps it. alsa_loader.cpp
// defines the snd_* functions the capture backend calls, each resolving
// ALSA's own on its first call; without the library each returns a
// failure, so no capture device opens.

#ifdef __cplusplus
extern "C" {
#endif

// snd_lib_error_set_local, under a name of its own: alsa-lib's header
// declares it outside its extern "C" block, so C++ cannot define it with C
// linkage; the recorder's C file calls this instead.
snd_local_error_handler_t QuorvelAlsaSetLocalErrorHandler(snd_local_error_handler_t func);

#ifdef __cplusplus
}
#endif
