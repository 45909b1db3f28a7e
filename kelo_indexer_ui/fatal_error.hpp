#pragma once

#include <stdexcept>
#include <string>

namespace kelo::ui {

// A condition the service cannot handle: the entry prints "<message>: <reason>" on standard error
// and ends the process with status 101.
class FatalError : public std::runtime_error {
 public:
  FatalError(const std::string& message, const std::string& reason) : std::runtime_error(message + ": " + reason) {}
};

inline constexpr int fatal_exit_status = 101;

}  // namespace kelo::ui
