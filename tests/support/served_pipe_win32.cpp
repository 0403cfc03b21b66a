#include "served_pipe_win32.h"

#include <windows.h>

#include <algorithm>

#include "wav_fixture.h"

namespace quorvel::testing {
namespace {

// Small, so that a writing client waits on its reader, as on a FIFO.
constexpr DWORD kPipeBuffer = 4096;

std::string PipeNameFor(const std::string& path) {
  std::string name = path;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '\\' || c == '/' || c == ':'; }, '_');
  return "\\\\.\\pipe\\" + name;
}

}  // namespace

ServedPipe::ServedPipe(const std::string& path, Direction direction,
                       std::function<void(ServedPipe&)> serve)
    : name_(PipeNameFor(path)), direction_(direction) {
  const DWORD access =
      direction == Direction::kToClient ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  pipe_ = ::CreateNamedPipeW(Wide(name_).c_str(), access | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeBuffer,
                             kPipeBuffer, 0, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  thread_ = std::thread([this, serve = std::move(serve)] {
    if (::ConnectNamedPipe(pipe_, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      serve(*this);
    }
    // What is written stays readable by the client after this.
    ::CloseHandle(pipe_);
  });
}

ServedPipe::~ServedPipe() {
  if (!thread_.joinable()) return;
  // Fails harmlessly where a client came: one client at a time, and a pipe
  // that is gone.
  const HANDLE stand_in = ::CreateFileW(
      Wide(name_).c_str(), direction_ == Direction::kToClient ? GENERIC_READ : GENERIC_WRITE, 0,
      nullptr, OPEN_EXISTING, 0, nullptr);
  if (stand_in != INVALID_HANDLE_VALUE) ::CloseHandle(stand_in);
  thread_.join();
}

bool ServedPipe::Write(const uint8_t* data, std::size_t n) {
  while (n > 0) {
    DWORD put = 0;
    if (!::WriteFile(pipe_, data, static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20)), &put,
                     nullptr)) {
      return false;
    }
    data += put;
    n -= put;
  }
  return true;
}

std::size_t ServedPipe::Read(uint8_t* out, std::size_t n) {
  DWORD got = 0;
  if (!::ReadFile(pipe_, out, static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20)), &got,
                  nullptr)) {
    return 0;
  }
  return got;
}

}  // namespace quorvel::testing
