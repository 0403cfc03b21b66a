#include <windows.h>

#include "platform/library_pin.h"

namespace quorvel {

void KeepLibraryLoaded() {
  static const bool kept = [] {
    static const char anchor = 0;
    HMODULE module = nullptr;
    // Pinned: FreeLibrary no longer unloads it, until the process ends.
    return ::GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               reinterpret_cast<LPCWSTR>(&anchor), &module) != 0;
  }();
  (void)kept;
}

}  // namespace quorvel
