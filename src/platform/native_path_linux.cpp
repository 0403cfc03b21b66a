#include <climits>
#include <cstdint>

#include "platform/native_path.h"

namespace quorvel {
namespace {

static_assert(sizeof(wchar_t) == 4, "POSIX wide paths are UTF-32");
static_assert(NativePathBuffer::kCapacity == PATH_MAX);

bool IsScalarValue(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Writes cp as UTF-8 at out[0..); returns the byte count (1 to 4).
std::size_t EncodeUtf8(uint32_t cp, char* out) {
  const auto byte = [](uint32_t v) { return static_cast<char>(static_cast<uint8_t>(v)); };
  if (cp < 0x80) {
    out[0] = byte(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = byte(0xC0 | (cp >> 6));
    out[1] = byte(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = byte(0xE0 | (cp >> 12));
    out[1] = byte(0x80 | ((cp >> 6) & 0x3F));
    out[2] = byte(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | (cp >> 18));
  out[1] = byte(0x80 | ((cp >> 12) & 0x3F));
  out[2] = byte(0x80 | ((cp >> 6) & 0x3F));
  out[3] = byte(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

bool WidePathToNative(const wchar_t* path, NativePathBuffer& out) {
  if (path == nullptr || *path == L'\0') return false;
  constexpr std::size_t kMaxSequence = 4;
  std::size_t used = 0;
  for (const wchar_t* p = path; *p != L'\0'; ++p) {
    const auto cp = static_cast<uint32_t>(*p);
    if (!IsScalarValue(cp)) return false;
    char encoded[kMaxSequence];
    const std::size_t n = EncodeUtf8(cp, encoded);
    if (used + n >= NativePathBuffer::kCapacity) return false;  // no room left for the terminator
    for (std::size_t i = 0; i < n; ++i) out.bytes_[used++] = encoded[i];
  }
  out.bytes_[used] = '\0';
  return true;
}

}  // namespace quorvel
