/*
 * Formats an operating-system error as one line of text; a number without a symbolic name shows
 * "unknown".
 */
#include "http_server/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace kelo::http {

std::string OsError::describe() const {
  const char* name = strerrorname_np(code.value());
  return fmt::format("{}: {} (os error {}, {})", context, code.message(), code.value(), name ? name : "unknown");
}

}  // namespace kelo::http
