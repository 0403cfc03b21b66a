#pragma once

#include <optional>
#include <string>
#include <string_view>

// Command-line arguments are UTF-8 on Linux; the library takes code points.
// Empty when the bytes are not valid UTF-8.
std::optional<std::wstring> Utf8ToWide(std::string_view utf8);
