#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace quorvel::testing {

// A named pipe (\\.\pipe\...) for a test to hand the filter by name as a
// source or a destination, as a FIFO is on POSIX systems. Its one client is
// served on a thread of its own.
//
// The pipe's name comes from a path of the test's, so a test run again for a
// fresh process (fresh_process.h) names the same pipe: the process that
// made it first serves it, and in the other this object does nothing. The
// filter in the fresh process is then served by the test's own thread, as
// after a fork.
class ServedPipe {
 public:
  enum class Direction { kToClient, kFromClient };

  // serve runs on the pipe's thread once a client has opened the pipe; the
  // server end is closed when it returns.
  ServedPipe(const std::string& path, Direction direction, std::function<void(ServedPipe&)> serve);
  // Joins the thread. A pipe no client came to is opened and closed here,
  // which ends its wait.
  ~ServedPipe();
  ServedPipe(const ServedPipe&) = delete;
  ServedPipe& operator=(const ServedPipe&) = delete;

  const std::string& Name() const { return name_; }

  // The server end's transfers: false, or short, once the client has gone.
  bool Write(const uint8_t* data, std::size_t n);
  std::size_t Read(uint8_t* out, std::size_t n);

 private:
  std::string name_;
  Direction direction_;
  void* pipe_;  // its HANDLE, or INVALID_HANDLE_VALUE where another process serves it
  std::thread thread_;
};

}  // namespace quorvel::testing
