#include "recording_relay.h"

// The library writes a Windows pipe itself, and the count follows the clock
// there.
std::unique_ptr<RecordingRelay> RecordingRelay::Start(const Argument&, std::optional<unsigned>) {
  return nullptr;
}

RecordingRelay::~RecordingRelay() = default;
void RecordingRelay::StartReturned() {}
uint32_t RecordingRelay::Seconds() const { return 0; }
bool RecordingRelay::Finish(std::chrono::milliseconds) { return true; }
std::string RecordingRelay::WriteFailure() const { return ""; }
