#include "platform/helper_thread_signals.h"

namespace quorvel {

// Windows delivers no signals to a thread.
HelperThreadSignals::HelperThreadSignals() : previous_mask_{} {}
HelperThreadSignals::~HelperThreadSignals() = default;

}  // namespace quorvel
