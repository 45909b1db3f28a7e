#pragma once

// The rule of default_path() over any environment, which the tests hand in. Not installed: it
// speaks in common/'s EnvLookup, which the library does not publish.

#include <string>

#include "common/environment.hpp"

namespace kelo::proc {

// default_path() with `lookup` instead of the process environment.
std::string default_path(const EnvLookup& lookup);

}  // namespace kelo::proc
