#pragma once

#include <string>
#include <system_error>

namespace kelo::http {

// An operating-system error with what the program was doing when it met it.
struct OsError {
  std::string context;  // for example "failed to bind /run/sockets/kelo_indexer/ui.sock"
  std::error_code code;

  // "<context>: <system message> (os error <number>, <name>)"
  std::string describe() const;
};

}  // namespace kelo::http
