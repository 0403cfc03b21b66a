#pragma once

#include <alsa/asoundlib.h>

// ALSA's per-thread error handler, reached through C: alsa-lib's header
// declares snd_lib_error_set_local outside its extern "C" block.
extern "C" {
// Discards ALSA's messages on this thread; returns the handler it replaced.
snd_local_error_handler_t QuorvelAlsaSilenceThread(void);
void QuorvelAlsaRestoreThread(snd_local_error_handler_t previous);
}
