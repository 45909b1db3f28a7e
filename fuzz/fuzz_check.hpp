#pragma once

// An invariant of a fuzz target. A broken one ends the run at once, in every build type, so that
// libFuzzer keeps the input and the corpus driver's test fails.

#include <cstdio>
#include <cstdlib>

#define KELO_FUZZ_CHECK(condition)                                                           \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
