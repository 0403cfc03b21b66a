#pragma once

namespace quorvel {

// Has handler run in the child of every later fork, before fork returns
// there; false if it could not be registered. Nothing to do (true) where
// processes do not fork.
bool RunInForkChild(void (*handler)());

}  // namespace quorvel
