#include "filter_failure.h"

#include "QuorvelWAVFilterIIR.h"
#include "result_messages.h"
#include "system_reason.h"

namespace {

std::string WithReason(const char* what, const std::string& reason) {
  return reason.empty() ? what : std::string(what) + ": " + reason;
}

}  // namespace

std::string FilterFailureReason(int32_t result, const Argument& source, const Argument& destination,
                                bool from_standard_input, bool to_standard_output) {
  const char* what = FilterFailureMessage(result);
  switch (result) {
    case WAVFILTERIIR_BAD_PATH:
      if (source.text.empty()) return "the source name is empty";
      if (destination.text.empty()) return "the destination name is empty";
      return what;
    case WAVFILTERIIR_SOURCE_OPEN_FAILED:
      return from_standard_input ? what : WithReason(what, WhySourceCannotOpen(source));
    case WAVFILTERIIR_DEST_CREATE_FAILED:
      return to_standard_output
                 ? what
                 : WithReason(what, WhyDestinationCannotOpen(
                                        destination, from_standard_input ? nullptr : &source));
    case WAVFILTERIIR_IO_ERROR: {
      // The library does not say which side failed; the destination shows
      // it when it is the one that takes no more.
      const std::string reason = to_standard_output ? WhyStandardOutputTakesNoMore()
                                                    : WhyDestinationTakesNoMore(destination);
      if (reason.empty()) return what;
      return "writing the destination failed: " + reason + "; the destination is incomplete";
    }
    default: return what;
  }
}
