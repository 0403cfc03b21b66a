#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/native_path.h"

namespace quorvel {

// Files as the library uses them, the same on every platform. Each platform
// has one implementation file (file_streams_linux.cpp, file_streams_win32.cpp)
// and nothing else in the library names a platform's file API.
//
// Contracts:
// - Reads and writes are unbuffered and move what they are asked for in as
//   few system calls as the platform allows; a short count means the end of
//   the file or an error, never "try again".
// - Positions are 64-bit everywhere.
// - A failure is sticky: once a read or write of a file has failed, Failed()
//   stays true and further writes do nothing.
// - Opening never lands on a descriptor a host relies on for its console.
// - Writing to a pipe whose reader has gone fails; it never ends the host.

// What a file is, whatever name or link it was opened by.
struct FileIdentity {
  uint64_t volume;  // device or volume serial number
  uint64_t index;   // inode or file index
  bool operator==(const FileIdentity&) const = default;
};

// An owned handle of the platform's file API, closed once.
class NativeFile {
 public:
  using Handle = intptr_t;
  static constexpr Handle kNone = -1;

  constexpr explicit NativeFile(Handle handle = kNone) : handle_(handle) {}
  // A handle the host holds open and keeps (a standard stream): used here,
  // never closed.
  static NativeFile Borrowed(Handle handle) {
    NativeFile file(handle);
    file.owned_ = false;
    return file;
  }
  NativeFile(NativeFile&& other) noexcept : owned_(other.owned_), handle_(other.Release()) {}
  NativeFile& operator=(NativeFile&& other) noexcept {
    if (this != &other) {
      Close();
      owned_ = other.owned_;
      handle_ = other.Release();
    }
    return *this;
  }
  ~NativeFile() { Close(); }
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  Handle get() const { return handle_; }
  Handle Release() {
    const Handle h = handle_;
    handle_ = kNone;
    return h;
  }
  // Closes now (a borrowed handle is only let go); false if the system
  // reported an error.
  bool Close() {
    if (handle_ == kNone) return true;
    const Handle handle = Release();
    return !owned_ || CloseHandle(handle);
  }

 private:
  // The one part each platform's file defines.
  static bool CloseHandle(Handle handle);

  bool owned_ = true;
  Handle handle_;
};

// A source opened for reading. A regular file is read by position; anything
// else (a pipe) only front to back, and has no size.
class InputFile {
 public:
  static std::optional<InputFile> Open(NativePath name);
  // A stream the host holds open (its standard input), read from where it
  // stands: a regular file as the file that starts there, by position,
  // anything else front to back. It stays open, and its own position is
  // not moved. Empty for a folder or a handle that is not open.
  static std::optional<InputFile> FromStream(NativeFile::Handle stream);

  std::optional<uint64_t> Size() const { return size_; }
  FileIdentity Identity() const { return identity_; }
  bool Failed() const { return failed_; }

  // Where the next Read starts. A pipe cannot go anywhere but where it is.
  bool SeekTo(uint64_t offset);
  // Reads up to n bytes from the current position; fewer only at the end of
  // the file or on an error.
  std::size_t Read(uint8_t* out, std::size_t n);
  // Reads up to n bytes of a stream as they arrive: waits for the first byte
  // (unless the caller already holds bytes it must pass on soon), then goes
  // on until n bytes are in or kGatherMilliseconds have passed since then,
  // so a fast stream moves in full transfers and a slow one's bytes are
  // passed on soon after they come. 0 only at the end of the file or on an
  // error. A regular file is read as Read reads it.
  static constexpr int kGatherMilliseconds = 50;
  std::size_t ReadArrived(uint8_t* out, std::size_t n, bool holding);

 private:
  InputFile(NativeFile file, FileIdentity identity, std::optional<uint64_t> size,
            uint64_t start = 0)
      : file_(std::move(file)), identity_(identity), size_(size), start_(start) {}

  NativeFile file_;
  FileIdentity identity_;
  std::optional<uint64_t> size_;
  uint64_t start_;  // where the file's position 0 is in the system's file
  uint64_t position_ = 0;
  bool failed_ = false;
};

// A file opened for writing, front to back, with positioned rewrites of what
// is already written.
class OutputFile {
 public:
  // Opens or creates the file without truncating it, so that it can be
  // compared with a source before anything in it is lost. created tells
  // whether the file was made by this open, so that a caller that gives up
  // can remove it again; an open that fails leaves no file it made.
  static std::optional<OutputFile> OpenUntruncated(NativePath name, bool& created);
  // A stream the host holds open (its standard output), written from where
  // it stands and left open. A regular file at its start, not appending, is
  // a regular file as one opened by name is; anywhere else the writes go on
  // after what it holds, as into a pipe. Empty for a folder or a handle that
  // is not open.
  static std::optional<OutputFile> FromStream(NativeFile::Handle stream);

  // Opens the named destination of a recording without changing it yet.
  // - Where the system can, a name with no file behind it gets an unnamed
  //   file in its folder, and Publish gives it the name once it holds its
  //   header: the name never shows an empty file, and a start that fails
  //   leaves none. Elsewhere the file is made under its name (created).
  // - A regular file is held with an advisory lock while it is open, so a
  //   second recording into it is refused (kInUse) before anything is cut.
  // - A FIFO that has no reader yet is tried again until `until`.
  enum class RecordingOpen { kOpened, kFailed, kInUse };
  static std::optional<OutputFile> OpenForRecording(NativePath name,
                                                    std::chrono::steady_clock::time_point until,
                                                    bool& created, RecordingOpen& why);
  // Links an unnamed file under name, never replacing a file that has come
  // there meanwhile (name_taken); true at once for a file that has its name.
  bool Publish(NativePath name, bool& name_taken);

  FileIdentity Identity() const { return identity_; }
  bool Failed() const { return failed_; }
  // A regular file, which can be cut and rewritten in place; not a pipe or
  // a device.
  bool IsRegular() const { return regular_; }

  // Cuts the file to size bytes and writes on from there. Devices and pipes
  // have nothing to cut.
  bool TruncateTo(uint64_t size);
  // Makes a regular file hold exactly data: written over its start first,
  // then cut after it, so that at no moment is it empty (or, for a WAV, a
  // file of no header). Elsewhere a plain Write.
  bool ReplaceWith(const uint8_t* data, std::size_t n);
  // Reserves space for a file of bytes in all, on regular files where the
  // system can: in steps ahead of the writes, never more than
  // kReserveAhead past what is written, so a call that is killed holds
  // little space no one can see. Only a hint: the writes allocate as they go
  // where it fails.
  static constexpr uint64_t kReserveAhead = uint64_t{64} << 20;
  void Reserve(uint64_t bytes) {
    if (regular_) reserve_goal_ = bytes;
  }
  bool Write(const uint8_t* data, std::size_t n);
  // Rewrites n bytes at offset, inside what is already written; the next
  // Write still goes to the end.
  bool WriteAt(uint64_t offset, const uint8_t* data, std::size_t n);
  // Makes what is written durable.
  bool Sync();
  // Closes; false if that or any earlier write failed. Space reserved past
  // the end of what was written is given back.
  bool Close();

 private:
  OutputFile(NativeFile file, FileIdentity identity, bool regular)
      : file_(std::move(file)), identity_(identity), regular_(regular) {}

  // Before a write of n bytes: the next step of the reservation when the
  // write would pass what is reserved.
  void ReserveAheadOf(std::size_t n) {
    if (written_ + n <= reserved_ || reserved_ >= reserve_goal_) return;
    const uint64_t to =
        written_ + kReserveAhead < reserve_goal_ ? written_ + kReserveAhead : reserve_goal_;
    if (AllocateTo(to)) {
      reserved_ = to;
    } else {
      reserve_goal_ = 0;  // the system cannot: the writes allocate
    }
  }
  // Allocates the file's space up to size bytes without changing its size;
  // the platform's part of Reserve.
  bool AllocateTo(uint64_t size);

  NativeFile file_;
  FileIdentity identity_;
  bool regular_;
  bool failed_ = false;
  bool unnamed_ = false;  // made without a name, for Publish to give it one
  uint64_t reserve_goal_ = 0;
  uint64_t reserved_ = 0;
  uint64_t written_ = 0;
};

// Removes the named file; false if it could not be removed.
bool RemoveFile(NativePath name);

// The system's error code of the last write to an output that failed, in
// any thread, or 0 before any: a host that filtered into its own standard
// stream can give the reason its stream took no more.
uint32_t LastFailedWriteError();

}  // namespace quorvel
