#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QuorvelWAVFilterIIR.h"
#include "record_failure.h"
#include "result_messages.h"
#include "system_reason.h"

namespace {

// The library loads ALSA's on its first start; after a start that failed,
// it is mapped unless it could not be loaded.
constexpr const char* kAlsaLibrary = "libasound.so.2";

std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

bool IsFifo(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool NoRoomBeside(const std::string& name) {
  struct statvfs fs {};
  return ::statvfs(FolderOf(name).c_str(), &fs) == 0 && fs.f_bavail == 0;
}

std::string WhyNoDevice(bool waited_out) {
  if (waited_out) {
    return "no capture device: the default capture source did not answer, or delivered no "
           "audio, within 5 s (is the sound server frozen?)";
  }
  if (::dlopen(kAlsaLibrary, RTLD_LAZY | RTLD_NOLOAD) == nullptr) {
    return std::string("no capture device: ALSA's library ") + kAlsaLibrary +
           " cannot be loaded (is it installed?)";
  }
  return RecorderFailureMessage(SOUNDRECORDER_DEVICE_OPEN_FAILED);
}

std::string WhyNoFile(const Argument& destination) {
  const std::string base = RecorderFailureMessage(SOUNDRECORDER_BAD_PATH);
  if (IsFifo(destination.text)) {
    const int fd = ::open(destination.text.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (fd < 0 && errno == ENXIO) return base + ": nothing opened the FIFO for reading within 5 s";
  }
  const std::string reason = WhyDestinationCannotOpen(destination, nullptr);
  if (!reason.empty()) return base + ": " + reason;
  if (NoRoomBeside(destination.text)) return base + ": " + std::strerror(ENOSPC);
  return base;
}

}  // namespace

std::string StartFailureMessage(int32_t code, const Argument& destination, bool waited_out) {
  switch (code) {
    case SOUNDRECORDER_DEVICE_OPEN_FAILED: return WhyNoDevice(waited_out);
    case SOUNDRECORDER_BAD_PATH: return WhyNoFile(destination);
    default: return RecorderFailureMessage(code);
  }
}
