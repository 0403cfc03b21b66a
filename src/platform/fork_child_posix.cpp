#include <pthread.h>

#include "platform/fork_child.h"

namespace quorvel {

bool RunInForkChild(void (*handler)()) { return ::pthread_atfork(nullptr, nullptr, handler) == 0; }

}  // namespace quorvel
