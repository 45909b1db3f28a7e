#pragma once

// The number of cores this process may run on: its affinity mask, so that `taskset` counts, not
// every core of the machine.

#include <sched.h>

#include <algorithm>

namespace kelo::bench {

inline unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace kelo::bench
