#include "platform/fork_child.h"

namespace quorvel {

bool RunInForkChild(void (*)()) { return true; }

}  // namespace quorvel
