/*
 * Preloaded into a recording process: once ALSA has opened a PCM, standard
 * error is made line-buffered, as PipeWire's client library makes it while
 * its ALSA plugin opens; every call is ALSA's.
 */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <stdio.h>

typedef int (*OpenFunction)(snd_pcm_t **, const char *, snd_pcm_stream_t, int);

int snd_pcm_open(snd_pcm_t **pcm, const char *name, snd_pcm_stream_t stream, int mode) {
  const OpenFunction open = (OpenFunction)dlsym(RTLD_NEXT, "snd_pcm_open");
  const int result = open(pcm, name, stream, mode);
  setlinebuf(stderr);
  return result;
}
