#pragma once

#include <memory>
#include <thread>

// A pipe that stands in for a socket on standard output, which a recording
// (taken by name) cannot reach through /proc/self/fd. A thread copies from
// the pipe to the socket; the library opens the pipe's other end.
class StreamRelay {
 public:
  // Null when the pipe or the thread cannot be made.
  static std::unique_ptr<StreamRelay> Start(int stream);
  ~StreamRelay();
  StreamRelay(const StreamRelay&) = delete;
  StreamRelay& operator=(const StreamRelay&) = delete;

  // The pipe end the library opens by name.
  int library_end() const { return library_end_; }
  // Once the library is done with its end: ends the copy and waits for it.
  // True when everything the library wrote reached the stream.
  bool Finish();

 private:
  explicit StreamRelay(int stream) : stream_(stream) {}
  void CopyToStream();

  int stream_;
  int library_end_ = -1;
  int relay_end_ = -1;  // the thread's, closed by it
  std::thread thread_;
  bool failed_ = false;  // read after the thread has ended
};
