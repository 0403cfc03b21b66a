#pragma once

namespace quorvel {

// Keeps this library mapped for the rest of the process, so that a thread
// of its own that is left behind inside a system call never returns into
// unmapped code. Must be called before any unload begins (the loaders ignore
// it from the library's own teardown); later calls do nothing.
void KeepLibraryLoaded();

}  // namespace quorvel
