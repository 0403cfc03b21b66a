#include "standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::optional<std::string> StandardInputName(std::string& error) {
  if (::isatty(STDIN_FILENO)) {
    error = "a WAV file is not read from a terminal; redirect standard input or name a file";
    return std::nullopt;
  }
  return DescriptorName(STDIN_FILENO);
}

std::optional<StandardOutputAsDestination> StandardOutputAsDestination::Take(std::string& error) {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) {
    error = "standard output is closed";
    return std::nullopt;
  }
  if (::isatty(STDOUT_FILENO)) {
    error = "a WAV file is not written to a terminal; redirect standard output or name a file";
    return std::nullopt;
  }
  // The library writes a file from its start and cuts it to the WAV's
  // length, which would destroy what an appending or already written
  // standard output holds.
  if (S_ISREG(st.st_mode) && ((::fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND) != 0 ||
                              ::lseek(STDOUT_FILENO, 0, SEEK_CUR) != 0)) {
    error = "standard output is a file opened for appending or already written to; name the file";
    return std::nullopt;
  }
  std::fflush(stdout);
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (saved >= 0) ::close(saved);
    error = "standard output cannot be redirected";
    return std::nullopt;
  }
  return StandardOutputAsDestination(saved);
}

StandardOutputAsDestination::StandardOutputAsDestination(int saved)
    : saved_(saved), name_(DescriptorName(saved)) {}

StandardOutputAsDestination::StandardOutputAsDestination(
    StandardOutputAsDestination&& other) noexcept
    : saved_(other.saved_), name_(std::move(other.name_)) {
  other.saved_ = -1;
}

StandardOutputAsDestination::~StandardOutputAsDestination() {
  if (saved_ < 0) return;
  // The console line went to standard error; a failure there is not a
  // failure of the output.
  std::fflush(stdout);
  std::clearerr(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

void StandardOutputAsDestination::SkipPastWritten() {
  struct stat st {};
  if (::fstat(saved_, &st) == 0 && S_ISREG(st.st_mode)) ::lseek(saved_, 0, SEEK_END);
}
