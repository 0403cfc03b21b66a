// A filter's "-" is the stream's own handle (StandardInputStream,
// StandardOutputStream). A recording's destination is taken by name, and
// Windows has no name that reopens a standard stream whatever it is (a
// pipe, a file, a device), so the library is given a named pipe of the
// process's own instead, and a thread copies from that pipe to the stream's
// handle. The WAV's bytes pass through the handles only, never through the
// C library's text mode.

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "standard_streams.h"
#include "system_reason_win32.h"

namespace {

constexpr DWORD kPipeBytes = 64 * 1024;

bool IsOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return IsOpen(h) && ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

std::wstring NewPipeName() {
  static std::atomic<unsigned> count{0};
  return L"\\\\.\\pipe\\wavfilteriir-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(count++);
}

bool WriteAll(HANDLE h, const uint8_t* data, DWORD n) {
  while (n > 0) {
    DWORD put = 0;
    if (!::WriteFile(h, data, n, &put, nullptr) || put == 0) return false;
    data += put;
    n -= put;
  }
  return true;
}

// A named pipe that the library opens in place of standard output, and the
// thread that copies from the pipe to the stream.
class PipeRelay {
 public:
  static std::unique_ptr<PipeRelay> Create(HANDLE stream) {
    std::unique_ptr<PipeRelay> relay(new PipeRelay(stream));
    // One instance only, so no other process can take the name's place.
    relay->pipe_ = ::CreateNamedPipeW(
        relay->name_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBytes,
        kPipeBytes, 0, nullptr);
    if (!IsOpen(relay->pipe_)) return nullptr;
    relay->thread_ = ::CreateThread(nullptr, 0, Run, relay.get(), 0, nullptr);
    if (relay->thread_ == nullptr) {
      ::CloseHandle(relay->pipe_);
      return nullptr;
    }
    return relay;
  }

  ~PipeRelay() { ::CloseHandle(thread_); }

  const std::wstring& name() const { return name_; }

  // Once the library is done with the pipe: waits for the copy to end. True
  // when everything read reached the stream.
  bool Finish() {
    if (!finished_) {
      // If the library never opened the pipe, the thread is still waiting
      // for it: this opening ends the wait. It fails once the library has.
      const HANDLE own =
          ::CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (IsOpen(own)) ::CloseHandle(own);
      // The library has closed its end: the thread copies what is left.
      ::WaitForSingleObject(thread_, INFINITE);
      finished_ = true;
    }
    return !failed_;
  }

 private:
  explicit PipeRelay(HANDLE stream) : stream_(stream), name_(NewPipeName()) {}

  static DWORD WINAPI Run(void* self) {
    static_cast<PipeRelay*>(self)->Copy();
    return 0;
  }

  // Waits for the library to open the pipe; false if that is not coming.
  bool Connect() {
    for (;;) {
      if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
        return false;
      }
      ULONG client = 0;
      if (!::GetNamedPipeClientProcessId(pipe_, &client) || client == ::GetCurrentProcessId()) {
        return true;
      }
      ::DisconnectNamedPipe(pipe_);  // not ours
    }
  }

  void Copy() {
    if (Connect()) {
      auto buffer = std::make_unique<uint8_t[]>(kPipeBytes);
      // Everything the library wrote, until it closes its end.
      for (DWORD got = 0; ::ReadFile(pipe_, buffer.get(), kPipeBytes, &got, nullptr) && got > 0;) {
        if (!WriteAll(stream_, buffer.get(), got)) {
          // The library's next write fails, as with a pipe nobody reads.
          NoteStandardOutputWriteError(::GetLastError());
          failed_ = true;
          break;
        }
      }
    }
    ::CloseHandle(pipe_);
  }

  HANDLE stream_;
  std::wstring name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;  // the thread's
  HANDLE thread_ = nullptr;
  bool failed_ = false;  // read after the thread has ended
  bool finished_ = false;
};

HANDLE StandardOutputHandle() {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(_fileno(stdout)));
}

// Why standard output cannot take a WAV; "" when it can.
std::string WhyStandardOutputRefused() {
  const HANDLE out = StandardOutputHandle();
  if (!IsOpen(out) || out == reinterpret_cast<HANDLE>(-2)) return "standard output is closed";
  if (IsConsole(out)) {
    return "a WAV file is not written to a terminal; redirect standard output or name a file";
  }
  return "";
}

}  // namespace

std::optional<quorvel::NativeFile::Handle> StandardInputStream(std::string& error) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (IsConsole(in)) {
    error = "a WAV file is not read from a terminal; redirect standard input or name a file";
    return std::nullopt;
  }
  return reinterpret_cast<quorvel::NativeFile::Handle>(in);
}

void StandardInputReadThrough() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (IsOpen(in) && ::GetFileType(in) == FILE_TYPE_DISK) {
    ::SetFilePointerEx(in, LARGE_INTEGER{}, nullptr, FILE_END);
  }
}

std::optional<quorvel::NativeFile::Handle> StandardOutputStream(std::string& error) {
  error = WhyStandardOutputRefused();
  if (!error.empty()) return std::nullopt;
  std::fflush(stdout);
  return reinterpret_cast<quorvel::NativeFile::Handle>(StandardOutputHandle());
}

struct StandardOutputAsDestination::State {
  int saved;  // the real standard output, as a descriptor
  std::unique_ptr<PipeRelay> relay;
};

StandardOutputAsDestination::StandardOutputAsDestination(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
StandardOutputAsDestination::StandardOutputAsDestination(
    StandardOutputAsDestination&& other) noexcept = default;

std::optional<StandardOutputAsDestination> StandardOutputAsDestination::Take(std::string& error) {
  error = WhyStandardOutputRefused();
  if (!error.empty()) return std::nullopt;
  std::fflush(stdout);
  const int saved = ::_dup(_fileno(stdout));
  std::unique_ptr<PipeRelay> relay;
  if (saved >= 0) {
    relay = PipeRelay::Create(reinterpret_cast<HANDLE>(::_get_osfhandle(saved)));
  }
  if (relay == nullptr || ::_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    if (relay != nullptr) relay->Finish();
    if (saved >= 0) ::_close(saved);
    error = "standard output cannot be redirected";
    return std::nullopt;
  }
  return StandardOutputAsDestination(std::make_unique<State>(State{saved, std::move(relay)}));
}

StandardOutputAsDestination::~StandardOutputAsDestination() {
  if (state_ == nullptr) return;
  state_->relay->Finish();
  // The console line went to standard error; a failure there is not a
  // failure of the output.
  std::fflush(stdout);
  std::clearerr(stdout);
  ::_dup2(state_->saved, _fileno(stdout));
  ::_close(state_->saved);
}

const std::wstring& StandardOutputAsDestination::path() const { return state_->relay->name(); }

// The relay wrote through the stream's own handle, so whatever comes next
// follows the WAV once the copy has ended.
bool StandardOutputAsDestination::Complete() { return state_->relay->Finish(); }

namespace {

struct FileIdentity {
  FILE_ID_INFO id{};
  FILE_STANDARD_INFO size{};
};

std::optional<FileIdentity> IdentityOf(HANDLE h) {
  FileIdentity identity;
  if (!::GetFileInformationByHandleEx(h, FileIdInfo, &identity.id, sizeof identity.id) ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &identity.size, sizeof identity.size)) {
    return std::nullopt;
  }
  return identity;
}

// The same file has the same volume and file ID, whatever the name. A handle
// the process was given may not know its volume (serial 0, as under wine);
// its ID and length then decide.
// True when the file the stream's handle has open is the named one.
bool IsStreamsFile(HANDLE stream, const Argument& name) {
  if (!name.path || !IsOpen(stream) || ::GetFileType(stream) != FILE_TYPE_DISK) return false;
  const HANDLE named =
      ::CreateFileW(name.path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!IsOpen(named)) return false;
  const std::optional<FileIdentity> a = IdentityOf(stream);
  const std::optional<FileIdentity> b = IdentityOf(named);
  ::CloseHandle(named);
  if (!a || !b || std::memcmp(&a->id.FileId, &b->id.FileId, sizeof a->id.FileId) != 0) {
    return false;
  }
  if (a->id.VolumeSerialNumber != 0 && b->id.VolumeSerialNumber != 0) {
    return a->id.VolumeSerialNumber == b->id.VolumeSerialNumber;
  }
  return a->size.EndOfFile.QuadPart == b->size.EndOfFile.QuadPart;
}

}  // namespace

bool IsStandardOutput(const Argument& name) { return IsStreamsFile(StandardOutputHandle(), name); }

bool IsStandardInput(const Argument& name) {
  return IsStreamsFile(::GetStdHandle(STD_INPUT_HANDLE), name);
}

bool StandardErrorIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }
