#pragma once

// What the methods of the development stand-ins work with: JSON that keeps its members in the
// order they came in, and the exception that ends a call with a JSON-RPC error object.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kelo::tools {

// Members keep the order they came in: a stored document is given back as it was added.
using json = nlohmann::ordered_json;

// Ends a call with the error object {code, message}.
class RpcFailure : public std::runtime_error {
 public:
  RpcFailure(std::int64_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
  std::int64_t code() const { return code_; }

 private:
  std::int64_t code_;
};

}  // namespace kelo::tools
