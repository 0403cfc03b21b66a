#include <sched.h>

#include "platform/cpu_affinity.h"

namespace quorvel {

bool MayRunOnOneCpuOnly() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // A set larger than cpu_set_t (more than 1024 CPUs) fails: many CPUs.
  return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
}

}  // namespace quorvel
