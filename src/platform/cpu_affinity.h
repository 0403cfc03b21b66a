#pragma once

namespace quorvel {

// Whether the process may run on one CPU only (its affinity, as taskset or
// a container's CPU set leave it): helper threads would then only take
// turns with the calling thread. False when it cannot be told.
bool MayRunOnOneCpuOnly();

}  // namespace quorvel
