#pragma once

#include <cstddef>

namespace quorvel {

// A file name as the platform's file API takes it: UTF-8 bytes on POSIX
// systems, whose names are bytes and whose wchar_t is one code point; the
// host's own UTF-16 on Windows, passed through so that no name is lost to a
// code page.
#if defined(_WIN32)
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
using NativePath = const NativeChar*;

// The native form of a host's wide path. Its storage is fixed at the
// platform's limit, so no caller's string decides its size.
class NativePathBuffer {
 public:
#if defined(_WIN32)
  // The longest name the wide file API takes, terminator included.
  static constexpr std::size_t kCapacity = 32768;
  NativePath c_str() const { return path_; }
#else
  static constexpr std::size_t kCapacity = 4096;  // PATH_MAX, terminator included
  NativePath c_str() const { return bytes_; }
#endif

 private:
  friend bool WidePathToNative(const wchar_t* path, NativePathBuffer& out);
#if defined(_WIN32)
  NativePath path_ = nullptr;  // the caller's own string, valid during the call
#else
  char bytes_[kCapacity] = {};
#endif
};

// False when the path is null or empty, holds something that is not Unicode
// (a lone surrogate, a value past U+10FFFF), or is longer than kCapacity
// allows. The wide string is read no further than that limit.
bool WidePathToNative(const wchar_t* path, NativePathBuffer& out);

}  // namespace quorvel
