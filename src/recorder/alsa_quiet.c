#include "recorder/alsa_loader.h"

snd_local_error_handler_t QuorvelAlsaSilenceThread(void);
void QuorvelAlsaRestoreThread(snd_local_error_handler_t previous);

static void Discard(const char* file, int line, const char* func, int err, const char* fmt,
                    va_list arg) {
  (void)file, (void)line, (void)func, (void)err, (void)fmt, (void)arg;
}

snd_local_error_handler_t QuorvelAlsaSilenceThread(void) {
  return QuorvelAlsaSetLocalErrorHandler(Discard);
}

void QuorvelAlsaRestoreThread(snd_local_error_handler_t previous) {
  QuorvelAlsaSetLocalErrorHandler(previous);
}
