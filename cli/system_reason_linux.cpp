#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system_reason.h"

namespace {

constexpr int kProbeFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string Reason(int error) { return std::strerror(error); }

std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// A failed write leaves the descriptor's file where it was: full, or with
// nobody reading. An empty write meets a device's refusal; a file's needs a
// byte, which is cut off again.
std::string WhyDescriptorTakesNoMore(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Reason(errno);
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    pollfd wait{fd, POLLOUT, 0};
    const bool closed = ::poll(&wait, 1, 0) == 1 && (wait.revents & (POLLERR | POLLHUP)) != 0;
    return closed ? Reason(EPIPE) : "";
  }
  if (S_ISREG(st.st_mode)) {
    const char zero = 0;
    if (::pwrite(fd, &zero, 1, st.st_size) != 1) return Reason(errno);
    static_cast<void>(::ftruncate(fd, st.st_size));
    return "";
  }
  return ::write(fd, "", 0) < 0 ? Reason(errno) : "";
}

}  // namespace

std::string WhySourceCannotOpen(const Argument& source) {
  struct stat st {};
  if (::stat(source.text.c_str(), &st) != 0) return Reason(errno);
  if (S_ISDIR(st.st_mode)) return Reason(EISDIR);
  const int fd = ::open(source.text.c_str(), O_RDONLY | kProbeFlags);
  if (fd < 0) return Reason(errno);
  ::close(fd);
  return "";
}

namespace {

// The call had the source open when it opened the destination: with no
// descriptor free beside it, the open failed for want of one.
std::string WhyNoDescriptorBeside(const Argument* source) {
  const int held = source != nullptr ? ::open(source->text.c_str(), O_RDONLY | kProbeFlags) : -1;
  const int spare = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int error = errno;
  for (const int fd : {held, spare}) {
    if (fd >= 0) ::close(fd);
  }
  return spare < 0 && (error == EMFILE || error == ENFILE) ? Reason(error) : "";
}

std::string WhyDestinationCannotOpenByName(const Argument& destination) {
  const char* name = destination.text.c_str();
  struct stat st {};
  if (::stat(name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Reason(EISDIR);
    const int fd = ::open(name, O_WRONLY | kProbeFlags);
    if (fd < 0) return Reason(errno);
    ::close(fd);
    return "";
  }
  if (errno != ENOENT) return Reason(errno);
  // A new file: its folder has to exist and let it be made.
  if (::faccessat(AT_FDCWD, FolderOf(destination.text).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Reason(errno);
  }
  return "";
}

}  // namespace

std::string WhyDestinationCannotOpen(const Argument& destination, const Argument* source) {
  const std::string reason = WhyDestinationCannotOpenByName(destination);
  return reason.empty() ? WhyNoDescriptorBeside(source) : reason;
}

std::string WhyDestinationTakesNoMore(const Argument& destination) {
  const int fd = ::open(destination.text.c_str(), O_WRONLY | kProbeFlags);
  if (fd < 0) return "";
  std::string reason = WhyDescriptorTakesNoMore(fd);
  ::close(fd);
  return reason;
}

std::string WhyStandardOutputTakesNoMore() { return WhyDescriptorTakesNoMore(STDOUT_FILENO); }
