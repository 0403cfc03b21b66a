#include <dlfcn.h>

#include "platform/library_pin.h"

namespace quorvel {

void KeepLibraryLoaded() {
  static const bool kept = [] {
    static const char anchor = 0;
    Dl_info info{};
    // A second reference that is never closed, and the library marked as
    // never to be removed.
    return ::dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr &&
           ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }();
  (void)kept;
}

}  // namespace quorvel
