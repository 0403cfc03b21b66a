#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>

#include "command_line.h"

namespace {

// For messages only: a lone surrogate, which no UTF-8 can hold, is shown as
// U+FFFD; the library still gets the name as it stands.
std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

UINT console_code_page = 0;  // the console's own, restored at exit

void RestoreConsoleCodePage() { ::SetConsoleOutputCP(console_code_page); }

}  // namespace

std::vector<Argument> CommandLineArguments(int, char**) {
  std::vector<Argument> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back({ToUtf8(wide[i]), std::wstring(wide[i])});
  ::LocalFree(wide);
  return arguments;
}

void UseUtf8Console() {
  const UINT current = ::GetConsoleOutputCP();
  // Without a console there is nothing to set.
  if (current == 0 || current == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
  console_code_page = current;
  std::atexit(RestoreConsoleCodePage);
}
