#include <cstdint>

#include "platform/native_path.h"

namespace quorvel {
namespace {

static_assert(sizeof(wchar_t) == 2, "Windows wide paths are UTF-16");

bool IsHighSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// The wide file API takes the host's string as it stands; it is only checked
// to be whole UTF-16, as the same path must be on every platform.
bool WidePathToNative(const wchar_t* path, NativePathBuffer& out) {
  if (path == nullptr || *path == L'\0') return false;
  // Units counted with the terminator, which must fit too.
  std::size_t units = 1;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    const auto unit = static_cast<uint16_t>(*p);
    if (IsLowSurrogate(unit)) return false;
    if (IsHighSurrogate(unit)) {
      if (!IsLowSurrogate(static_cast<uint16_t>(p[1]))) return false;
      ++p;
      ++units;
    }
    if (++units > NativePathBuffer::kCapacity) return false;
  }
  out.path_ = path;
  return true;
}

}  // namespace quorvel
