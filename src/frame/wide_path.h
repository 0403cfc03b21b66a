#pragma once

#include <array>
#include <climits>
#include <cstddef>

namespace quorvel {

// A file name made from a host's wide path: UTF-8, whatever the locale, since
// a Linux wchar_t is one code point and Linux names are bytes. The buffer is
// fixed at the system's limit, so no caller's string decides its size.
class NarrowPath {
 public:
  static constexpr std::size_t kCapacity = PATH_MAX;  // bytes, terminator included
  const char* c_str() const { return bytes_.data(); }

 private:
  friend bool WidePathToNarrow(const wchar_t* path, NarrowPath& out);
  std::array<char, kCapacity> bytes_{};
};

// False when the path is null or empty, holds a value that is not a Unicode
// scalar value, or its UTF-8 form does not fit in NarrowPath. The wide string
// is read no further than that limit.
bool WidePathToNarrow(const wchar_t* path, NarrowPath& out);

}  // namespace quorvel
