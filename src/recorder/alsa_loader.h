#pragma once

#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

// ALSA's library is loaded on the first call into it, not when the process
// starts: a process that never records never maps it. The capture backend
// calls ALSA through the objects below, alsa::snd_pcm_open and so on, each
// with the signature of ALSA's own declaration and resolving ALSA's
// function on its first call; without the library each returns a failure,
// so no capture device opens.

namespace quorvel::alsa {

// ALSA's function name at version, bound as the dynamic linker would bind
// it; null when the library or the function is not there.
void* Resolve(const char* name, const char* version);

template <typename Function>
class LazyFunction;

template <typename Result, typename... Args>
class LazyFunction<Result (*)(Args...)> {
 public:
  constexpr LazyFunction(const char* name, const char* version, Result absent)
      : name_(name), version_(version), absent_(absent) {}

  Result operator()(Args... args) const {
    std::call_once(resolved_, [this] {
      real_ = reinterpret_cast<Result (*)(Args...)>(Resolve(name_, version_));
    });
    return real_ != nullptr ? real_(args...) : absent_;
  }

 private:
  const char* name_;
  const char* version_;
  Result absent_;
  mutable std::once_flag resolved_;
  mutable Result (*real_)(Args...) = nullptr;
};

// The versions these functions have in the library the backend is built
// against, the ones a link against it would bind.
inline constexpr const char* kAlsa09 = "ALSA_0.9";
inline constexpr const char* kAlsa09rc4 = "ALSA_0.9.0rc4";
inline constexpr int kNoAlsa = -ENOENT;

// Each of ALSA's functions the backend calls: its name once, its type from
// ALSA's declaration, and what it returns without ALSA.
#define QUORVEL_ALSA_FUNCTION(name, version, absent) \
  inline constinit const LazyFunction<decltype(&::name)> name { #name, version, absent }

QUORVEL_ALSA_FUNCTION(snd_lib_error_set_local, kAlsa09, nullptr);  // no ALSA, no message
QUORVEL_ALSA_FUNCTION(snd_pcm_open, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_close, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_sizeof, kAlsa09, 0);
QUORVEL_ALSA_FUNCTION(snd_pcm_sw_params_sizeof, kAlsa09, 0);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_any, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_set_rate_resample, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_set_access, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_set_format, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_set_channels, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_set_rate_near, kAlsa09rc4, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_set_buffer_time_near, kAlsa09rc4, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_set_period_time_near, kAlsa09rc4, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_get_format, kAlsa09rc4, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_get_rate, kAlsa09rc4, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_get_buffer_size, kAlsa09rc4, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_hw_params_get_period_size, kAlsa09rc4, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_sw_params_current, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_sw_params_set_avail_min, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_sw_params, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_prepare, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_start, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_drop, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_poll_descriptors_count, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_poll_descriptors, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_poll_descriptors_revents, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_avail_update, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_readi, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_recover, kAlsa09, kNoAlsa);
QUORVEL_ALSA_FUNCTION(snd_pcm_state, kAlsa09, SND_PCM_STATE_DISCONNECTED);

#undef QUORVEL_ALSA_FUNCTION

}  // namespace quorvel::alsa
