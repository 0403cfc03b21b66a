#pragma once

#include <memory>
#include <thread>

// A pipe that stands in for a standard stream the library cannot reach by
// name as it stands: a socket, which /proc/self/fd cannot reopen, or a file
// read part way, which its name would reopen at byte 0. A thread copies
// between the stream and the pipe; the library opens the pipe's other end.
class StreamRelay {
 public:
  enum class Direction { kStreamToPipe, kPipeToStream };

  // Null when the pipes or the thread cannot be made.
  static std::unique_ptr<StreamRelay> Start(int stream, Direction direction);
  ~StreamRelay();
  StreamRelay(const StreamRelay&) = delete;
  StreamRelay& operator=(const StreamRelay&) = delete;

  // The pipe end the library opens by name.
  int library_end() const { return library_end_; }
  // Once the library is done with its end: ends the copy and waits for it.
  // True when everything the library wrote reached the stream.
  bool Finish();

 private:
  StreamRelay(int stream, Direction direction) : stream_(stream), direction_(direction) {}
  void CopyToPipe();
  void CopyToStream();

  int stream_;
  Direction direction_;
  int library_end_ = -1;
  int relay_end_ = -1;      // the thread's, closed by it
  int stop_[2] = {-1, -1};  // written to end a copy into the pipe
  std::thread thread_;
  bool failed_ = false;  // read after the thread has ended
};
