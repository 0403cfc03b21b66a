#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "recorder/capture_stream.h"
#include "recorder/recording_format.h"

namespace quorvel::testing {

// The capture device of the tests: while it lives, every capture the
// library opens gets a stream that plays what the test says. Each Read
// hands out the next chunk fed; with none, it waits for one, for Wake, or
// for a failure the test asks for. Completions therefore run on the
// library's own capture thread, as with a real device.
class StreamScript {
 public:
  explicit StreamScript(std::size_t read_limit = kRecordingBlockBytes);
  ~StreamScript();
  StreamScript(const StreamScript&) = delete;
  StreamScript& operator=(const StreamScript&) = delete;

  // Refusals, read when the library gets that far.
  void FailOpen(bool fail);
  void FailQueue(bool fail);
  void FailStart(bool fail);
  // A started device delivers nothing until fed (a frozen sound server
  // whose client library does not wait for it).
  void SilentAtStart(bool silent);
  // The open throws, as a platform's out of memory would.
  void ThrowAtOpen(bool fail);
  // How long the library waits for an open from now on.
  void SetOpenDeadline(std::chrono::milliseconds deadline);
  // The open waits until ReleaseOpen (a frozen sound server).
  void HoldOpen();
  void ReleaseOpen();
  // What ReadAvailable gives (once) when Stop asks what the device holds.
  void AvailableAtStop(std::vector<uint8_t> bytes);
  // After Wake, Read does not come back until Release: a device call that
  // hangs.
  void HangAtStop();
  void Release();

  // The next Read gets chunk.
  void Feed(std::vector<uint8_t> chunk);
  // One whole block (a second of the recording) of value byte, fed, and
  // waits until the capture thread has handled it (it is back for the next
  // one, or capture ended). False if nothing is capturing.
  bool Complete(uint8_t byte);
  // Once the chunks fed are out, Read fails; waits until capture has ended.
  void Lose();
  // Reads give read_limit bytes at once, again and again (each a new byte
  // value), until Wake.
  void Stream();

  StreamFormat format() const;
  int opens() const;
  int closes() const;  // streams destroyed
  bool device_open() const;
  bool stopped() const;  // the last stream's Stop has run
  // Waits (boundedly) until every stream opened is destroyed.
  bool WaitUntilClosed() const;

  struct State;

 private:
  void Set(bool State::*flag, bool on);
  template <typename T>
  T Get(T State::*field) const;
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::testing
