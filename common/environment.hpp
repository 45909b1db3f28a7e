#pragma once

// Reading environment variables through a lookup that tests can replace.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "common/utf8.hpp"

namespace kelo {

// Reads one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment, read anew on every call.
inline std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The variable's value when it is set and valid UTF-8; a value that is not counts as unset.
inline std::optional<std::string> utf8_env(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace kelo
