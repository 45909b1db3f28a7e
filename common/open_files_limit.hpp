#pragma once

#include <sys/resource.h>

namespace kelo {

// Raises the soft open-files limit to the hard one, so that thousands of connections do not meet a
// low default while the system allows more.
inline void raise_open_files_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace kelo
