#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "standard_streams.h"
#include "stream_relay_linux.h"
#include "utf8_args.h"

namespace {

// The descriptor's name in /proc, which is ASCII.
std::wstring DescriptorPath(int fd) { return *Utf8ToWide("/proc/self/fd/" + std::to_string(fd)); }

}  // namespace

std::optional<quorvel::NativeFile::Handle> StandardInputStream(std::string& error) {
  if (::isatty(STDIN_FILENO)) {
    error = "a WAV file is not read from a terminal; redirect standard input or name a file";
    return std::nullopt;
  }
  return STDIN_FILENO;
}

void StandardInputReadThrough() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) ::lseek(STDIN_FILENO, 0, SEEK_END);
}

namespace {

// Why standard output cannot take a WAV; "" when it can.
std::string WhyStandardOutputRefused() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return "standard output is closed";
  if (::isatty(STDOUT_FILENO)) {
    return "a WAV file is not written to a terminal; redirect standard output or name a file";
  }
  // The WAV is a file from its start, cut to its own length, which would
  // destroy what an appending or already written standard output holds.
  if (S_ISREG(st.st_mode) && ((::fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND) != 0 ||
                              ::lseek(STDOUT_FILENO, 0, SEEK_CUR) != 0)) {
    return "standard output is a file opened for appending or already written to; name the file";
  }
  return "";
}

}  // namespace

std::optional<quorvel::NativeFile::Handle> StandardOutputStream(std::string& error) {
  error = WhyStandardOutputRefused();
  if (!error.empty()) return std::nullopt;
  std::fflush(stdout);
  return STDOUT_FILENO;
}

struct StandardOutputAsDestination::State {
  int saved;  // the real standard output
  std::unique_ptr<StreamRelay> relay;  // for a socket, which its name cannot reopen
  std::wstring path;
};

StandardOutputAsDestination::StandardOutputAsDestination(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
StandardOutputAsDestination::StandardOutputAsDestination(
    StandardOutputAsDestination&& other) noexcept = default;

std::optional<StandardOutputAsDestination> StandardOutputAsDestination::Take(std::string& error) {
  error = WhyStandardOutputRefused();
  if (!error.empty()) return std::nullopt;
  struct stat st {};
  ::fstat(STDOUT_FILENO, &st);
  std::fflush(stdout);
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (saved >= 0) ::close(saved);
    error = "standard output cannot be redirected";
    return std::nullopt;
  }
  std::unique_ptr<StreamRelay> relay;
  if (S_ISSOCK(st.st_mode)) {
    relay = StreamRelay::Start(saved);
    if (relay == nullptr) {
      ::dup2(saved, STDOUT_FILENO);
      ::close(saved);
      error = "standard output cannot be written";
      return std::nullopt;
    }
  }
  const std::wstring path = DescriptorPath(relay ? relay->library_end() : saved);
  return StandardOutputAsDestination(std::make_unique<State>(State{saved, std::move(relay), path}));
}

StandardOutputAsDestination::~StandardOutputAsDestination() {
  if (state_ == nullptr) return;
  // The console line went to standard error; a failure there is not a
  // failure of the output.
  std::fflush(stdout);
  std::clearerr(stdout);
  state_->relay.reset();  // it writes to the saved descriptor until it ends
  ::dup2(state_->saved, STDOUT_FILENO);
  ::close(state_->saved);
}

const std::wstring& StandardOutputAsDestination::path() const { return state_->path; }

// A regular file's shared offset moves past the WAV; the library wrote it
// through a descriptor of its own.
bool StandardOutputAsDestination::Complete() {
  if (state_->relay) return state_->relay->Finish();
  struct stat st {};
  if (::fstat(state_->saved, &st) == 0 && S_ISREG(st.st_mode)) {
    ::lseek(state_->saved, 0, SEEK_END);
  }
  return true;
}

bool IsStandardOutput(const Argument& name) {
  struct stat out {};
  struct stat named {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(name.text.c_str(), &named) != 0) return false;
  // A device that keeps nothing, such as /dev/null, takes the WAV and the
  // line alike.
  if (S_ISCHR(out.st_mode) && !::isatty(STDOUT_FILENO)) return false;
  return out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

bool IsStandardInput(const Argument& name) {
  struct stat in {};
  struct stat named {};
  return ::fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode) &&
         ::stat(name.text.c_str(), &named) == 0 && in.st_dev == named.st_dev &&
         in.st_ino == named.st_ino;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
