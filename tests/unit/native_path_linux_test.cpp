#include "platform/native_path.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

std::string Convert(const wchar_t* path, bool& ok) {
  NativePathBuffer narrow;
  ok = WidePathToNative(path, narrow);
  return ok ? narrow.c_str() : "";
}

TEST(NativePathLinuxTest, EncodesEveryCodePointAsUtf8) {
  bool ok = false;
  EXPECT_EQ(Convert(L"/tmp/a.wav", ok), "/tmp/a.wav");
  EXPECT_TRUE(ok);
  // 2-, 3- and 4-byte sequences: é, €, 🎵
  EXPECT_EQ(Convert(L"\u00e9\u20ac\U0001F3B5", ok), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5");
  EXPECT_TRUE(ok);
  EXPECT_EQ(Convert(L"\U0010FFFF", ok), "\xf4\x8f\xbf\xbf");
  EXPECT_TRUE(ok);
}

TEST(NativePathLinuxTest, RejectsWhatIsNotAUnicodeName) {
  bool ok = true;
  Convert(nullptr, ok);
  EXPECT_FALSE(ok);
  Convert(L"", ok);
  EXPECT_FALSE(ok);
  for (const wchar_t bad : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF),
                            static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)}) {
    const wchar_t path[] = {L'a', bad, L'b', 0};
    Convert(path, ok);
    EXPECT_FALSE(ok) << static_cast<long>(bad);
  }
}

TEST(NativePathLinuxTest, LimitCountsUtf8BytesWithTerminator) {
  bool ok = false;
  const std::wstring fits(NativePathBuffer::kCapacity - 1, L'a');
  EXPECT_EQ(Convert(fits.c_str(), ok).size(), NativePathBuffer::kCapacity - 1);
  EXPECT_TRUE(ok);
  const std::wstring too_long(NativePathBuffer::kCapacity, L'a');
  Convert(too_long.c_str(), ok);
  EXPECT_FALSE(ok);
  // Fewer wide characters than the limit, but more UTF-8 bytes: not cut short.
  const std::wstring wide_chars(NativePathBuffer::kCapacity / 2, L'\u00e9');
  Convert(wide_chars.c_str(), ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace quorvel
