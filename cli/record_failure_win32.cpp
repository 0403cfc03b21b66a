#include "QuorvelWAVFilterIIR.h"
#include "record_failure.h"
#include "result_messages.h"
#include "system_reason.h"

std::string StartFailureMessage(int32_t code, const Argument& destination, bool waited_out) {
  if (code == SOUNDRECORDER_DEVICE_OPEN_FAILED && waited_out) {
    return "no capture device: the default capture source did not answer within 5 s";
  }
  if (code == SOUNDRECORDER_BAD_PATH) {
    const std::string reason = WhyDestinationCannotOpen(destination, nullptr);
    if (!reason.empty()) return std::string(RecorderFailureMessage(code)) + ": " + reason;
  }
  return RecorderFailureMessage(code);
}
