#include "recorder/alsa_loader.h"

#include <dlfcn.h>

#include <bit>
#include <cerrno>

namespace {

// The versions these functions have in the library the backend is built
// against, the ones a link against it would bind.
constexpr const char* kAlsa09 = "ALSA_0.9";
constexpr const char* kAlsa09rc4 = "ALSA_0.9.0rc4";

void* AlsaLibrary() {
  // Loaded once and never closed, and seen by the whole process, as the
  // command's own link would have it: a preloaded library that wraps one of
  // ALSA's functions finds ALSA's as the next definition.
  static void* const library = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  return library;
}

bool SameObject(void* a, void* b) {
  Dl_info in_a{}, in_b{};
  return ::dladdr(a, &in_a) != 0 && ::dladdr(b, &in_b) != 0 && in_a.dli_fbase == in_b.dli_fbase;
}

// ALSA's function at the version the backend was built for, bound as the
// dynamic linker would have bound it: a definition of that name that the
// process has before ALSA's (a preloaded one, often unversioned) first.
void* AlsaFunction(const char* name, const char* version) {
  void* const library = AlsaLibrary();
  if (library == nullptr) return nullptr;
  void* const own = ::dlvsym(library, name, version);
  void* const first = ::dlsym(RTLD_DEFAULT, name);
  return own != nullptr && first != nullptr && !SameObject(first, own) ? first : own;
}

// Calls ALSA's function for the definition Self, resolved on its first
// call; absent when there is none.
template <auto Self, typename Result, typename... Args>
Result Call(const char* name, const char* version, Result absent, Args... args) {
  static const auto real = std::bit_cast<decltype(Self)>(AlsaFunction(name, version));
  return real != nullptr ? real(args...) : absent;
}

constexpr int kNoAlsa = -ENOENT;

}  // namespace

extern "C" {

snd_local_error_handler_t QuorvelAlsaSetLocalErrorHandler(snd_local_error_handler_t func) {
  // Without ALSA there is no message to hold back.
  return Call<&QuorvelAlsaSetLocalErrorHandler>("snd_lib_error_set_local", kAlsa09,
                                                snd_local_error_handler_t{}, func);
}

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  return Call<&snd_pcm_open>("snd_pcm_open", kAlsa09, kNoAlsa, pcm, name, stream, mode);
}

int snd_pcm_close(snd_pcm_t* pcm) {
  return Call<&snd_pcm_close>("snd_pcm_close", kAlsa09, kNoAlsa, pcm);
}

size_t snd_pcm_hw_params_sizeof(void) {
  return Call<&snd_pcm_hw_params_sizeof>("snd_pcm_hw_params_sizeof", kAlsa09, size_t{0});
}

size_t snd_pcm_sw_params_sizeof(void) {
  return Call<&snd_pcm_sw_params_sizeof>("snd_pcm_sw_params_sizeof", kAlsa09, size_t{0});
}

int snd_pcm_hw_params_any(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  return Call<&snd_pcm_hw_params_any>("snd_pcm_hw_params_any", kAlsa09, kNoAlsa, pcm, params);
}

int snd_pcm_hw_params_set_rate_resample(snd_pcm_t* pcm, snd_pcm_hw_params_t* params,
                                        unsigned int val) {
  return Call<&snd_pcm_hw_params_set_rate_resample>("snd_pcm_hw_params_set_rate_resample", kAlsa09,
                                                    kNoAlsa, pcm, params, val);
}

int snd_pcm_hw_params_set_access(snd_pcm_t* pcm, snd_pcm_hw_params_t* params,
                                 snd_pcm_access_t access) {
  return Call<&snd_pcm_hw_params_set_access>("snd_pcm_hw_params_set_access", kAlsa09, kNoAlsa, pcm,
                                             params, access);
}

int snd_pcm_hw_params_set_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* params,
                                 snd_pcm_format_t val) {
  return Call<&snd_pcm_hw_params_set_format>("snd_pcm_hw_params_set_format", kAlsa09, kNoAlsa, pcm,
                                             params, val);
}

int snd_pcm_hw_params_set_channels(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int val) {
  return Call<&snd_pcm_hw_params_set_channels>("snd_pcm_hw_params_set_channels", kAlsa09, kNoAlsa,
                                               pcm, params, val);
}

int snd_pcm_hw_params_set_rate_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* val,
                                    int* dir) {
  return Call<&snd_pcm_hw_params_set_rate_near>("snd_pcm_hw_params_set_rate_near", kAlsa09rc4,
                                                kNoAlsa, pcm, params, val, dir);
}

int snd_pcm_hw_params_set_buffer_time_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params,
                                           unsigned int* val, int* dir) {
  return Call<&snd_pcm_hw_params_set_buffer_time_near>("snd_pcm_hw_params_set_buffer_time_near",
                                                       kAlsa09rc4, kNoAlsa, pcm, params, val, dir);
}

int snd_pcm_hw_params_set_period_time_near(snd_pcm_t* pcm, snd_pcm_hw_params_t* params,
                                           unsigned int* val, int* dir) {
  return Call<&snd_pcm_hw_params_set_period_time_near>("snd_pcm_hw_params_set_period_time_near",
                                                       kAlsa09rc4, kNoAlsa, pcm, params, val, dir);
}

int snd_pcm_hw_params(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
  return Call<&snd_pcm_hw_params>("snd_pcm_hw_params", kAlsa09, kNoAlsa, pcm, params);
}

int snd_pcm_hw_params_get_format(const snd_pcm_hw_params_t* params, snd_pcm_format_t* val) {
  return Call<&snd_pcm_hw_params_get_format>("snd_pcm_hw_params_get_format", kAlsa09rc4, kNoAlsa,
                                             params, val);
}

int snd_pcm_hw_params_get_rate(const snd_pcm_hw_params_t* params, unsigned int* val, int* dir) {
  return Call<&snd_pcm_hw_params_get_rate>("snd_pcm_hw_params_get_rate", kAlsa09rc4, kNoAlsa,
                                           params, val, dir);
}

int snd_pcm_hw_params_get_buffer_size(const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* val) {
  return Call<&snd_pcm_hw_params_get_buffer_size>("snd_pcm_hw_params_get_buffer_size", kAlsa09rc4,
                                                  kNoAlsa, params, val);
}

int snd_pcm_hw_params_get_period_size(const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* frames,
                                      int* dir) {
  return Call<&snd_pcm_hw_params_get_period_size>("snd_pcm_hw_params_get_period_size", kAlsa09rc4,
                                                  kNoAlsa, params, frames, dir);
}

int snd_pcm_sw_params_current(snd_pcm_t* pcm, snd_pcm_sw_params_t* params) {
  return Call<&snd_pcm_sw_params_current>("snd_pcm_sw_params_current", kAlsa09, kNoAlsa, pcm,
                                          params);
}

int snd_pcm_sw_params_set_avail_min(snd_pcm_t* pcm, snd_pcm_sw_params_t* params,
                                    snd_pcm_uframes_t val) {
  return Call<&snd_pcm_sw_params_set_avail_min>("snd_pcm_sw_params_set_avail_min", kAlsa09, kNoAlsa,
                                                pcm, params, val);
}

int snd_pcm_sw_params(snd_pcm_t* pcm, snd_pcm_sw_params_t* params) {
  return Call<&snd_pcm_sw_params>("snd_pcm_sw_params", kAlsa09, kNoAlsa, pcm, params);
}

int snd_pcm_prepare(snd_pcm_t* pcm) {
  return Call<&snd_pcm_prepare>("snd_pcm_prepare", kAlsa09, kNoAlsa, pcm);
}

int snd_pcm_start(snd_pcm_t* pcm) {
  return Call<&snd_pcm_start>("snd_pcm_start", kAlsa09, kNoAlsa, pcm);
}

int snd_pcm_drop(snd_pcm_t* pcm) {
  return Call<&snd_pcm_drop>("snd_pcm_drop", kAlsa09, kNoAlsa, pcm);
}

int snd_pcm_poll_descriptors_count(snd_pcm_t* pcm) {
  return Call<&snd_pcm_poll_descriptors_count>("snd_pcm_poll_descriptors_count", kAlsa09, kNoAlsa,
                                               pcm);
}

int snd_pcm_poll_descriptors(snd_pcm_t* pcm, struct pollfd* pfds, unsigned int space) {
  return Call<&snd_pcm_poll_descriptors>("snd_pcm_poll_descriptors", kAlsa09, kNoAlsa, pcm, pfds,
                                         space);
}

int snd_pcm_poll_descriptors_revents(snd_pcm_t* pcm, struct pollfd* pfds, unsigned int nfds,
                                     unsigned short* revents) {
  return Call<&snd_pcm_poll_descriptors_revents>("snd_pcm_poll_descriptors_revents", kAlsa09,
                                                 kNoAlsa, pcm, pfds, nfds, revents);
}

snd_pcm_sframes_t snd_pcm_avail_update(snd_pcm_t* pcm) {
  return Call<&snd_pcm_avail_update>("snd_pcm_avail_update", kAlsa09, snd_pcm_sframes_t{kNoAlsa},
                                     pcm);
}

snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) {
  return Call<&snd_pcm_readi>("snd_pcm_readi", kAlsa09, snd_pcm_sframes_t{kNoAlsa}, pcm, buffer,
                              size);
}

int snd_pcm_recover(snd_pcm_t* pcm, int err, int silent) {
  return Call<&snd_pcm_recover>("snd_pcm_recover", kAlsa09, kNoAlsa, pcm, err, silent);
}

snd_pcm_state_t snd_pcm_state(snd_pcm_t* pcm) {
  return Call<&snd_pcm_state>("snd_pcm_state", kAlsa09, SND_PCM_STATE_DISCONNECTED, pcm);
}

}  // extern "C"
