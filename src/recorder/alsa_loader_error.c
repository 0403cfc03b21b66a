// ALSA's per-thread error handler, loaded on first use like the rest.

#include "recorder/alsa_loader.h"

snd_local_error_handler_t snd_lib_error_set_local(snd_local_error_handler_t func) {
  return QuorvelAlsaSetLocalErrorHandler(func);
}
