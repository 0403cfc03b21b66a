/*
 * Preloaded into a recording process: the Nth snd_pcm_readi of the process
 * (N from QUORVEL_OVERRUN_AT_READ) reports an overrun, -EPIPE, as a device
 * does when its ring filled before it was read, and says so on standard
 * error; every other call is ALSA's.
 */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

typedef snd_pcm_sframes_t (*ReadFunction)(snd_pcm_t *, void *, snd_pcm_uframes_t);

snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t *pcm, void *buffer, snd_pcm_uframes_t size) {
  static atomic_int calls;
  const char *at = getenv("QUORVEL_OVERRUN_AT_READ");
  if (at != NULL && atomic_fetch_add(&calls, 1) + 1 == atoi(at)) {
    fputs("overrun_once: overrun reported\n", stderr);
    return -EPIPE;
  }
  ReadFunction real = (ReadFunction)dlsym(RTLD_NEXT, "snd_pcm_readi");
  return real(pcm, buffer, size);
}
