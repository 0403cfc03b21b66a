#include "recorder/alsa_loader.h"

#include <dlfcn.h>

namespace quorvel::alsa {
namespace {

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

}  // namespace

// A definition of that name that the process has before ALSA's (a preloaded
// one, often unversioned) comes first.
void* Resolve(const char* name, const char* version) {
  void* const library = AlsaLibrary();
  if (library == nullptr) return nullptr;
  void* const own = ::dlvsym(library, name, version);
  void* const first = ::dlsym(RTLD_DEFAULT, name);
  return own != nullptr && first != nullptr && !SameObject(first, own) ? first : own;
}

}  // namespace quorvel::alsa
